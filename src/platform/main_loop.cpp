#include "platform/main_loop.hpp"

#include <glib.h>

#include <algorithm>
#include <cmath>

namespace lotmark::platform {

// Shared between a Timer and its GLib source. The source owns it and frees it in its
// destroy notify; the Timer only holds a pointer, cleared on either side's end.
struct Timer::State {
    std::function<bool()> action;
    Timer* owner = nullptr;

    static gboolean fire(gpointer data) {
        return static_cast<State*>(data)->action() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
    }

    static void destroy(gpointer data) {
        auto* state = static_cast<State*>(data);
        if (state->owner) {
            // The source ended by itself (a one-shot fired, or the action returned false).
            state->owner->source_ = 0;
            state->owner->state_ = nullptr;
        }
        delete state;
    }

    static unsigned schedule(double seconds, State* state) {
        const double ms = std::max(0.0, seconds * 1000.0);
        return g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(std::llround(ms)), fire, state, destroy);
    }
};

Timer::Timer(unsigned source, State* state) : source_(source), state_(state) { state_->owner = this; }

Timer Timer::after(double seconds, std::function<void()> action) {
    auto* state = new State{[action = std::move(action)] {
        action();
        return false;
    }};
    return Timer(State::schedule(seconds, state), state);
}

Timer Timer::every(double seconds, std::function<bool()> action) {
    auto* state = new State{std::move(action)};
    return Timer(State::schedule(seconds, state), state);
}

// A source with a ready time in microseconds: a millisecond timeout would round the delay
// to the nearest millisecond, possibly down.
Timer Timer::precisely(double seconds, std::function<void()> action) {
    static GSourceFuncs funcs = {
        nullptr, nullptr, [](GSource*, GSourceFunc callback, gpointer data) -> gboolean { return callback(data); },
        nullptr, nullptr, nullptr,
    };
    auto* state = new State{[action = std::move(action)] {
        action();
        return false;
    }};
    const double us = std::ceil(std::clamp(seconds, 0.0, 86400.0) * 1e6);
    GSource* source = g_source_new(&funcs, sizeof(GSource));
    g_source_set_priority(source, G_PRIORITY_HIGH);
    g_source_set_ready_time(source, g_get_monotonic_time() + static_cast<gint64>(us));
    g_source_set_callback(source, State::fire, state, State::destroy);
    const unsigned id = g_source_attach(source, nullptr);
    g_source_unref(source);
    return Timer(id, state);
}

Timer::Timer(Timer&& other) noexcept : source_(other.source_), state_(other.state_) {
    other.source_ = 0;
    other.state_ = nullptr;
    if (state_) state_->owner = this;
}

Timer& Timer::operator=(Timer&& other) noexcept {
    if (this != &other) {
        cancel();
        source_ = other.source_;
        state_ = other.state_;
        other.source_ = 0;
        other.state_ = nullptr;
        if (state_) state_->owner = this;
    }
    return *this;
}

Timer::~Timer() { cancel(); }

void Timer::cancel() {
    if (state_) state_->owner = nullptr;
    state_ = nullptr;
    const unsigned source = source_;
    source_ = 0;
    if (source) g_source_remove(source);
}

void postToMain(std::function<void()> action) {
    auto* boxed = new std::function<void()>(std::move(action));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

bool runMainLoopUntil(const std::function<bool()>& done, double timeoutSeconds) {
    const gint64 end = g_get_monotonic_time() + static_cast<gint64>(timeoutSeconds * 1e6);
    GMainContext* context = g_main_context_default();
    while (!done()) {
        if (g_get_monotonic_time() >= end) return done();
        // A short wake-up so the deadline is honoured even when nothing else is pending.
        GSource* wake = g_timeout_source_new(10);
        g_source_set_callback(
            wake, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
        g_source_attach(wake, context);
        g_main_context_iteration(context, TRUE);
        g_source_destroy(wake);
        g_source_unref(wake);
    }
    return true;
}

}  // namespace lotmark::platform
