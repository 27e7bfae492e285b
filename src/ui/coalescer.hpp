#pragma once

#include <functional>

#include <glibmm/main.h>
#include <gtkmm/widget.h>
#include <sigc++/connection.h>

namespace lotmark {

// Runs `run` once after any number of requests, so a view redraws at most once per frame and
// never rebuilds a widget inside a signal that widget emitted. Destroying it drops a pending run.
//
// On a widget, the run waits for the widget's next frame: a widget that is not mapped runs when
// it is mapped again (its owner calls flush() on map). Without one, the run waits for an idle
// turn at `priority`; a view that must redraw before work the same turn queues later asks for
// PRIORITY_DEFAULT.
class Coalescer {
public:
    Coalescer(Gtk::Widget& widget, std::function<void()> run);
    explicit Coalescer(std::function<void()> run, int priority = Glib::PRIORITY_HIGH_IDLE + 15);
    ~Coalescer();
    Coalescer(const Coalescer&) = delete;
    Coalescer& operator=(const Coalescer&) = delete;

    void request();
    // Runs a pending request now.
    void flush();
    // Drops a pending request: the view has just redrawn by itself.
    void cancel();
    int runCount() const { return count_; }

private:
    bool pending() const;

    Gtk::Widget* widget_ = nullptr;
    std::function<void()> run_;
    int priority_ = Glib::PRIORITY_HIGH_IDLE + 15;
    guint tick_ = 0;
    sigc::connection idle_;
    bool pending_ = false;
    int count_ = 0;
};

}  // namespace lotmark
