#pragma once

#include "shell/main_view/product_view_state.hpp"
#include "ui/width_bin.hpp"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include <functional>
#include <memory>

namespace lotmark {

class Prototype;
class AuctionWorkspace;
class ManagedBrowserView;

// The Auctions destination: the header with the slot badge and "New Auction", the attention and
// disarmed notices, the main view's error line, and the working area, whose two slots (the
// workspace column and the browser area) the screens inside it fill.
class AuctionsScreen : public Gtk::Box {
public:
    static constexpr int workspaceWidth = 276;

    // Drawn by its owner's first refresh(), which reaches the workspace too.
    AuctionsScreen(Prototype& coordinator, ProductViewState& state, std::function<void()> add);

    // Redraws from the coordinator and the view state; the main view calls it once per frame.
    void refresh();

    // The test mode's line under the title; absent in an ordinary run.
    Gtk::Label* testBanner() { return testBanner_.get_parent() ? &testBanner_ : nullptr; }
    AuctionWorkspace& workspace() { return *workspaceView_; }
    ManagedBrowserView& browser() { return *browserView_; }

private:
    Prototype& coordinator_;
    ProductViewState& state_;
    Gtk::Box header_{Gtk::Orientation::HORIZONTAL, 16};
    Gtk::Label badgeLabel_;
    Gtk::Label testBanner_;
    Gtk::Button newAuction_;
    Gtk::Box attention_{Gtk::Orientation::HORIZONTAL, 6};
    Gtk::Box disarmed_{Gtk::Orientation::HORIZONTAL, 8};
    Gtk::Label disarmedLabel_;
    Gtk::Button dismissDisarmed_;
    Gtk::Label error_;
    Gtk::Box working_{Gtk::Orientation::HORIZONTAL, 0};
    Gtk::Box workspace_{Gtk::Orientation::VERTICAL, 0};
    // After the slot it holds: it lets go of the slot before the slot goes.
    WidthBin column_{workspace_, WidthBin::Rule::exactly, workspaceWidth};
    Gtk::Box browser_{Gtk::Orientation::VERTICAL, 0};
    AuctionWorkspace* workspaceView_ = nullptr;
    ManagedBrowserView* browserView_ = nullptr;
};

}  // namespace lotmark
