// The scheduler tick and the last-second calibration on a hand-moved clock: when a record
// is calibrated, dispatched, expired or interrupted, and that a calibration that gives up
// stores nothing, says nothing and is not repeated.
#include "coordinator/support/scheduler_harness.hpp"

#include "base/file_io.hpp"
#include "browser/native_final_click.hpp"
#include "coordinator/prototype_test_probe.hpp"
#include "platform/main_loop.hpp"
#include "support/scoped_write_fault.hpp"

#include "support/record_state_printer.hpp"

#include <gtest/gtest.h>

namespace lotmark {
namespace {

using json::Json;
using scheduler_test::Harness;

constexpr const char* secondItem = "223456789012";
constexpr const char* secondURL = "http://127.0.0.1:18752/itm/223456789012";

struct Auctions {
    Auctions() {
        tab = h.openBoundTab();
        record = h.admitFixture(tab);
    }
    // Moves the clocks so that `id` has `remaining` seconds left.
    void toRemaining(const Uuid& id, double remaining) {
        const double now = Prototype::TestProbe::timings(*h.coordinator).at(id).deadline - h.clock.continuousNow();
        h.advance(now - remaining);
    }
    RecordState state(const Uuid& id) const { return h.stored(id)->state; }
    std::string stopReason() const {
        const Json* stopped = h.last("liveExecutionStopped");
        return stopped ? stopped->value("reason", "") : "";
    }
    Harness h;
    std::shared_ptr<ObservationTab> tab;
    AuctionRecord record{Uuid::random(), "", Uuid::random(), "", "", "", 0};
};

// The tick's timeline for an idle executor.
TEST(SchedulerTick, DueRecordIsDispatchedOrExpired) {
    struct Row {
        double remaining;
        bool dispatched;
    };
    for (const Row row : {Row{0.0, true}, Row{-0.1, true}, Row{-0.25, true}, Row{-0.3, false}, Row{0.02, false}}) {
        SCOPED_TRACE(row.remaining);
        Auctions a;
        a.toRemaining(a.record.id, row.remaining);
        a.h.coordinator->tick();
        if (row.dispatched) {
            EXPECT_EQ(a.h.coordinator->busyID(), a.record.id);
            EXPECT_EQ(a.state(a.record.id), RecordState::claimed);
            const Json* start = a.h.last("engineStart");
            ASSERT_NE(start, nullptr);
            EXPECT_NEAR(start->at("schedulerLateMs").get<double>(), -row.remaining * 1000.0, 1e-6);
        } else if (row.remaining < 0) {
            EXPECT_EQ(a.state(a.record.id), RecordState::expired);
            EXPECT_EQ(a.h.stored(a.record.id)->reservation, 0);
            EXPECT_EQ(a.stopReason(), "Execution deadline missed; no catch-up action.");
            EXPECT_TRUE(a.h.noTiming(a.record.id));
        } else {
            EXPECT_EQ(a.state(a.record.id), RecordState::armed);
            EXPECT_FALSE(a.h.coordinator->busyID().has_value());
        }
    }
}

TEST(SchedulerTick, CalibrationStartsOnceInTheLastSecond) {
    for (const double remaining : {1.001, 1.0, 0.5}) {
        SCOPED_TRACE(remaining);
        Auctions a;
        a.toRemaining(a.record.id, remaining);
        for (int i = 0; i < 25; ++i) {
            a.h.coordinator->tick();
            a.h.runPosted();
            a.h.advance(remaining > 1.0 ? 0.0 : 0.015);
        }
        // Each calibration is one read-only page check.
        EXPECT_EQ(a.h.pendingScripts(a.tab), remaining > 1.0 ? 0u : 1u);
        EXPECT_EQ(a.h.calibrationRequested(a.record.id), remaining <= 1.0);
    }
}

TEST(SchedulerTick, MissingTimingContextMakesTheRecordInvalid) {
    Auctions a;
    // Admitted by the ledger alone: armed, but the coordinator holds no timing for it.
    auto other = a.h.openBoundTab(secondURL, secondItem, "nonce-b");
    LivePreparedIdentity draft;
    draft.item = secondItem;
    draft.maximumCents = 900;
    draft.currency = "USD";
    const auto prepared = NativeFinalClick::prepared(*other, testing::fixtureAuthorization(draft, a.h.clock.wall, 20));
    ASSERT_TRUE(prepared.has_value());
    const auto authorization = testing::fixtureAuthorization(*prepared, a.h.clock.wall, 20);
    const AuctionRecord bare =
        a.h.coordinator->ledger().admitLive(authorization, authorization, *prepared, LiveBuildDecision::fixture(),
                                            LiveReleasePolicy::practice(), a.h.clock.wall);
    a.h.coordinator->tick();
    EXPECT_EQ(a.state(bare.id), RecordState::invalid);
    EXPECT_EQ(a.stopReason(), "Missing live browser/timing context.");
    EXPECT_EQ(a.state(a.record.id), RecordState::armed);  // the walk goes on
}

TEST(SchedulerTick, ClockJumpInterruptsEveryPendingAuction) {
    for (const double jump : {1.0, -1.0, 2.0, -1.5}) {
        SCOPED_TRACE(jump);
        Auctions a;
        auto other = a.h.openBoundTab(secondURL, secondItem, "nonce-b");
        a.h.advance(0.5);
        const AuctionRecord second = a.h.admitFixture(other, 16);
        a.h.advance(0.5);
        a.h.jumpWall(jump);
        a.h.coordinator->tick();
        const bool interrupted = std::abs(jump) > 1.0;
        for (const auto& id : {a.record.id, second.id}) {
            EXPECT_EQ(a.state(id), interrupted ? RecordState::interrupted : RecordState::armed);
            EXPECT_EQ(a.h.noTiming(id), interrupted);
        }
        EXPECT_EQ(a.stopReason(), interrupted ? "Clock discontinuity. Synchronize new operations." : "");
        EXPECT_FALSE(a.h.coordinator->busyID().has_value());
    }
}

// While an execution waits for its click, a record that falls due expires; of two records
// due in one tick the one with the earlier stored deadline goes first.
TEST(SchedulerTick, SingleExecutorExpiresTheOtherDueRecord) {
    for (const bool sameTick : {false, true}) {
        SCOPED_TRACE(sameTick ? "due in the same tick" : "due while busy");
        Harness h;
        auto later = h.openBoundTab(secondURL, secondItem, "nonce-b");
        auto first = h.openBoundTab();
        // The later target is admitted first, so ledger order does not decide.
        const AuctionRecord b = h.admitFixture(later, 15);
        const AuctionRecord a = h.admitFixture(first, 12);
        if (sameTick) {
            Prototype::TestProbe::timings(*h.coordinator)
                .store(b.id, Prototype::TestProbe::timings(*h.coordinator).at(a.id).deadline,
                       Prototype::TestProbe::timings(*h.coordinator).at(b.id).start,
                       Prototype::TestProbe::timings(*h.coordinator).at(b.id).sample);
        }
        h.advance((Prototype::TestProbe::timings(*h.coordinator).at(a.id).deadline - h.clock.continuousNow()) + 0.01);
        h.coordinator->tick();
        ASSERT_EQ(h.coordinator->busyID(), a.id);
        if (!sameTick) h.advance(3.0);  // the watchdog ends a's claim meanwhile; its click still waits
        h.coordinator->tick();
        EXPECT_EQ(h.stored(b.id)->state, RecordState::expired);
        EXPECT_EQ(h.stored(b.id)->reservation, 0);
        const Json* busy = h.last("executorBusy");
        ASSERT_NE(busy, nullptr);
        EXPECT_EQ(busy->value("record", ""), b.id.string());
        EXPECT_EQ(h.last("liveExecutionStopped")->value("reason", ""),
                  "The single executor is busy. No delayed action or shifted target.");
        EXPECT_EQ(h.coordinator->busyID(), a.id);
    }
}

// Besides the 20 ms steps, one tick is armed at the earliest deadline ahead: set again when
// an earlier deadline arrives or the clocks drift from it, moved on once it has passed, and
// gone with the last deadline. At its deadline it dispatches like any tick.
TEST(SchedulerTick, OneShotTickAtTheEarliestDeadline) {
    Harness h;
    auto later = h.openBoundTab(secondURL, secondItem, "nonce-b");
    auto first = h.openBoundTab();
    EXPECT_FALSE(Prototype::TestProbe::deadlineTick(*h.coordinator).has_value());
    const AuctionRecord b = h.admitFixture(later, 15);
    EXPECT_EQ(Prototype::TestProbe::deadlineTick(*h.coordinator),
              Prototype::TestProbe::timings(*h.coordinator).at(b.id).deadline);
    const AuctionRecord a = h.admitFixture(first, 12);
    EXPECT_EQ(Prototype::TestProbe::deadlineTick(*h.coordinator),
              Prototype::TestProbe::timings(*h.coordinator).at(a.id).deadline);

    // Thirty milliseconds before a's deadline: the timer is set again from the clocks now.
    h.advance((Prototype::TestProbe::timings(*h.coordinator).at(a.id).deadline - h.clock.continuousNow()) - 0.03);
    h.coordinator->tick();
    h.advance(0.03);
    ASSERT_TRUE(platform::runMainLoopUntil([&] { return h.coordinator->busyID() == a.id; }, 1.0));
    EXPECT_EQ(h.stored(a.id)->state, RecordState::claimed);
    const Json* start = h.last("engineStart");
    ASSERT_NE(start, nullptr);
    EXPECT_NEAR(start->at("schedulerLateMs").get<double>(), 0.0, 1e-6);
    EXPECT_EQ(Prototype::TestProbe::deadlineTick(*h.coordinator),
              Prototype::TestProbe::timings(*h.coordinator).at(b.id).deadline);

    h.coordinator->cancelLive(b.id);
    h.coordinator->tick();
    EXPECT_FALSE(Prototype::TestProbe::deadlineTick(*h.coordinator).has_value());
}

TEST(SchedulerTick, LatchedLedgerOnlySetsTheNotice) {
    Auctions a;
    {
        const testing::ScopedWriteFault fault([](fileio::WriteStep, const std::filesystem::path&) { return EIO; });
        EXPECT_ANY_THROW(a.h.coordinator->ledger().setCap(20000));
    }
    const std::size_t mark = a.h.logged.size();
    for (const double remaining : {0.5, -0.1, -1.0}) {
        a.toRemaining(a.record.id, remaining);
        a.h.coordinator->tick();
        a.h.runPosted();
    }
    EXPECT_EQ(a.h.coordinator->notice(), "Queue storage failed. All execution is blocked.");
    EXPECT_EQ(a.state(a.record.id), RecordState::armed);
    EXPECT_EQ(a.h.logged.size(), mark);
    EXPECT_EQ(a.h.pendingScripts(a.tab), 0u);
}

TEST(SchedulerTick, StoppedSwitchDoesNothing) {
    Auctions a;
    Prototype::TestProbe::setExecutionStopped(*a.h.coordinator, true);
    a.toRemaining(a.record.id, -1.0);
    a.h.coordinator->tick();
    EXPECT_EQ(a.state(a.record.id), RecordState::armed);
}

// The calibration gives up silently: nothing stored, nothing logged, never retried.
TEST(DispatchCalibration, GivesUpSilently) {
    struct Row {
        const char* name;
        std::function<void(Auctions&)> beforeTask;   // after the tick posted it, before it runs
        std::function<void(Auctions&)> duringCheck;  // while the page check waits
        std::function<void(Auctions&)> answer;       // nullptr: no page check is made
    };
    const auto confirm = [](Auctions& a) { a.h.answer(a.tab, a.h.pageVerification(true)); };
    const Row rows[] = {
        {"deadline reached before the task", [](Auctions& a) { a.h.advance(0.6); }, nullptr, nullptr},
        {"cancelled before the task", [](Auctions& a) { a.h.coordinator->cancelLive(a.record.id); }, nullptr, nullptr},
        {"tab closed before the task",
         [](Auctions& a) {
             a.tab->onPreparationLost = nullptr;  // gone from the list, record still armed
             a.h.coordinator->removeObservation(a.tab);
         },
         nullptr, nullptr},
        {"deadline reached during the check", nullptr, [](Auctions& a) { a.h.advance(0.6); }, confirm},
        {"cancelled during the check", nullptr, [](Auctions& a) { a.h.coordinator->cancelLive(a.record.id); }, confirm},
        {"page refuses", nullptr, nullptr,
         [](Auctions& a) { a.h.answer(a.tab, a.h.pageVerification(false, "disabled-control")); }},
        {"page check fails", nullptr, nullptr,
         [](Auctions& a) {
             a.h.answerError(a.tab, web::WebError{"WebKitJavascriptError", 699, "failed"});
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Auctions a;
        a.toRemaining(a.record.id, 0.5);
        a.h.coordinator->tick();
        ASSERT_TRUE(a.h.calibrationRequested(a.record.id));
        if (row.beforeTask) row.beforeTask(a);
        const std::size_t mark = a.h.logged.size();
        const std::string notice = a.h.coordinator->notice();
        const std::string queue = a.h.queueFile();
        a.h.runPosted();
        if (row.answer) {
            ASSERT_EQ(a.h.pendingScripts(a.tab), 1u);
            if (row.duringCheck) row.duringCheck(a);
            const std::size_t during = a.h.logged.size();
            row.answer(a);
            EXPECT_EQ(a.h.logged.size(), during);
        } else {
            EXPECT_EQ(a.h.pendingScripts(a.tab), 0u);
            EXPECT_EQ(a.h.logged.size(), mark);
            EXPECT_EQ(a.h.queueFile(), queue);
        }
        EXPECT_FALSE(a.h.calibrated(a.record.id));
        EXPECT_EQ(a.h.coordinator->notice(), notice);
        // Not repeated by later ticks.
        if (a.h.stored(a.record.id)->state == RecordState::armed &&
            Prototype::TestProbe::timings(*a.h.coordinator).at(a.record.id).deadline - a.h.clock.continuousNow() >
                0.2) {
            a.h.advance(0.1);
            a.h.coordinator->tick();
            a.h.runPosted();
            EXPECT_EQ(a.h.pendingScripts(a.tab), 0u);
        }
    }
}

// With an execution running, neither the tick nor a calibration that starts then checks
// the page; the record reaches its target without a reading.
TEST(DispatchCalibration, NothingWhileAnExecutionRuns) {
    Harness h;
    auto first = h.openBoundTab();
    auto later = h.openBoundTab(secondURL, secondItem, "nonce-b");
    const AuctionRecord a = h.admitFixture(first, 12);
    const AuctionRecord b = h.admitFixture(later, 15);
    h.advance((Prototype::TestProbe::timings(*h.coordinator).at(a.id).deadline - h.clock.continuousNow()) + 0.01);
    h.coordinator->tick();
    ASSERT_EQ(h.coordinator->busyID(), a.id);
    h.advance(2.5);  // b is 0.49 s from its target
    h.coordinator->tick();
    h.runPosted();
    EXPECT_FALSE(h.calibrationRequested(b.id));
    std::optional<bool> finished;
    Prototype::TestProbe::calibrateDispatchClock(*h.coordinator, *h.stored(b.id),
                                                 Prototype::TestProbe::timings(*h.coordinator).at(b.id).deadline,
                                                 [&] { finished = true; });
    EXPECT_TRUE(finished.value_or(false));
    EXPECT_EQ(h.pendingScripts(later), 0u);
    EXPECT_FALSE(h.calibrated(b.id));
}

// Two records in their last second calibrate independently; each keeps the very reading
// its page check handed over.
TEST(DispatchCalibration, EachRecordKeepsItsOwnReading) {
    Harness h;
    auto tabA = h.openBoundTab();
    auto tabB = h.openBoundTab(secondURL, secondItem, "nonce-b");
    const AuctionRecord a = h.admitFixture(tabA, 12);
    const AuctionRecord b = h.admitFixture(tabB, 15);
    // b's countdown brought within a second of a's, as no admission could.
    Prototype::TestProbe::timings(*h.coordinator)
        .store(b.id, Prototype::TestProbe::timings(*h.coordinator).at(a.id).deadline + 0.3,
               Prototype::TestProbe::timings(*h.coordinator).at(b.id).start,
               Prototype::TestProbe::timings(*h.coordinator).at(b.id).sample);
    h.advance((Prototype::TestProbe::timings(*h.coordinator).at(a.id).deadline - h.clock.continuousNow()) - 0.8);
    h.coordinator->tick();
    h.runPosted();
    ASSERT_EQ(h.pendingScripts(tabA), 1u);
    EXPECT_EQ(h.pendingScripts(tabB), 0u);
    h.advance(0.25);
    h.coordinator->tick();
    h.runPosted();
    ASSERT_EQ(h.pendingScripts(tabB), 1u);
    h.advance(0.004);
    h.answer(tabB, h.pageVerification(true));
    h.answer(tabA, h.pageVerification(true));
    ASSERT_TRUE(h.calibrated(a.id));
    ASSERT_TRUE(h.calibrated(b.id));
    const auto& readingA = Prototype::TestProbe::timings(*h.coordinator).at(a.id).dispatchClock.value();
    const auto& readingB = Prototype::TestProbe::timings(*h.coordinator).at(b.id).dispatchClock.value();
    EXPECT_EQ(readingA.selection, *tabA->control);
    EXPECT_EQ(readingB.selection, *tabB->control);
    EXPECT_LE(readingA.sent, readingA.received);
    EXPECT_EQ(readingB.received - readingB.sent, 0.004);
    EXPECT_EQ(readingA.performanceMilliseconds, static_cast<double>(h.clock.awake - h.pageOrigin) / 1e6);
}

}  // namespace
}  // namespace lotmark
