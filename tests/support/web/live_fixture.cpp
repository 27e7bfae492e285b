#include "support/web/live_fixture.hpp"

#include "rules/countdown_entry.hpp"

namespace lotmark::testing {

LiveAuthorization fixtureAuthorization(const LivePreparedIdentity& prepared, Date synchronizedAt, std::int64_t seconds,
                                       const LiveReleasePolicy& policy) {
    const CountdownEntry countdown(0, 0, seconds);
    const Date target = synchronizedAt + static_cast<double>(countdown.delayAfterArmingSeconds());
    return LiveAuthorization(Uuid::random(), prepared, policy, LiveExecutionScope::fixtureOnly, true, synchronizedAt,
                             prepared.maximumCents, countdown, synchronizedAt, synchronizedAt,
                             target + policy.latenessSeconds());
}

}  // namespace lotmark::testing
