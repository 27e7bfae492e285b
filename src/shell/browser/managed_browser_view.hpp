#pragma once

#include "base/uuid.hpp"
#include "ui/coalescer.hpp"
#include "ui/view_support.hpp"

#include <giomm/menu.h>
#include <giomm/simpleactiongroup.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/overlay.h>
#include <gtkmm/scrolledwindow.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lotmark {

class AuctionTab;
class BrowserFailureOverlay;
class BrowserPane;
class ObservationAddressBar;
class ObservationPane;
class ObservationTab;
class Prototype;
class TabChipView;

// The Auctions screen's browser area: the header with "New Tab" and "Browser options", the tab
// strip, the browser notice, the address-bar slot and the pane stack. Every tab keeps one pane
// for its whole life; selection only changes which pane is shown. It redraws on the
// coordinator's changes at default priority, so that a tab opened and asked for its address
// focus in one turn finds its new field when the tab retries.
class ManagedBrowserView : public Gtk::Box {
public:
    explicit ManagedBrowserView(Prototype& coordinator);
    ~ManagedBrowserView() override;

    void refresh();

    // Test access.
    ObservationAddressBar* addressBar() const { return bar_.get(); }
    BrowserFailureOverlay* failureOverlay() const { return failure_.get(); }
    ObservationPane* pane(const Uuid& tab) const;
    BrowserPane* practicePane(const Uuid& tab) const;
    TabChipView* chip(const Uuid& tab) const;
    Gtk::ScrolledWindow& strip() { return strip_; }
    Gtk::Widget& emptyState() { return empty_; }
    // The practice toolbar; none outside the test mode.
    Gtk::Widget* practiceToolbar() const { return practiceToolbar_.get(); }
    Gtk::Label& notice() { return notice_; }
    const std::vector<std::string>& optionsItems() const { return options_; }
    int refreshCount() const { return refreshes_; }

private:
    void refreshChips();
    void refreshPanes();
    void refreshAddressSlot();
    void refreshOptions();
    // Shows the selected tab's pane and hides every other one.
    void showSelectedPanes();
    // Marks the pane under a covering overlay.
    void applyCover();
    // A focus inside `hidden` leaves it (for nowhere, then the selected tab at the next redraw).
    void leave(Gtk::Widget& hidden);
    // The selected tab's page when it shows, else the overlay over it, else its chip.
    void focusSelected();
    void followSelection();
    bool scrollToWatched();
    std::shared_ptr<AuctionTab> selectedPractice() const;
    void openEbay();

    Prototype& coordinator_;

    Gtk::Box header_{Gtk::Orientation::HORIZONTAL, 8};
    Gtk::Button newTab_;
    Gtk::MenuButton optionsButton_;
    Glib::RefPtr<Gio::SimpleActionGroup> actions_;
    std::vector<std::string> options_;
    std::optional<Uuid> optionsTab_;
    bool optionsBuilt_ = false;

    Gtk::ScrolledWindow strip_;
    Gtk::Box chips_{Gtk::Orientation::HORIZONTAL, 5};
    struct Chip {
        TabChipView* view = nullptr;
        viewSupport::ScopedConnection changed;
    };
    std::map<Uuid, Chip> chipsByTab_;
    std::optional<std::optional<Uuid>> watched_;
    std::optional<Uuid> scrollTarget_;
    guint scrollTick_ = 0;

    Gtk::Label notice_;
    Gtk::Box addressSlot_{Gtk::Orientation::VERTICAL, 0};
    std::unique_ptr<ObservationAddressBar> bar_;
    std::unique_ptr<Gtk::Box> practiceToolbar_;

    Gtk::Overlay stack_;
    Gtk::Box base_{Gtk::Orientation::VERTICAL, 0};
    Gtk::Box empty_{Gtk::Orientation::VERTICAL, 10};
    std::map<Uuid, BrowserPane*> practicePanes_;
    std::map<Uuid, ObservationPane*> panes_;
    std::unique_ptr<BrowserFailureOverlay> failure_;
    viewSupport::ScopedConnection coverChanged_;
    bool refocus_ = false;

    viewSupport::ScopedConnection modelChanged_;
    // Default priority: queued after the change that asked for it, so before a focus request's
    // retry that the same turn queued later.
    Coalescer redraw_{[this] { refresh(); }, Glib::PRIORITY_DEFAULT};
    int refreshes_ = 0;
};

}  // namespace lotmark
