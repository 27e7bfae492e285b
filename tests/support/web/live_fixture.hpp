#pragma once

#include "rules/live_authorization.hpp"
#include "rules/live_release_policy.hpp"
#include "support/manual_clock.hpp"

#include <cstdint>
#include <optional>

namespace lotmark::testing {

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
