#include "platform/boot_session.hpp"
#include "platform/system_clock.hpp"
#include "rules/countdown_entry.hpp"
#include "rules/preparation_clock.hpp"
#include "rules/preparation_timing.hpp"

#include <gtest/gtest.h>

using namespace lotmark;

// Two real samples, a moment apart, pass the checks: the three Linux clocks are the
// ones whose rates agree, so only a step or a sleep separates them.
TEST(SystemClock, TwoRealSamplesPassTheChecks) {
    const Clock& clock = platform::systemClock();
    const auto first = PreparationClock::now(clock);
    ASSERT_TRUE(first.session.has_value()) << "no boot id";
    EXPECT_EQ(first.session, platform::bootSessionId());

    const CountdownEntry entry(0, 5, std::nullopt);
    const PreparationTiming timing(entry, first);
    const auto second = PreparationClock::now(clock);
    EXPECT_GE(second.continuous, first.continuous);
    EXPECT_GE(second.awake, first.awake);

    const auto elapsed = timing.checkedElapsed(entry, second);
    // The counters are read one after the other, so only their rough agreement holds.
    EXPECT_GE(elapsed.continuous, 0.0);
    EXPECT_GE(elapsed.awake, 0.0);

    const LiveClockSample sample = timing.authorizationSample(entry, clock);
    EXPECT_EQ(sample.wall, first.wall);
    EXPECT_LE(sample.continuous, clock.continuousNow());
    EXPECT_LE(sample.awake, clock.suspendingNow());
}
