/*
 * Lays out the labels once and refills them in redraw(), which runs at construction, on each map,
 * on each timer tick and after setRecord(). Each redraw reads the clock and the awake flag anew
 * but takes the record from the stored copy, so a changed deadline appears only after setRecord().
 */
#include "shell/auctions/live_summary_view.hpp"

#include "coordinator/prototype.hpp"
#include "ui/view_support.hpp"

#include <glibmm/main.h>

namespace lotmark {
namespace {
// Shared by all instances and not reduced when one is destroyed.
long allRedraws = 0;
}

long LiveSummaryView::totalRedraws() { return allRedraws; }

LiveSummaryView::LiveSummaryView(Prototype& coordinator, AuctionRecord record)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 8), coordinator_(coordinator), record_(std::move(record)) {
    add_css_class("brand-surface");
    add_css_class("lotmark-live-summary");
    auto* status = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    tag_.add_css_class("lotmark-tag");
    tag_.add_css_class("lotmark-tag-green");
    tag_.set_halign(Gtk::Align::START);
    status->append(tag_);
    // The empty box takes all spare width and so pushes the idle icon to the far end of the line.
    auto* space = Gtk::make_managed<Gtk::Box>();
    space->set_hexpand(true);
    status->append(*space);
    idle_.set_from_icon_name("weather-clear-night-symbolic");
    idle_.set_pixel_size(11);
    idle_.add_css_class("brand-accent-ink");
    viewSupport::setHoverText(idle_, std::string(LiveSummary::idleTooltip));
    viewSupport::setAccessibleLabel(idle_, std::string(LiveSummary::idleTooltip));
    status->append(idle_);
    append(*status);
    timer_.add_css_class("lotmark-live-timer");
    timer_.set_halign(Gtk::Align::START);
    append(timer_);
    estimated_.add_css_class("brand-caption");
    estimated_.add_css_class("brand-secondary");
    estimated_.set_halign(Gtk::Align::START);
    estimated_.set_wrap(true);
    estimated_.set_xalign(0);
    append(estimated_);
    attempt_.add_css_class("brand-caption2");
    attempt_.add_css_class("brand-secondary");
    attempt_.set_halign(Gtk::Align::START);
    append(attempt_);

    // The schedule starts when the summary is shown and stops while it is not.
    signal_map().connect([this] {
        // The first tick comes a full second after mapping, so without this call the timer would
        // show the time of an earlier redraw until then.
        redraw();
        second_ = Glib::signal_timeout().connect(
            [this] {
                redraw();
                // Returning true keeps the timeout running; false would end it after one tick.
                return true;
            },
            1000);
    });
    signal_unmap().connect([this] { second_.disconnect(); });
    // Fills the labels before the first map, so timerText() can be read on a summary that has not
    // been shown.
    redraw();
}

void LiveSummaryView::setRecord(AuctionRecord record) {
    record_ = std::move(record);
    redraw();
}

void LiveSummaryView::redraw() {
    ++redraws_;
    ++allRedraws;
    const auto lines = LiveSummary::lines(record_, coordinator_.awakeActivity(), coordinator_.clock().wallNow());
    viewSupport::setText(tag_, lines.tag);
    idle_.set_visible(lines.idleSymbol);
    // Without a deadline both lines are hidden and their labels keep the text they had.
    timer_.set_visible(lines.timer.has_value());
    estimated_.set_visible(lines.estimated.has_value());
    if (lines.timer) viewSupport::setText(timer_, *lines.timer);
    if (lines.estimated) viewSupport::setText(estimated_, *lines.estimated);
    viewSupport::setText(attempt_, lines.attempt);
}

}  // namespace lotmark
