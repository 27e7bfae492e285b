#pragma once

#include <memory>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/separator.h>

#include "platform/main_loop.hpp"
#include "preparation/add_auction_sheet_view.hpp"
#include "preparation/compact_preparation.hpp"
#include "ui/brand_text_field.hpp"
#include "ui/coalescer.hpp"
#include "ui/view_support.hpp"

namespace lotmark {

// The two-step preparation card of one saved preview, drawn from its CompactPreparation:
// the header with its step chips, the message line, the connect row, and step 1 (the editor)
// or step 2 (the review panel). The whole card is insensitive while the model is busy.
// Redraws are coalesced to one per frame; in step 2 a 1.0 s timer, alive only while step 2
// shows and the card is mapped, re-checks the saved timing. While the model is connecting,
// the add-auction sheet is shown in reconnect mode over the card's window; the card's going
// closes it.
//
// The host makes one card per selected item and hands it the current preview with
// setInitial() whenever the coordinator changes.
class CompactPreparationView : public Gtk::Box {
public:
    CompactPreparationView(Prototype& model, AuctionPreview initial);
    explicit CompactPreparationView(std::shared_ptr<CompactPreparation> preparation);
    ~CompactPreparationView() override;

    void setInitial(AuctionPreview preview) { preparation_->setInitial(std::move(preview)); }
    const std::shared_ptr<CompactPreparation>& preparation() const { return preparation_; }

    // The sheet while it is shown; null otherwise.
    AddAuctionSheetView* sheet() const { return sheet_.get(); }
    // Whether the step-2 refresh is running.
    bool refreshing() const { return refresh_.active(); }
    int redrawCount() const { return redraw_.runCount(); }

private:
    void build();
    void redraw();
    void updateRefresh();
    void updateSheet();
    // Starts one of the model's operations as a main-loop task of its own.
    void start(std::function<void(CompactPreparation&)> operation);

    std::shared_ptr<CompactPreparation> preparation_;

    // Header.
    Gtk::Label* title_ = nullptr;
    Gtk::Label* item_ = nullptr;
    Gtk::Box chips_{Gtk::Orientation::HORIZONTAL, 4};
    Gtk::Box* reviewDot_ = nullptr;
    Gtk::Label* reviewChip_ = nullptr;
    std::string chipsLabel_;
    // Message line and connect row.
    Gtk::Box message_{Gtk::Orientation::HORIZONTAL, 5};
    Gtk::Label* messageText_ = nullptr;
    Gtk::Box connectRow_{Gtk::Orientation::HORIZONTAL, 4};
    Gtk::Button connect_{"Connect tab"};
    // Step 1.
    Gtk::Box editor_{Gtk::Orientation::VERTICAL, 8};
    BrandTextField amount_{"0.00", std::string("Maximum bid in USD")};
    BrandTextField hours_{"0", std::string("Hours"), Brand::surface(), TextAlignment::center};
    BrandTextField minutes_{"0", std::string("Minutes"), Brand::surface(), TextAlignment::center};
    BrandTextField seconds_{"Optional", std::string("Seconds"), Brand::surface(), TextAlignment::center};
    Gtk::Label* hint_ = nullptr;
    Gtk::Button synchronize_;
    Gtk::Button cancelChanges_{"Cancel changes"};
    // Step 2.
    Gtk::Box review_{Gtk::Orientation::VERTICAL, 8};
    Gtk::Label* bidAmount_ = nullptr;
    Gtk::Box timingLines_{Gtk::Orientation::VERTICAL, 8};
    std::vector<CompactPreparation::TimingLine> shownLines_;
    Gtk::Box timingWarning_{Gtk::Orientation::HORIZONTAL, 5};
    Gtk::Label* timingWarningText_ = nullptr;
    Gtk::Label* synchronized_ = nullptr;
    Gtk::Box authorization_{Gtk::Orientation::VERTICAL, 8};
    Gtk::Button authorize_;
    Gtk::Button reviewConfirmation_{"Review confirmation"};
    Gtk::Button edit_{"Edit bid and time"};

    std::unique_ptr<AddAuctionSheetView> sheet_;
    platform::Timer refresh_;
    viewSupport::ScopedConnection modelChanged_;
    viewSupport::ScopedConnection coordinatorChanged_;
    Coalescer redraw_{*this, [this] { redraw(); }};
};

}  // namespace lotmark
