#pragma once

#include <exception>
#include <functional>
#include <utility>

namespace lotmark {

// Runs an action at most once: when asked, or else when the last holder lets go, so an
// asynchronous step whose completion is dropped unanswered still runs its ending.
class RunOnce {
public:
    explicit RunOnce(std::function<void()> action) : action_(std::move(action)) {}
    ~RunOnce() {
        try {
            run();
        } catch (...) {
            // Nothing may leave a destructor; the action reports its own failures.
        }
    }
    RunOnce(const RunOnce&) = delete;
    RunOnce& operator=(const RunOnce&) = delete;

    void run() {
        if (auto action = std::exchange(action_, nullptr)) action();
    }
    bool pending() const { return static_cast<bool>(action_); }

private:
    std::function<void()> action_;
};

// A completion that takes nothing or an error, answered exactly once; one dropped
// unanswered answers `fallback`.
class CompletionOnce {
public:
    CompletionOnce(std::function<void(std::exception_ptr)> done, std::exception_ptr fallback)
        : done_(std::move(done)), fallback_(std::move(fallback)) {}
    ~CompletionOnce() {
        try {
            answer(fallback_);
        } catch (...) {
            // Nothing may leave a destructor; the completion reports its own failures.
        }
    }
    CompletionOnce(const CompletionOnce&) = delete;
    CompletionOnce& operator=(const CompletionOnce&) = delete;

    void succeed() { answer(nullptr); }
    void fail(std::exception_ptr error) { answer(std::move(error)); }
    template <typename Error>
    void refuse(Error error) {
        answer(std::make_exception_ptr(std::move(error)));
    }

private:
    void answer(std::exception_ptr error) {
        if (auto done = std::exchange(done_, nullptr)) done(std::move(error));
    }
    std::function<void(std::exception_ptr)> done_;
    std::exception_ptr fallback_;
};

}  // namespace lotmark
