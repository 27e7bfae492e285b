// The practice executor, dispatched by the real tick on a hand-moved clock: its four
// phases against the practice page's answers and reports, both watchdogs, the catch
// path and its single end.
#include "coordinator/support/practice_harness.hpp"

#include "base/file_io.hpp"
#include "coordinator/prototype_test_probe.hpp"
#include "support/scoped_write_fault.hpp"

#include "support/record_state_printer.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace lotmark {
namespace {

using json::Json;
using practice_test::PracticeHarness;

// A practice record of a bound tab, dispatched at its deadline: the readiness request waits.
struct Dispatch {
    // The default arming of 12 s puts the deadline 2 s ahead. Passing false leaves the record
    // armed but not dispatched, so a test can change the tab or add another record before calling
    // start() or ticking itself.
    explicit Dispatch(bool dispatch = true) {
        tab = h.coordinator->add();
        h.bind(tab, 1250);
        record = h.armed(tab);
        if (dispatch) start();
    }
    // The clock is placed exactly on the deadline, so any lateness a test sees later comes from
    // its own advance() calls.
    void start() {
        h.toRemaining(record.id, 0.0);
        h.tick();
        ASSERT_EQ(h.coordinator->busyID(), record.id);
        ASSERT_EQ(h.pendingScripts(tab), 1u) << "the readiness request";
    }
    void ready(bool answer = true) { h.answer(tab, answer); }
    // The page's report of the click, sent through the tab.
    void report(double lateMs = 3.0) {
        // The authorization and amount are read from the ledger at call time, so the report
        // matches the record even after it has ended. `lateMs` sets the click time the page
        // claims, independent of the test clock.
        const auto now = *h.stored(record.id);
        h.post(tab, h.message(tab, "submission",
                              {{"fixtureURL", now.url},
                               {"authorization", now.authorization->string()},
                               {"cents", now.cents},
                               {"clickEpochMilliseconds", now.deadline->epochMilliseconds() + lateMs}}));
    }
    void clickAnswer(const Json& outcome) { h.answer(tab, outcome); }
    // Counts the executor's 20 ms waits for a missing report by their length, fired or not.
    std::size_t reportSleeps() const {
        std::size_t n = 0;
        for (const auto& sleep : h.sleeps) n += sleep.seconds == 0.02;
        return n;
    }
    AuctionRecord now() const { return *h.stored(record.id); }
    // The end was reached exactly once and freed the executor.
    void expectEnded() const {
        // Exactly one end event and a free executor are required together: a second end or a busy
        // id left behind would each mean that a path finished wrongly.
        EXPECT_EQ(h.count("engineEnd"), 1u);
        EXPECT_FALSE(h.coordinator->busyID().has_value());
        // No execution is under way once the end is logged.
        const Json* end = h.last("engineEnd");
        ASSERT_NE(end, nullptr);
        EXPECT_EQ((*end)["active"], 0);
        EXPECT_EQ((*end)["record"], record.id.string());
        EXPECT_EQ((*end)["active"], 0);
    }
    // Declared before `tab`, so it is destroyed after it and the harness outlives this hold on the
    // tab.
    PracticeHarness h;
    std::shared_ptr<AuctionTab> tab;
    AuctionRecord record{Uuid::random(), "", Uuid::random(), "", "", "", 0};
};

// Plays every row on a fresh dispatch, then checks the state, message, reserved amount, click
// count and single end. The dividing line is the claim: rows that end before it are unconsumed
// with no click, and rows past it are consumed with one click, whatever the page says.
TEST(PracticeExecutor, EachPathEndsTheRecordAsTheTableSays) {
    struct Row {
        const char* name;
        std::function<void(Dispatch&)> play;
        RecordState state;
        const char* message;
        bool consumed;
        std::size_t clicks;
    };
    // Shared by the rows where the page's answer and its reports do not add up to a clear result,
    // so the amount cannot be released.
    const char* ambiguous = "Result ambiguous. Maximum remains reserved; no retry.";
    const Row rows[] = {
        {"readiness 0.3 s late",
         [](Dispatch& d) {
             // 0.3 s is over the 0.25 s limit but too early for the readiness watchdog, whose
             // message differs. The executor's own check on the answer therefore ends the record.
             d.h.advance(0.3);
             d.ready();
         },
         RecordState::expired, "Readiness check was late; no action.", false, 0},
        {"readiness exactly 0.25 s late",
         [](Dispatch& d) {
             // The limit is inclusive: an answer exactly 0.25 s late still leads to the claim and
             // the click.
             d.h.advance(0.25);
             d.ready();
             d.report();
             d.clickAnswer("executed");
         },
         RecordState::executed, "One local fixture action acknowledged.", true, 1},
        {"page not ready", [](Dispatch& d) { d.ready(false); }, RecordState::invalid,
         "Prepared control or amount changed.", false, 0},
        {"tab closed before the answer",
         [](Dispatch& d) {
             // The tab is closed directly, not through the coordinator, so nothing finishes the
             // record beforehand. The page still answers yes, and the executor has to notice the
             // broken binding itself.
             d.tab->setClosed();
             d.ready();
         },
         RecordState::invalid, "Prepared control or amount changed.", false, 0},
        {"readiness request failed", [](Dispatch& d) { d.h.answerError(d.tab); }, RecordState::invalid,
         "Readiness or storage failed; no action dispatched.", false, 0},
        {"executed with one report",
         [](Dispatch& d) {
             d.ready();
             d.report();
             d.clickAnswer("executed");
         },
         RecordState::executed, "One local fixture action acknowledged.", true, 1},
        {"executed, the report 60 ms later",
         [](Dispatch& d) {
             // The answer comes before the report, so the executor keeps looking every 20 ms. The
             // report lands after three waits, and the fourth step gives it a wake in which to
             // find it.
             d.ready();
             d.clickAnswer("executed");
             d.h.advance(0.02);
             d.h.advance(0.02);
             d.h.advance(0.02);
             d.report();
             d.h.advance(0.02);
         },
         RecordState::executed, "One local fixture action acknowledged.", true, 1},
        {"executed, no report within 200 ms",
         [](Dispatch& d) {
             // Ten steps of 0.02 s make up the 200 ms allowance, and the sleep count shows that no
             // eleventh wait was requested.
             d.ready();
             d.clickAnswer("executed");
             for (int i = 0; i < 10; ++i) d.h.advance(0.02);
             EXPECT_EQ(d.reportSleeps(), 10u);
         },
         RecordState::unknown, ambiguous, true, 1},
        {"executed with two reports",
         [](Dispatch& d) {
             // One report confirms one action; two leave it unclear what happened, so even
             // "executed" is not accepted.
             d.ready();
             d.report();
             d.report();
             d.clickAnswer("executed");
         },
         RecordState::unknown, ambiguous, true, 1},
        {"invalid with no report",
         [](Dispatch& d) {
             // A refusal with no report means nothing was submitted, so the amount is released
             // although the record stays consumed.
             d.ready();
             d.clickAnswer("invalid");
         },
         RecordState::invalid, "Fixture rejected the bound action. No retry.", true, 1},
        {"invalid after a report",
         [](Dispatch& d) {
             // Here the report contradicts the refusal, and the amount stays reserved because a
             // submission may have happened.
             d.ready();
             d.report();
             d.clickAnswer("invalid");
         },
         RecordState::unknown, ambiguous, true, 1},
        {"another answer",
         [](Dispatch& d) {
             d.ready();
             d.clickAnswer("maybe");
         },
         RecordState::unknown, ambiguous, true, 1},
        {"no answer text",
         [](Dispatch& d) {
             d.ready();
             d.clickAnswer(nullptr);
         },
         RecordState::unknown, ambiguous, true, 1},
        {"click request failed",
         [](Dispatch& d) {
             // A failed click request does not prove that the page did nothing, so the amount is
             // kept. The failed readiness request above releases it, since no click had been sent.
             d.ready();
             d.h.answerError(d.tab);
         },
         RecordState::unknown, "Uncertain acknowledgement; reservation retained.", true, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Dispatch d;
        row.play(d);
        const AuctionRecord after = d.now();
        EXPECT_EQ(after.state, row.state);
        EXPECT_EQ(after.outcome, row.message);
        EXPECT_EQ(after.consumed, row.consumed);
        // Unknown is the one outcome that keeps the full 1250 cents reserved; the other end states
        // must release them.
        EXPECT_EQ(after.reservation, row.state == RecordState::unknown ? 1250 : 0);
        EXPECT_EQ(d.h.performCalls(d.tab), row.clicks);
        EXPECT_EQ(d.h.count(std::string(recordStateName(row.state))), 1u);
        d.expectEnded();
        EXPECT_EQ(d.h.pendingScripts(d.tab), 0u);

        // A consumed record is never dispatched again; nothing else runs.
        d.h.advance(0.02);
        d.h.tick();
        // Three seconds is past both watchdogs, so a wake that still acted on the finished record
        // would show as a changed state or a second end.
        d.h.advance(3.0);
        d.h.tick();
        EXPECT_EQ(d.h.performCalls(d.tab), row.clicks);
        EXPECT_EQ(d.now().state, row.state);
        EXPECT_EQ(d.h.count("engineStart"), 1u);
        EXPECT_EQ(d.h.count("engineEnd"), 1u);
    }
}

TEST(PracticeExecutor, TheClaimAndTheClickAreLoggedAndTheReportCarriesTheDispatchTimes) {
    Dispatch d;
    // These 10 ms become the dispatch lateness that the later figures are built on.
    d.h.advance(0.01);
    d.ready();
    // The click script is issued within the readiness answer itself, so the record can be
    // inspected here while the claim is stored and the page has not yet replied.
    ASSERT_EQ(d.h.performCalls(d.tab), 1u);
    const AuctionRecord claimed = d.now();
    EXPECT_EQ(claimed.state, RecordState::attempting);
    EXPECT_EQ(claimed.outcome, "Claim persisted before dispatch");

    const Json* start = d.h.last("engineStart");
    ASSERT_NE(start, nullptr);
    EXPECT_EQ((*start)["record"], d.record.id.string());
    EXPECT_EQ((*start)["authorization"], d.record.authorization->string());
    EXPECT_EQ((*start)["active"], 1);
    // Copied: later events may move the log.
    const double schedulerLateMs = (*start)["schedulerLateMs"].get<double>();
    // A practice dispatch does not buffer its events.
    Prototype::TestProbe::waitForAuditWrites(*d.h.coordinator);
    EXPECT_NE(fileio::readFileIfPresent(d.h.folder / "events.json").value_or("").find("\"claimPersisted\""),
              std::string::npos);
    const Json* claim = d.h.last("claimPersisted");
    ASSERT_NE(claim, nullptr);
    EXPECT_EQ((*claim)["authorization"], d.record.authorization->string());
    const Json* invocation = d.h.last("invocation");
    ASSERT_NE(invocation, nullptr);
    EXPECT_EQ((*invocation)["tab"], d.tab->id().string());
    EXPECT_EQ((*invocation)["item"], d.record.item);
    EXPECT_NEAR((*invocation)["dispatchLateMs"].get<double>(), 10.0, 1e-6);

    // The click window: from the deadline's wall time to 0.25 s later.
    const auto& call = d.h.view(d.tab).scripts.back();
    // Both start at zero, so an argument missing from the call fails the comparisons below.
    double earliest = 0, latest = 0;
    for (const auto& [name, value] : call.arguments) {
        if (name == "earliest") earliest = std::get<double>(value);
        if (name == "latest") latest = std::get<double>(value);
    }
    const double deadline = d.record.deadline->epochMilliseconds();
    EXPECT_DOUBLE_EQ(earliest, deadline);
    EXPECT_DOUBLE_EQ(latest, deadline + 250.0);

    // The page claims a click 25 ms after the deadline. With the dispatch at 10 ms, the browser's
    // own share comes to 25 - 10 = 15 ms.
    d.report(25.0);
    d.clickAnswer("executed");
    const Json* event = d.h.last("fixtureSubmission");
    ASSERT_NE(event, nullptr);
    // The dispatch's wall time, as the report carries it.
    const double epoch = (*event)["nativeDispatchEpochMs"].get<double>();
    // The tolerance is wider than for plain differences because epoch milliseconds of this size
    // are spaced about 0.00024 apart in a double.
    EXPECT_NEAR(epoch, deadline + 10.0, 1e-3);
    EXPECT_NEAR((*event)["clickLateMs"].get<double>(), 25.0, 1e-3);
    EXPECT_DOUBLE_EQ((*event)["schedulerLateMs"].get<double>(), schedulerLateMs);
    EXPECT_DOUBLE_EQ((*event)["nativeDispatchEpochMs"].get<double>(), epoch);
    EXPECT_NEAR((*event)["browserActionLatencyMs"].get<double>(), 15.0, 1e-3);
    EXPECT_NEAR((*event)["preDispatchLateMs"].get<double>(), 10.0, 1e-3);
    EXPECT_EQ(d.now().state, RecordState::executed);
    d.expectEnded();
}

TEST(PracticeExecutor, AMissedReadinessAnswerExpiresTheRecordAndTheLateAnswerChangesNothing) {
    Dispatch d;
    // At 0.4 s the readiness watchdog has expired the record, but the executor is freed only when
    // the outstanding script call returns. The record's end and the executor's end are separate
    // events.
    d.h.advance(0.4);
    EXPECT_EQ(d.now().state, RecordState::expired);
    EXPECT_EQ(d.now().outcome, "Readiness response missed its deadline.");
    EXPECT_EQ(d.h.count("engineEnd"), 0u) << "the executor still waits";
    EXPECT_EQ(d.h.coordinator->busyID(), d.record.id);
    d.ready();
    EXPECT_EQ(d.now().state, RecordState::expired);
    EXPECT_FALSE(d.now().consumed);
    EXPECT_EQ(d.h.count("expired"), 1u);
    EXPECT_EQ(d.h.performCalls(d.tab), 0u);
    d.expectEnded();
}

TEST(PracticeExecutor, AMissedClickAnswerEndsUnknownAfterTwoSecondsAndTheLateAnswerChangesNothing) {
    Dispatch d;
    d.ready();
    // Stepping to 1.99 s and then by 0.01 s pins the limit at two seconds after the click.
    d.h.advance(1.99);
    EXPECT_EQ(d.now().state, RecordState::attempting);
    d.h.advance(0.01);
    EXPECT_EQ(d.now().state, RecordState::unknown);
    EXPECT_EQ(d.now().outcome, "Acknowledgement timed out. Reservation retained; no retry.");
    EXPECT_EQ(d.now().reservation, 1250);
    // Both the report and the answer come too late to alter the stored outcome. The answer must
    // not start the wait for reports either, hence no 20 ms sleeps.
    d.report();
    d.clickAnswer("executed");
    EXPECT_EQ(d.now().outcome, "Acknowledgement timed out. Reservation retained; no retry.");
    EXPECT_EQ(d.h.count("unknown"), 1u);
    EXPECT_EQ(d.reportSleeps(), 0u);
    d.expectEnded();
}

TEST(PracticeExecutor, ClosingTheTabWhileTheReadinessAnswerWaitsFinishesTheRecordOnce) {
    Dispatch d;
    // Closing through the coordinator finishes the record at once, with its own message. The late
    // answer then just lets the executor end, without a second "invalid" event.
    d.h.coordinator->closePractice(d.tab);
    EXPECT_EQ(d.now().state, RecordState::invalid);
    EXPECT_EQ(d.now().outcome, "The prepared browser tab closed.");
    d.ready();
    EXPECT_EQ(d.now().outcome, "The prepared browser tab closed.");
    EXPECT_EQ(d.h.count("invalid"), 1u);
    EXPECT_EQ(d.h.performCalls(d.tab), 0u);
    d.expectEnded();
}

TEST(PracticeExecutor, ABrokenBindingAtDispatchEndsBeforeThePageIsAsked) {
    Dispatch d(false);
    // With the tab closed before the deadline, the tick finds the broken binding and sends no
    // readiness request, yet the run still logs its single end.
    d.tab->setClosed();
    d.h.toRemaining(d.record.id, 0.0);
    d.h.tick();
    EXPECT_EQ(d.now().state, RecordState::invalid);
    EXPECT_EQ(d.now().outcome, "Bound tab/control identity changed.");
    EXPECT_EQ(d.h.view(d.tab).scripts.size(), 0u);
    d.expectEnded();
}

TEST(PracticeExecutor, AStorageFaultAtTheClaimSendsNoClickAndNeverEscapes) {
    Dispatch d;
    {
        // The ledger's file only: a failing events.json write, on the audit writer's thread,
        // would race the notices below.
        const testing::ScopedWriteFault fault([](fileio::WriteStep step, const std::filesystem::path& target) {
            return step == fileio::WriteStep::sync && target.filename() == "queue.json" ? EIO : 0;
        });
        // The answer triggers the claim, whose write to queue.json fails at the sync step. The
        // click depends on a stored claim, so none is sent.
        d.ready();
    }
    ASSERT_TRUE(d.h.coordinator->ledger().storageFault());
    EXPECT_EQ(d.h.performCalls(d.tab), 0u);
    // On disk the claim never happened.
    const Json queue = json::parse(*fileio::readFileIfPresent(d.h.folder / "queue.json"));
    EXPECT_EQ(queue["records"][0]["state"], "armed");
    // The attempt to finish the record after the failure is blocked as well, leaving a
    // "finishBlocked" event and a notice instead of an end state.
    EXPECT_EQ(d.h.count("finishBlocked"), 1u);
    EXPECT_EQ(d.h.coordinator->notice().rfind("Storage or terminal-state guard blocked the change: ", 0), 0u)
        << d.h.coordinator->notice();
    EXPECT_EQ(d.h.count("claimPersisted"), 0u);
    d.expectEnded();
    // The injected fault is already gone, yet this tick still reports blocked execution: a storage
    // fault stays in force once it has been recorded.
    d.h.tick();
    EXPECT_EQ(d.h.coordinator->notice(), "Queue storage failed. All execution is blocked.");
}

TEST(PracticeExecutor, StoppedExecutionEndsWithoutFinishing) {
    Dispatch d;
    // The stop falls between the readiness request and its answer. The record stays armed because
    // nothing was claimed, while the executor is still released.
    Prototype::TestProbe::setExecutionStopped(*d.h.coordinator, true);
    d.ready();
    EXPECT_EQ(d.now().state, RecordState::armed);
    EXPECT_EQ(d.h.performCalls(d.tab), 0u);
    d.expectEnded();
}

TEST(PracticeExecutor, ASecondRecordDueWhileTheFirstRunsExpiresAsBusy) {
    Dispatch d(false);
    auto other = d.h.coordinator->add();
    d.h.bind(other, 900, "nonce-2");
    // Armed with 15 s, this record is due 5 s after arming against 2 s for the first, so the first
    // takes the executor.
    const AuctionRecord second = d.h.armed(other, 15);
    d.h.toRemaining(d.record.id, 0.0);
    d.h.tick();
    ASSERT_EQ(d.h.coordinator->busyID(), d.record.id);
    // The first readiness request is deliberately left unanswered, which keeps the executor taken
    // when the second deadline comes. The second record expires instead of waiting, and its page
    // is never asked.
    d.h.toRemaining(second.id, 0.0);
    d.h.tick();
    EXPECT_EQ(d.h.stored(second.id)->state, RecordState::expired);
    EXPECT_EQ(d.h.stored(second.id)->outcome, "The single executor is busy. No delayed action or shifted target.");
    EXPECT_EQ(d.h.view(other).scripts.size(), 0u);
}

}  // namespace
}  // namespace lotmark
