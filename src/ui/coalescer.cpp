/*
 * Collapses repeated requests into one run, scheduled either on a widget's frame clock or as an
 * idle source. request() schedules only when nothing is pending; flush() and cancel() both clear
 * the schedule.
 */
#include "ui/coalescer.hpp"

#include <gtk/gtk.h>

namespace lotmark {

Coalescer::Coalescer(Gtk::Widget& widget, std::function<void()> run) : widget_(&widget), run_(std::move(run)) {}

Coalescer::Coalescer(std::function<void()> run, int priority) : run_(std::move(run)), priority_(priority) {}

// Both callbacks hold a bare `this`, so neither may outlive the object.
Coalescer::~Coalescer() { cancel(); }

bool Coalescer::pending() const { return widget_ ? pending_ : idle_.connected(); }

void Coalescer::request() {
    if (pending()) return;
    if (!widget_) {
        // The source stays connected while `run_` runs, so what the run itself sets off asks
        // for nothing more.
        idle_ = Glib::signal_idle().connect(
            [this] {
                ++count_;
                run_();
                return false;
            },
            priority_);
        return;
    }
    pending_ = true;
    tick_ = gtk_widget_add_tick_callback(
        widget_->gobj(),
        [](GtkWidget*, GdkFrameClock*, gpointer data) -> gboolean {
            auto* self = static_cast<Coalescer*>(data);
            // Cleared first because returning G_SOURCE_REMOVE already removes this callback;
            // cancel(), reached through flush(), must not remove it again.
            self->tick_ = 0;
            self->flush();
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
}

void Coalescer::flush() {
    if (!pending()) return;
    // Cancelled before the run, so a request made by `run_` here schedules another one.
    cancel();
    ++count_;
    run_();
}

void Coalescer::cancel() {
    pending_ = false;
    idle_.disconnect();
    if (tick_) {
        gtk_widget_remove_tick_callback(widget_->gobj(), tick_);
        tick_ = 0;
    }
}

}  // namespace lotmark
