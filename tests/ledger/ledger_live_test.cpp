/*
 * Drives live auction records through QueueLedger from admission to an ending, checking what
 * queue.json holds as well as what the ledger returns. A grant is admitted and reserves money. The
 * record is then claimed, and a claim is resolved, interrupted or expired. Each step depends on
 * the state the one before it left, so the tests call them in that order and expect a refusal when
 * one is skipped or repeated. Refused calls go through refusedUnchanged, which yields the
 * refusal's code or sentence for comparison. Times are offsets from one fixed date, so no test
 * waits on a real clock.
 */
#include "ledger/queue_ledger.hpp"
#include "support/ledger_support.hpp"
#include "support/record_state_printer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace lotmark {
namespace {

using namespace ledger_test;

// The base of the tests' time: the ledger is opened at this date and grants are synchronized at it
// or at an offset from it.
const Date sync0(810000000.0);

// Fixture giving each test its own directory, ledger and source of grants. The helpers fill in
// arguments that agree with the grant, so a test that wants a mismatch calls the ledger directly.
class LedgerLive : public ::testing::Test {
protected:
    void SetUp() override { open(); }

    // Opens the ledger on the test's queue file, first writing `stored` to it when given. The old
    // ledger is reset before the write: assigning the new one alone would build it while the old
    // one still existed on the same file.
    void open(const std::optional<json::Json>& stored = std::nullopt) {
        ledger.reset();
        if (stored) writeFile(dir.queue(), json::dump(*stored));
        ledger = std::make_unique<QueueLedger>(dir.queue(), sync0);
    }

    // Passes the grant twice, as the authorization and as the owner's confirmation of it, so the
    // two agree. A test of a missing confirmation has to bypass this helper.
    AuctionRecord admit(const LiveAuthorization& grant) {
        return ledger->admitLive(grant, grant, grant.prepared, grants.decision, grants.policy,
                                 LiveGrants::admitAt(grant));
    }

    // Claims at `late` seconds after the target, with both clocks agreeing with the wall.
    ClosedInterval<Date> claim(const AuctionRecord& record, double late = 0.05) {
        // Dereferenced without a check: the record must carry a live authorization, as one
        // returned by admit() does.
        const LiveAuthorization& grant = *record.live();
        const Date now = grant.target + late;
        return ledger->claimLive(record.id, grant.prepared, grants.decision, grants.policy, now,
                                 now - grant.synchronizedAt, now - grant.synchronizedAt);
    }

    // Decodes the file afresh on each call, so a comparison with its result proves that a change
    // reached the disk and not just the ledger in memory. A missing record throws, which fails the
    // test instead of comparing against an empty record.
    AuctionRecord stored(const Uuid& id) const {
        for (const auto& record : QueueSnapshot::decode(readFile(dir.queue())).records)
            if (record.id == id) return record;
        throw std::runtime_error("no such record on disk");
    }

    // Builds evidence that names the grant's own id and prepared page, so it belongs to that
    // grant; a case varies just the outcome, reference and time.
    LiveAcknowledgement ack(const LiveAuthorization& grant, LiveOutcome outcome, const char* reference,
                            Date observedAt) const {
        LiveAcknowledgement a;
        a.authorization = grant.id;
        a.prepared = grant.prepared;
        a.outcome = outcome;
        a.reference = reference;
        a.observedAt = observedAt;
        return a;
    }

    // Declared before the ledger, so it is destroyed after it: members go in reverse order, and
    // the directory outlives the ledger that uses it.
    TempDir dir;
    LiveGrants grants;
    std::unique_ptr<QueueLedger> ledger;
};

TEST_F(LedgerLive, AdmissionArmsAndReservesDurably) {
    const auto minutes = grants.grant(1, sync0);
    // The entry with explicit seconds and the 900 maximum set this grant apart from the first,
    // which has no seconds and reserves 500.
    const auto seconds = grants.grant(2, sync0, CountdownEntry(0, 5, 7), 900);
    const AuctionRecord a = admit(minutes);
    const AuctionRecord b = admit(seconds);

    EXPECT_EQ(a.state, RecordState::armed);
    EXPECT_EQ(a.reservation, 500);
    EXPECT_EQ(a.outcome, "One live action authorized");
    EXPECT_EQ(a.authorization, minutes.id);
    EXPECT_EQ(a.deadline, minutes.target);
    EXPECT_EQ(a.synchronizedAt, minutes.synchronizedAt);
    EXPECT_EQ(a.document, "sel-1");
    EXPECT_EQ(a.control, "confirm");
    EXPECT_EQ(a.pageGeneration, 3);
    EXPECT_FALSE(a.secondsSpecified);
    EXPECT_FALSE(a.seconds);
    // The record gives back an authorization equal to the one admitted; the later claim and
    // resolution tests read their target and expiry from it.
    EXPECT_EQ(a.live(), minutes);
    EXPECT_FALSE(a.consumed);
    EXPECT_TRUE(b.secondsSpecified);
    EXPECT_EQ(b.seconds, 7);
    EXPECT_EQ(stored(a.id), a);
    // Both armed records hold their maximum: 500 + 900 = 1400.
    EXPECT_EQ(ledger->snapshot().reserved(), 1400);
}

TEST_F(LedgerLive, AdmissionRefusalsChangeNothing) {
    // On file: a terminal record of grant 1, and an "unknown" record (consumed, so it takes
    // no slot) on item 3.
    json::Json cancelled = liveRecordJson(1, "cancelled");
    open(snapshotJson({cancelled, liveRecordJson(3, "unknown")}));

    // A grant for an item not on file, given the id the cancelled record already carries. The
    // refusal shows that an id stays used even after its record has ended.
    auto sameGrantId = grants.grant(20, sync0);
    sameGrantId.id = *Uuid::parse(uuidText(4, 1));
    EXPECT_EQ(refusedUnchanged(*ledger, [&] { admit(sameGrantId); }), "state");

    // A terminal record on the same item and tab does not block; an "unknown" one does.
    auto freshId = [](LiveAuthorization grant) {
        // Takes the grant by value and gives it a new id, so the answers below depend on the item
        // and tab, not on a repeated id.
        grant.id = Uuid::random();
        return grant;
    };
    EXPECT_EQ(errorOf([&] { admit(freshId(grants.grant(1, sync0))); }), "ok");
    EXPECT_EQ(refusedUnchanged(*ledger, [&] { admit(freshId(grants.grant(3, sync0))); }), "state");
    // Item 1 is now armed by the admission two lines up. Moving the synchronization by 100 s keeps
    // the target spacing rule out of it, so the refusal comes from the occupied item and tab.
    EXPECT_EQ(refusedUnchanged(*ledger, [&] { admit(freshId(grants.grant(1, sync0 + 100))); }), "state");

    // The grant's own rules, unchanged: no owner confirmation, or another policy version.
    const auto g4 = grants.grant(4, sync0 + 100);
    // Calls the ledger directly because admit() supplies the owner's confirmation, which is left
    // out here.
    EXPECT_EQ(refusedUnchanged(*ledger,
                               [&] {
                                   ledger->admitLive(g4, std::nullopt, g4.prepared, grants.decision, grants.policy,
                                                     LiveGrants::admitAt(g4));
                               }),
              "ownerAuthorization");
    // The armed record on item 1 and the unknown one on item 3 hold 500 each, so the cap leaves
    // nothing for the next grant.
    ledger->setCap(1000);  // exactly what is reserved
    EXPECT_EQ(refusedUnchanged(*ledger, [&] { admit(g4); }), "exposure");
}

TEST_F(LedgerLive, SpacingOfThreeSecondsBetweenPendingTargets) {
    const AuctionRecord first = admit(grants.grant(1, sync0));
    // Other grants whose targets lie the given distance from the first one's.
    struct Case {
        double offset;
        const char* expected;
    };
    int n = 2;
    // The limit is inclusive and applies in both directions: 2.9 s before or after the first
    // target is refused, exactly 3.0 s is admitted.
    for (const Case& c : {Case{2.9, "target"}, Case{-2.9, "target"}, Case{3.0, "ok"}, Case{-3.0, "ok"}}) {
        SCOPED_TRACE(c.offset);
        const auto grant = grants.grant(n++, first.live()->synchronizedAt + c.offset);
        if (std::string(c.expected) == "ok") {
            const AuctionRecord admitted = admit(grant);
            // Cancelling takes the admitted record out of the pending ones, so the next offset is
            // measured against the first record alone.
            ledger->interruptLive(admitted.id, RecordState::cancelled);
        } else {
            EXPECT_EQ(refusedUnchanged(*ledger, [&] { admit(grant); }), c.expected);
        }
    }
    // An "unknown" record at the same target does not count.
    claim(first);
    // Interrupting a claimed record leaves it unknown, which is the state the next admission needs
    // to find at the same target.
    ledger->interruptLive(first.id, RecordState::interrupted);
    ASSERT_EQ(ledger->snapshot().records.front().state, RecordState::unknown);
    EXPECT_EQ(errorOf([&] { admit(grants.grant(9, first.live()->synchronizedAt)); }), "ok");
}

TEST_F(LedgerLive, TenOccupiedSlotsRefuseAdmissionFirst) {
    for (int n = 1; n <= 10; ++n) {
        char item[24];
        // Three padded digits give ten different items, 123456789001 to 123456789010, so each
        // registration takes a slot of its own.
        std::snprintf(item, sizeof item, "123456789%03d", n);
        ledger->registerRecord(AuctionRecord(Uuid::random(), item, Uuid::random(),
                                             std::string("lotmark-fixture://prepared/item/") + item, "doc", "confirm",
                                             100));
    }
    auto grant = grants.grant(1, sync0);
    grant.ownerConfirmedMaximum = false;  // would be refused later, but slots come first
    EXPECT_EQ(refusedUnchanged(*ledger, [&] { admit(grant); }),
              "All 10 auction slots are in use. Close a browser tab or finish an auction to continue.");
}

TEST_F(LedgerLive, ClaimIsDurableAndHappensOnce) {
    const AuctionRecord record = admit(grants.grant(1, sync0));
    const LiveAuthorization& grant = *record.live();

    // Before the target: the window refuses and the record stays armed and unconsumed.
    EXPECT_EQ(refusedUnchanged(*ledger, [&] { claim(record, -0.5); }), "targetNotReached");
    // A decision of another scope, or another prepared page.
    EXPECT_EQ(refusedUnchanged(*ledger,
                               [&] {
                                   // The time is the target itself and the page is the right one,
                                   // so the decision is what this claim gets wrong.
                                   ledger->claimLive(record.id, grant.prepared, LiveBuildDecision::fixture(),
                                                     grants.policy, grant.target, 240, 240);
                               }),
              "releaseReview");
    // The grant was prepared at generation 3; changing that one field to 4 is enough to make it
    // another page.
    LivePreparedIdentity otherPage = grant.prepared;
    otherPage.generation = 4;
    EXPECT_EQ(
        refusedUnchanged(
            *ledger,
            [&] { ledger->claimLive(record.id, otherPage, grants.decision, grants.policy, grant.target, 240, 240); }),
        "state");
    EXPECT_EQ(refusedUnchanged(*ledger,
                               [&] {
                                   ledger->claimLive(Uuid::random(), grant.prepared, grants.decision, grants.policy,
                                                     grant.target, 240, 240);
                               }),
              "state");

    // Spelled out instead of using claim(), so that the same three values can be given to
    // executionWindow below and the two windows compared.
    const Date now = grant.target + 0.05;
    const double elapsed = now - grant.synchronizedAt;
    const ClosedInterval<Date> window =
        ledger->claimLive(record.id, grant.prepared, grants.decision, grants.policy, now, elapsed, elapsed);
    EXPECT_EQ(window, grant.executionWindow(now, elapsed, elapsed, grants.policy));
    const AuctionRecord claimed = stored(record.id);
    EXPECT_EQ(claimed.state, RecordState::claimed);
    EXPECT_TRUE(claimed.consumed);
    // Claiming does not release the money: the 500 stays reserved until the outcome is known.
    EXPECT_EQ(claimed.reservation, 500);
    EXPECT_EQ(claimed.outcome, "Claim persisted before browser dispatch");
    // The same claim that has just succeeded is refused the second time, because the record is no
    // longer armed.
    EXPECT_EQ(refusedUnchanged(*ledger, [&] { claim(record); }), "state");
}

TEST_F(LedgerLive, ResolutionOfTheClick) {
    // One way a click can end: what is reported to resolveLive, then the state, reservation and
    // outcome text expected on file.
    struct Case {
        const char* name;
        bool noInvocation;
        std::optional<double> invokedAfterTarget;
        std::optional<std::pair<double, double>> window;  // offsets from target and from expires
        double nowAfterTarget;
        int evidence;  // 0 none, 1 one "accepted", 2 "accepted" and "rejected"
        RecordState state;
        // Whether the reported invocation time is expected to survive on the record; a time
        // outside the accepted window is dropped.
        bool invokedKept;
        std::int64_t reservation;
        const char* outcome;
    };
    const char* unknownOutcome = "Review outcome manually. No retry.";
    using enum RecordState;
    // Without a given window the invocation must lie from the target to 0.25 s after it, bounds
    // included, and not after now: 0.26 is dropped, and so is 0.2 when now is 0.1. A given window
    // replaces that test if it is at most 1.0 s off the grant's own: 1.1 is kept with a shift of
    // 1.0, but dropped with 1.001. Dropping the time still leaves the record unknown with its 500
    // held.
    const Case cases[] = {
        {"nothing invoked", true, {}, {}, 1, 0, invalid, false, 0, "Control rejected before invocation"},
        {"nothing invoked, but evidence", true, {}, {}, 1, 1, unknown, false, 500, unknownOutcome},
        {"invoked at the lower bound", false, 0.0, {}, 1, 0, unknown, true, 500, unknownOutcome},
        {"invoked at the upper bound", false, 0.25, {}, 1, 0, unknown, true, 500, unknownOutcome},
        {"invoked after the window", false, 0.26, {}, 1, 0, unknown, false, 500, unknownOutcome},
        {"given window 1.0 s late agrees", false, 1.1, std::pair{1.0, 1.0}, 2, 0, unknown, true, 500, unknownOutcome},
        {"given window 1.001 s late does not", false, 1.1, std::pair{1.001, 1.001}, 2, 0, unknown, false, 500,
         unknownOutcome},
        {"invoked after now, no window", false, 0.2, {}, 0.1, 0, unknown, false, 500, unknownOutcome},
        {"invoked after now, given window", false, 0.2, std::pair{0.0, 0.0}, 0.1, 0, unknown, true, 500,
         unknownOutcome},
        {"matching acknowledgement", false, 0.1, {}, 5, 1, accepted, true, 500, "Explicit acknowledgement recorded"},
        {"conflicting acknowledgements", false, 0.1, {}, 5, 2, unknown, true, 500, unknownOutcome},
    };
    int n = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new item each round and synchronization 10 s apart keep the cases clear of the 3 s
        // spacing rule and of each other's items.
        const AuctionRecord record = admit(grants.grant(n, sync0 + 10 * n));
        ++n;
        const LiveAuthorization& grant = *record.live();
        claim(record);
        std::optional<Date> invokedAt;
        if (c.invokedAfterTarget) invokedAt = grant.target + *c.invokedAfterTarget;
        std::optional<ClosedInterval<Date>> window;
        if (c.window) window = ClosedInterval<Date>{grant.target + c.window->first, grant.expires + c.window->second};
        std::vector<LiveAcknowledgement> evidence;
        // For the matching case this builds three acknowledgements out of order: ref-b at +3,
        // ref-a at +2, ref-b again at +4. The conflicting case gets the same three and a rejection
        // on top.
        if (c.evidence >= 1) evidence.push_back(ack(grant, LiveOutcome::accepted, "ref-b", grant.target + 3));
        if (c.evidence >= 1 && c.invokedKept)
            evidence.push_back(ack(grant, LiveOutcome::accepted, "ref-a", grant.target + 2));
        if (c.evidence >= 1 && c.invokedKept)
            evidence.push_back(ack(grant, LiveOutcome::accepted, "ref-b", grant.target + 4));
        if (c.evidence == 2) evidence.push_back(ack(grant, LiveOutcome::rejected, "ref-c", grant.target + 4));
        ledger->resolveLive(record.id, invokedAt, c.noInvocation, evidence, grant.target + c.nowAfterTarget, window);

        const AuctionRecord after = stored(record.id);
        // Admission appends, so the record of this round is the last one; memory and disk must
        // agree on it.
        EXPECT_EQ(after, ledger->snapshot().records.back());
        EXPECT_EQ(after.state, c.state);
        EXPECT_EQ(after.reservation, c.reservation);
        EXPECT_EQ(after.outcome, c.outcome);
        EXPECT_EQ(after.invokedAt(), c.invokedKept ? invokedAt : std::nullopt);
        EXPECT_EQ(after.acknowledgementConflict(), c.evidence == 2 ? std::optional<bool>(true) : std::nullopt);
        if (c.state == RecordState::accepted) {
            // The repeated ref-b is merged and the references come out sorted, while the time kept
            // is the earliest, +2, though it was not the first in the list.
            EXPECT_EQ(after.acknowledgementReferences(), (std::vector<std::string>{"ref-a", "ref-b"}));
            EXPECT_EQ(after.acknowledgedAt(), grant.target + 2);
        } else {
            EXPECT_FALSE(after.acknowledgementReferences());
            EXPECT_FALSE(after.acknowledgedAt());
        }
        if (c.evidence == 2) {
            // Once acknowledgements conflict, reconcileLive refuses the record even when called
            // with no new evidence.
            EXPECT_EQ(refusedUnchanged(*ledger, [&] { ledger->reconcileLive(record.id, {}, grant.target + 9); }),
                      "state");
        }
        // Release what the case left held, so the next case finds room under the cap.
        if (after.state == RecordState::accepted)
            ledger->settleAcceptedLiveManually(record.id, record.item, true, grant.target + 9);
        // The conflicting case is left unknown with its 500 still held, which hurts no later case
        // because it is the last in the table.
        if (after.state == RecordState::unknown && c.evidence != 2)
            ledger->reconcileLiveManually(record.id, record.item, ReviewFinding::absent, true, grant.target + 9);
    }
}

TEST_F(LedgerLive, ResolveOnlyAClaimedRecord) {
    // Admitted but not claimed: the record is still armed, and even a report that nothing was
    // invoked cannot resolve it.
    const AuctionRecord record = admit(grants.grant(1, sync0));
    EXPECT_EQ(refusedUnchanged(
                  *ledger, [&] { ledger->resolveLive(record.id, std::nullopt, true, {}, sync0 + 300, std::nullopt); }),
              "state");
}

TEST_F(LedgerLive, InterruptionByState) {
    EXPECT_EQ(refusedUnchanged(*ledger, [&] { ledger->interruptLive(Uuid::random(), RecordState::executed); }),
              "state");
    EXPECT_EQ(refusedUnchanged(*ledger, [&] { ledger->interruptLive(Uuid::random(), RecordState::cancelled); }),
              "state");

    const AuctionRecord armed = admit(grants.grant(1, sync0));
    // The ending asked for must fit the state: an armed record can be cancelled, as below, but not
    // marked executed.
    EXPECT_EQ(refusedUnchanged(*ledger, [&] { ledger->interruptLive(armed.id, RecordState::executed); }), "state");
    ledger->interruptLive(armed.id, RecordState::cancelled);
    EXPECT_EQ(stored(armed.id).state, RecordState::cancelled);
    EXPECT_EQ(stored(armed.id).reservation, 0);
    EXPECT_EQ(stored(armed.id).outcome, "Execution interrupted. No retry.");
    // A record that has ended takes no second ending, so its first outcome stands.
    EXPECT_EQ(refusedUnchanged(*ledger, [&] { ledger->interruptLive(armed.id, RecordState::expired); }), "state");

    const AuctionRecord claimed = admit(grants.grant(2, sync0 + 10));
    claim(claimed);
    EXPECT_EQ(refusedUnchanged(*ledger, [&] { ledger->interruptLive(claimed.id, RecordState::cancelled); }), "state");
    ledger->interruptLive(claimed.id, RecordState::interrupted);
    // The ledger stores unknown instead of the interrupted state asked for, and keeps the 500,
    // since the click may have been sent.
    EXPECT_EQ(stored(claimed.id).state, RecordState::unknown);
    EXPECT_EQ(stored(claimed.id).reservation, 500);
    EXPECT_EQ(refusedUnchanged(*ledger, [&] { ledger->interruptLive(claimed.id, RecordState::interrupted); }), "state");

    // A claim whose click is known to have sent nothing ends like an armed record, released;
    // the owner's cancel still cannot end a claim.
    const AuctionRecord unsent = admit(grants.grant(3, sync0 + 20));
    claim(unsent);
    EXPECT_EQ(refusedUnchanged(*ledger, [&] { ledger->interruptLive(unsent.id, RecordState::cancelled, false); }),
              "state");
    // The false makes the difference from the claim above: the same call now stores interrupted
    // and frees the reservation.
    ledger->interruptLive(unsent.id, RecordState::interrupted, false);
    EXPECT_EQ(stored(unsent.id).state, RecordState::interrupted);
    EXPECT_EQ(stored(unsent.id).reservation, 0);
    EXPECT_EQ(stored(unsent.id).outcome, "Execution interrupted. No retry.");
}

TEST_F(LedgerLive, ExpiryOfAClaimThatNeverReachedThePage) {
    struct Case {
        const char* name;
        std::optional<double> elapsed;  // relative to expires - synchronizedAt
        double nowAfterExpiry;
        const char* expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // A given elapsed time decides alone: the first case expires although now is still 1 s before
    // expiry, and the second is refused although now is 5 s past it. It must also be finite, and a
    // bad value does not fall back to now. With no elapsed time, now decides, and expiry itself
    // counts as expired.
    const Case cases[] = {
        {"elapsed exactly to expiry", 0.0, -1, "ok"},
        {"elapsed short of expiry", -0.001, 5, "state"},
        {"elapsed NaN", nan, 5, "state"},
        {"elapsed infinite", inf, 5, "state"},
        {"no elapsed, now at expiry", std::nullopt, 0, "ok"},
        {"no elapsed, now before expiry", std::nullopt, -0.001, "state"},
    };
    int n = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AuctionRecord record = admit(grants.grant(n, sync0 + 10 * n));
        ++n;
        const LiveAuthorization& grant = *record.live();
        claim(record);
        std::optional<double> elapsed;
        // A finite offset is turned into seconds since synchronization, the scale the ledger
        // expects; NaN and infinity are passed on as they are.
        if (c.elapsed)
            elapsed = std::isfinite(*c.elapsed) ? (grant.expires - grant.synchronizedAt) + *c.elapsed : *c.elapsed;
        const Date now = grant.expires + c.nowAfterExpiry;
        if (std::string(c.expected) == "ok") {
            ledger->expireClaimedLiveBeforeInvocation(record.id, now, elapsed);
            const AuctionRecord after = stored(record.id);
            EXPECT_EQ(after.state, RecordState::expired);
            EXPECT_EQ(after.reservation, 0);
            EXPECT_EQ(after.outcome, "Authorization expired before any control invocation. No retry.");
        } else {
            EXPECT_EQ(
                refusedUnchanged(*ledger, [&] { ledger->expireClaimedLiveBeforeInvocation(record.id, now, elapsed); }),
                c.expected);
            // A refused case leaves its record claimed. Interrupting makes it unknown, and the
            // owner's finding of absent then releases the reservation before the next case.
            ledger->interruptLive(record.id, RecordState::interrupted);
            ledger->reconcileLiveManually(record.id, record.item, ReviewFinding::absent, true, now);
        }
    }
}

}  // namespace
}  // namespace lotmark
