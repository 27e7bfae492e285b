/*
 * Checks how an authorization's target and expiry are carried over to a page's own millisecond
 * clock. Each window is built from a page reading, the process times in seconds since
 * synchronization at which it was sent and received, and optionally an earlier reading and a
 * dispatch instant. The first test follows the arithmetic from readings to origin bounds to window
 * edges, the second covers refusals, and the last turns page moments back into lateness. They
 * share one grant, so the numbers below are all traced from it.
 */
#include "rules/live_browser_window.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace lotmark;
using Reading = LiveBrowserWindow::Reading;

namespace {

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

// T = 10 s and L = 10.25 s after synchronization, dates built as the code builds them.
LiveAuthorization grant() {
    LiveAuthorization grant;
    // Doubles of this size are 2^-23 s apart, and 10 s and 0.25 s are whole multiples of that
    // step. The differences between these dates are therefore exact, which lets targetElapsed be
    // compared with EXPECT_EQ.
    grant.synchronizedAt = Date(786543210.987654);
    grant.target = grant.synchronizedAt + 10.0;
    grant.expires = grant.target + 250.0 / 1000.0;
    return grant;
}

const Reading atTarget{5000, 10.000, 10.002};
const Reading earlier{4500, 9.5, 9.501};

}  // namespace

TEST(LiveBrowserWindow, MapsTargetAndExpiryOntoThePageClock) {
    const LiveBrowserWindow alone(grant(), 5000, 10.000, 10.002, std::nullopt, std::nullopt);
    // The origin is the process time at which the page clock read zero, with 1 ms of slack on each
    // side: 10.000 - 5.000 - 0.001 = 4.999 and 10.002 - 5.000 + 0.001 = 5.003. The window then
    // gives up another millisecond at each end: (10 - 4.999) * 1000 + 1 = 5002 and (10.25 - 5.003)
    // * 1000 - 1 = 5246.
    EXPECT_NEAR(alone.originLower, 4.999, 1e-9);
    EXPECT_NEAR(alone.originUpper, 5.003, 1e-9);
    EXPECT_NEAR(alone.earliestMilliseconds, 5002.0, 1e-9);
    EXPECT_NEAR(alone.latestMilliseconds, 5246.0, 1e-9);
    EXPECT_EQ(alone.targetElapsed, 10.0);

    // An earlier reading narrows the origin from above, which widens the end.
    const LiveBrowserWindow narrowed(grant(), 5000, 10.000, 10.002, earlier, std::nullopt);
    // The earlier reading alone gives [4.999, 5.002], and the two ranges are intersected.
    EXPECT_NEAR(narrowed.originLower, 4.999, 1e-9);
    EXPECT_NEAR(narrowed.originUpper, 5.002, 1e-9);
    EXPECT_NEAR(narrowed.earliestMilliseconds, 5002.0, 1e-9);
    EXPECT_NEAR(narrowed.latestMilliseconds, 5247.0, 1e-9);

    // With a dispatch instant inside [T, L] and the reading answered before it.
    const LiveBrowserWindow dispatched(grant(), 5000, 10.000, 10.002, earlier, 10.01);
    EXPECT_NEAR(dispatched.latestMilliseconds, 5247.0, 1e-9);
    // A reading started 1.25 s before the target still goes with a dispatch.
    EXPECT_NO_THROW(LiveBrowserWindow(grant(), 3750, 8.75, 8.751, earlier, 10.0));
    // -0 counts as 0.
    EXPECT_NO_THROW(LiveBrowserWindow(grant(), -0.0, 10.0, 10.001, std::nullopt, std::nullopt));
}

TEST(LiveBrowserWindow, RefusesInGuardOrder) {
    struct Case {
        const char* name;
        double performance, sent, received;
        std::optional<Reading> reference;
        std::optional<double> dispatch;
        LiveAdmissionError expected;
    };
    const Reading above{4500, 9.511, 9.511};  // origin [5.010, 5.012], above [4.999, 5.003]
    // Some rows break more than one rule, and the expected case shows which check comes first. A
    // dispatch at 9.999 also precedes the answer at 10.002, yet the target check wins. An infinite
    // dispatch counts as targetNotReached, so finiteness is tested before expiry. In the last row
    // the origin spans [4.999, 5.251], which puts the latest moment at 4998 ms, before the
    // earliest at 5002 ms.
    const std::vector<Case> cases = {
        {"sent before the target", 5000, 9.0, 9.002, std::nullopt, std::nullopt,
         LiveAdmissionError::targetNotReached()},
        {"received after expiry", 5000, 10.0, 10.2501, std::nullopt, std::nullopt, LiveAdmissionError::targetExpired()},
        {"dispatch before the target", 5000, 10.0, 10.002, earlier, 9.999, LiveAdmissionError::targetNotReached()},
        {"dispatch NaN", 5000, 10.0, 10.002, earlier, notANumber, LiveAdmissionError::targetNotReached()},
        {"dispatch infinite", 5000, 10.0, 10.002, earlier, infinity, LiveAdmissionError::targetNotReached()},
        {"dispatch after expiry", 5000, 10.0, 10.002, earlier, 10.2501, LiveAdmissionError::targetExpired()},
        // The missing reference is found before the dispatch-instant checks of the reading.
        {"dispatch without reference", 5000, 10.0, 10.002, std::nullopt, 10.01, LiveAdmissionError::clock()},
        {"reading too old for the dispatch", 3749, 8.7499, 8.751, earlier, 10.0, LiveAdmissionError::clock()},
        {"reading answered after dispatch", 5000, 10.0, 10.02, earlier, 10.01, LiveAdmissionError::clock()},
        {"negative performance", -1, 10.0, 10.002, std::nullopt, std::nullopt, LiveAdmissionError::clock()},
        {"NaN performance", notANumber, 10.0, 10.002, std::nullopt, std::nullopt, LiveAdmissionError::clock()},
        {"sent after received", 5000, 10.003, 10.002, std::nullopt, std::nullopt, LiveAdmissionError::clock()},
        {"reference NaN", 5000, 10.0, 10.002, Reading{notANumber, 9.5, 9.501}, std::nullopt,
         LiveAdmissionError::clock()},
        {"reference sent after received", 5000, 10.0, 10.002, Reading{4500, 9.6, 9.5}, std::nullopt,
         LiveAdmissionError::clock()},
        {"readings contradict", 5000, 10.0, 10.002, above, std::nullopt, LiveAdmissionError::clock()},
        {"origin too uncertain", 5000, 10.0, 10.25, std::nullopt, std::nullopt, LiveAdmissionError::targetExpired()},
    };
    for (const auto& c : cases) {
        try {
            LiveBrowserWindow(grant(), c.performance, c.sent, c.received, c.reference, c.dispatch);
            ADD_FAILURE() << c.name << ": no refusal";
        } catch (const LiveAdmissionError& error) {
            EXPECT_EQ(error.caseName(), c.expected.caseName()) << c.name;
        }
    }
}

TEST(LiveBrowserWindow, LatenessBoundsInsideTheWindowOnly) {
    const LiveBrowserWindow window(grant(), 5000, 10.000, 10.002, std::nullopt, std::nullopt);
    const auto atEarliest = window.latenessBounds(window.earliestMilliseconds);
    ASSERT_TRUE(atEarliest);
    // Page time 5002 falls between 4.999 + 5.002 and 5.003 + 5.002 on the process clock. Widened
    // by 1 ms each way that is 10.000 to 10.006, so the lateness is 0 to 0.006 s.
    EXPECT_NEAR(atEarliest->lowerBound, 0.0, 1e-9);
    EXPECT_NEAR(atEarliest->upperBound, (window.originUpper - window.originLower) + 0.002, 1e-9);

    const auto atLatest = window.latenessBounds(window.latestMilliseconds);
    ASSERT_TRUE(atLatest);
    // The latest page moment is still certainly before the expiry, 0.25 s after the target.
    EXPECT_NEAR(atLatest->upperBound, 0.25, 1e-9);

    EXPECT_FALSE(window.latenessBounds(window.latestMilliseconds + 1.0));
    EXPECT_FALSE(window.latenessBounds(window.earliestMilliseconds - 1.0));
    // NaN compares false with both edges, so testing only for values outside them would let it
    // through.
    EXPECT_FALSE(window.latenessBounds(notANumber));
    EXPECT_FALSE(window.latenessBounds(infinity));
}
