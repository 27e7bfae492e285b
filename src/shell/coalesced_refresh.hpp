#pragma once

#include <glibmm/main.h>
#include <sigc++/connection.h>

#include <functional>

namespace lotmark {

// Runs `refresh` once on an idle turn after any number of requests, so a view redraws at most
// once per frame and never rebuilds a widget inside a signal that widget emitted. Destroying it
// drops a pending refresh.
class CoalescedRefresh {
public:
    // A view that must redraw before work the same turn queues later asks for PRIORITY_DEFAULT.
    explicit CoalescedRefresh(std::function<void()> refresh, int priority = Glib::PRIORITY_HIGH_IDLE + 15)
        : refresh_(std::move(refresh)), priority_(priority) {}
    ~CoalescedRefresh() { pending_.disconnect(); }
    CoalescedRefresh(const CoalescedRefresh&) = delete;
    CoalescedRefresh& operator=(const CoalescedRefresh&) = delete;

    void request() {
        if (pending_.connected()) return;
        pending_ = Glib::signal_idle().connect(
            [this] {
                refresh_();
                return false;
            },
            priority_);
    }

    // Drops a pending refresh: the view has just redrawn by itself.
    void cancel() { pending_.disconnect(); }

private:
    std::function<void()> refresh_;
    int priority_;
    sigc::connection pending_;
};

}  // namespace lotmark
