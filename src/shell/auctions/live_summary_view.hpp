#pragma once

#include "ledger/auction_record.hpp"
#include "shell/auctions/live_summary.hpp"
#include "ui/view_support.hpp"

#include <gtkmm/box.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>

#include <memory>

namespace lotmark {

class Prototype;

// The live summary of an armed or executing auction. It redraws once a second while it is
// mapped, re-reading the coordinator's idle-sleep activity; the record's fields are those of
// the workspace's last refresh.
class LiveSummaryView : public Gtk::Box {
public:
    LiveSummaryView(Prototype& coordinator, AuctionRecord record);

    void setRecord(AuctionRecord record);
    const AuctionRecord& record() const { return record_; }
    void redraw();
    int redrawCount() const { return redraws_; }
    std::string timerText() const { return timer_.get_text(); }
    // Every summary's redraws in this process.
    static long totalRedraws();

private:
    Prototype& coordinator_;
    AuctionRecord record_;
    Gtk::Label tag_;
    Gtk::Image idle_;
    Gtk::Label timer_;
    Gtk::Label estimated_;
    Gtk::Label attempt_;
    viewSupport::ScopedConnection second_;
    int redraws_ = 0;
};

}  // namespace lotmark
