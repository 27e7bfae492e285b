#pragma once

#include "base/uuid.hpp"
#include "shell/coalesced_refresh.hpp"
#include "shell/live_exposure_review_model.hpp"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/menubutton.h>
#include <giomm/simpleactiongroup.h>

#include <map>
#include <memory>

namespace lotmark {

class Prototype;

// One row of the Outstanding exposure section: the item, the held amount and the owner's
// action for the record's state. It draws the row that `reviews` keeps for the record, so its
// failure line outlives refreshes.
class LiveExposureReview : public Gtk::Box {
public:
    LiveExposureReview(Prototype& model, LiveExposureReviewModel& reviews, Uuid id);

    const Uuid& id() const { return id_; }
    // Redraws from the row's current state; does nothing once the record left the section.
    void update();

    Gtk::Button& bidAccepted() { return bidAccepted_; }
    Gtk::MenuButton& noBid() { return noBid_; }
    Gtk::Button& release() { return release_; }
    Gtk::Label& errorLine() { return error_; }

private:
    void reconcile(const std::string& outcome);
    void settle();

    Prototype& model_;
    LiveExposureReviewModel& reviews_;
    Uuid id_;
    Gtk::Label item_;
    Gtk::Label amount_;
    Gtk::Label conflict_;
    Gtk::Box review_{Gtk::Orientation::VERTICAL, 7};
    Gtk::Button bidAccepted_;
    Gtk::MenuButton noBid_;
    Glib::RefPtr<Gio::SimpleActionGroup> actions_;
    Gtk::Button release_;
    Gtk::Label error_;
};

// The section's rows from the coordinator, keyed by record id and redrawn when it publishes a
// change. `place` puts a new row where it belongs (a host's keyed slot); without one the rows
// stack in this box in ledger order.
class LiveExposureReviewList : public Gtk::Box {
public:
    using Place = std::function<bool(LiveExposureReview& row)>;

    explicit LiveExposureReviewList(std::shared_ptr<Prototype> model, Place place = {});
    ~LiveExposureReviewList() override;

    void refresh();
    LiveExposureReview* row(const Uuid& id) const;
    LiveExposureReviewModel& reviews() { return reviews_; }

private:
    std::shared_ptr<Prototype> model_;
    Place place_;
    LiveExposureReviewModel reviews_;
    std::map<Uuid, std::unique_ptr<LiveExposureReview>> rows_;
    CoalescedRefresh refresh_;
    sigc::connection modelChanged_;
    sigc::connection reviewsChanged_;
};

}  // namespace lotmark
