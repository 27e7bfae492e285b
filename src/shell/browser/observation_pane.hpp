#pragma once

#include "base/liveness.hpp"

#include <gtkmm/box.h>
#include <gtkmm/eventcontrollerkey.h>

#include <memory>

namespace lotmark {

class AuctionTab;
class ObservationTab;

// Hosts one tab's own web view. The view is parented once, when the pane is made, and is never
// moved; a hidden pane stays mapped (transparent, untargetable, unfocusable and hidden from
// accessibility), so its page is never reloaded nor seen as hidden. A pane that is hidden, covered
// by an opaque overlay or inside a hidden screen passes no key to its page, whatever holds the
// focus: the page cannot act on input the owner cannot see.
//
// The pane holds its view: the tab that owns the view may be released first (a derived pane's
// own tab is destroyed before this base), and the view must outlive the pane's last use of it.
class PagePane : public Gtk::Box {
public:
    explicit PagePane(Gtk::Widget* page);
    ~PagePane() override;
    void setShown(bool shown);
    bool shown() const { return shown_; }
    // Shown, but under an opaque overlay: the page takes neither the focus nor keys.
    void setCovered(bool covered);
    bool covered() const { return covered_; }
    // The page may take keys: the pane is shown, uncovered, and no view around it is hidden.
    bool takesKeys() const;
    Gtk::Widget* page() const { return page_.get(); }

    // Whether Tab or Shift+Tab goes on past the pane: the page holds the focus and has handed
    // it on at an end of its own chain.
    bool passesTab(GtkDirectionType direction);
    // Tab or Shift+Tab from outside the pane: the view itself takes the focus (the page then
    // moves on from its first or last element); whether it did.
    bool entersPage(GtkDirectionType direction);

private:
    void apply();

    Glib::RefPtr<Gtk::Widget> page_;
    bool shown_ = true;
    bool covered_ = false;
    bool applied_ = false;
    Glib::RefPtr<Gtk::EventControllerKey> keys_;
};

// A manual tab's pane.
class ObservationPane : public PagePane {
public:
    explicit ObservationPane(std::shared_ptr<ObservationTab> tab);
    ~ObservationPane() override;
    const std::shared_ptr<ObservationTab>& tab() const { return tab_; }

private:
    std::shared_ptr<ObservationTab> tab_;
    Liveness alive_;
};

// A practice tab's pane (test mode).
class BrowserPane : public PagePane {
public:
    explicit BrowserPane(std::shared_ptr<AuctionTab> tab);
    const std::shared_ptr<AuctionTab>& tab() const { return tab_; }

private:
    std::shared_ptr<AuctionTab> tab_;
};

}  // namespace lotmark
