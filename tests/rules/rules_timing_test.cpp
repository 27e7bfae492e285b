/*
 * Checks that a countdown typed in at one moment can be relied on later only if the machine's
 * clocks still agree. Synchronizing stores a reference sample of wall date, continuous counter,
 * awake counter and boot session, along with the close and target derived from the countdown. Each
 * later check derives these again, compares a fresh sample with the reference, and yields the
 * elapsed times or an error. The tests cover that path, its JSON form, the sample handed on for
 * authorization, and the saturating instants that such samples hold.
 */
#include "base/clock.hpp"
#include "base/json_codec.hpp"
#include "rules/countdown_entry.hpp"
#include "rules/preparation_clock.hpp"
#include "rules/preparation_timing.hpp"
#include "support/manual_clock.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <variant>

using namespace lotmark;
using Code = PreparationTimingError::Code;

namespace {

const Uuid bootA = *Uuid::parse("6F1C2A7E-1D0B-4C55-9E1A-2B3C4D5E6F70");
// A second boot session, used wherever a test needs the machine to have restarted.
const Uuid bootB = *Uuid::parse("0A1B2C3D-4E5F-4A6B-8C7D-8E9FA0B1C2D3");

constexpr std::uint64_t second = 1000000000ull;

// A realistic base: a wall date in 2026 and counters past 2^53 (long uptime).
PreparationClock sampleAt(double wall = 788000000.0, std::uint64_t continuous = (1ull << 54) + 12345,
                          std::uint64_t awake = (1ull << 53) + 678, std::optional<Uuid> session = bootA) {
    // Above 2^53 a double can't hold every integer, and from 2^54 its step is 4. The cases below
    // that turn on a single nanosecond work only if the counters are subtracted as integers before
    // being converted to seconds.
    return PreparationClock{Date(wall), continuous, awake, session};
}

// The reference moved on: wall by `wall` seconds, the counters by whole nanoseconds.
PreparationClock later(const PreparationClock& from, double wall, std::uint64_t continuousNs, std::uint64_t awakeNs) {
    // The session is carried over, so only the readings change. A case about a restart has to set
    // another session itself.
    return PreparationClock{from.wall + wall, from.continuous + continuousNs, from.awake + awakeNs, from.session};
}

// Runs checkedElapsed and folds the outcome into one comparable value.
using Outcome = std::variant<PreparationTiming::Elapsed, Code, CountdownEntryError::Code>;
// An exception of any other type isn't folded in; it escapes and fails the test.
Outcome check(const PreparationTiming& timing, const CountdownEntry& entry, const PreparationClock& now) {
    try {
        return timing.checkedElapsed(entry, now);
    } catch (const PreparationTimingError& error) {
        return error.code();
    } catch (const CountdownEntryError& error) {
        return error.code();
    }
}

// Gives nullopt for elapsed times and for a CountdownEntryError alike. A test that expects the
// countdown's error has to compare the whole Outcome.
std::optional<Code> error(const Outcome& outcome) {
    if (auto* code = std::get_if<Code>(&outcome)) return *code;
    return std::nullopt;
}

}  // namespace

TEST(PreparationTiming, SynchronizationDerivesCloseAndTargetFromTheLead) {
    const auto sample = sampleAt();
    // Without seconds the target lies 60 s before the close, so 300 - 60 = 240. With seconds
    // entered, even 0, the lead is 10 s, which is why nullopt and 0 can't be swapped.
    const PreparationTiming blank(CountdownEntry(0, 5, std::nullopt), sample);
    EXPECT_EQ(blank.reference, sample);
    EXPECT_EQ(blank.estimatedClose, sample.wall + 300.0);
    EXPECT_EQ(blank.target, sample.wall + 240.0);
    EXPECT_EQ(blank.estimatedClose - blank.target, 60.0);

    const PreparationTiming exact(CountdownEntry(0, 5, 0), sample);
    EXPECT_EQ(exact.estimatedClose - exact.target, 10.0);

    // Verified at once with the same sample: nothing has elapsed.
    const auto outcome = check(exact, CountdownEntry(0, 5, 0), sample);
    ASSERT_TRUE(std::holds_alternative<PreparationTiming::Elapsed>(outcome));
    EXPECT_EQ(std::get<PreparationTiming::Elapsed>(outcome).continuous, 0.0);
    EXPECT_EQ(std::get<PreparationTiming::Elapsed>(outcome).awake, 0.0);
}

TEST(PreparationTiming, SynchronizationRefusals) {
    // The countdown's own error comes first, even without a session.
    try {
        // One minute less the 60 s lead leaves no time at all, and the sample has no session
        // either. Both are grounds for refusal, so the type caught shows which check runs first.
        PreparationTiming(CountdownEntry(0, 1, std::nullopt), sampleAt(1, 1, 1, std::nullopt));
        ADD_FAILURE();
    } catch (const CountdownEntryError& e) {
        EXPECT_EQ(e.code(), CountdownEntryError::Code::executionThresholdAlreadyPassed);
    }
    // A machine whose boot session cannot be read never synchronizes.
    try {
        // Five minutes leave 240 s, so the countdown passes and only the empty session remains to
        // be refused.
        PreparationTiming(CountdownEntry(0, 5, std::nullopt), sampleAt(1, 1, 1, std::nullopt));
        ADD_FAILURE();
    } catch (const PreparationTimingError& e) {
        EXPECT_EQ(e.code(), Code::clockChanged);
    }
}

TEST(PreparationTiming, FreshSampleChecks) {
    const CountdownEntry entry(0, 1, 0);  // delay 50 s
    const auto ref = sampleAt();
    const PreparationTiming timing(entry, ref);
    // The wall clock may differ from the continuous one by up to 1 s, and awake time may trail
    // continuous time by up to 0.05 s. Sleep is caught by the second rule: with 23 s continuous
    // and 20 s awake the wall clock agrees, but the lag is 3 s. The target counts as passed as
    // soon as either the wall date or the monotonic time reaches it. The last row passes with 49 s
    // against 49.999999999 s, 1 ns inside the wall limit.
    const struct {
        const char* name;
        PreparationClock now;
        std::optional<Code> expected;
    } cases[] = {
        {"awake, on time", later(ref, 20.0, 20 * second, 20 * second), std::nullopt},
        {"wall ahead by exactly 1 s", later(ref, 21.0, 20 * second, 20 * second), std::nullopt},
        {"wall behind by exactly 1 s", later(ref, 19.0, 20 * second, 20 * second), std::nullopt},
        {"wall clock jumped forward", later(ref, 21.5, 20 * second, 20 * second), Code::clockChanged},
        {"wall clock set back", later(ref, 18.5, 20 * second, 20 * second), Code::clockChanged},
        {"wall moved back before the reference", later(ref, -30.0, 0, 0), Code::clockChanged},
        // Sleep: the continuous counter ran on while the awake one stopped.
        {"awake lags by exactly 0.05 s", later(ref, 0.0, second / 20, 0), std::nullopt},
        {"awake lags by 0.05 s and 1 ns", later(ref, 0.0, second / 20 + 1, 0), Code::clockChanged},
        {"slept 3 s", later(ref, 23.0, 23 * second, 20 * second), Code::clockChanged},
        {"awake ahead of continuous", later(ref, 20.0, 20 * second, 21 * second), Code::clockChanged},
        // A restart: another boot session, or counters that went back.
        {"another boot session",
         PreparationClock{ref.wall + 20.0, ref.continuous + 20 * second, ref.awake + 20 * second, bootB},
         Code::clockChanged},
        {"no session now",
         PreparationClock{ref.wall + 20.0, ref.continuous + 20 * second, ref.awake + 20 * second, std::nullopt},
         Code::clockChanged},
        {"continuous went back, same session", PreparationClock{ref.wall, ref.continuous - 1, ref.awake, bootA},
         Code::clockChanged},
        {"awake went back, same session", PreparationClock{ref.wall, ref.continuous, ref.awake - 1, bootA},
         Code::clockChanged},
        // The target passed on either clock.
        {"wall at the target", later(ref, 50.0, 50 * second - 1, 50 * second - 1), Code::expired},
        {"wall past the target", later(ref, 50.5, 50 * second, 50 * second), Code::expired},
        {"monotonic at the delay, wall earlier", later(ref, 49.5, 50 * second, 50 * second), Code::expired},
        {"just before on both", later(ref, 49.0, 50 * second - 1, 50 * second - 1), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(error(check(timing, entry, c.now)), c.expected);
    }

    // Awake time trails by 0.02 s, which is within the limit, and the two values come back
    // separately. 19980000000 ns divided by 1e9 gives the double nearest 19.98, so exact
    // comparison works.
    const auto outcome = check(timing, entry, later(ref, 20.0, 20 * second, 20 * second - second / 50));
    ASSERT_TRUE(std::holds_alternative<PreparationTiming::Elapsed>(outcome));
    EXPECT_EQ(std::get<PreparationTiming::Elapsed>(outcome).continuous, 20.0);
    EXPECT_EQ(std::get<PreparationTiming::Elapsed>(outcome).awake, 19.98);
}

TEST(PreparationTiming, StoredTimingMustMatchTheCountdown) {
    const CountdownEntry entry(0, 10, std::nullopt);
    const auto ref = sampleAt();
    const PreparationTiming timing(entry, ref);
    const auto now = later(ref, 1.0, second, second);
    ASSERT_EQ(error(check(timing, entry, now)), std::nullopt);

    auto closeMoved = timing;
    // The smallest possible change, about 1.2e-7 s at this size, is already refused, so the stored
    // dates are compared exactly and without tolerance. Any new way of deriving them has to give
    // the same bits.
    closeMoved.estimatedClose = Date(std::nextafter(timing.estimatedClose.secondsSinceReference, 1e12));
    auto targetMoved = timing;
    targetMoved.target = timing.target + 1.0;
    auto noSession = timing;
    // Close and target still fit the countdown here, so the refusal is clockChanged and not
    // inconsistent.
    noSession.reference.session.reset();
    // Target after the close, consistent with nothing a countdown can produce.
    const PreparationTiming swapped(ref, timing.target, timing.estimatedClose);

    EXPECT_EQ(error(check(closeMoved, entry, now)), Code::inconsistent);
    EXPECT_EQ(error(check(targetMoved, entry, now)), Code::inconsistent);
    EXPECT_EQ(error(check(swapped, entry, now)), Code::inconsistent);
    // The close stays at 600 s, but with seconds entered the lead shrinks to 10 s and the target
    // would be 590 s, not the stored 540 s. In the next line eleven minutes move both dates.
    EXPECT_EQ(error(check(timing, CountdownEntry(0, 10, 0), now)), Code::inconsistent);
    EXPECT_EQ(error(check(timing, CountdownEntry(0, 11, std::nullopt), now)), Code::inconsistent);
    EXPECT_EQ(error(check(noSession, entry, now)), Code::clockChanged);
    // The countdown's own error wins over everything else.
    EXPECT_EQ(check(swapped, CountdownEntry(0, 0, 10), now),
              Outcome(CountdownEntryError::Code::executionThresholdAlreadyPassed));
}

TEST(PreparationTiming, JsonRoundTripAndDecodeRules) {
    const PreparationTiming timing(CountdownEntry(2, 30, 15), sampleAt(788000000.25));
    const json::OrderedJson encoded = timing.toJson();
    // The whole text is compared, so key order matters as well as the values. The counters must be
    // written as integers: 18014398509494329 as a double would become 18014398509494328. The dates
    // are 2 h 30 min 15 s = 9015 s after the wall date, and 10 s less for the target.
    EXPECT_EQ(json::dump(encoded),
              "{\"reference\":{\"wall\":788000000.25,\"continuous\":18014398509494329,\"awake\":9007199254741670,"
              "\"session\":\"6F1C2A7E-1D0B-4C55-9E1A-2B3C4D5E6F70\"},\"estimatedClose\":788009015.25,"
              "\"target\":788009005.25}");
    EXPECT_EQ(PreparationTiming::fromJson(json::parse(json::dump(encoded))), timing);

    // No session: omitted on write, absent on read.
    auto sessionless = timing;
    // Decoding accepts a timing without a session. It is checkedElapsed that refuses it later, as
    // with noSession in the test above.
    sessionless.reference.session.reset();
    EXPECT_FALSE(sessionless.toJson()["reference"].contains("session"));
    EXPECT_EQ(PreparationTiming::fromJson(sessionless.toJson()), sessionless);

    // A timing read back after a restart never passes: the boot session differs.
    const auto restored = PreparationTiming::fromJson(encoded);
    auto afterRestart = later(timing.reference, 5.0, 0, 0);
    afterRestart.session = bootB;
    EXPECT_EQ(error(check(restored, CountdownEntry(2, 30, 15), afterRestart)), Code::clockChanged);

    // The three clock readings, the close and the target are all required, and the counters must
    // be whole and not negative. The session may be absent, but one that is present has to parse
    // as a UUID.
    const char* broken[] = {
        R"({"reference":{"continuous":1,"awake":1},"estimatedClose":1,"target":0})",
        R"({"reference":{"wall":0,"awake":1},"estimatedClose":1,"target":0})",
        R"({"reference":{"wall":0,"continuous":1},"estimatedClose":1,"target":0})",
        R"({"reference":{"wall":0,"continuous":-1,"awake":1},"estimatedClose":1,"target":0})",
        R"({"reference":{"wall":0,"continuous":1.5,"awake":1},"estimatedClose":1,"target":0})",
        R"({"reference":{"wall":0,"continuous":1,"awake":1,"session":"nope"},"estimatedClose":1,"target":0})",
        R"({"estimatedClose":1,"target":0})",
        R"({"reference":{"wall":0,"continuous":1,"awake":1},"target":0})",
        R"({"reference":{"wall":0,"continuous":1,"awake":1},"estimatedClose":1})",
        R"([])",
    };
    for (const char* text : broken)
        EXPECT_THROW(PreparationTiming::fromJson(json::parse(text)), json::DecodeError) << text;
    // Unknown keys are ignored.
    EXPECT_NO_THROW(PreparationTiming::fromJson(json::parse(
        R"({"reference":{"wall":0,"continuous":1,"awake":1,"x":2},"estimatedClose":1,"target":0,"y":[]})")));
}

TEST(PreparationTiming, AuthorizationSampleMarksTheSynchronizationOnTheProcessClocks) {
    const CountdownEntry entry(0, 2, std::nullopt);  // delay 60 s
    lotmark::testing::ManualClock clock;
    clock.wall = Date(788000000.0);
    // The two counters start 1000 s apart, so a mix-up between them would show in the expected
    // instants.
    clock.continuous = 5000 * second;
    clock.awake = 4000 * second;
    clock.session = bootA;
    const auto synced = PreparationClock::now(clock);
    EXPECT_EQ(synced, (PreparationClock{clock.wall, 5000 * second, 4000 * second, bootA}));
    const PreparationTiming timing(entry, synced);

    clock.wall = clock.wall + 12.5;
    clock.continuous += 12500000000ull;
    clock.awake += 12500000000ull;
    // All three clocks have moved by the same 12.5 s, so the checks pass. The sample still carries
    // the moment of synchronization, 5000 s, and not the present 5012.5 s. Adding the 60 s delay
    // to the present instant would put the deadline 12.5 s late.
    const LiveClockSample sample = timing.authorizationSample(entry, clock);
    EXPECT_EQ(sample.wall, synced.wall);
    EXPECT_EQ(sample.continuous, ContinuousInstant(5000 * second));
    EXPECT_EQ(sample.awake, SuspendingInstant(4000 * second));
    // The coordinator's dispatch deadline: the continuous instant plus the time to the target.
    EXPECT_EQ(sample.continuous + (timing.target - sample.wall), ContinuousInstant(5060 * second));

    // A sleep since synchronization refuses the sample.
    clock.continuous += 2 * second;
    // The wall clock moves along with the continuous counter, so those two still agree. Only the
    // awake counter stands still, and its lag of 2 s is what gets the sample refused.
    clock.wall = clock.wall + 2.0;
    try {
        (void)timing.authorizationSample(entry, clock);
        ADD_FAILURE();
    } catch (const PreparationTimingError& e) {
        EXPECT_STREQ(e.what(),
                     "The computer\u2019s clock changed or the computer slept or restarted. Check the listing and "
                     "synchronize again.");
    }
}

TEST(PreparationTiming, ErrorSentences) {
    EXPECT_STREQ(PreparationTimingError::missing().what(), "Check the listing and enter its current time remaining.");
    EXPECT_STREQ(PreparationTimingError::inconsistent().what(),
                 "Saved timing doesn\u2019t match the countdown. Check the listing and synchronize again.");
    EXPECT_STREQ(PreparationTimingError::expired().what(),
                 "The scheduled bid time has passed. Check the listing and synchronize again if the auction is still "
                 "open.");
}

TEST(ClockInstant, MovesBySecondsAndSaturates) {
    const ContinuousInstant base(1000 * second);
    // Instants count whole nanoseconds while offsets are seconds in a double. A quarter of a
    // second is exact in both, so no rounding enters here.
    EXPECT_EQ(base - 0.25, ContinuousInstant(1000 * second - second / 4));
    EXPECT_EQ((base + 1.5) - base, 1.5);
    // This is a move of one nanosecond, which must not be lost when the offset is converted.
    EXPECT_LT(base - 1e-9, base);
    // In C++ it is undefined to convert NaN or a double beyond the int64 range to an integer, so
    // both need handling before the cast. NaN leaves the instant where it was, and 1e300 stops at
    // the maximum.
    EXPECT_EQ(base + std::numeric_limits<double>::quiet_NaN(), base);
    EXPECT_EQ(base + 1e300, ContinuousInstant(std::numeric_limits<std::int64_t>::max()));
    // Here the offset of 1000000000 ns fits, but the sum doesn't, as only 5 ns are left. Signed
    // overflow is undefined, so the addition needs its own limit besides the one on the offset.
    EXPECT_EQ(ContinuousInstant(std::numeric_limits<std::int64_t>::max() - 5) + 1.0,
              ContinuousInstant(std::numeric_limits<std::int64_t>::max()));
    EXPECT_EQ(ContinuousInstant(std::numeric_limits<std::int64_t>::min() + 5) - 1e300,
              ContinuousInstant(std::numeric_limits<std::int64_t>::min()));
}
