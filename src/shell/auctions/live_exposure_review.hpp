#pragma once

#include "base/uuid.hpp"
#include "shell/auctions/live_exposure_review_model.hpp"

#include <giomm/simpleactiongroup.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/menubutton.h>

namespace lotmark {

class Prototype;

// One row of the Outstanding exposure section: the item, the held amount and the owner's
// action for the record's state. It draws the row that `reviews` keeps for the record, so its
// failure line outlives refreshes.
class LiveExposureReview : public Gtk::Box {
public:
    LiveExposureReview(Prototype& coordinator, LiveExposureReviewModel& reviews, Uuid id);

    const Uuid& id() const { return id_; }
    // Redraws from the row's current state; does nothing once the record left the section.
    void update();

    Gtk::Button& bidAccepted() { return bidAccepted_; }
    Gtk::MenuButton& noBid() { return noBid_; }
    Gtk::Button& release() { return release_; }
    Gtk::Label& errorLine() { return error_; }

private:
    void reconcile(ReviewFinding outcome);
    void settle();

    Prototype& coordinator_;
    LiveExposureReviewModel& reviews_;
    Uuid id_;
    Gtk::Label item_;
    Gtk::Label amount_;
    Gtk::Label conflict_;
    Gtk::Box review_{Gtk::Orientation::VERTICAL, 7};
    Gtk::Button bidAccepted_;
    Gtk::MenuButton noBid_;
    Glib::RefPtr<Gio::SimpleActionGroup> actions_;
    Glib::RefPtr<Gio::SimpleAction> rejected_;
    Glib::RefPtr<Gio::SimpleAction> absent_;
    Gtk::Button release_;
    Gtk::Label error_;
};

}  // namespace lotmark
