/*
 * Checks the path of an authorization from construction, through admission, to the time window in
 * which its action may run. Construction derives target and estimated close from the countdown;
 * admit then compares the grant with the owner's confirmation, the current page, the policy, the
 * time and the spending cap; executionWindow checks the clock readings and returns the allowed
 * range. The tables start from a valid object, break one or two things and compare the name of the
 * refusal. Rows with two faults pin the order of the steps, so reordering the checks changes their
 * results.
 */
#include "rules/countdown_entry.hpp"
#include "rules/live_authorization.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

using namespace lotmark;

namespace {

// Every date of these tests is this synchronization date plus whole (or binary-exact)
// seconds, as the code builds them; the rules compare dates exactly.
const Date syncAt(786543210.987654);
// NaN makes ordered comparisons false, so a limit test of the form difference > limit would let it
// pass; the window rows require a refusal.
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
// Given for both elapsed and awake time, it makes their difference NaN, since infinity minus
// infinity has no value.
constexpr double infinity = std::numeric_limits<double>::infinity();

// Item, URL and origin agree with each other, which the prepared context needs to be valid. The
// amount is a parameter because it has to match the total exposure of the grant.
LivePreparedIdentity identity(std::int64_t cents = 2500) {
    return {"123456789012",
            *Uuid::parse("6F1C2B1A-9E0D-4C55-8A43-0B5E1F2D3C4A"),
            "https://www.ebay.com/itm/123456789012",
            "https://www.ebay.com",
            3,
            "control-7f3a",
            cents,
            "USD"};
}

// The expected values below rely on this policy having version 2026-11-13.1 and a dispatch
// lateness of 250 ms.
LiveReleasePolicy policy() { return LiveReleasePolicy::practice(); }

// Built the way the preparation builds it: confirmed and created at one instant, expiry
// the synchronized target plus the policy's lateness.
LiveAuthorization grant(const CountdownEntry& countdown, Date createdAt, std::int64_t cents = 2500) {
    // Throws when no time is left after the lead, so such a countdown fails before an
    // authorization exists. For 0 h 2 min with blank seconds the delay is 120 - 60 = 60 s.
    const Date target = syncAt + static_cast<double>(countdown.delayAfterArmingSeconds());
    // The amount goes in twice, as the maximum of the identity and as the total exposure, because
    // admission refuses a grant in which the two differ. Dividing by 1000.0 turns 250 ms into 0.25
    // s, where whole-number division would give 0.
    return LiveAuthorization(*Uuid::parse("0A4B7C1D-2E3F-4A5B-8C6D-7E8F9A0B1C2D"), identity(cents), policy(),
                             LiveExecutionScope::ebay, true, createdAt, cents, countdown, syncAt, createdAt,
                             target + static_cast<double>(policy().maximumDispatchLatenessMilliseconds) / 1000.0);
}

// "" when the rule passes, else the refusal's name ("countdown N" for a countdown error).
template <typename F>
std::string refusal(F&& rule) {
    // Exceptions of other types pass through and fail the test. What the rule returns is dropped,
    // so this tells only whether and why it refused.
    try {
        rule();
        return "";
    } catch (const LiveAdmissionError& error) {
        return std::string(error.caseName());
    } catch (const CountdownEntryError& error) {
        return "countdown " + std::to_string(static_cast<int>(error.code()));
    }
}

// Built from the enum value in the same way as in refusal(), so renumbering the codes does not
// break the tables.
const std::string thresholdPassed =
    "countdown " + std::to_string(static_cast<int>(CountdownEntryError::Code::executionThresholdAlreadyPassed));
const std::string hoursOutOfRange =
    "countdown " + std::to_string(static_cast<int>(CountdownEntryError::Code::hoursOutOfRange));

}  // namespace

TEST(LiveAuthorizationConstruction, DerivesCloseAndTargetFromTheCountdown) {
    // 0:01:11 is 71 s. Entered seconds give a lead of 10 s, so the target is 61 s and the
    // estimated close 71 s after synchronization.
    const auto withSeconds = grant(CountdownEntry(0, 1, 11), syncAt + 20.0);
    EXPECT_EQ(withSeconds.target, syncAt + 61.0);
    EXPECT_EQ(withSeconds.estimatedClose, syncAt + 71.0);
    EXPECT_EQ(withSeconds.expires, syncAt + 61.0 + 0.25);
    EXPECT_EQ(withSeconds.policyVersion, "2026-11-13.1");
    EXPECT_EQ(withSeconds.seconds, 11);
    EXPECT_FALSE(withSeconds.close);

    const auto minutesOnly = grant(CountdownEntry(1, 30, std::nullopt), syncAt + 20.0);
    EXPECT_EQ(minutesOnly.target, syncAt + 5340.0);
    EXPECT_EQ(minutesOnly.estimatedClose, syncAt + 5400.0);
    EXPECT_FALSE(minutesOnly.seconds);

    // 60 s entered without seconds leaves nothing after the 60 s lead.
    EXPECT_EQ(refusal([] { grant(CountdownEntry(0, 1, std::nullopt), syncAt); }), thresholdPassed);

    // The built values survive the stored form unchanged.
    for (const auto& built : {withSeconds, minutesOnly}) {
        // Dates are compared exactly, so the text form must keep the full precision of the
        // doubles.
        const auto decoded = LiveAuthorization::fromJson(json::parse(json::dump(built.toJson())));
        EXPECT_EQ(decoded, built);
    }
    EXPECT_FALSE(minutesOnly.toJson().contains("seconds"));
    EXPECT_FALSE(withSeconds.toJson().contains("close"));
}

namespace {

// One admission: a valid authorization for 0 h 2 min (target 60 s, close 120 s after
// synchronization) created 20 s after it, admitted 1 s later against cap 10000.
struct Admission {
    // The leading :: is needed because the member of the same name hides the function.
    LiveAuthorization grant = ::grant(CountdownEntry(0, 2, std::nullopt), syncAt + 20.0);
    std::optional<LiveAuthorization> confirmed;
    bool confirmedIsGrant = true;  // the owner confirmed the grant as finally changed
    LivePreparedIdentity current = identity();
    LiveBuildDecision decision = LiveBuildDecision::eligible("2026-11-13.1", LiveExecutionScope::ebay);
    LiveReleasePolicy policy = ::policy();
    std::int64_t cap = 10000;
    std::int64_t reserved = 0;
    Date now = syncAt + 21.0;

    std::string run() {
        // Copied here, after the row has changed the grant, so both still agree. Copied earlier, a
        // changed grant would already be refused at the owner's confirmation and the later steps
        // would go untested.
        if (confirmedIsGrant) confirmed = grant;
        return refusal([&] { grant.admit(confirmed, current, decision, policy, cap, reserved, now); });
    }
};

}  // namespace

TEST(LiveAdmission, RefusesAtTheFirstFailingStep) {
    struct Case {
        const char* name;
        std::function<void(Admission&)> change;
        std::string expected;
    };
    // The groups stand in the order in which admit checks them: confirmation, prepared context,
    // release policy, countdown and target, exposure. The stored countdown is validated again, so
    // 24 hours, or a minute value that leaves 60 - 60 = 0 s, gives the countdown's own error
    // instead of an admission error. Age limits are inclusive: a grant may be 5.0 s old, and 5.001
    // s is too old.
    const std::vector<Case> cases = {
        {"valid", [](Admission&) {}, ""},
        // Owner confirmation.
        {"no confirmation", [](Admission& a) { a.confirmedIsGrant = false; }, "ownerAuthorization"},
        {"confirmed another createdAt",
         [](Admission& a) {
             // With the flag off, run() does not overwrite the copy made here, which differs from
             // the grant in its creation time alone.
             a.confirmedIsGrant = false;
             a.confirmed = a.grant;
             a.confirmed->createdAt = a.grant.createdAt + 1.0;
         },
         "ownerAuthorization"},
        {"maximum not confirmed", [](Admission& a) { a.grant.ownerConfirmedMaximum = false; }, "ownerAuthorization"},
        {"confirmation flag absent", [](Admission& a) { a.grant.ownerConfirmedMaximum.reset(); }, "ownerAuthorization"},
        {"confirmation time absent", [](Admission& a) { a.grant.ownerConfirmedAt.reset(); }, "ownerAuthorization"},
        {"confirmed 30.0 s ago",
         [](Admission& a) {
             // Creation is moved to 2 s before now so that its own 5 s limit holds and the age of
             // the confirmation, 40 - 10 = 30 s, is the one thing at its limit.
             a.grant.ownerConfirmedAt = syncAt + 10.0;
             a.grant.createdAt = syncAt + 38.0;
             a.now = syncAt + 40.0;
         },
         ""},
        {"confirmed 30.001 s ago",
         [](Admission& a) {
             a.grant.ownerConfirmedAt = syncAt + 10.0;
             a.grant.createdAt = syncAt + 38.0;
             a.now = syncAt + 40.001;
         },
         "ownerAuthorization"},
        {"confirmed 1 ms in the future", [](Admission& a) { a.now = a.grant.createdAt - 0.001; }, "ownerAuthorization"},
        {"both confirmation and exposure fail",
         [](Admission& a) {
             a.confirmedIsGrant = false;
             a.cap = 0;
         },
         "ownerAuthorization"},
        // Prepared context.
        {"scope absent", [](Admission& a) { a.grant.scope.reset(); }, "preparedContext"},
        {"prepared page not valid",
         [](Admission& a) {
             a.grant.prepared.url = "http://www.ebay.com/itm/123456789012";
             // Follows the change so that both identities stay equal; the refusal then comes from
             // the http address and not from a mismatch.
             a.current = a.grant.prepared;
         },
         "preparedContext"},
        {"current generation differs", [](Admission& a) { a.current.generation += 1; }, "preparedContext"},
        {"context and policy both fail",
         [](Admission& a) {
             a.current.selection = "other";
             a.decision = LiveBuildDecision::blocked(LiveReleaseBlock::isolatedQA);
         },
         "preparedContext"},
        // Policy and decision.
        {"policy not valid", [](Admission& a) { a.policy.executionConcurrency = 2; }, "releaseReview"},
        {"policy version absent", [](Admission& a) { a.grant.policyVersion.reset(); }, "releaseReview"},
        {"decision blocked",
         [](Admission& a) { a.decision = LiveBuildDecision::blocked(LiveReleaseBlock::invalidPolicy); },
         "releaseReview"},
        {"decision for another scope", [](Admission& a) { a.decision = LiveBuildDecision::fixture(); },
         "releaseReview"},
        {"decision under another version",
         [](Admission& a) { a.decision = LiveBuildDecision::eligible("2026-11-13.2", LiveExecutionScope::ebay); },
         "releaseReview"},
        {"policy and timing both fail",
         [](Admission& a) {
             a.grant.policyVersion = "2026-11-13.0";
             a.grant.expires = a.grant.target;
         },
         "releaseReview"},
        // Countdown and target.
        {"hours 24 stored", [](Admission& a) { a.grant.hours = 24; }, hoursOutOfRange},
        {"countdown without time after the lead", [](Admission& a) { a.grant.minutes = 1; }, thresholdPassed},
        {"estimated close absent", [](Admission& a) { a.grant.estimatedClose.reset(); }, "target"},
        {"created in the future",
         [](Admission& a) {
             // Keeps the confirmation 1 s old, so that it passes and the creation time, 1 ms ahead
             // of now, is what gets refused.
             a.grant.ownerConfirmedAt = a.now - 1.0;
             a.grant.createdAt = a.now + 0.001;
         },
         "target"},
        {"created 5.0 s ago", [](Admission& a) { a.now = a.grant.createdAt + 5.0; }, ""},
        {"created 5.001 s ago", [](Admission& a) { a.now = a.grant.createdAt + 5.001; }, "target"},
        {"target moved by a microsecond", [](Admission& a) { a.grant.target = a.grant.target + 1e-6; }, "target"},
        {"estimated close moved", [](Admission& a) { a.grant.estimatedClose = *a.grant.estimatedClose + 1.0; },
         "target"},
        {"confirmed after creation", [](Admission& a) { a.grant.ownerConfirmedAt = a.grant.createdAt + 0.5; },
         "target"},
        {"now just before the target",
         [](Admission& a) {
             // Created late so that 1.999 s later the grant is still fresh. The default one,
             // created at 20 s, would by then be refused because its confirmation is over 30 s
             // old.
             a.grant = grant(CountdownEntry(0, 2, std::nullopt), syncAt + 58.0);
             a.current = a.grant.prepared;
             a.now = syncAt + 59.999;
         },
         ""},
        {"now at the target",
         [](Admission& a) {
             a.grant = grant(CountdownEntry(0, 2, std::nullopt), syncAt + 58.0);
             a.current = a.grant.prepared;
             // The target itself is already too late for admission, although 1 ms earlier still
             // passes.
             a.now = a.grant.target;
         },
         "target"},
        {"expiry without the lateness", [](Admission& a) { a.grant.expires = a.grant.target; }, "target"},
        {"expiry with another lateness", [](Admission& a) { a.grant.expires = a.grant.target + 0.251; }, "target"},
        {"lateness differs from the policy", [](Admission& a) { a.policy.maximumDispatchLatenessMilliseconds = 200; },
         "target"},
        {"seconds entered with a 60 s gap",
         [](Admission& a) {
             // 0 h 2 min 0 s: its own target and close, but a 60 s gap as if seconds were blank.
             a.grant.seconds = 0;
             // With 0 s entered the lead is 10 s, so 120 - 10 = 110 is the right target, but the
             // close belongs at 120. At 170 the gap is 60 s, which only a countdown without
             // seconds may have.
             a.grant.target = syncAt + 110.0;
             a.grant.expires = a.grant.target + 0.25;
             a.grant.estimatedClose = syncAt + 170.0;
         },
         "target"},
        {"timing and exposure both fail",
         [](Admission& a) {
             a.grant.expires = a.grant.target;
             a.reserved = a.cap;
         },
         "target"},
        // Exposure.
        {"cap 0", [](Admission& a) { a.cap = 0; }, "exposure"},
        {"reserved negative", [](Admission& a) { a.reserved = -1; }, "exposure"},
        {"reserved above the cap",
         [](Admission& a) {
             a.cap = 100000;
             a.reserved = 100001;
         },
         "exposure"},
        {"total differs from the maximum", [](Admission& a) { a.grant.totalExposureCents = 2499; }, "exposure"},
        {"not enough left",
         [](Admission& a) {
             // 2600 - 101 leaves 2499, one cent less than the 2500 of the grant; the next row
             // leaves exactly 2500 and passes.
             a.cap = 2600;
             a.reserved = 101;
         },
         "exposure"},
        {"exactly enough left",
         [](Admission& a) {
             a.cap = 2600;
             a.reserved = 100;
         },
         ""},
    };
    for (const auto& c : cases) {
        Admission admission;
        c.change(admission);
        EXPECT_EQ(admission.run(), c.expected) << c.name;
    }
}

TEST(LiveAdmission, ExposureBoundsFromTheCap) {
    struct Case {
        std::int64_t cap, reserved, total;
        bool admitted;
    };
    // A total is admitted when it is at most cap minus reserved: with 100 and 40, 60 passes and 61
    // does not.
    for (const auto& c : std::vector<Case>{
             {100, 40, 60, true}, {100, 40, 61, false}, {100, 100, 1, false}, {100, 0, 100, true}, {1, 0, 1, true}}) {
        Admission admission;
        admission.grant = grant(CountdownEntry(0, 2, std::nullopt), syncAt + 20.0, c.total);
        // The identity carries the maximum, so it must follow the new total; otherwise the row
        // would stop at the prepared context.
        admission.current = admission.grant.prepared;
        admission.cap = c.cap;
        admission.reserved = c.reserved;
        EXPECT_EQ(admission.run(), c.admitted ? "" : "exposure") << c.cap << "/" << c.reserved << "/" << c.total;
    }
}

TEST(LiveAdmission, SecondsEnteredGiveATenSecondLead) {
    Admission admission;
    admission.grant = grant(CountdownEntry(0, 1, 50), syncAt + 20.0);
    EXPECT_EQ(admission.run(), "");
    EXPECT_EQ(*admission.grant.estimatedClose - admission.grant.target, 10.0);
}

namespace {

// A window check on an admitted 0 h 1 min 50 s authorization: T = 100 s, deadline at
// the expiry 100.25 s after synchronization.
struct Window {
    LiveAuthorization grant = ::grant(CountdownEntry(0, 1, 50), syncAt + 20.0);
    LiveReleasePolicy policy = ::policy();

    // The wall clock is passed as a date and the other two readings as seconds since
    // synchronization, so equal numbers here mean that all three agree.
    std::string run(double wallElapsed, double elapsed, double awakeElapsed) const {
        return refusal([&] { grant.executionWindow(syncAt + wallElapsed, elapsed, awakeElapsed, policy); });
    }
};

}  // namespace

TEST(LiveExecutionWindow, OpensAtTheTargetAndClosesAtTheDeadline) {
    const Window window;
    const Date now = syncAt + 100.0;
    const auto atTarget = window.grant.executionWindow(now, 100.0, 100.0, window.policy);
    // Both ends are now plus the time still left to them: 100 - 100 = 0 s to the opening and
    // 100.25 - 100 = 0.25 s to the deadline.
    EXPECT_EQ(atTarget.lowerBound, now);
    EXPECT_EQ(atTarget.upperBound, now + 0.25);

    const Date later = syncAt + 100.25;
    const auto atDeadline = window.grant.executionWindow(later, 100.25, 100.25, window.policy);
    EXPECT_EQ(atDeadline.upperBound, later);
    EXPECT_EQ(atDeadline.lowerBound, later + (100.0 - 100.25));

    // The ends are measured from `now` with the monotonic time, not from the stored dates.
    const auto skewed = window.grant.executionWindow(syncAt + 100.5, 100.1, 100.1, window.policy);
    EXPECT_EQ(skewed.lowerBound, syncAt + 100.5 + (100.0 - 100.1));

    // An expiry earlier than target plus lateness ends the window there.
    Window early;
    early.grant.expires = early.grant.target + 0.125;
    const auto shortened = early.grant.executionWindow(now, 100.0, 100.0, early.policy);
    // The earlier limit wins: 100.125 s from the expiry against 100.25 s from the lateness, so
    // 0.125 s remain.
    EXPECT_EQ(shortened.upperBound, now + ((early.grant.expires - syncAt) - 100.0));
    EXPECT_EQ(early.run(100.125, 100.125, 100.125), "");
    EXPECT_EQ(early.run(100.2, 100.2, 100.2), "targetExpired");

    // A later expiry does not extend it past target plus lateness.
    Window late;
    late.grant.expires = late.grant.target + 10.0;
    EXPECT_EQ(late.run(100.26, 100.26, 100.26), "targetExpired");
}

TEST(LiveExecutionWindow, RefusesInStepOrder) {
    struct Case {
        const char* name;
        std::function<void(Window&)> change;
        double wallElapsed, elapsed, awakeElapsed;
        std::string expected;
    };
    const auto none = [](Window&) {};
    // The numbers are wall, elapsed and awake time. Elapsed may differ from awake by 0.05 s and
    // from the wall by 1.0 s, in either direction. A missing scope or confirmation, or another
    // policy version, is reported as clock too. Then come the countdown's own error, the target
    // checks, and last whether it is too early or too late, so at 10 s a bad page gives target and
    // not targetNotReached.
    const std::vector<Case> cases = {
        {"awake 0.05 s behind", none, 100.0, 100.0, 100.05, ""},
        {"awake more than 0.05 s behind", none, 100.0, 100.0, 100.0501, "clock"},
        {"awake more than 0.05 s ahead", none, 100.0, 100.06, 100.0, "clock"},
        {"wall 1.0 s ahead", none, 101.0, 100.0, 100.0, ""},
        {"wall 1.01 s ahead", none, 101.01, 100.0, 100.0, "clock"},
        {"wall 1.01 s behind", none, 99.2, 100.21, 100.21, "clock"},
        {"elapsed NaN", none, 100.0, notANumber, 100.0, "clock"},
        {"awake NaN", none, 100.0, 100.0, notANumber, "clock"},
        {"elapsed infinite", none, 100.0, infinity, infinity, "clock"},
        {"elapsed negative", none, -0.1, -0.1, -0.1, "clock"},
        {"scope absent", [](Window& w) { w.grant.scope.reset(); }, 100.0, 100.0, 100.0, "clock"},
        {"policy not valid", [](Window& w) { w.policy.automaticRetryAllowed = true; }, 100.0, 100.0, 100.0, "clock"},
        {"policy version differs", [](Window& w) { w.grant.policyVersion = "2026-11-13.0"; }, 100.0, 100.0, 100.0,
         "clock"},
        {"maximum not confirmed", [](Window& w) { w.grant.ownerConfirmedMaximum.reset(); }, 100.0, 100.0, 100.0,
         "clock"},
        {"estimated close absent", [](Window& w) { w.grant.estimatedClose.reset(); }, 100.0, 100.0, 100.0, "clock"},
        {"clock beats countdown", [](Window& w) { w.grant.hours = 24; }, 100.0, 100.0, 100.2, "clock"},
        {"hours 24 stored", [](Window& w) { w.grant.hours = 24; }, 100.0, 100.0, 100.0, hoursOutOfRange},
        {"lead differs", [](Window& w) { w.grant.estimatedClose = *w.grant.estimatedClose + 1.0; }, 100.0, 100.0, 100.0,
         "target"},
        {"prepared page not valid", [](Window& w) { w.grant.prepared.currency = "usd"; }, 100.0, 100.0, 100.0,
         "target"},
        {"timing checked before the target is reached", [](Window& w) { w.grant.prepared.generation = 0; }, 10.0, 10.0,
         10.0, "target"},
        {"target before elapsed reaches it", none, 100.0, 99.9999, 99.9999, "targetNotReached"},
        {"elapsed exactly at the deadline", none, 100.25, 100.25, 100.25, ""},
        {"elapsed just past the deadline", none, 100.2501, 100.2501, 100.2501, "targetExpired"},
        {"long before the target", none, 10.0, 10.0, 10.0, "targetNotReached"},
    };
    for (const auto& c : cases) {
        Window window;
        c.change(window);
        EXPECT_EQ(window.run(c.wallElapsed, c.elapsed, c.awakeElapsed), c.expected) << c.name;
    }
}

TEST(LiveAdmissionError, ShowsItsSentenceAndComparesByCase) {
    const auto review = LiveAdmissionError::releaseReview();
    EXPECT_STREQ(review.what(), "Live execution is not permitted under the current live-execution policy.");
    EXPECT_EQ(review.sentence(), review.what());
    EXPECT_STREQ(LiveAdmissionError::targetExpired().what(), "The synchronized action window expired. No late action.");
    EXPECT_EQ(LiveAdmissionError::state().caseName(), "state");
    // Equality goes by the kind, so an error built from the kind equals the one from its named
    // function.
    EXPECT_EQ(LiveAdmissionError(LiveAdmissionError::Kind::clock), LiveAdmissionError::clock());
    EXPECT_NE(LiveAdmissionError::clock(), LiveAdmissionError::target());
}
