#pragma once

#include <functional>

// Timers and deferred calls on the default GLib main context, where the whole
// application runs. A Timer cancels itself when destroyed, so no callback outlives
// the object that owns its Timer.
namespace lotmark::platform {

class Timer {
public:
    Timer() = default;
    Timer(Timer&& other) noexcept;
    Timer& operator=(Timer&& other) noexcept;
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    ~Timer();

    // Calls `action` once after `seconds`.
    static Timer after(double seconds, std::function<void()> action);
    // Calls `action` every `seconds` until it returns false or the Timer is cancelled.
    static Timer every(double seconds, std::function<bool()> action);
    // Calls `action` once, `seconds` from now to the microsecond and never earlier, ahead of
    // ordinary main-loop work (high priority).
    static Timer precisely(double seconds, std::function<void()> action);

    void cancel();
    bool active() const { return source_ != 0; }

private:
    struct State;
    Timer(unsigned source, State* state);
    unsigned source_ = 0;
    State* state_ = nullptr;
};

// Runs `action` on the main context at its next iteration; safe to call from any thread.
void postToMain(std::function<void()> action);

// Iterates the default main context until `done` returns true or `timeoutSeconds` pass.
// Returns whether `done` became true. For tests and the few synchronous waits at start-up.
bool runMainLoopUntil(const std::function<bool()>& done, double timeoutSeconds);

}  // namespace lotmark::platform
