// The live execution through the coordinator and its real tick, on a fake view whose
// scripts the test answers and a real ledger: each path ends with its events, the record
// in the state the ledger gives it, and nothing of the execution left behind.
#include "coordinator/support/scheduler_harness.hpp"

#include "base/file_io.hpp"
#include "coordinator/prototype_test_probe.hpp"
#include "platform/main_loop.hpp"
#include "shell/auctions/workspace_model.hpp"
#include "shell/history/auction_history_outcome.hpp"
#include "support/scoped_write_fault.hpp"

#include "support/record_state_printer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace lotmark {
namespace {

using json::Json;
using scheduler_test::Harness;

// One admitted fixture auction, calibrated in its last second and dispatched by the tick
// 10 ms after its target (or as told).
struct Flow {
    // Countdown 0:0:`seconds`: the target lies `seconds` − 10 s ahead.
    explicit Flow(std::int64_t seconds = 12) {
        tab = h.openBoundTab();
        record = h.admitFixture(tab, seconds);
        target = record.live()->target;
    }
    // With `roundTrip`, the page answers the calibration that long after it was asked, and
    // the reading stored at authorization is as wide: the page's clock is known only that closely.
    void calibrate(double roundTrip = 0) {
        h.advance((target - h.clock.wall) - 0.5);
        h.coordinator->tick();
        h.runPosted();
        ASSERT_EQ(h.pendingScripts(tab), 1u);
        h.advance(roundTrip);
        h.answer(tab, h.pageVerification(true));
        ASSERT_TRUE(h.calibrated(record.id));
        if (roundTrip > 0) {
            auto& stored = *tab->liveClockReference;
            stored.sent = SuspendingInstant(stored.received.nanoseconds - static_cast<std::int64_t>(roundTrip * 1e9));
        }
    }
    void dispatch(double afterTarget = 0.01) {
        h.advance((target - h.clock.wall) + afterTarget);
        mark = h.logged.size();
        h.coordinator->tick();
    }
    AuctionRecord now() const { return *h.stored(record.id); }
    // What History shows for the record: the outcome from the facts the coordinator's log keeps.
    std::string_view history() const {
        const AuctionRecord r = now();
        return AuctionHistoryOutcome::of(r, h.coordinator->events().facts().of(historyKey(r))).rawValue();
    }
    std::vector<std::string> events() const { return h.namesSince(mark); }

    // Nothing of the execution is left: executor free (the end logs no execution under
    // way), buffering off (the end's own event is on disk), no timing.
    void expectClosed() const {
        EXPECT_FALSE(h.coordinator->busyID().has_value());
        const json::Json* end = h.last("engineEnd");
        ASSERT_NE(end, nullptr);
        EXPECT_EQ(end->value("active", -1), 0);
        EXPECT_NE(h.eventsFile().find("\"engineEnd\""), std::string::npos);
        EXPECT_TRUE(h.noTiming(record.id));
    }

    Harness h;
    std::shared_ptr<ObservationTab> tab;
    AuctionRecord record{Uuid::random(), "", Uuid::random(), "", "", "", 0};
    Date target;
    std::size_t mark = 0;
    std::optional<testing::ScopedWriteFault> fault;  // a case's failing writes; cleared before the harness goes
};

// The click's outcome decides the record; every path logs its events in order and the
// log file does not change between "engineStart" and "engineEnd".
TEST(LiveExecution, ClickOutcomeResolvesTheRecord) {
    struct Row {
        const char* name;
        std::function<void(Flow&)> answer;
        RecordState state;
        std::int64_t reservation;
        std::vector<std::string> events;
    };
    const std::vector<std::string> invoked = {"engineStart", "liveClaimPersisted", "liveLocalInvocation",
                                              "liveOutcomeClassification", "engineEnd"};
    const std::vector<std::string> resolved = {"engineStart", "liveClaimPersisted", "liveOutcomeClassification",
                                               "engineEnd"};
    const Row rows[] = {
        {"invoked", [](Flow& f) { f.h.answer(f.tab, f.h.clickReport(f.tab)); }, RecordState::unknown, 1500, invoked},
        {"refused in the page",
         [](Flow& f) {
             f.h.answer(f.tab, Json{{"didInvoke", false}, {"refusal", "control-changed"}, {"preflightPassed", false}});
         },
         RecordState::invalid, 0, resolved},
        {"report not an object", [](Flow& f) { f.h.answer(f.tab, Json(nullptr)); }, RecordState::unknown, 1500,
         resolved},
        {"engine error",
         [](Flow& f) {
             f.h.answerError(f.tab, web::WebError{"WebKitJavascriptError", 699, "failed"});
         },
         RecordState::unknown,
         1500,
         {"engineStart", "liveClaimPersisted", "liveExecutionStopped", "engineEnd"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Flow f;
        f.calibrate();
        f.dispatch();
        ASSERT_EQ(f.h.coordinator->busyID(), f.record.id);
        ASSERT_EQ(f.now().state, RecordState::claimed);
        ASSERT_NE(f.h.clickCall(f.tab), nullptr);
        // Buffering: the execution's first event is not on disk.
        EXPECT_EQ(f.h.eventsFile().find("\"liveClaimPersisted\""), std::string::npos);
        row.answer(f);

        std::vector<std::string> names;
        for (const auto& name : f.events())
            if (name.rfind("live", 0) != 0 || name == "liveClaimPersisted" || name == "liveLocalInvocation" ||
                name == "liveOutcomeClassification" || name == "liveExecutionStopped")
                names.push_back(name);
        // The click's own events ("liveClickDispatchStarted", ...) come in between.
        EXPECT_EQ(names, row.events);
        EXPECT_EQ(f.now().state, row.state);
        EXPECT_EQ(f.now().reservation, row.reservation);
        f.expectClosed();
        ASSERT_EQ(f.h.fileAtEngineStart.size(), 1u);
        ASSERT_EQ(f.h.fileAtEngineEnd.size(), 1u);
        EXPECT_EQ(f.h.fileAtEngineStart[0], f.h.fileAtEngineEnd[0]);
        EXPECT_NE(f.h.eventsFile().find("\"engineEnd\""), std::string::npos);
        if (const Json* classification = f.h.last("liveOutcomeClassification")) {
            EXPECT_EQ(classification->value("classification", ""), recordStateName(row.state));
            EXPECT_EQ(classification->value("reservationCents", -1), row.reservation);
            EXPECT_EQ(classification->value("acknowledgementState", ""), "none");
            EXPECT_EQ(classification->value("automaticRetry", true), false);
        }
        if (row.events == invoked) {
            EXPECT_TRUE(f.now().invokedAt().has_value());
            const Json* local = f.h.last("liveLocalInvocation");
            EXPECT_EQ(local->value("nativeReturn", ""), "invoked");
            EXPECT_EQ(local->value("tab", ""), f.tab->id.string());
            EXPECT_LE(local->value("countdownLatenessLowerMs", 1e9), local->value("countdownLatenessUpperMs", 0.0));
            EXPECT_NEAR(local->value("projectedTargetEpoch", 0.0), f.target.epochSeconds(), 1.0);
        }
        if (const Json* stopped = f.h.last("liveExecutionStopped")) {
            EXPECT_EQ(stopped->value("stage", ""), "after_claim");
            EXPECT_EQ(stopped->value("reason", ""), "storage_or_browser_error");
        }
        EXPECT_EQ(f.h.last("engineEnd")->value("active", -1), 0);
        EXPECT_EQ(f.h.last("engineStart")->value("authorization", ""), f.record.live()->id.string());
        EXPECT_NEAR(f.h.last("engineStart")->value("schedulerLateMs", 0.0), 10.0, 1e-6);
        EXPECT_EQ(f.h.clickCalls(f.tab), 1u);
    }
}

// Refusals before the click: nothing reaches the page, and an armed record ends with its
// amount released.
TEST(LiveExecution, RefusalsBeforeTheClickSendNothing) {
    struct Row {
        const char* name;
        std::function<void(Flow&)> change;
        RecordState state;
        std::vector<std::string> events;
        const char* reason;  // of "liveExecutionStopped", "" for none
        const char* stage;
    };
    const Row rows[] = {
        {"tab no longer prepared",
         [](Flow& f) { f.tab->control->frame = "child"; },
         RecordState::invalid,
         {"engineStart", "liveExecutionStopped", "engineEnd"},
         "Live execution prerequisites unavailable.",
         "before_claim"},
        {"tab closed",
         [](Flow& f) {
             // Gone from the coordinator's tabs without its record being disarmed first.
             f.tab->onPreparationLost = nullptr;
             f.h.coordinator->removeObservation(f.tab);
         },
         RecordState::invalid,
         {"engineStart", "liveExecutionStopped", "engineEnd"},
         "Live execution prerequisites unavailable.",
         "before_claim"},
        {"claim refused: another control",
         [](Flow& f) { f.tab->control->nonce = "nonce-2"; },
         RecordState::interrupted,
         {"engineStart", "liveExecutionStopped", "engineEnd"},
         "state",
         "before_claim"},
        {"grant expired while claiming",
         [](Flow& f) {
             // A slow durable write: the time spent claiming counts against the window.
             f.fault.emplace([&f, slowed = false](fileio::WriteStep step, const std::filesystem::path& target) mutable {
                 if (step == fileio::WriteStep::rename && target.filename() == "queue.json" && !slowed &&
                     f.h.coordinator->busyID()) {
                     slowed = true;
                     f.h.advance(0.3);
                 }
                 return 0;
             });
         },
         RecordState::expired,
         {"engineStart", "liveClaimPersisted", "liveOutcomeClassification", "engineEnd"},
         "",
         ""},
        {"sleep while claiming",
         [](Flow& f) {
             f.fault.emplace([&f, slept = false](fileio::WriteStep step, const std::filesystem::path& target) mutable {
                 if (step == fileio::WriteStep::rename && target.filename() == "queue.json" && !slept &&
                     f.h.coordinator->busyID()) {
                     slept = true;
                     f.h.clock.continuous += 100'000'000;  // 0.1 s asleep: the awake clock stood still
                     f.h.clock.wall = f.h.clock.wall + 0.1;
                 }
                 return 0;
             });
         },
         RecordState::invalid,
         {"engineStart", "liveClaimPersisted", "engineEnd"},
         "",
         ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Flow f;
        f.calibrate();
        row.change(f);
        f.dispatch();
        f.fault.reset();
        EXPECT_EQ(f.events(), row.events);
        EXPECT_EQ(f.now().state, row.state);
        EXPECT_EQ(f.now().reservation, 0);
        EXPECT_EQ(f.h.clickCalls(f.tab), 0u);
        f.expectClosed();
        if (*row.reason) {
            const Json* stopped = f.h.last("liveExecutionStopped");
            ASSERT_NE(stopped, nullptr);
            EXPECT_EQ(stopped->value("reason", ""), row.reason);
            EXPECT_EQ(stopped->value("stage", ""), row.stage);
        }
        if (row.state == RecordState::expired) {
            EXPECT_EQ(f.h.last("liveOutcomeClassification")->value("classification", ""), "expired");
            EXPECT_EQ(f.h.last("liveOutcomeClassification")->value("reservationCents", -1), 0);
        }
        EXPECT_EQ(f.h.fileAtEngineStart, f.h.fileAtEngineEnd);
    }
}

// A click that takes 3 s: the watchdog ends the record at 2 s and writes the log at
// once; the click's late answer adds nothing before "engineEnd".
TEST(LiveExecution, WatchdogEndsAStalledClick) {
    Flow f;
    f.calibrate();
    f.dispatch();
    ASSERT_NE(f.h.clickCall(f.tab), nullptr);
    const std::string before = f.h.eventsFile();
    f.h.advance(1.9);
    EXPECT_EQ(f.now().state, RecordState::claimed);
    f.h.advance(0.2);
    EXPECT_EQ(f.now().state, RecordState::unknown);
    EXPECT_EQ(f.now().reservation, 1500);
    EXPECT_EQ(f.h.coordinator->busyID(), f.record.id);  // the execution still waits for the click
    const Json* stopped = f.h.last("liveExecutionStopped");
    ASSERT_NE(stopped, nullptr);
    EXPECT_EQ(stopped->value("reason", ""), "Browser acknowledgement timed out.");
    EXPECT_EQ(stopped->value("stage", ""), "after_claim");
    EXPECT_NE(f.h.eventsFile(), before);
    EXPECT_NE(f.h.eventsFile().find("Browser acknowledgement timed out."), std::string::npos);

    const std::size_t mark = f.h.logged.size();
    f.h.advance(0.9);
    f.h.answer(f.tab, f.h.clickReport(f.tab));
    std::vector<std::string> after;
    for (const auto& name : f.h.namesSince(mark))
        if (name.rfind("liveClick", 0) != 0 && name != "liveControlPreflight" && name != "liveDispatchResult")
            after.push_back(name);
    EXPECT_EQ(after, std::vector<std::string>{"engineEnd"});
    EXPECT_EQ(f.now().state, RecordState::unknown);
    EXPECT_EQ(f.now().reservation, 1500);
    EXPECT_FALSE(f.now().invokedAt().has_value());
    f.expectClosed();
}

// A page that never answers, whatever ends its record while the execution still waits (for the
// click or for the page check before it): the record's end ends the execution's quiet, so what
// the execution kept back and what is logged from then on reach the disk, and a minute later
// everything is there in order. The coordinator's end writes what it kept back as it goes.
TEST(LiveExecution, ARecordEndedWhileItsPageNeverAnswersKeepsNothingOffTheDisk) {
    struct Row {
        const char* name;
        bool calibrated;  // the click was sent, else the page check before it waits
        std::function<void(Flow&)> end;
        RecordState state;
        std::int64_t reservation;
        bool coordinatorLives = true;
    };
    const auto willSleep = [](Flow& f) { f.h.coordinator->interruptAll(Prototype::sleepWakeReason); };
    const Row rows[] = {
        {"watchdog", true, [](Flow& f) { f.h.advance(2.1); }, RecordState::unknown, 1500},
        {"will-sleep during the click", true, willSleep, RecordState::unknown, 1500},
        {"will-sleep during the page check", false, willSleep, RecordState::interrupted, 0},
        // The tick finds the wall clock moved at another armed record's check.
        {"clock jump during the click", true,
         [](Flow& f) {
             f.h.jumpWall(3.0);
             f.h.coordinator->tick();
         },
         RecordState::unknown, 1500},
        {"the coordinator's end", true, [](Flow& f) { f.h.coordinator.reset(); }, RecordState::claimed, 1500, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Flow f;
        auto other = f.h.openBoundTab("http://127.0.0.1:18752/itm/223456789012", "223456789012", "nonce-b");
        f.h.admitFixture(other, 16);
        if (row.calibrated) f.calibrate();
        f.dispatch();
        ASSERT_EQ(f.now().state, RecordState::claimed);
        if (row.calibrated) {
            ASSERT_NE(f.h.clickCall(f.tab), nullptr);
        } else {
            ASSERT_EQ(f.h.pendingScripts(f.tab), 1u);
        }
        f.h.coordinator->log("duringTheWait");
        EXPECT_EQ(f.h.eventsFile().find("\"duringTheWait\""), std::string::npos);
        row.end(f);
        std::vector<std::string> order = {"engineStart", "liveClaimPersisted", "duringTheWait"};
        if (row.coordinatorLives) {
            EXPECT_EQ(f.now().state, row.state);
            EXPECT_NE(f.h.eventsFile().find("\"liveExecutionStopped\""), std::string::npos);
            f.h.advance(60.0);
            f.h.coordinator->tick();
            f.h.coordinator->log("aMinuteLater");
            EXPECT_EQ(f.h.coordinator->busyID(), f.record.id);  // the execution still waits for the page
            EXPECT_EQ(f.now().reservation, row.reservation);
            order.insert(order.end(), {"liveExecutionStopped", "aMinuteLater"});
        }
        const std::string file = f.h.eventsFile();
        std::size_t at = 0;
        for (const std::string& name : order) {
            const std::size_t found = file.find("\"" + name + "\"", at);
            EXPECT_NE(found, std::string::npos) << name;
            if (found == std::string::npos) break;
            at = found;
        }
    }
}

// Two live records 3 s apart, the first's click stalled past its watchdog: the watchdog's
// write belongs to the first execution alone, so it waits for the second record's quiet,
// begun before it, to end; no rewrite of the log starts from that quiet's start to the second
// execution's end, which writes everything in order.
TEST(LiveExecution, AWatchdogsWriteWaitsForTheNextRecordsQuiet) {
    Harness h;
    auto firstTab = h.openBoundTab();
    auto secondTab = h.openBoundTab("http://127.0.0.1:18752/itm/223456789012", "223456789012", "nonce-b");
    const AuctionRecord a = h.admitFixture(firstTab, 12);
    const AuctionRecord b = h.admitFixture(secondTab, 15);
    const auto remaining = [&](const Uuid& id) {
        return Prototype::TestProbe::timings(*h.coordinator).at(id).deadline - h.clock.continuousNow();
    };
    ASSERT_NEAR(remaining(b.id) - remaining(a.id), 3.0, 1e-6);
    std::atomic<int> rewrites = 0;
    const testing::ScopedWriteFault count([&](fileio::WriteStep step, const std::filesystem::path& target) {
        if (target.filename() == "events.json" && step == fileio::WriteStep::open) ++rewrites;
        return 0;
    });

    h.advance(remaining(a.id) - 0.5);
    h.coordinator->tick();
    h.runPosted();
    h.answer(firstTab, h.pageVerification(true));
    ASSERT_TRUE(h.calibrated(a.id));
    h.advance(remaining(a.id) + 0.01);
    h.coordinator->tick();
    ASSERT_EQ(h.coordinator->busyID(), a.id);
    ASSERT_NE(h.clickCall(firstTab), nullptr);

    // The second record's last second begins while the first's click still waits.
    h.advance(remaining(b.id) - 0.995);
    h.coordinator->tick();
    ASSERT_EQ(h.stored(a.id)->state, RecordState::claimed);
    h.eventsFile();
    const int beforeTheQuiet = rewrites;
    h.advance(0.02);
    ASSERT_EQ(h.stored(a.id)->state, RecordState::unknown);
    EXPECT_EQ(h.eventsFile().find("Browser acknowledgement timed out."), std::string::npos);

    // The first's late answer ends its execution; the second dispatches, checks its page and clicks.
    h.answer(firstTab, h.clickReport(firstTab));
    ASSERT_FALSE(h.coordinator->busyID().has_value());
    h.advance(remaining(b.id) + 0.01);
    h.coordinator->tick();
    ASSERT_EQ(h.coordinator->busyID(), b.id);
    ASSERT_EQ(h.stored(b.id)->state, RecordState::claimed);
    h.answer(secondTab, h.pageVerification(true));
    h.runPosted();
    ASSERT_NE(h.clickCall(secondTab), nullptr);
    EXPECT_EQ(rewrites, beforeTheQuiet) << "a rewrite started in the second record's quiet";
    h.eventsFile();
    EXPECT_EQ(rewrites, beforeTheQuiet);
    h.answer(secondTab, h.clickReport(secondTab));
    ASSERT_FALSE(h.coordinator->busyID().has_value());

    const std::string file = h.eventsFile();
    EXPECT_GT(rewrites, beforeTheQuiet);
    std::size_t at = 0;
    for (const char* name : {"\"engineStart\"", "Browser acknowledgement timed out.", "\"engineEnd\"",
                             "\"engineStart\"", "\"liveClaimPersisted\"", "\"engineEnd\""}) {
        const std::size_t found = file.find(name, at);
        ASSERT_NE(found, std::string::npos) << name;
        at = found + 1;
    }
}

// What the owner sees of a click the page never answers, with a second auction due 3 s later:
// the first's row shows what its watchdog made of it (the amount held for review, no longer an
// auction under way), and the second, due while the first's page still holds the executor,
// expires unsent and says why in the coordinator's notice.
TEST(LiveExecution, APageThatNeverAnswersShowsItsEndAndTheNextAuctionSaysWhyItWasNotBid) {
    Harness h;
    auto firstTab = h.openBoundTab();
    auto secondTab = h.openBoundTab("http://127.0.0.1:18752/itm/223456789012", "223456789012", "nonce-b");
    const AuctionRecord a = h.admitFixture(firstTab, 12);
    const AuctionRecord b = h.admitFixture(secondTab, 15);
    const auto remaining = [&](const Uuid& id) {
        return Prototype::TestProbe::timings(*h.coordinator).at(id).deadline - h.clock.continuousNow();
    };
    // The workspace's rows and held amounts, as the Auctions screen draws them.
    const auto shown = [&] {
        std::vector<std::string> lines;
        const auto records = h.coordinator->workspaceRecords();
        for (const auto& record : WorkspaceModel::slotRecords(records))
            lines.push_back(WorkspaceModel::recordRow(record, std::nullopt).label);
        for (const auto& record : WorkspaceModel::exposureRecords(records))
            lines.push_back("held " + record.item + " " + std::string(recordStateName(record.state)));
        return lines;
    };
    EXPECT_EQ(shown(), (std::vector<std::string>{"123456789012, Armed", "223456789012, Armed"}));

    h.advance(remaining(a.id) - 0.5);
    h.coordinator->tick();
    h.runPosted();
    h.answer(firstTab, h.pageVerification(true));
    h.advance(remaining(a.id) + 0.01);
    h.coordinator->tick();
    ASSERT_NE(h.clickCall(firstTab), nullptr);
    EXPECT_EQ(shown(), (std::vector<std::string>{"123456789012, Executing", "223456789012, Armed"}));

    h.advance(2.1);
    ASSERT_EQ(h.stored(a.id)->state, RecordState::unknown);
    ASSERT_EQ(h.coordinator->busyID(), a.id) << "the page still holds the executor";
    EXPECT_EQ(shown(), (std::vector<std::string>{"223456789012, Armed", "held 123456789012 unknown"}));
    EXPECT_EQ(h.coordinator->notice(), "");

    h.advance(remaining(b.id) + 0.01);
    h.coordinator->tick();
    EXPECT_EQ(h.stored(b.id)->state, RecordState::expired);
    EXPECT_EQ(h.coordinator->notice(), Prototype::executorBusyNotice("223456789012"));
    EXPECT_EQ(h.coordinator->notice(),
              "No bid for item 223456789012: another auction's page had not answered its bid yet.");
    EXPECT_EQ(shown(), (std::vector<std::string>{"held 123456789012 unknown"}));
    EXPECT_EQ(h.clickCalls(secondTab), 0u);
}

// Without a calibration the click checks the page once more before it clicks. A will-sleep,
// a clock jump or the watchdog during that round trip ends the claim; the page answering
// afterwards gets no click, and since nothing was sent the amount is released.
TEST(LiveExecution, ClaimEndedDuringThePageCheckSendsNothing) {
    struct Row {
        const char* name;
        std::function<void(Flow&)> during;
        RecordState state = RecordState::interrupted;
        const char* history = "Interrupted · no bid sent";
    };
    const Row rows[] = {
        {"will-sleep", [](Flow& f) { f.h.coordinator->interruptAll("Sleep/wake interrupted the countdowns."); }},
        // The click itself finds the wall clock moved at its dispatch reading.
        {"clock jump",
         [](Flow& f) {
             f.h.jumpWall(3.0);
             f.h.coordinator->tick();
         },
         RecordState::invalid, "Not submitted"},
        {"watchdog", [](Flow& f) { f.h.advance(2.1); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Flow f;
        f.dispatch();  // no calibration: the page check runs first
        ASSERT_EQ(f.now().state, RecordState::claimed);
        ASSERT_EQ(f.h.pendingScripts(f.tab), 1u);
        ASSERT_EQ(f.h.clickCall(f.tab), nullptr);
        row.during(f);
        f.h.answer(f.tab, f.h.pageVerification(true));
        f.h.runPosted();
        EXPECT_EQ(f.h.clickCalls(f.tab), 0u);
        EXPECT_EQ(f.now().state, row.state);
        EXPECT_EQ(f.now().reservation, 0);
        EXPECT_FALSE(f.now().invokedAt().has_value());
        EXPECT_EQ(f.history(), row.history);
        f.expectClosed();
    }
}

// The grant passing at each instant of the execution. Until the click script is handed to
// the page, nothing is sent and the record ends as a refusal before invocation, its amount
// released (expired once the grant's lifetime is over); only a script handed over may leave
// the outcome for the owner to review, with the maximum held.
TEST(LiveExecution, TheGrantPassingAtEachInstantEndsTheRecordByWhatWasSent) {
    struct Row {
        const char* name;
        std::function<void(Flow&)> run;
        RecordState state;
        std::int64_t reservation;
        const char* history;
        std::size_t sent;  // click scripts handed to the page
    };
    const Row rows[] = {
        {"before the margin wait: page-clock readings of 0.26 s round trips",
         [](Flow& f) {
             f.calibrate(0.26);
             f.dispatch();
         },
         RecordState::invalid, 0, "Not submitted", 0},
        {"during the margin wait",
         [](Flow& f) {
             f.calibrate(0.1);  // wide brackets: the click waits until the page surely accepts it
             f.dispatch(0.001);
             ASSERT_EQ(f.h.clickCall(f.tab), nullptr);
             ASSERT_EQ(f.now().state, RecordState::claimed);
             f.h.advance(0.3);  // the main loop comes back late from the wait
             platform::runMainLoopUntil([&] { return !f.h.coordinator->busyID(); }, 2);
         },
         RecordState::expired, 0, "Expired · no bid sent", 0},
        {"between the claim and the dispatch: a slow page check",
         [](Flow& f) {
             f.dispatch();  // no calibration: the page check runs first
             ASSERT_EQ(f.now().state, RecordState::claimed);
             f.h.advance(0.3);
             f.h.answer(f.tab, f.h.pageVerification(true));
         },
         RecordState::expired, 0, "Expired · no bid sent", 0},
        {"after the script was handed over: the page refuses the late arrival",
         [](Flow& f) {
             f.calibrate();
             f.dispatch();
             ASSERT_NE(f.h.clickCall(f.tab), nullptr);
             f.h.advance(0.3);
             f.h.answer(f.tab, Json{{"didInvoke", false}, {"refusal", nullptr}, {"preflightPassed", true}});
         },
         RecordState::invalid, 0, "Not submitted", 1},
        {"after the script was handed over: the engine fails",
         [](Flow& f) {
             f.calibrate();
             f.dispatch();
             ASSERT_NE(f.h.clickCall(f.tab), nullptr);
             f.h.advance(0.3);
             f.h.answerError(f.tab, web::WebError{"WebKitJavascriptError", 699, "failed"});
         },
         RecordState::unknown, 1500, "Not submitted", 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Flow f;
        row.run(f);
        f.h.runPosted();
        EXPECT_EQ(f.h.clickCalls(f.tab), row.sent);
        EXPECT_EQ(f.now().state, row.state);
        EXPECT_EQ(f.now().reservation, row.reservation);
        EXPECT_EQ(f.history(), row.history);
        bool started = false;
        for (const auto& name : f.h.names()) started = started || name == "liveClickDispatchStarted";
        EXPECT_EQ(started, row.sent == 1);
        f.expectClosed();
    }
}

// From the record's last second until the execution's end no write of events.json starts,
// so the claim never waits behind its fsync; the events logged meanwhile are written after,
// in order. Without an execution (the owner cancels in the last second) the quiet ends
// with the record.
TEST(LiveExecution, NoWriteOfTheLogStartsFromTheLastSecondToTheExecutionsEnd) {
    struct Row {
        const char* name;
        bool executes;
    };
    for (const Row row : {Row{"executed", true}, Row{"cancelled in the last second", false}}) {
        SCOPED_TRACE(row.name);
        Flow f;
        std::atomic<int> writes = 0;
        f.fault.emplace([&](fileio::WriteStep step, const std::filesystem::path& target) {
            if (target.filename() == "events.json" && step == fileio::WriteStep::open) ++writes;
            return 0;
        });
        f.h.coordinator->log("beforeTheLastSecond");
        ASSERT_NE(f.h.eventsFile().find("\"beforeTheLastSecond\""), std::string::npos);
        f.calibrate();
        const int before = writes;
        f.h.coordinator->log("inTheLastSecond");
        EXPECT_EQ(f.h.eventsFile().find("\"inTheLastSecond\""), std::string::npos);
        std::vector<std::string> order = {"beforeTheLastSecond", "inTheLastSecond"};
        if (row.executes) {
            f.dispatch();
            ASSERT_NE(f.h.clickCall(f.tab), nullptr);
            f.h.advance(0.5);  // past the lateness a record may still dispatch within
            f.h.coordinator->log("duringTheClick");
            EXPECT_EQ(f.h.eventsFile().find("\"engineStart\""), std::string::npos);
            EXPECT_EQ(writes, before);
            f.h.answer(f.tab, f.h.clickReport(f.tab));
            order.insert(order.end(), {"engineStart", "liveClaimPersisted", "duringTheClick", "engineEnd"});
        } else {
            EXPECT_EQ(writes, before);
            f.h.coordinator->cancelLive(f.record.id);
            order.push_back("liveCancelled");
        }
        const std::string after = f.h.eventsFile();
        EXPECT_GT(writes, before);
        std::size_t at = 0;
        for (const std::string& name : order) {
            const std::size_t found = after.find("\"" + name + "\"", at);
            ASSERT_NE(found, std::string::npos) << name;
            at = found;
        }
        f.fault.reset();
    }
}

// A record admitted already within the quiet's lead of its last second takes its quiet at its
// admission: the admission's own events start no rewrite before the claim.
TEST(LiveExecution, ARecordAdmittedWithinItsLeadIsQuietFromItsAdmission) {
    Harness h;
    auto tab = h.openBoundTab();
    h.coordinator->log("beforeTheAdmission");
    h.eventsFile();
    std::atomic<int> rewrites = 0;
    const testing::ScopedWriteFault count([&](fileio::WriteStep step, const std::filesystem::path& target) {
        if (target.filename() == "events.json" && step == fileio::WriteStep::open) ++rewrites;
        return 0;
    });
    const AuctionRecord record = h.admitFixture(tab, 11);  // due 1 s after its admission
    EXPECT_EQ(h.eventsFile().find("\"fixtureLiveAuthorized\""), std::string::npos);
    h.advance(Prototype::TestProbe::timings(*h.coordinator).at(record.id).deadline - h.clock.continuousNow() + 0.01);
    h.coordinator->tick();
    ASSERT_EQ(h.coordinator->busyID(), record.id);
    h.answer(tab, h.pageVerification(true));
    h.runPosted();
    ASSERT_NE(h.clickCall(tab), nullptr);
    EXPECT_EQ(rewrites, 0) << "a rewrite started between the admission and the click";
    h.answer(tab, h.clickReport(tab));
    const std::string file = h.eventsFile();
    EXPECT_GT(rewrites, 0);
    const std::size_t admitted = file.find("\"fixtureLiveAuthorized\"");
    ASSERT_NE(admitted, std::string::npos);
    EXPECT_LT(admitted, file.find("\"engineEnd\""));
}

// events.json's rewrites, slowed on the writer's thread: each lasts `duration` on the
// coordinator's clock, which the test moves and reports here, and which the writer times
// its rewrites on.
class SlowRewrites {
public:
    // A rewrite the writer gave up removes its temporary file and reaches no later step: that
    // ends it too.
    explicit SlowRewrites(double duration)
        : duration_(duration), givenUp_([this](const fileio::FileOperation& operation) {
              if (operation.kind != fileio::FileOperation::Kind::remove ||
                  !operation.path.filename().string().starts_with(".events.json."))
                  return;
              std::lock_guard lock(mutex_);
              rewriting_ = false;
              changed_.notify_all();
          }) {}
    int operator()(fileio::WriteStep step, const std::filesystem::path& target) {
        if (target.filename() != "events.json") return 0;
        std::unique_lock lock(mutex_);
        if (step == fileio::WriteStep::open) {
            ++started_;
            rewriting_ = true;
            endsAt_ = now_ + duration_;
            changed_.notify_all();
        } else if (step == fileio::WriteStep::sync) {
            // Given up only when the main thread waits for the write (and so never moves the clock).
            if (!changed_.wait_for(lock, std::chrono::seconds(5), [&] { return now_ >= endsAt_; })) stalled_ = true;
        } else if (step == fileio::WriteStep::syncFolder) {
            rewriting_ = false;
            changed_.notify_all();
        }
        return 0;
    }
    double now() {
        std::lock_guard lock(mutex_);
        return now_;
    }
    // The coordinator's clock now reads `now`; a rewrite due to have ended by then has.
    void at(double now) {
        std::unique_lock lock(mutex_);
        now_ = now;
        changed_.notify_all();
        changed_.wait_for(lock, std::chrono::seconds(20), [&] { return !rewriting_ || now_ < endsAt_; });
    }
    void waitForStarts(int count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(20), [&] { return started_ >= count; });
    }
    int started() {
        std::lock_guard lock(mutex_);
        return started_;
    }
    bool rewriting() {
        std::lock_guard lock(mutex_);
        return rewriting_;
    }
    // A rewrite outlasted the main thread's wait for it.
    bool stalled() {
        std::lock_guard lock(mutex_);
        return stalled_;
    }

private:
    const double duration_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int started_ = 0;
    bool rewriting_ = false;
    bool stalled_ = false;
    double now_ = 0, endsAt_ = 0;
    // Last, so that it goes first.
    const testing::ScopedFileOperationObserver givenUp_;
};

// events.json rewritten back to back, each rewrite taking longer than the last second: the
// quiet begins early enough that the rewrite under way then has ended by the claim, no
// rewrite starts after it until the execution's end, and that end writes everything in order.
TEST(LiveExecution, ARewriteUnderWayWhenTheQuietBeginsHasEndedByTheClaim) {
    Flow f(20);
    const auto seconds = [&] { return static_cast<double>(f.h.clock.continuous) / 1e9; };
    const auto remaining = [&] {
        return Prototype::TestProbe::timings(*f.h.coordinator).at(f.record.id).deadline - f.h.clock.continuousNow();
    };
    constexpr double duration = 1.1;
    auto slow = std::make_shared<SlowRewrites>(duration);
    slow->at(seconds());
    // A rewrite the set-up asked for would be timed across the two clocks and slowed midway.
    Prototype::TestProbe::waitForAuditWrites(*f.h.coordinator);
    Prototype::TestProbe::setAuditWriterClock(*f.h.coordinator, [slow] { return slow->now(); });
    std::optional<bool> rewritingAtClaim;
    f.fault.emplace([&, slow](fileio::WriteStep step, const std::filesystem::path& target) {
        if (target.filename() == "queue.json" && step == fileio::WriteStep::open && f.h.coordinator->busyID() &&
            !rewritingAtClaim)
            rewritingAtClaim = slow->rewriting();
        return (*slow)(step, target);
    });
    const auto step = [&](double by) {
        f.h.advance(by);
        f.h.coordinator->tick();
        slow->at(seconds());
    };
    // One rewrite timed by the writer.
    f.h.coordinator->log("measured");
    slow->waitForStarts(1);
    step(duration);
    Prototype::TestProbe::waitForAuditWrites(*f.h.coordinator);
    const double lead = Prototype::TestProbe::auditQuietLead(*f.h.coordinator);
    ASSERT_GE(lead, duration);
    ASSERT_LT(1.0 + lead + 1.0, remaining()) << "the record is due too soon for the lead";

    // An event every 0.1 s up to the last second: a rewrite is under way whenever the quiet begins.
    std::optional<int> startedBeforeTheQuiet;
    while (remaining() > 1.05) {
        f.h.coordinator->log("filler");
        step(0.1);
        if (!startedBeforeTheQuiet && remaining() < 1.0 + lead - 0.1) startedBeforeTheQuiet = slow->started();
    }
    ASSERT_TRUE(startedBeforeTheQuiet.has_value());
    f.calibrate();
    slow->at(seconds());
    f.dispatch();
    slow->at(seconds());
    ASSERT_NE(f.h.clickCall(f.tab), nullptr);
    ASSERT_TRUE(rewritingAtClaim.has_value());
    EXPECT_FALSE(*rewritingAtClaim) << "the claim was written during the log's rewrite";
    EXPECT_FALSE(slow->stalled()) << "the execution waited for the log's rewrite";
    EXPECT_EQ(slow->started(), *startedBeforeTheQuiet) << "a rewrite started in the quiet";
    f.h.answer(f.tab, f.h.clickReport(f.tab));
    // The execution's end writes what the quiet kept back: one rewrite, let run its length.
    slow->waitForStarts(*startedBeforeTheQuiet + 1);
    step(duration);
    const std::string after = f.h.eventsFile();
    EXPECT_EQ(slow->started(), *startedBeforeTheQuiet + 1);
    std::size_t at = 0;
    for (const char* name : {"filler", "engineStart", "liveClaimPersisted", "engineEnd"}) {
        const std::size_t found = after.find("\"" + std::string(name) + "\"", at);
        ASSERT_NE(found, std::string::npos) << name;
        at = found;
    }
    f.expectClosed();
    f.fault.reset();
}

// A rewrite asked for before a live record's quiet begins, but that would still run when it
// begins, is not started: the writer knows from the admission when the quiet begins. It is
// made once the record's end ends the quiet, with everything in order.
TEST(LiveExecution, ARewriteThatWouldRunIntoAnAdmittedRecordsQuietWaitsForItsEnd) {
    Harness h;
    auto tab = h.openBoundTab();
    const auto seconds = [&] { return static_cast<double>(h.clock.continuous) / 1e9; };
    constexpr double duration = 3.0;
    auto slow = std::make_shared<SlowRewrites>(duration);
    slow->at(seconds());
    Prototype::TestProbe::waitForAuditWrites(*h.coordinator);
    Prototype::TestProbe::setAuditWriterClock(*h.coordinator, [slow] { return slow->now(); });
    const testing::ScopedWriteFault fault(
        [slow](fileio::WriteStep step, const std::filesystem::path& target) { return (*slow)(step, target); });
    const auto step = [&](double by) {
        h.advance(by);
        h.coordinator->tick();
        slow->at(seconds());
    };
    // One rewrite timed by the writer: the next takes as long.
    h.coordinator->log("measured");
    slow->waitForStarts(1);
    step(duration);
    Prototype::TestProbe::waitForAuditWrites(*h.coordinator);
    const double lead = Prototype::TestProbe::auditQuietLead(*h.coordinator);
    ASSERT_GE(lead, 2 * duration);

    // Due 12 s ahead: its quiet begins 1 s + the lead before that. The admission's own rewrite
    // ends before then and runs.
    const AuctionRecord record = h.admitFixture(tab, 22);
    const auto remaining = [&] {
        return Prototype::TestProbe::timings(*h.coordinator).at(record.id).deadline - h.clock.continuousNow();
    };
    slow->waitForStarts(2);
    step(duration);
    Prototype::TestProbe::waitForAuditWrites(*h.coordinator);
    ASSERT_NE(h.eventsFile().find("\"fixtureLiveAuthorized\""), std::string::npos);
    step(remaining() - (1.0 + lead + 1.5));

    // Ends after the quiet's begin, 1.5 s from now.
    h.coordinator->log("wouldRunIntoTheQuiet");
    EXPECT_EQ(h.eventsFile().find("\"wouldRunIntoTheQuiet\""), std::string::npos);
    EXPECT_EQ(slow->started(), 2) << "a rewrite started that would run into the quiet";
    step(0.5);
    EXPECT_EQ(slow->started(), 2);

    h.coordinator->cancelLive(record.id);
    slow->waitForStarts(3);
    step(duration);
    const std::string file = h.eventsFile();
    EXPECT_EQ(slow->started(), 3);
    const std::size_t asked = file.find("\"wouldRunIntoTheQuiet\"");
    ASSERT_NE(asked, std::string::npos);
    EXPECT_LT(asked, file.find("\"liveCancelled\""));
}

// However the execution ends, its end ends the log's quiet: what the last second logged
// waits until then (its quiet is the execution's, not left to a timer) and is on disk once
// "engineEnd" is, and an event logged afterwards is written at once.
TEST(LiveExecution, TheExecutionsEndEndsTheQuietOnEveryPath) {
    struct Row {
        const char* name;
        std::function<void(Flow&)> before;  // before the dispatch
        std::function<void(Flow&)> end;     // after it
    };
    const Row rows[] = {
        {"clicked", [](Flow&) {}, [](Flow& f) { f.h.answer(f.tab, f.h.clickReport(f.tab)); }},
        {"refused by the page", [](Flow&) {},
         [](Flow& f) {
             f.h.answer(f.tab, Json{{"didInvoke", false}, {"refusal", "control-changed"}, {"preflightPassed", false}});
         }},
        {"refused before the claim", [](Flow& f) { f.tab->control->frame = "child"; }, [](Flow&) {}},
        {"watchdog, then the late answer", [](Flow&) {},
         [](Flow& f) {
             f.h.advance(2.1);
             ASSERT_EQ(f.now().state, RecordState::unknown);
             ASSERT_TRUE(f.h.coordinator->busyID().has_value());
             f.h.answer(f.tab, f.h.clickReport(f.tab));
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Flow f;
        f.calibrate();
        f.h.coordinator->log("inTheLastSecond");
        row.before(f);
        f.dispatch();
        ASSERT_EQ(f.h.fileAtEngineStart.size(), 1u);
        EXPECT_EQ(f.h.fileAtEngineStart[0].find("\"inTheLastSecond\""), std::string::npos);
        if (f.h.coordinator->busyID()) {
            EXPECT_EQ(f.h.eventsFile().find("\"inTheLastSecond\""), std::string::npos);
        }
        row.end(f);
        ASSERT_FALSE(f.h.coordinator->busyID().has_value());
        f.expectClosed();
        EXPECT_NE(f.h.eventsFile().find("\"inTheLastSecond\""), std::string::npos);
        f.h.coordinator->log("afterTheEnd");
        EXPECT_NE(f.h.eventsFile().find("\"afterTheEnd\""), std::string::npos);
    }
}

// A watchdog that finds the record resolved does nothing.
TEST(LiveExecution, WatchdogAfterTheResolutionDoesNothing) {
    Flow f;
    f.calibrate();
    f.dispatch();
    f.h.answer(f.tab, f.h.clickReport(f.tab));
    ASSERT_EQ(f.now().state, RecordState::unknown);
    const std::string file = f.h.eventsFile();
    const std::size_t mark = f.h.logged.size();
    f.h.advance(2.5);
    EXPECT_EQ(f.h.pendingSleeps(), 0u);
    EXPECT_EQ(f.h.logged.size(), mark);
    EXPECT_EQ(f.h.eventsFile(), file);
}

// A ledger that latches its storage fault: a failed claim leaves the record armed and
// the executor free; every later tick only says why nothing runs.
TEST(LiveExecution, LatchedLedgerStopsEverything) {
    // The ledger's file only: the audit writer's thread must still put the events on disk.
    const auto failingLedgerSync = [](fileio::WriteStep step, const std::filesystem::path& target) {
        return step == fileio::WriteStep::sync && target.filename() == "queue.json" ? EIO : 0;
    };
    for (const bool atResolution : {false, true}) {
        SCOPED_TRACE(atResolution ? "at the resolution" : "at the claim");
        Flow f;
        f.calibrate();
        if (!atResolution) {
            f.fault.emplace(failingLedgerSync);
        }
        f.dispatch();
        if (atResolution) {
            f.fault.emplace(failingLedgerSync);
            f.h.answer(f.tab, f.h.clickReport(f.tab));
        }
        f.fault.reset();
        ASSERT_TRUE(f.h.coordinator->ledger().storageFault());
        // On disk the record is as the last durable write left it: armed before the claim
        // (restart recovery releases it), claimed before the resolution (recovery holds it).
        EXPECT_EQ(f.h.fileState(f.record.id), atResolution ? "claimed" : "armed");
        EXPECT_EQ(f.now().reservation, 1500);
        EXPECT_EQ(f.h.coordinator->notice(), "Live state needs manual review.");
        f.expectClosed();
        EXPECT_EQ(f.h.clickCalls(f.tab), atResolution ? 1u : 0u);

        const std::string queue = f.h.queueFile();
        const std::size_t mark = f.h.logged.size();
        f.h.advance(0.5);
        f.h.coordinator->tick();
        EXPECT_EQ(f.h.coordinator->notice(), "Queue storage failed. All execution is blocked.");
        EXPECT_EQ(f.h.logged.size(), mark);
        EXPECT_EQ(f.h.queueFile(), queue);
    }
}

// The coordinator destroyed while the click waits, on its page check (no calibration),
// on its margin (dispatched 1 ms after the target, before the page's clocks surely read
// past it) or on its script: nothing is sent afterwards, nothing of the coordinator is
// touched (its ledger's memory included), and the buffered events reach the file.
TEST(LiveExecution, DestroyedCoordinatorWhileTheClickWaits) {
    struct Row {
        const char* wait;
        bool calibrated;
        double afterTarget;
        bool scriptSent;
    };
    for (const Row row :
         {Row{"page check", false, 0.01, false}, Row{"margin", true, 0.001, false}, Row{"script", true, 0.01, true}}) {
        SCOPED_TRACE(row.wait);
        Flow f;
        if (row.calibrated) f.calibrate();
        f.dispatch(row.afterTarget);
        ASSERT_EQ(f.now().state, RecordState::claimed);
        ASSERT_EQ(f.h.clickCall(f.tab) != nullptr, row.scriptSent);
        ASSERT_EQ(f.h.pendingScripts(f.tab), row.wait == std::string("margin") ? 0u : 1u);
        const Json answer = row.scriptSent ? f.h.clickReport(f.tab) : f.h.pageVerification(true);
        std::weak_ptr<Prototype> weak = f.h.coordinator;
        f.h.coordinator.reset();
        EXPECT_TRUE(weak.expired());
        EXPECT_NE(f.h.eventsFile().find("\"liveClaimPersisted\""), std::string::npos);
        if (f.h.pendingScripts(f.tab)) f.h.answer(f.tab, answer);  // nothing left to act on it
        f.h.runPosted();                                           // the margin's time passes
        EXPECT_EQ(f.h.clickCalls(f.tab), row.scriptSent ? 1u : 0u);
        f.h.advance(2.5);  // the watchdog finds the coordinator gone
        QueueLedger ledger(f.h.folder / "queue.json", f.h.clock.wall);
        for (const auto& record : ledger.snapshot().records)
            if (record.id == f.record.id) {
                EXPECT_EQ(record.state, RecordState::unknown);  // restart recovery of a claim
            }
    }
}

}  // namespace
}  // namespace lotmark
