#pragma once

#include "base/date.hpp"
#include "base/uuid.hpp"

#include <cmath>
#include <compare>
#include <cstdint>
#include <limits>
#include <optional>

namespace lotmark {

// An instant of one process clock, in integer nanoseconds of that clock. The tag keeps
// instants of different clocks from being mixed up.
template <typename Tag>
struct ClockInstant {
    std::int64_t nanoseconds = 0;

    constexpr ClockInstant() = default;
    constexpr explicit ClockInstant(std::int64_t ns) : nanoseconds(ns) {}

    // Moved by a number of seconds, rounded to the nearest nanosecond and saturating at
    // the ends of the range (a non-finite offset moves nothing).
    ClockInstant operator+(double seconds) const { return ClockInstant(add(nanoseconds, toNanoseconds(seconds))); }
    ClockInstant operator-(double seconds) const { return ClockInstant(add(nanoseconds, toNanoseconds(-seconds))); }
    // Seconds from `earlier` to this instant.
    double operator-(ClockInstant earlier) const {
        return static_cast<double>(static_cast<long double>(nanoseconds) -
                                   static_cast<long double>(earlier.nanoseconds)) /
               1e9;
    }
    constexpr auto operator<=>(const ClockInstant&) const = default;

private:
    static std::int64_t toNanoseconds(double seconds) {
        if (!std::isfinite(seconds)) return 0;
        const double ns = std::round(seconds * 1e9);
        if (ns >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
        if (ns <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(ns);
    }
    static std::int64_t add(std::int64_t a, std::int64_t b) {
        std::int64_t sum;
        if (__builtin_add_overflow(a, b, &sum))
            return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
        return sum;
    }
};

struct ContinuousClockTag;
struct SuspendingClockTag;
// The clock that keeps counting while the machine sleeps.
using ContinuousInstant = ClockInstant<ContinuousClockTag>;
// The clock that stops while the machine sleeps.
using SuspendingInstant = ClockInstant<SuspendingClockTag>;

// The process's clocks as the timing rules see them. The rules take samples as
// arguments; only a few entry points read a Clock, so tests can hand in synthetic ones.
// The platform layer supplies the real one (platform::SystemClock).
class Clock {
public:
    virtual ~Clock() = default;

    virtual Date wallNow() const = 0;
    // Nanoseconds of the clock that counts through sleep.
    virtual std::uint64_t continuousNanoseconds() const = 0;
    // Nanoseconds of the clock that stops during sleep.
    virtual std::uint64_t awakeNanoseconds() const = 0;
    // The identifier of the running boot, absent when it cannot be read.
    virtual std::optional<Uuid> bootSession() const = 0;

    // The same two counters as instants.
    ContinuousInstant continuousNow() const {
        return ContinuousInstant(static_cast<std::int64_t>(continuousNanoseconds()));
    }
    SuspendingInstant suspendingNow() const { return SuspendingInstant(static_cast<std::int64_t>(awakeNanoseconds())); }
};

}  // namespace lotmark
