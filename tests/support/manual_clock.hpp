#pragma once

#include "base/clock.hpp"

#include <cmath>
#include <cstdint>
#include <optional>

namespace lotmark::testing {

// A clock the test moves by hand: a wall date, the two monotonic counters and the boot
// session it reports (none unless a test sets one).
class ManualClock final : public Clock {
public:
    Date wall;
    std::uint64_t continuous = 1'000'000'000'000;
    std::uint64_t awake = 1'000'000'000'000;
    std::optional<Uuid> session;

    Date wallNow() const override { return wall; }
    std::uint64_t continuousNanoseconds() const override { return continuous; }
    std::uint64_t awakeNanoseconds() const override { return awake; }
    std::optional<Uuid> bootSession() const override { return session; }

    // Moves all three clocks forward together.
    void advance(double seconds) {
        wall = wall + seconds;
        continuous += nanoseconds(seconds);
        awake += nanoseconds(seconds);
    }
    // The machine slept: the wall clock and the continuous counter move, the awake one not.
    void sleep(double seconds) {
        wall = wall + seconds;
        continuous += nanoseconds(seconds);
    }

private:
    static std::uint64_t nanoseconds(double seconds) { return static_cast<std::uint64_t>(std::llround(seconds * 1e9)); }
};

}  // namespace lotmark::testing
