#pragma once

// A fixture auction on a real tab through a coordinator launched with "--qa-root", and the
// loopback test server's item page it clicks. Shared by the end-to-end and crash tests.
#include "browser/native_final_click.hpp"
#include "browser/observation_tab.hpp"
#include "browser/webkit_web_view.hpp"
#include "coordinator/prototype.hpp"
#include "coordinator/prototype_test_probe.hpp"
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

#include <utility>

namespace lotmark::scheduler_test {

using json::Json;
using platform::runMainLoopUntil;
using testing::LoopbackHttpServer;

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
        PrototypeEnvironment environment;
        environment.arguments = {"lotmark", "--qa-root"};
        environment.clock = &clock;
        environment.sessionOpener = [](const std::filesystem::path&, const Uuid&) {
            return web::openEphemeralSession();
        };
        environment.fetchCatalog = [](FetchCompletion) {};
        environment.sleepMonitor = [this](platform::SleepMonitor::Handlers handlers) {
            sleepHandlers = std::move(handlers);
            return std::unique_ptr<platform::SleepMonitor>();
        };
        environment.idleInhibitor = nullptr;
        coordinator = Prototype::create(folder, std::move(environment));
        Prototype::TestProbe::setEventObserver(*coordinator, [this](const Json& event) { events.push_back(event); });
    }
    ~Coordinated() {
        coordinator.reset();
        if (window_) gtk_window_destroy(window_);
        runMainLoopUntil([] { return false; }, 0.05);
    }

    // A manual tab on the item page with its button bound (`requireBinding`: or not, as
    // when the item's record still blocks the association).
    void openTab(bool requireBinding = true) {
        tab = coordinator->addObservation();
        ASSERT_NE(tab, nullptr) << coordinator->browserNotice();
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
        if (requireBinding) {
            ASSERT_TRUE(tab->control.has_value()) << tab->notice;
        }
        bound = tab->control.has_value();
    }

    // As the shell does it: the coordinator closes and drops the tab, and the window that
    // showed its view lets go of it. The test keeps no hold of its own.
    void closeTab() {
        coordinator->removeObservation(std::exchange(tab, nullptr));
        gtk_window_set_child(window_, nullptr);
    }

    // The preview, synchronized now, and the fixture admission of its timing: the target
    // is `seconds` - 10 s (by default 2 s) after the synchronization.
    void authorize(std::int64_t seconds = 12) {
        coordinator->addPreview(tab, "", false, std::nullopt);
        ASSERT_EQ(coordinator->previews().size(), 1u);
        const CountdownEntry entry(0, seconds / 60, seconds % 60);
        AuctionPreview preview = coordinator->previews().at(0);
        preview.amount = "15.00";
        preview.hours = "0";
        preview.minutes = std::to_string(seconds / 60);
        preview.seconds = std::to_string(seconds % 60);
        const PreparationTiming timing(entry, PreparationClock::now(coordinator->clock()));
        preview.timing = timing;
        preview.target = timing.target;
        coordinator->savePreview(preview);
        ASSERT_EQ(coordinator->previews().at(0).timing, timing);
        const LiveClockSample sample = timing.authorizationSample(entry, coordinator->clock());
        std::optional<std::exception_ptr> outcome;
        coordinator->authorizeFixture(tab, entry, 1500, sample, [&](std::exception_ptr error) { outcome = error; });
        ASSERT_TRUE(runMainLoopUntil([&] { return outcome.has_value(); }, 10));
        ASSERT_FALSE(*outcome);
        ASSERT_EQ(coordinator->liveRecords().size(), 1u);
        record = coordinator->liveRecords().at(0);
        target = record->live()->target;
    }

    // Runs the main loop (and with it the coordinator's timer) until `seconds` past the target.
    void runUntilAfterTarget(double seconds) {
        runMainLoopUntil([&] { return clock_.wallNow() - clock_.wallOffset >= target + seconds; }, 30);
    }
    // Until the execution is over.
    void runUntilSettled() {
        runMainLoopUntil([&] { return !coordinator->busyID() && stored().state != RecordState::armed; }, 30);
    }

    AuctionRecord stored() const { return *coordinator->record(record->id); }

    // Whether the execution, now over, clicked nothing only because it came too late: a
    // loaded machine can hold the timer or the main loop past the 250 ms window. Such a try
    // sends nothing and releases its amount; the timer or the claim came too late (expired),
    // a gate found the window too short, or the page refused a click that reached it after
    // its window. Anything else is a fault, and repeats on every try.
    bool endedLate() const {
        const AuctionRecord now = stored();
        if (now.invokedAt() || now.reservation != 0) return false;
        if (now.state == RecordState::expired) return true;
        if (now.state != RecordState::invalid) return false;
        const Json* gate = last("liveDispatchGate");
        if (gate && gate->value("phase", "") == "execution-window") return true;
        return coordinator->clock().wallNow() > now.live()->expires;
    }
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

    std::shared_ptr<Prototype> coordinator;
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

inline LoopbackHttpServer::Response serve(const LoopbackHttpServer::Request& request) {
    if (request.method == "POST" && request.path == "/bid") return {200, "<p>Bid received</p>"};
    if (request.path == "/itm/123456789012") return {200, testing::bidConfirmationPage()};
    return {404, "missing"};
}

// The test server's port is fixed, and other test runs on this machine may hold it for a
// while: wait for it rather than fail.
inline std::unique_ptr<LoopbackHttpServer> listenOnTestPort(LoopbackHttpServer::Handler handler = serve) {
    for (int attempt = 0; attempt < 600; ++attempt) {
        try {
            return std::make_unique<LoopbackHttpServer>(handler, 18752);
        } catch (const std::exception&) {
            runMainLoopUntil([] { return false; }, 0.25);
        }
    }
    return nullptr;
}

}  // namespace lotmark::scheduler_test
