#pragma once

#include "base/clock.hpp"
#include "rules/live_authorization.hpp"
#include "rules/live_release_policy.hpp"

#include <cstdint>
#include <optional>

namespace lotmark::testing {

// A clock the test moves by hand: a wall date and the two monotonic counters.
class ManualClock final : public Clock {
public:
    Date wall;
    std::uint64_t continuous = 1'000'000'000'000;
    std::uint64_t awake = 1'000'000'000'000;
    // The boot session the clock reports; none unless a test sets one.
    std::optional<Uuid> session;

    Date wallNow() const override { return wall; }
    std::uint64_t continuousNanoseconds() const override { return continuous; }
    std::uint64_t awakeNanoseconds() const override { return awake; }
    std::optional<Uuid> bootSession() const override { return session; }

    // Moves all three clocks forward together.
    void advance(double seconds) {
        wall = wall + seconds;
        continuous += static_cast<std::uint64_t>(seconds * 1e9);
        awake += static_cast<std::uint64_t>(seconds * 1e9);
    }
};

// The item page of the loopback test server that fixture-scope authorizations act on.
constexpr const char* fixtureItem = "123456789012";
constexpr const char* fixtureOrigin = "http://127.0.0.1:18752";
constexpr const char* fixtureItemURL = "http://127.0.0.1:18752/itm/123456789012";

// A live authorization of scope fixtureOnly for `prepared`, confirmed and created at
// `synchronizedAt`, with the countdown 0 h 0 min `seconds` s (target = synchronizedAt +
// seconds - 10) and the practice policy's lateness.
LiveAuthorization fixtureAuthorization(const LivePreparedIdentity& prepared, Date synchronizedAt,
                                       std::int64_t seconds = 12,
                                       const LiveReleasePolicy& policy = LiveReleasePolicy::practice());

}  // namespace lotmark::testing
