#pragma once

#include "browser/observed_control.hpp"
#include "core/closed_interval.hpp"
#include "core/date.hpp"

#include <cstdint>

namespace lotmark {

// Everything about the single live click on a manual tab's final control: the read-only
// checks and page-clock calibration it rests on, and the gated click itself.
struct NativeFinalClick {
    // One measurement of the page's clock for a bound control: the page's
    // performance.now() bracketed by the application's send and receive instants on the
    // awake (suspending) clock, which is also the base of the page's clock.
    struct ClockReference {
        ObservedControl selection;
        double performanceMilliseconds = 0;
        std::uint64_t sent = 0;      // awake-clock nanoseconds, just before the evaluation
        std::uint64_t received = 0;  // awake-clock nanoseconds, just after it returned
    };

    // The outcome of one final click.
    class Result {
    public:
        // `blocked` is never produced by the click; callers treat it like `uncertain`.
        enum class Case { invoked, blocked, noInvocation, uncertain };

        static Result invoked(Date invokedAt, ClosedInterval<Date> window, ClosedInterval<double> lateness) {
            return Result(Case::invoked, invokedAt, window, lateness);
        }
        static Result blocked() { return Result(Case::blocked); }
        static Result noInvocation() { return Result(Case::noInvocation); }
        static Result uncertain() { return Result(Case::uncertain); }

        Case kind() const { return kind_; }
        // Meaningful for `invoked` only.
        Date invokedAt() const { return invokedAt_; }
        ClosedInterval<Date> window() const { return window_; }
        ClosedInterval<double> lateness() const { return lateness_; }

        bool operator==(const Result& other) const {
            if (kind_ != other.kind_) return false;
            if (kind_ != Case::invoked) return true;
            return invokedAt_ == other.invokedAt_ && window_ == other.window_ && lateness_ == other.lateness_;
        }

    private:
        explicit Result(Case kind, Date invokedAt = {}, ClosedInterval<Date> window = {},
                        ClosedInterval<double> lateness = {0, 0})
            : kind_(kind), invokedAt_(invokedAt), window_(window), lateness_(lateness) {}
        Case kind_;
        Date invokedAt_;
        ClosedInterval<Date> window_;
        ClosedInterval<double> lateness_;
    };
};

}  // namespace lotmark
