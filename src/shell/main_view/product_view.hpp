#pragma once

#include "base/liveness.hpp"
#include "shell/main_view/product_view_state.hpp"
#include "ui/coalescer.hpp"
#include "ui/view_support.hpp"

#include <gtkmm/box.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/overlay.h>
#include <gtkmm/togglebutton.h>

#include <array>
#include <memory>

namespace lotmark {

class Prototype;
class AuctionsScreen;
class AddAuctionSheetView;
class HistoryScreen;

// The main window's root: the sidebar of destinations, a rule and the content. The Auctions screen
// always stays in the tree (hidden, it keeps every web view mapped); History is built when first
// selected and then kept, hidden while another destination shows; Settings is built when selected
// and destroyed on leaving. It presents the add-auction sheet and the two confirmations over the
// window.
class ProductView : public Gtk::Box {
public:
    static constexpr int sidebarWidth = 164;
    static constexpr int minimumWidth = 980;
    static constexpr int minimumHeight = 660;

    explicit ProductView(Prototype& coordinator);
    ~ProductView() override;

    ProductViewState& state() { return state_; }
    AuctionsScreen& auctions() { return *auctions_; }
    // The page shown over the Auctions screen (History or Settings), or null.
    Gtk::Widget* page() const { return shownPage_; }
    Gtk::MessageDialog* confirmation() const { return confirmation_.get(); }
    AddAuctionSheetView* sheet() const { return sheet_.get(); }

    // "New Auction": rules tried in order; every failure ends in the error line.
    void add();
    // The Clear History confirmation's action.
    void clearHistory();

private:
    void refresh();
    void showSection();
    // Shows or hides the Auctions screen for the current section; the focus leaves it first.
    void applySection();
    Gtk::ToggleButton& button(Destination destination);
    void presentConfirmations();
    void presentSheet();
    Gtk::Window* window();

    Prototype& coordinator_;
    ProductViewState state_;
    std::array<Gtk::ToggleButton*, 3> buttons_{};
    Gtk::Overlay content_;
    AuctionsScreen* auctions_ = nullptr;
    std::unique_ptr<HistoryScreen> history_;
    // Settings while shown.
    std::unique_ptr<Gtk::Widget> page_;
    Gtk::Widget* shownPage_ = nullptr;
    std::optional<Destination> shown_;
    std::optional<bool> auctionsShown_;
    std::unique_ptr<Gtk::MessageDialog> confirmation_;
    std::unique_ptr<AddAuctionSheetView> sheet_;
    // Renewed for each sheet: a sheet replaced by a newer one no longer speaks for it.
    Liveness sheetAlive_;
    // `manualIdentity` as the last redraw saw it: a sheet opens only when it turns true.
    bool sheetWanted_ = false;
    Coalescer refresh_;
    viewSupport::ScopedConnection modelChanged_;
    viewSupport::ScopedConnection stateChanged_;
    Liveness alive_;
};

}  // namespace lotmark
