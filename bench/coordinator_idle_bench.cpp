// What the coordinator's 20 ms scheduler costs while it waits: ten armed fixture auctions
// on fake-view tabs, their targets beyond the measured interval, then none armed. Prints
// the process's user + system CPU time over the wall time as a fraction of one core.
//
// build/bench/coordinator_idle_bench [seconds per measurement, default 60]
#include "browser/observation_tab.hpp"
#include "coordinator/prototype.hpp"
#include "platform/clocks.hpp"
#include "platform/main_loop.hpp"
#include "rules/countdown_entry.hpp"
#include "support/web/fake_web_view.hpp"

#include "bench_support.hpp"

#include <gtk/gtk.h>
#include <gtkmm/init.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

using namespace lotmark;
using json::Json;

namespace {

double cpuSeconds() { return bench::cpuMilliseconds() / 1000.0; }

double measure(double seconds) {
    const double wallStart = static_cast<double>(platform::continuousNanoseconds()) / 1e9;
    const double cpuStart = cpuSeconds();
    platform::runMainLoopUntil([] { return false; }, seconds);
    const double wall = static_cast<double>(platform::continuousNanoseconds()) / 1e9 - wallStart;
    return (cpuSeconds() - cpuStart) / wall;
}

void answer(web::FakeWebView& view, Json value) {
    view.answerScript(web::ScriptResult{std::nullopt, std::move(value)});
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
    gtk_init_check();
    Gtk::init_gtkmm_internals();
    const auto folder = std::filesystem::temp_directory_path() / ("lotmark-idle-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    auto session = std::make_shared<web::FakeNetworkSession>(false);
    PrototypeEnvironment environment;
    environment.arguments = {"lotmark", "--qa-root"};
    environment.sessionOpener = [session](const std::filesystem::path&, const Uuid&) { return session; };
    environment.fetchCatalog = [](FetchCompletion) {};
    environment.sleepMonitor = nullptr;
    environment.idleInhibitor = nullptr;
    auto coordinator = Prototype::create(folder, std::move(environment));

    const std::uint64_t pageOrigin = platform::awakeNanoseconds() - 5'000'000'000ULL;
    auto pagePerformance = [&] { return static_cast<double>(platform::awakeNanoseconds() - pageOrigin) / 1e6; };
    const auto armed = [&] {
        int n = 0;
        for (const auto& record : coordinator->liveRecords()) n += record.state == RecordState::armed;
        return n;
    };
    for (int i = 0; i < 10; ++i) {
        const std::string item = "12345678901" + std::to_string(i);
        const std::string url = "http://127.0.0.1:18752/itm/" + item;
        auto tab = coordinator->addObservation();
        if (!tab) throw std::runtime_error(coordinator->browserNotice());
        auto& view = dynamic_cast<web::FakeWebView&>(tab->web());
        view.loadPage(url);
        platform::runMainLoopUntil([] { return false; }, 0.01);
        tab->findFinalControl(item);
        answer(view, {{"status", "bound"},
                      {"nonce", "nonce-" + item},
                      {"documentID", std::string(32, 'd')},
                      {"frame", "main"},
                      {"mode", "semantic"},
                      {"context", "bid-confirmation"},
                      {"action", "confirm-bid"},
                      {"url", url},
                      {"tag", "BUTTON"}});
        const LiveClockSample sample{coordinator->clock().wallNow(), coordinator->clock().continuousNow(),
                                     coordinator->clock().suspendingNow()};
        std::optional<std::exception_ptr> outcome;
        // Targets 3 s apart, the first 20 s beyond the measurement (the entry's lead is 10 s).
        const std::int64_t entered = static_cast<std::int64_t>(seconds) + 30 + 3 * i;
        coordinator->authorizeFixture(tab, CountdownEntry(0, entered / 60, entered % 60), 100, sample,
                                      [&](std::exception_ptr e) { outcome = e; });
        answer(view, {{"valid", true}, {"reason", nullptr}, {"performance", pagePerformance()}});
        if (!outcome || *outcome) throw std::runtime_error("auction " + std::to_string(i) + " not admitted");
    }
    if (armed() != 10) throw std::runtime_error("not ten armed");
    const double withTen = measure(seconds);
    const int stillArmed = armed();
    for (const auto& record : coordinator->liveRecords()) coordinator->cancelLive(record.id);
    const double withNone = measure(seconds);
    std::printf("scheduler idle cost over %.0f s of wall time (fraction of one core, user + system)\n", seconds);
    std::printf("  ten armed auctions: %.5f  (%d still armed at the end)\n", withTen, stillArmed);
    std::printf("  none armed:         %.5f\n", withNone);
    coordinator.reset();
    std::filesystem::remove_all(folder);
    return stillArmed == 10 ? 0 : 1;
}
