// A fixture auction end to end through a coordinator launched with "--qa-root": the real
// tab binds the loopback item page's button, the preview and its timing are saved, the
// fixture intake admits the authorization, and the coordinator's own 20 ms timer
// calibrates and dispatches. The server counts exactly one POST; sleep, a clock jump or a
// closed tab before the target send none.
#include "coordinator/prototype_test_probe.hpp"
#include "coordinator/support/scheduler_live_page.hpp"
#include "shell/history/auction_history_outcome.hpp"

#include "support/record_state_printer.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>

namespace lotmark {
namespace {

using json::Json;
using platform::runMainLoopUntil;
using scheduler_test::Coordinated;
using scheduler_test::MovableClock;
using testing::LoopbackHttpServer;
using testing::TempFolder;

class SchedulerEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testing::gtkReady()) << "these tests need a display (xvfb-run)";
        server = scheduler_test::listenOnTestPort();
        ASSERT_NE(server, nullptr) << "127.0.0.1:18752 stayed in use";
    }
    std::size_t posts() const { return server->count("POST", "/bid"); }

    std::unique_ptr<LoopbackHttpServer> server;
    MovableClock clock;
};

TEST_F(SchedulerEndToEnd, TheTimerCalibratesAndClicksOnce) {
    // A try that a loaded machine made late sends nothing and releases its amount; the next
    // one, on a fresh folder, tries again.
    std::unique_ptr<TempFolder> clicked;
    for (int attempt = 0; attempt < 3 && !clicked; ++attempt) {
        SCOPED_TRACE(attempt);
        auto tried = std::make_unique<TempFolder>();
        const std::size_t before = posts();
        Coordinated run(tried->path(), clock);
        run.openTab();
        ASSERT_TRUE(run.bound);
        run.authorize();
        ASSERT_TRUE(run.record.has_value());
        run.runUntilSettled();
        if (run.endedLate()) {
            runMainLoopUntil([] { return false; }, 0.5);
            EXPECT_EQ(posts(), before) << "a try that missed its window sent a bid";
            std::cout << "try " << attempt << " ended late: " << run.stored().outcome << std::endl;
            continue;
        }
        ASSERT_TRUE(runMainLoopUntil([&] { return posts() >= before + 1; }, 5));
        runMainLoopUntil([] { return false; }, 0.5);
        EXPECT_EQ(posts(), before + 1);
        EXPECT_EQ(server->requests().back().body, "amount=1500");

        const AuctionRecord record = run.stored();
        EXPECT_EQ(record.state, RecordState::unknown);
        EXPECT_EQ(record.reservation, 1500);
        EXPECT_TRUE(record.invokedAt().has_value());
        std::vector<std::string> engine;
        for (const auto& name : run.names())
            if (name == "engineStart" || name == "liveClaimPersisted" || name == "liveLocalInvocation" ||
                name == "liveOutcomeClassification" || name == "engineEnd" || name == "liveExecutionStopped")
                engine.push_back(name);
        EXPECT_EQ(engine, (std::vector<std::string>{"engineStart", "liveClaimPersisted", "liveLocalInvocation",
                                                    "liveOutcomeClassification", "engineEnd"}));
        const Json* classification = run.last("liveOutcomeClassification");
        EXPECT_EQ(classification->value("classification", ""), "unknown");
        EXPECT_EQ(classification->value("reservationCents", 0), 1500);
        EXPECT_FALSE(run.coordinator->busyID().has_value());
        EXPECT_TRUE(Prototype::TestProbe::timings(*run.coordinator).empty());
        // The timer calibrated it in its last second: the click needed no fresh check.
        const Json* started = nullptr;
        for (const auto& event : run.events)
            if (event.value("event", "") == "liveAttemptObservationStarted") started = &event;
        ASSERT_NE(started, nullptr);
        EXPECT_EQ(started->value("phase", ""), "renderer-preflight-pending");
        // What one prepared and bid auction adds to the audit log of a new folder: the log
        // is never trimmed, so this is what every auction costs an owner's disk for good.
        Prototype::TestProbe::waitForAuditWrites(*run.coordinator);
        const auto bytes = std::filesystem::file_size(tried->path() / Prototype::eventsFileName);
        std::cout << "one prepared and bid auction: " << run.coordinator->events().size() << " audit events, " << bytes
                  << " bytes of events.json" << std::endl;
        RecordProperty("auditEventsPerAuction", static_cast<int>(run.coordinator->events().size()));
        RecordProperty("auditBytesPerAuction", static_cast<int>(bytes));
        clicked = std::move(tried);
    }
    ASSERT_NE(clicked, nullptr) << "every try ended late";
    const std::size_t sent = posts();
    // A coordinator on the same folder finds the record as it was and sends nothing.
    Coordinated again(clicked->path(), clock);
    ASSERT_EQ(again.coordinator->liveRecords().size(), 1u);
    const AuctionRecord record = again.coordinator->liveRecords().at(0);
    EXPECT_EQ(record.state, RecordState::unknown);
    EXPECT_EQ(record.reservation, 1500);
    runMainLoopUntil([] { return false; }, 2.0);
    EXPECT_EQ(posts(), sent);
    EXPECT_EQ(again.coordinator->liveRecords().at(0), record);
}

TEST_F(SchedulerEndToEnd, StoppedBeforeTheTargetSendsNothing) {
    struct Row {
        const char* name;
        std::function<void(Coordinated&, MovableClock&)> stop;
        RecordState state;
        const char* reason;
    };
    const Row rows[] = {
        {"will-sleep", [](Coordinated& run, MovableClock&) { run.sleepHandlers.willSleep([] {}); },
         RecordState::interrupted, "Sleep/wake interrupted the countdowns."},
        {"wall clock moved 2 s", [](Coordinated&, MovableClock& clock) { clock.wallOffset += 2.0; },
         RecordState::interrupted, "Clock discontinuity. Synchronize new operations."},
        {"tab closed",
         [](Coordinated& run, MovableClock&) {
             const std::weak_ptr<ObservationTab> closed = run.tab;
             run.closeTab();
             EXPECT_TRUE(runMainLoopUntil([&] { return closed.expired(); }, 2)) << "nothing else holds the tab";
         },
         RecordState::invalid, "Tab closed. Prepare a new binding after reopening."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempFolder fresh;
        MovableClock moved;
        const std::size_t before = posts();
        Coordinated run(fresh.path(), moved);
        run.openTab();
        ASSERT_TRUE(run.bound);
        run.authorize();
        ASSERT_TRUE(run.record.has_value());
        ASSERT_TRUE(run.sleepHandlers.willSleep);
        runMainLoopUntil([] { return false; }, 0.3);
        ASSERT_EQ(run.stored().state, RecordState::armed);
        row.stop(run, moved);
        runMainLoopUntil([&] { return run.stored().state != RecordState::armed; }, 2);
        run.runUntilAfterTarget(1.0);
        EXPECT_EQ(posts(), before);
        EXPECT_EQ(run.stored().state, row.state);
        EXPECT_EQ(run.stored().reservation, 0);
        const Json* stopped = run.last("liveExecutionStopped");
        ASSERT_NE(stopped, nullptr);
        EXPECT_EQ(stopped->value("reason", ""), row.reason);
        EXPECT_EQ(run.last("engineStart"), nullptr);
    }
}

// Page-clock readings whose round trips took 0.26 s each leave no bounds the page could be
// granted: the click refuses before its script is handed to the page, nothing is posted,
// and the record ends as a refusal before invocation, its amount released.
TEST_F(SchedulerEndToEnd, ReadingsTooWideToGrantThePageBoundsPostNothingAndReleaseTheAmount) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE(attempt);
        TempFolder fresh;
        const std::size_t before = posts();
        bool calibrated = false;  // outlives the coordinator, whose observer sets it
        Coordinated run(fresh.path(), clock);
        run.openTab();
        ASSERT_TRUE(run.bound);
        run.authorize();
        ASSERT_TRUE(run.record.has_value());
        // As the execution starts, both readings it will use become that wide and agree. Two
        // readings whose answers lagged by different amounts (a loaded machine) would narrow
        // each other's bracket to one the page can be granted.
        Prototype::TestProbe::setEventObserver(*run.coordinator, [&](const Json& event) {
            run.events.push_back(event);
            if (event.value("event", "") != "engineStart") return;
            LiveTiming* timing = Prototype::TestProbe::timings(*run.coordinator).find(run.record->id);
            calibrated = timing && timing->dispatchClock && run.tab->liveClockReference;
            if (!calibrated) return;
            auto& reading = *timing->dispatchClock;
            reading.sent = SuspendingInstant(reading.received.nanoseconds - 260'000'000);
            run.tab->liveClockReference = reading;
        });
        run.runUntilSettled();
        runMainLoopUntil([] { return false; }, 0.5);
        EXPECT_EQ(posts(), before);
        if (!calibrated) {
            std::cout << "try " << attempt << " was not calibrated in its last second" << std::endl;
            continue;
        }
        const AuctionRecord record = run.stored();
        EXPECT_EQ(record.reservation, 0);
        EXPECT_FALSE(record.invokedAt().has_value());
        const auto history =
            AuctionHistoryOutcome::of(record, run.coordinator->events().facts().of(historyKey(record))).rawValue();
        // Expired when a loaded machine held the claim past the window.
        EXPECT_EQ(history, record.state == RecordState::expired ? "Expired · no bid sent" : "Not submitted");
        if (record.state != RecordState::expired) {
            EXPECT_EQ(record.state, RecordState::invalid);
        }
        // The click's own refusal, unless the execution found the window refused before it.
        if (const Json* gate = run.last("liveDispatchGate")) {
            EXPECT_EQ(gate->value("phase", ""), "execution-window");
        }
        EXPECT_EQ(run.last("liveClickDispatchStarted"), nullptr);
        return;
    }
    FAIL() << "no try was calibrated in its last second";
}

}  // namespace
}  // namespace lotmark
