// What the coordinator's 20 ms scheduler costs while it waits: ten armed fixture auctions
// on fake-view tabs, their targets beyond the measured interval, then none armed; first
// with an empty ledger, then with one holding 35,714 finished live records (the queue.json
// of a folder whose log holds a million events). Prints the process's user + system CPU
// time over the wall time as a fraction of one core, and the ratio of the two ten-armed
// figures (goal ≤ 1.2).
//
// build/bench/coordinator_idle_bench [seconds per measurement, default 60]
#include "browser/observation_tab.hpp"
#include "coordinator/prototype.hpp"
#include "platform/clocks.hpp"
#include "platform/main_loop.hpp"
#include "rules/countdown_entry.hpp"
#include "support/web/fake_web_view.hpp"

#include "bench_support.hpp"
#include "seeded_folder.hpp"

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

struct Idle {
    double withTen = 0;
    int stillArmed = 0;
    double withNone = 0;
};

// Ten armed auctions on a coordinator over `folder`, then none, each measured for `seconds`.
Idle idleCost(const std::filesystem::path& folder, double seconds) {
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
    const auto armedRecords = [&] {
        std::vector<Uuid> ids;
        for (const auto& record : coordinator->liveRecords())
            if (record.state == RecordState::armed) ids.push_back(record.id);
        return ids;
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
    if (armedRecords().size() != 10) throw std::runtime_error("not ten armed");
    Idle idle;
    idle.withTen = measure(seconds);
    const auto armed = armedRecords();
    idle.stillArmed = static_cast<int>(armed.size());
    for (const Uuid& id : armed) coordinator->cancelLive(id);
    idle.withNone = measure(seconds);
    return idle;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
    constexpr int finished = 35714;
    gtk_init_check();
    Gtk::init_gtkmm_internals();
    const auto base = std::filesystem::temp_directory_path() / ("lotmark-idle-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(base / "empty");
    // queue.json only: the log those auctions left is the audit log's own cost, not the tick's.
    std::filesystem::create_directories(base / "used");
    fileio::atomicWrite(base / "used" / "queue.json",
                        bench::seeded::queueText(bench::seeded::finishedLiveRecords(finished)),
                        {.mode = 0600, .durable = true});
    const Idle empty = idleCost(base / "empty", seconds);
    const Idle used = idleCost(base / "used", seconds);
    std::printf("scheduler idle cost over %.0f s of wall time (fraction of one core, user + system)\n", seconds);
    std::printf("  empty ledger:     ten armed %.5f  (%d still armed at the end)  none armed %.5f\n", empty.withTen,
                empty.stillArmed, empty.withNone);
    std::printf("  %d finished: ten armed %.5f  (%d still armed at the end)  none armed %.5f\n", finished, used.withTen,
                used.stillArmed, used.withNone);
    std::printf("  ten armed, %d finished / empty: %.2fx (goal <= 1.2x)\n", finished, used.withTen / empty.withTen);
    std::filesystem::remove_all(base);
    return empty.stillArmed == 10 && used.stillArmed == 10 ? 0 : 1;
}
