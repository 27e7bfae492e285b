// A fixture auction end to end through a coordinator launched with "--qa-root": the real
// tab binds the loopback item page's button, the preview and its timing are saved, the
// fixture intake admits the authorization, and the coordinator's own 20 ms timer
// calibrates and dispatches. The server counts exactly one POST; sleep, a clock jump or a
// closed tab before the target send none.
#include "browser/native_final_click.hpp"
#include "browser/observation_tab.hpp"
#include "browser/webkit_web_view.hpp"
#include "coordinator/prototype.hpp"
#include "platform/clocks.hpp"
#include "platform/main_loop.hpp"
#include "platform/system_clock.hpp"
#include "rules/countdown_entry.hpp"
#include "rules/preparation_clock.hpp"
#include "rules/preparation_timing.hpp"
#include "support/web/browser_test_support.hpp"
#include "support/web/live_fixture.hpp"
#include "support/web/loopback_http_server.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/widget.h>

namespace lotmark {
namespace {

using json::Json;
using platform::runMainLoopUntil;
using testing::LoopbackHttpServer;
using testing::TempFolder;

std::string itemPage() {
    return "<!doctype html><html><head><meta charset=\"utf-8\"><title>Review and confirm your bid</title></head>"
           "<body><h1>Review your bid</h1><p>Item 123456789012 · Your max bid: US $15.00</p>"
           "<form method=\"post\" action=\"/bid\"><input type=\"hidden\" name=\"amount\" value=\"1500\">"
           "<button type=\"submit\" id=\"confirm\">Confirm bid</button></form></body></html>";
}

// The system's clocks, with a wall clock the test can move.
class MovableClock final : public Clock {
public:
    double wallOffset = 0;
    Date wallNow() const override { return platform::systemClock().wallNow() + wallOffset; }
    std::uint64_t continuousNanoseconds() const override { return platform::continuousNanoseconds(); }
    std::uint64_t awakeNanoseconds() const override { return platform::awakeNanoseconds(); }
    std::optional<Uuid> bootSession() const override { return platform::systemClock().bootSession(); }
};

// One coordinator on `folder` with a real tab in a shown window.
class Coordinated {
public:
    Coordinated(const std::filesystem::path& folder, MovableClock& clock) : clock_(clock) {
        NativeFinalClick::setClockForTesting(&clock);
        PrototypeEnvironment environment;
        environment.arguments = {"lotmark", "--qa-root"};
        environment.clock = &clock;
        environment.sessionOpener = [](const std::filesystem::path&, const Uuid&) { return web::openEphemeralSession(); };
        environment.fetchCatalog = [](FetchCompletion) {};
        environment.sleepMonitor = [this](platform::SleepMonitor::Handlers handlers) {
            sleepHandlers = std::move(handlers);
            return std::unique_ptr<platform::SleepMonitor>();
        };
        environment.idleInhibitor = nullptr;
        proto = Prototype::create(folder, std::move(environment));
        proto->setEventObserverForTesting([this](const Json& event) { events.push_back(event); });
    }
    ~Coordinated() {
        proto.reset();
        if (window_) gtk_window_destroy(window_);
        runMainLoopUntil([] { return false; }, 0.05);
        NativeFinalClick::setClockForTesting(nullptr);
    }

    // A manual tab on the item page with its button bound.
    void openTab() {
        tab = proto->addObservation();
        ASSERT_NE(tab, nullptr) << proto->browserNotice();
        window_ = GTK_WINDOW(gtk_window_new());
        gtk_window_set_default_size(window_, 900, 700);
        gtk_window_set_child(window_, tab->web().widget()->gobj());
        gtk_window_present(window_);
        ASSERT_TRUE(runMainLoopUntil([&] { return tab->web().isInWindow(); }, 5));
        tab->navigate(*Url::parse(testing::fixtureItemURL));
        ASSERT_TRUE(runMainLoopUntil(
            [&] {
                return tab->registrationURL().has_value() && tab->currentURL == testing::fixtureItemURL &&
                       !tab->loading;
            },
            20));
        bool found = false;
        tab->findFinalControl(testing::fixtureItem, [&] { found = true; });
        ASSERT_TRUE(runMainLoopUntil([&] { return found; }, 10));
        ASSERT_TRUE(tab->control.has_value()) << tab->notice;
        bound = true;
    }

    // The preview, synchronized now, and the fixture admission of its timing: the target
    // is 2 s after the synchronization.
    void authorize() {
        proto->addPreview(tab, "", false, std::nullopt);
        ASSERT_EQ(proto->previews().size(), 1u);
        const CountdownEntry entry(0, 0, 12);
        AuctionPreview preview = proto->previews().at(0);
        preview.amount = "15.00";
        preview.hours = "0";
        preview.minutes = "0";
        preview.seconds = "12";
        const PreparationTiming timing(entry, PreparationClock::now(proto->clock()));
        preview.timing = timing;
        preview.target = timing.target;
        proto->savePreview(preview);
        ASSERT_EQ(proto->previews().at(0).timing, timing);
        const LiveClockSample sample = timing.authorizationSample(entry, proto->clock());
        std::optional<std::exception_ptr> outcome;
        proto->authorizeFixture(tab, entry, 1500, sample, [&](std::exception_ptr error) { outcome = error; });
        ASSERT_TRUE(runMainLoopUntil([&] { return outcome.has_value(); }, 10));
        ASSERT_FALSE(*outcome);
        ASSERT_EQ(proto->liveRecords().size(), 1u);
        record = proto->liveRecords().at(0);
        target = record->live()->target;
    }

    // Runs the main loop (and with it the coordinator's timer) until `seconds` past the target.
    void runUntilAfterTarget(double seconds) {
        runMainLoopUntil([&] { return clock_.wallNow() - clock_.wallOffset >= target + seconds; }, 30);
    }
    // Until the execution is over.
    void runUntilSettled() {
        runMainLoopUntil([&] { return !proto->busyID() && stored().state != "armed"; }, 30);
    }

    AuctionRecord stored() const { return *proto->record(record->id); }
    std::vector<std::string> names() const {
        std::vector<std::string> list;
        for (const auto& event : events) list.push_back(event.value("event", ""));
        return list;
    }
    const Json* last(const std::string& name) const {
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (it->value("event", "") == name) return &*it;
        return nullptr;
    }

    std::shared_ptr<Prototype> proto;
    std::shared_ptr<ObservationTab> tab;
    bool bound = false;
    std::optional<AuctionRecord> record;
    Date target;
    std::vector<Json> events;
    platform::SleepMonitor::Handlers sleepHandlers;

private:
    MovableClock& clock_;
    GtkWindow* window_ = nullptr;
};

LoopbackHttpServer::Response serve(const LoopbackHttpServer::Request& request) {
    if (request.method == "POST" && request.path == "/bid") return {200, "<p>Bid received</p>"};
    if (request.path == "/itm/123456789012") return {200, itemPage()};
    return {404, "missing"};
}

// The test server's port is fixed, and other test runs on this machine may hold it for a
// while: wait for it rather than fail.
std::unique_ptr<LoopbackHttpServer> listenOnTestPort() {
    for (int attempt = 0; attempt < 600; ++attempt) {
        try {
            return std::make_unique<LoopbackHttpServer>(serve, 18752);
        } catch (const std::exception&) {
            runMainLoopUntil([] { return false; }, 0.25);
        }
    }
    return nullptr;
}

class SchedulerEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testing::gtkReady()) << "these tests need a display (xvfb-run)";
        server = listenOnTestPort();
        ASSERT_NE(server, nullptr) << "127.0.0.1:18752 stayed in use";
    }
    std::size_t posts() const { return server->count("POST", "/bid"); }

    std::unique_ptr<LoopbackHttpServer> server;
    TempFolder folder;
    MovableClock clock;
};

TEST_F(SchedulerEndToEnd, TheTimerCalibratesAndClicksOnce) {
    {
        Coordinated run(folder.path(), clock);
        run.openTab();
        ASSERT_TRUE(run.bound);
        run.authorize();
        ASSERT_TRUE(run.record.has_value());
        run.runUntilSettled();
        ASSERT_TRUE(runMainLoopUntil([&] { return posts() >= 1; }, 5));
        runMainLoopUntil([] { return false; }, 0.5);
        EXPECT_EQ(posts(), 1u);
        EXPECT_EQ(server->requests().back().body, "amount=1500");

        const AuctionRecord record = run.stored();
        EXPECT_EQ(record.state, "unknown");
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
        EXPECT_FALSE(run.proto->busyID().has_value());
        EXPECT_TRUE(run.proto->dispatchClocks().empty());
        // The timer calibrated it in its last second: the click needed no fresh check.
        const Json* started = nullptr;
        for (const auto& event : run.events)
            if (event.value("event", "") == "liveAttemptObservationStarted") started = &event;
        ASSERT_NE(started, nullptr);
        EXPECT_EQ(started->value("phase", ""), "renderer-preflight-pending");
    }
    // A coordinator on the same folder finds the record as it was and sends nothing.
    Coordinated again(folder.path(), clock);
    ASSERT_EQ(again.proto->liveRecords().size(), 1u);
    const AuctionRecord record = again.proto->liveRecords().at(0);
    EXPECT_EQ(record.state, "unknown");
    EXPECT_EQ(record.reservation, 1500);
    runMainLoopUntil([] { return false; }, 2.0);
    EXPECT_EQ(posts(), 1u);
    EXPECT_EQ(again.proto->liveRecords().at(0), record);
}

TEST_F(SchedulerEndToEnd, StoppedBeforeTheTargetSendsNothing) {
    struct Row {
        const char* name;
        std::function<void(Coordinated&, MovableClock&)> stop;
        const char* state;
        const char* reason;
    };
    const Row rows[] = {
        {"will-sleep", [](Coordinated& run, MovableClock&) { run.sleepHandlers.willSleep([] {}); }, "interrupted",
         "Sleep/wake interrupted the countdowns."},
        {"wall clock moved 2 s", [](Coordinated&, MovableClock& clock) { clock.wallOffset += 2.0; }, "interrupted",
         "Clock discontinuity. Synchronize new operations."},
        {"tab closed", [](Coordinated& run, MovableClock&) { run.proto->removeObservation(run.tab); }, "invalid",
         "Tab closed. Prepare a new binding after reopening."},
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
        ASSERT_EQ(run.stored().state, "armed");
        row.stop(run, moved);
        runMainLoopUntil([&] { return run.stored().state != "armed"; }, 2);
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

}  // namespace
}  // namespace lotmark
