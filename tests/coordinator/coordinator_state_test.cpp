// sync(), interruptAll() and finish(): the published figures, the idle-sleep activity,
// and how pending records end.
#include "coordinator/prototype_test_probe.hpp"
#include "coordinator/support/coordinator_harness.hpp"
#include "support/ledger_support.hpp"

#include "support/record_state_printer.hpp"

#include <gtest/gtest.h>

#include <cstdio>

namespace lotmark {
namespace {

using json::Json;
using testing::CoordinatorHarness;

// Items come out as 12 digits for n up to 999: n = 7 gives "123456789007". The ids are random, so
// two calls with one n give different records for the same item.
AuctionRecord practice(int n) {
    char item[24];
    std::snprintf(item, sizeof item, "123456789%03d", n);
    return AuctionRecord(Uuid::random(), item, Uuid::random(), std::string("lotmark-fixture://prepared/item/") + item,
                         "doc", "confirm", 1500);
}

// The helpers move records straight through the ledger, not the coordinator, so a test calls
// sync() or a coordinator method before it checks the published figures. Each test numbers its
// records with distinct n, which keeps both items and targets apart.
class CoordinatorState : public ::testing::Test {
protected:
    void SetUp() override { coordinator = harness.open(); }

    QueueLedger& ledger() { return coordinator->ledger(); }
    Date now() const { return harness.clock.wall; }

    AuctionRecord admitLive(int n) {
        // Targets 10 s apart: the ledger keeps pending targets 3 s apart.
        const LiveAuthorization grant = grants.grant(n, now() + 10.0 * n);
        return grants.admit(ledger(), grant);
    }
    // The record returned by admitLive() is a snapshot from before the claim, so the claimed one
    // is read back through the coordinator.
    AuctionRecord claimedLive(int n) {
        const AuctionRecord record = admitLive(n);
        grants.claimAtTarget(ledger(), record);
        return *coordinator->record(record.id);
    }
    // Walks a practice record along register, arm, consume and finish, and stops at the state
    // asked for. Only ready, armed, attempting and unknown are reachable: any other value falls
    // through and comes back as attempting.
    AuctionRecord practiceIn(int n, RecordState state) {
        AuctionRecord record = practice(n);
        ledger().registerRecord(record);
        if (state == RecordState::ready) return *coordinator->record(record.id);
        // The extra 5 s puts practice targets between the live ones: n = 3 is due at 35 s, while
        // live records 3 and 4 are due at 30 s and 40 s. Both kinds can then be pending together
        // under the 3 s rule.
        ledger().arm(record.id, CountdownEntry(0, 5, std::nullopt), now() + 10.0 * n + 5.0);
        if (state == RecordState::armed) return *coordinator->record(record.id);
        ledger().consume(record.id);
        if (state == RecordState::unknown) ledger().finish(record.id, RecordState::unknown, "Outcome uncertain.");
        return *coordinator->record(record.id);
    }

    // Names of the events logged since the test began.
    std::vector<std::string> eventNames() const {
        // Ledger calls made by the helpers add no events, so the list holds just what the
        // coordinator logged, oldest first.
        std::vector<std::string> names;
        for (const auto& event : coordinator->events()) names.push_back(event["event"].get<std::string>());
        return names;
    }

    // Members are destroyed in reverse order, so the fixture lets go of the coordinator before the
    // harness whose folder, clock and fakes it was opened on.
    CoordinatorHarness harness;
    ledger_test::LiveGrants grants;
    std::shared_ptr<Prototype> coordinator;
};

TEST_F(CoordinatorState, IdleSleepActivityIsBegunOnceKeptAndEnded) {
    EXPECT_EQ(harness.inhibitor->begins, 0);
    practiceIn(1, RecordState::ready);
    practiceIn(2, RecordState::unknown);
    coordinator->sync();
    EXPECT_EQ(harness.inhibitor->begins, 0) << "ready and unknown records hold nothing";

    const AuctionRecord armed = admitLive(3);
    coordinator->sync();
    // The second sync finds the activity already held and must not begin another, so begins stays
    // at 1.
    coordinator->sync();
    EXPECT_EQ(harness.inhibitor->begins, 1);
    EXPECT_EQ(harness.inhibitor->ends, 0);
    EXPECT_EQ(harness.inhibitor->reason, "Lotmark authorized auction countdown");
    EXPECT_TRUE(coordinator->awakeActivity());
    // The ready record's 1500 is not counted: only the uncertain and the armed amounts are held,
    // 2000 in all.
    EXPECT_EQ(coordinator->reserved(), 1500 + 500);  // the unknown practice record and the armed grant

    coordinator->finish(armed.id, RecordState::cancelled, "Cancelled.");  // finishes and syncs
    EXPECT_EQ(harness.inhibitor->ends, 1);
    EXPECT_FALSE(harness.inhibitor->held);
    EXPECT_FALSE(coordinator->awakeActivity());
    // The unknown record is still there and still reserves money, yet it must not start the
    // activity again, nor may the ended one be ended twice.
    coordinator->sync();
    EXPECT_EQ(harness.inhibitor->begins, 1);
    EXPECT_EQ(harness.inhibitor->ends, 1);
}

TEST_F(CoordinatorState, CapTextsAreTwoDecimalDollarsAndReplaceTyping) {
    // 1 cent checks the leading zero and the padding, and 100000 that no thousands separator is
    // added.
    for (const auto& [cents, text] : std::vector<std::pair<std::int64_t, std::string>>{
             {1, "0.01"}, {100000, "1000.00"}, {12345, "123.45"}, {10000, "100.00"}}) {
        ledger().setCap(cents);
        // Typed text goes in first so that a match below proves sync() replaced it. This happens
        // before the signal is connected, so the change counted comes from sync() itself.
        coordinator->setCapInput("typed, not saved");
        int changes = 0;
        auto connection = coordinator->changed().connect([&] { ++changes; });
        coordinator->sync();
        connection.disconnect();
        EXPECT_EQ(coordinator->capInput(), text);
        EXPECT_EQ(coordinator->cap(), cents);
        EXPECT_GE(changes, 1);
    }
}

TEST_F(CoordinatorState, InterruptAllEndsEveryPendingRecordAndNothingElse) {
    const AuctionRecord liveArmed = admitLive(1);
    const AuctionRecord liveClaimed = claimedLive(2);
    const AuctionRecord armed = practiceIn(3, RecordState::armed);
    const AuctionRecord attempting = practiceIn(4, RecordState::attempting);
    const AuctionRecord unknown = practiceIn(5, RecordState::unknown);
    const AuctionRecord ready = practiceIn(6, RecordState::ready);
    // The timing is stored by hand because the record was admitted through the ledger. Without it
    // the last check, that no timings remain, would prove nothing.
    Prototype::TestProbe::timings(*coordinator)
        .store(liveArmed.id, ContinuousInstant(5), ContinuousInstant(1),
               LiveClockSample{now(), ContinuousInstant(1), SuspendingInstant(1)});

    const std::string reason = "Sleep/wake interrupted the countdowns.";
    coordinator->interruptAll(reason);

    struct Row {
        const AuctionRecord& record;
        RecordState state;
        std::int64_t reservation;
        std::string outcome;
    };
    // Armed records end as interrupted and free their money. Claimed and attempting ones may
    // already have acted, so they end as unknown and keep it. Live records get a fixed sentence as
    // outcome, practice records the caller's reason. The last two rows compare with snapshots
    // taken before the call, which shows those records were left alone.
    const Row rows[] = {
        {liveArmed, RecordState::interrupted, 0, "Execution interrupted. No retry."},
        {liveClaimed, RecordState::unknown, liveClaimed.reservation, "Execution interrupted. No retry."},
        {armed, RecordState::interrupted, 0, reason},
        {attempting, RecordState::unknown, attempting.cents, reason + " Outcome uncertain."},
        {unknown, RecordState::unknown, unknown.reservation, unknown.outcome},
        {ready, RecordState::ready, 0, ready.outcome},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.record.item);
        const auto after = coordinator->record(row.record.id);
        ASSERT_TRUE(after);
        EXPECT_EQ(after->state, row.state);
        EXPECT_EQ(after->reservation, row.reservation);
        EXPECT_EQ(after->outcome, row.outcome);
    }
    // Six records give four events, since unknown and ready ones are skipped. Both live records
    // log the same event name and are told apart by stage, checked below.
    EXPECT_EQ(eventNames(),
              (std::vector<std::string>{"liveExecutionStopped", "liveExecutionStopped", "interrupted", "unknown"}));
    const auto& events = coordinator->events();
    EXPECT_EQ(events[0]["stage"], "before_claim");
    EXPECT_EQ(events[0]["reason"], reason);
    EXPECT_EQ(events[0]["record"], liveArmed.id.string());
    EXPECT_EQ(events[1]["stage"], "after_claim");
    EXPECT_EQ(events[3]["message"], reason + " Outcome uncertain.");
    EXPECT_EQ(events[3]["reservedCents"], coordinator->reserved());
    EXPECT_TRUE(Prototype::TestProbe::timings(*coordinator).empty());
}

TEST_F(CoordinatorState, FinishReportsWhatTheLedgerRefuses) {
    // A plain record: the event is named by the state and carries the reservation.
    const AuctionRecord armed = practiceIn(1, RecordState::armed);
    // The event takes its name from the final state, and reservedCents is 0 because expiry
    // released the 1500 held while armed.
    coordinator->finish(armed.id, RecordState::expired, "Execution deadline missed.");
    ASSERT_EQ(coordinator->events().size(), 1u);
    EXPECT_EQ(coordinator->events()[0]["event"], "expired");
    EXPECT_EQ(coordinator->events()[0]["message"], "Execution deadline missed.");
    EXPECT_EQ(coordinator->events()[0]["reservedCents"], 0);

    // Refused: a terminal record.
    coordinator->finish(armed.id, RecordState::invalid, "Again.");
    // The notice is a fixed opening followed by the ledger's own sentence, and the same full text
    // is logged as the reason of finishBlocked.
    EXPECT_EQ(coordinator->notice(),
              "Storage or terminal-state guard blocked the change: This outcome is terminal or uncertain; it cannot be "
              "cleared.");
    ASSERT_EQ(coordinator->events().size(), 2u);
    EXPECT_EQ(coordinator->events()[1]["event"], "finishBlocked");
    EXPECT_EQ(coordinator->events()[1]["reason"], coordinator->notice());

    // A live record the ledger will not interrupt: a notice, no event, timing kept.
    const AuctionRecord live = admitLive(2);
    coordinator->finish(live.id, RecordState::cancelled, "Owner cancelled.");
    EXPECT_EQ(coordinator->record(live.id)->state, RecordState::cancelled);
    // Stored after the cancellation, so that finding it at the end speaks for the refused call
    // alone.
    Prototype::TestProbe::timings(*coordinator)
        .store(live.id, ContinuousInstant(5), ContinuousInstant(1),
               LiveClockSample{now(), ContinuousInstant(1), SuspendingInstant(1)});
    // Counted here because the earlier steps have logged events of their own; only the refused
    // call must add none.
    const auto before = coordinator->events().size();
    coordinator->finish(live.id, RecordState::invalid, "Tab closed.");
    EXPECT_EQ(coordinator->notice(), "Live state needs manual review.");
    EXPECT_EQ(coordinator->events().size(), before);
    EXPECT_NE(Prototype::TestProbe::timings(*coordinator).find(live.id), nullptr);
}

}  // namespace
}  // namespace lotmark

namespace lotmark {
namespace {

// Sleep and wake deliveries: each interrupts on a later turn of the loop, and suspend
// is let go only after the interruption's ledger writes.
TEST(CoordinatorSleepWake, DeliveriesInterruptAndReleaseTheDelayAfterwards) {
    CoordinatorHarness harness;
    platform::SleepMonitor::Handlers handlers;
    // Replaced before open(), which is when the coordinator hands over its handlers. They are kept
    // outside it, so the test can deliver sleep and wake by hand, even after the coordinator is
    // gone. No real monitor is needed, so null is returned.
    harness.environment.sleepMonitor = [&](platform::SleepMonitor::Handlers given) {
        handlers = std::move(given);
        return std::unique_ptr<platform::SleepMonitor>();
    };
    auto coordinator = harness.open();
    ASSERT_TRUE(handlers.willSleep && handlers.didWake);

    ledger_test::LiveGrants grants;
    const LiveAuthorization grant = grants.grant(1, harness.clock.wall);
    const AuctionRecord armed = grants.admit(coordinator->ledger(), grant);
    // Timing an hour ahead, as an admission gives it: a tick that runs before the delivery
    // must find nothing to do, not an armed record it cannot time.
    const ContinuousInstant start = coordinator->clock().continuousNow();
    Prototype::TestProbe::timings(*coordinator)
        .store(armed.id, start + 3600.0, start,
               LiveClockSample{harness.clock.wall, start, coordinator->clock().suspendingNow()});
    // Empty until the release callback runs. The callback reads the state at that moment, so
    // interrupted proves the ledger was written before suspend was let go.
    std::optional<RecordState> stateWhenReleased;
    handlers.willSleep([&] { stateWhenReleased = coordinator->record(armed.id)->state; });
    EXPECT_EQ(coordinator->record(armed.id)->state, RecordState::armed) << "delivered as a task of its own";
    testing::spinMainLoop();
    EXPECT_EQ(stateWhenReleased, RecordState::interrupted);
    EXPECT_EQ(coordinator->events().back()["reason"], "Sleep/wake interrupted the countdowns.");

    // A delivery after the coordinator is gone still lets suspend proceed.
    bool released = false;
    // The handlers outlive the coordinator here. The release must still be called, or the system's
    // suspend would be held up, and the wake delivery must find nothing to act on.
    coordinator.reset();
    handlers.willSleep([&] { released = true; });
    handlers.didWake();
    testing::spinMainLoop();
    EXPECT_TRUE(released);
}

}  // namespace
}  // namespace lotmark
