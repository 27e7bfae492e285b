// Dispatch latency of a live click through the coordinator and its real 20 ms tick: bind a
// loopback item page, save the preview and its timing, admit it through the fixture
// intake, and let the coordinator's timer calibrate and dispatch. Per run it measures the
// target → the page's click handler and → the POST at the server, and the dispatch instant
// (the tick that chose the record) → the click handler; and, on the same page, the floor a
// click after a durable claim cannot beat: one empty script round trip plus one durable
// write of the same queue.json. A click the page must accept cannot leave before its
// clocks are surely past the earliest bound it is granted, so it also reports that instant
// and a second floor from there: the bound plus one empty script's one-way delivery (its send
// to the page running it, on the page's clock placed as the click handler's is).
//
// The click handler stamps the page's clock; it is placed on the awake clock through 20
// readings of that clock on the same page, each bracketed by its send and receive (their
// intersection), and printed with what is left of its uncertainty.
//
// With "margin" it instead dispatches at the target plus 0, 1, 2 and 3 ms through the test
// seam (the switch held on until that instant, then one tick) and counts the clicks the
// page refused (its own time check ran and invoked nothing; a gate of the coordinator that
// refused is reported apart).
//
// With "loaded" (either mode), busy threads on every core run from just before the
// coordinator's calibration until it has stored its reading, and stop before the dispatch.
// With "busy N", N spinning threads of the bench's own run beside it throughout. With
// "seeded N", every run's data folder starts as a long-used one: N finished live records in
// queue.json and their events in events.json.
//
// Every dispatch that did not click is printed with why (refused before sending, by its
// gate; refused by the page; expired; interrupted), and the reasons are counted.
//
// Run under a display:
// xvfb-run -a build/bench/coordinator_dispatch_bench [runs] [margin [runs]] [loaded] [busy N] [seeded N]
#include "bench_support.hpp"
#include "browser/native_final_click.hpp"
#include "browser/observation_tab.hpp"
#include "browser/webkit_web_view.hpp"
#include "coordinator/prototype.hpp"
#include "coordinator/prototype_test_probe.hpp"
#include "dispatch_clocks.hpp"
#include "platform/main_loop.hpp"
#include "rules/countdown_entry.hpp"
#include "rules/preparation_clock.hpp"
#include "rules/preparation_timing.hpp"
#include "seeded_folder.hpp"

#include <glib.h>
#include <gtk/gtk.h>
#include <gtkmm/init.h>
#include <gtkmm/widget.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

using namespace lotmark;
using platform::runMainLoopUntil;
using namespace lotmark::bench;
using namespace lotmark::bench::dispatch;

namespace {

struct Sample {
    bool clicked = false;
    RecordState state = RecordState::ready;
    double toClickMs = NAN, toPostMs = NAN, dispatchToClickMs = NAN;
    double clickUncertaintyMs = NAN;  // the click handler's instant is known within ± this
    double toTickMs = NAN;            // target -> the tick that started the execution
    double claimMs = NAN;             // that tick -> the durable claim written
    double boundMs = NAN;             // target -> the first instant the page's bounds surely accept a click
    double toScriptMs = NAN;          // target -> the click script sent (re-check and margin wait included)
    double floorMs = NAN;
    double floorScriptMs = NAN;  // the floor's empty script round trip alone
    double deliveryMs = NAN;     // an empty script's one-way delivery (send -> the page runs it)
    double bracketMs = NAN;      // the calibration's round trip: the page's clock is known only this closely
    // The page's own time check refused the click (its check ran, nothing was invoked); a
    // refusal by one of the coordinator's gates is not the page's and is counted apart.
    bool refusedByPage = false;
    std::string gate;         // the gate that refused, if one did
    bool scriptSent = false;  // "liveClickDispatchStarted": the script was handed to the page
    std::string stopped;      // the reason of "liveExecutionStopped", if the execution was stopped
    std::string outcome;      // the record's own words for how it ended

    // Why a dispatch that did not click did not: one line, the same for the same cause.
    std::string whyNot() const {
        if (refusedByPage) return "refused by the page";
        if (!gate.empty() && !scriptSent) return "refused before sending: " + gate;
        if (state == RecordState::expired) return "expired (" + outcome + ")";
        std::string why = std::string(scriptSent ? "script sent, " : "nothing sent, ") + "ended " +
                          std::string(recordStateName(state));
        if (!stopped.empty()) why += " (" + stopped + ")";
        if (!gate.empty()) why += ", gate " + gate;
        return why;
    }
};

// Finished records of a long-used folder, written once and copied into each run's folder.
struct Seed {
    std::filesystem::path folder;
    int records = 0;
};

// One whole run on a fresh data folder. `marginMs` < 0: the coordinator's own timer
// dispatches; otherwise the test seam dispatches at the target plus that many ms.
Sample run(const std::filesystem::path& root, int index, double marginMs, bool loaded, const Seed& seed) {
    const auto folder = root / ("run-" + std::to_string(index));
    std::filesystem::remove_all(folder);
    if (seed.records > 0) {
        std::filesystem::create_directories(folder);
        for (const char* name : {"queue.json", "events.json"})
            std::filesystem::copy_file(seed.folder / name, folder / name);
    }
    PrototypeEnvironment environment;
    environment.arguments = {"lotmark", "--qa-root"};
    environment.sessionOpener = [](const std::filesystem::path&, const Uuid&) { return web::openEphemeralSession(); };
    environment.fetchCatalog = [](FetchCompletion) {};
    environment.sleepMonitor = nullptr;
    environment.idleInhibitor = nullptr;
    auto coordinator = Prototype::create(folder, std::move(environment));

    // What this run's events tell; owned by the observer too, so nothing of it outlives the run
    // on the stack.
    struct Seen {
        std::optional<NativeFinalClick::ClockReference> calibration, reference;
        std::optional<LiveClockSample> sample;
        double latencyMs = NAN;
        bool refusedByPage = false;
        std::string gate, stopped;
        bool scriptSent = false;
        // Awake-clock stamps of the execution's steps, taken as each one's event is logged.
        double tickAwakeMs = NAN, claimAwakeMs = NAN, scriptSentAwakeMs = NAN;
        std::weak_ptr<ObservationTab> tab;
    };
    auto seen = std::make_shared<Seen>();
    std::weak_ptr<Prototype> weak = coordinator;
    Prototype::TestProbe::setEventObserver(*coordinator, [seen, weak, index](const json::Json& event) {
        const std::string name = event.value("event", "");
        if (name == "liveClaimPersisted") seen->claimAwakeMs = awakeMs();
        // Logged in the turn that sends the click script, just before it.
        if (name == "liveClickDispatchStarted") {
            seen->scriptSentAwakeMs = awakeMs();
            seen->scriptSent = true;
        }
        if (name == "liveExecutionStopped") seen->stopped = event.value("reason", "");
        if (name == "liveDispatchGate") {
            seen->gate = event.value("phase", "");
            if (event.contains("refusalReason")) seen->gate += " " + event.value("refusalReason", "");
            std::fprintf(stderr, "run %d: %s\n", index + 1, event.dump().c_str());
        } else if (name == "liveControlPreflight" && event.value("invocationResult", "") == "no-invocation") {
            seen->refusedByPage = true;
            std::fprintf(stderr, "run %d: %s\n", index + 1, event.dump().c_str());
        }
        if (name != "engineStart") return;
        seen->tickAwakeMs = awakeMs();
        if (auto tab = seen->tab.lock()) seen->reference = tab->liveClockReference;
        const auto id = Uuid::parse(event.value("record", ""));
        auto self = weak.lock();
        if (!id || !self) return;
        if (const LiveTiming* timing = Prototype::TestProbe::timings(*self).find(*id)) {
            seen->calibration = timing->dispatchClock;
            seen->sample = timing->sample;
        }
        seen->latencyMs = event.value("schedulerLateMs", double(NAN));
    });

    const std::shared_ptr<ObservationTab> tab = coordinator->addObservation();
    if (!tab) throw std::runtime_error("no tab: " + coordinator->browserNotice());
    seen->tab = tab;
    GtkWindow* window = GTK_WINDOW(gtk_window_new());
    gtk_window_set_default_size(window, 900, 700);
    gtk_window_set_child(window, tab->web().widget()->gobj());
    gtk_window_present(window);
    struct Close {
        GtkWindow* window;
        ~Close() { gtk_window_destroy(window); }
    } close{window};
    tab->navigate(*Url::parse(itemURL));
    if (!runMainLoopUntil([&] { return tab->registrationURL() && tab->currentURL == itemURL && !tab->loading; }, 20))
        throw std::runtime_error("page did not load");
    bool found = false;
    tab->findFinalControl(item, [&] { found = true; });
    if (!runMainLoopUntil([&] { return found; }, 10) || !tab->control) throw std::runtime_error("no control");

    coordinator->addPreview(tab, "", false, std::nullopt);
    const CountdownEntry entry(0, 0, 12);
    AuctionPreview preview = coordinator->previews().at(0);
    preview.amount = "15.00";
    preview.hours = "0";
    preview.minutes = "0";
    preview.seconds = "12";
    const PreparationTiming timing(entry, PreparationClock::now(coordinator->clock()));
    preview.timing = timing;
    preview.target = timing.target;
    coordinator->savePreview(preview);
    const LiveClockSample sample = timing.authorizationSample(entry, coordinator->clock());
    std::optional<std::exception_ptr> admitted;
    coordinator->authorizeFixture(tab, entry, 1500, sample, [&](std::exception_ptr error) { admitted = error; });
    if (!runMainLoopUntil([&] { return admitted.has_value(); }, 10) || *admitted)
        throw std::runtime_error("not admitted");
    // The auction just admitted, not one of a seeded folder's finished ones.
    std::optional<AuctionRecord> admittedRecord;
    for (const AuctionRecord& each : coordinator->liveRecords())
        if (each.tab == tab->id && each.state == RecordState::armed) admittedRecord = each;
    if (!admittedRecord) throw std::runtime_error("the admitted record is missing");
    const AuctionRecord record = *admittedRecord;
    const double targetAwakeMs =
        static_cast<double>(sample.awake.nanoseconds) / 1e6 + (record.live()->target - sample.wall) * 1000.0;

    Sample result;
    // The floor and the page's clock, on the same page, well before the last second.
    const Floor floor = plainFloor(*tab, folder / "queue.json");
    result.floorScriptMs = floor.scriptMs;
    result.floorMs = floor.totalMs;
    const Span origin = pageOrigin(*tab, 20);
    result.deliveryMs = oneWayDeliveryMs(*tab, origin, 10);
    const std::size_t before = posts.size();
    if (loaded) {
        // The coordinator calibrates within the last second before the target.
        runMainLoopUntil([&] { return awakeMs() >= targetAwakeMs - 1100; }, 15);
        BusyThreads busy;
        busy.start();
        runMainLoopUntil(
            [&] {
                return [&] {
                    const LiveTiming* timing = Prototype::TestProbe::timings(*coordinator).find(record.id);
                    return timing && timing->dispatchClock;
                }() || awakeMs() >= targetAwakeMs - 20;
            },
            5);
        busy.stop();
    }
    if (marginMs >= 0) {
        // Let the timer calibrate, then hold it off and dispatch at the chosen instant.
        runMainLoopUntil([&] { return awakeMs() >= targetAwakeMs - 300; }, 10);
        Prototype::TestProbe::setExecutionStopped(*coordinator, true);
        runMainLoopUntil([&] { return awakeMs() >= targetAwakeMs - 5; }, 10);
        while (awakeMs() < targetAwakeMs + marginMs) {
        }
        Prototype::TestProbe::setExecutionStopped(*coordinator, false);
        coordinator->tick();
    }
    runMainLoopUntil(
        [&] { return !coordinator->busyID() && coordinator->record(record.id)->state != RecordState::armed; }, 10);
    result.state = coordinator->record(record.id)->state;
    result.outcome = coordinator->record(record.id)->outcome;
    result.refusedByPage = seen->refusedByPage;
    result.gate = seen->gate;
    result.scriptSent = seen->scriptSent;
    result.stopped = seen->stopped;
    runMainLoopUntil([&] { return posts.size() > before; }, result.state == RecordState::unknown ? 3 : 0.3);
    if (posts.size() == before + 1 && seen->calibration && seen->sample) {
        const Post& post = posts.back();
        const Span click = pageInstant(origin, post.clickedPerformance);
        result.clicked = true;
        result.bracketMs = (seen->calibration->received - seen->calibration->sent) * 1000.0;
        result.toClickMs = click.middle() - targetAwakeMs;
        result.clickUncertaintyMs = click.halfWidth();
        result.toPostMs = static_cast<double>(post.arrivedAwake) / 1e6 - targetAwakeMs;
        result.toTickMs = seen->tickAwakeMs - targetAwakeMs;
        result.claimMs = seen->claimAwakeMs - seen->tickAwakeMs;
        result.toScriptMs = seen->scriptSentAwakeMs - targetAwakeMs;
        result.boundMs = boundAfterTargetMs(*record.live(), seen->sample->awake, *seen->calibration, seen->reference);
        result.dispatchToClickMs = result.toClickMs - seen->latencyMs;
    }
    coordinator.reset();
    runMainLoopUntil([] { return false; }, 0.05);
    std::filesystem::remove_all(folder);
    return result;
}

void report(const char* name, const std::vector<double>& values) {
    std::printf("  %s: median %.3f  p99 %.3f  (min %.3f, max %.3f)\n", name, percentile(values, 0.5),
                percentile(values, 0.99), percentile(values, 0), percentile(values, 1));
}

void reportReasons(const std::map<std::string, int>& reasons, int dispatches) {
    int missed = 0;
    for (const auto& [why, count] : reasons) missed += count;
    std::printf("  did not click: %d of %d dispatches\n", missed, dispatches);
    for (const auto& [why, count] : reasons) std::printf("    %s: %d\n", why.c_str(), count);
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 50;
    bool margin = false, loaded = false;
    int marginRuns = 20, busyLoops = 0, seededRecords = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool valued = i + 1 < argc && std::atoi(argv[i + 1]) > 0;
        if (argument == "margin") {
            margin = true;
            if (valued) marginRuns = std::atoi(argv[++i]);
        } else if (argument == "loaded") {
            loaded = true;
        } else if (argument == "busy" && valued) {
            busyLoops = std::atoi(argv[++i]);
        } else if (argument == "seeded" && valued) {
            seededRecords = std::atoi(argv[++i]);
        } else if (std::atoi(argv[i]) > 0) {
            runs = std::atoi(argv[i]);
        }
    }
    if (!gtk_init_check()) {
        std::fprintf(stderr, "needs a display (run under xvfb-run -a)\n");
        return 2;
    }
    Gtk::init_gtkmm_internals();
    std::unique_ptr<testing::LoopbackHttpServer> server;
    for (int attempt = 0; attempt < 600 && !server; ++attempt) {
        try {
            server = std::make_unique<testing::LoopbackHttpServer>(serve, 18752);
        } catch (const std::exception&) {
            runMainLoopUntil([] { return false; }, 0.25);
        }
    }
    if (!server) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1:18752\n");
        return 2;
    }
    const auto root =
        std::filesystem::temp_directory_path() / ("lotmark-coordinator-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(root);
    Seed seed{root / "seed", seededRecords};
    if (seededRecords > 0) {
        const auto sizes = seeded::seedFolder(seed.folder, seededRecords);
        std::printf("seeded %d finished records: queue.json %zu bytes, events.json %zu bytes\n", seededRecords,
                    sizes.queueBytes, sizes.logBytes);
    }
    // Load of the bench's own beside the app, for the whole run.
    BusyLoops loops(busyLoops);
    if (busyLoops > 0) std::printf("with %d busy loops beside it\n", busyLoops);
    std::map<std::string, int> reasons;
    int failures = 0;
    if (margin) {
        std::printf("dispatch at the target plus a margin%s, %d runs each\n", loaded ? " (loaded)" : "", marginRuns);
        int refusedAll = 0;
        for (const double ms : {0.0, 1.0, 2.0, 3.0}) {
            int clicked = 0, refused = 0, other = 0;
            for (int i = 0; i < marginRuns; ++i) {
                try {
                    const Sample s = run(root, i, ms, loaded, seed);
                    if (s.clicked) {
                        ++clicked;
                    } else {
                        ++reasons[s.whyNot()];
                        std::fprintf(stderr, "+%.0f ms, run %d did not click: %s\n", ms, i + 1, s.whyNot().c_str());
                        if (s.refusedByPage)
                            ++refused;
                        else
                            ++other;
                    }
                } catch (const std::exception& failure) {
                    std::fprintf(stderr, "run failed: %s\n", failure.what());
                    ++failures;
                }
            }
            std::printf("  +%.0f ms: clicked %d, refused by the page %d, other %d\n", ms, clicked, refused, other);
            refusedAll += refused;
        }
        std::printf("  refused by the page: %d of %d dispatches\n", refusedAll, 4 * marginRuns);
        reportReasons(reasons, 4 * marginRuns);
        failures += refusedAll;
    } else {
        std::vector<double> toClick, uncertainty, toPost, dispatchToClick, floor, bracket, toScript, scriptToClick,
            toTick, claim, bound, boundFloor, delivery;
        int refused = 0;
        for (int i = 0; i < runs; ++i) {
            try {
                const Sample s = run(root, i, -1, loaded, seed);
                floor.push_back(s.floorMs);
                if (!s.clicked) {
                    if (s.refusedByPage) ++refused;
                    ++reasons[s.whyNot()];
                    std::fprintf(stderr, "run %d did not click: %s\n", i + 1, s.whyNot().c_str());
                    ++failures;
                    continue;
                }
                toClick.push_back(s.toClickMs);
                uncertainty.push_back(s.clickUncertaintyMs);
                toPost.push_back(s.toPostMs);
                toScript.push_back(s.toScriptMs);
                scriptToClick.push_back(s.toClickMs - s.toScriptMs);
                toTick.push_back(s.toTickMs);
                claim.push_back(s.claimMs);
                if (std::isfinite(s.boundMs)) {
                    bound.push_back(s.boundMs);
                    boundFloor.push_back(s.boundMs + s.deliveryMs);
                    delivery.push_back(s.deliveryMs);
                }
                dispatchToClick.push_back(s.dispatchToClickMs);
                bracket.push_back(s.bracketMs);
            } catch (const std::exception& failure) {
                std::fprintf(stderr, "run %d failed: %s\n", i + 1, failure.what());
                ++failures;
            }
        }
        std::printf("coordinator dispatch%s: refused by the page %d of %d dispatches\n", loaded ? " (loaded)" : "",
                    refused, runs);
        reportReasons(reasons, runs);
        if (toClick.empty()) return 1;
        std::printf("coordinator dispatch over %zu of %d runs (ms after the target instant)\n", toClick.size(), runs);
        report("page click handler", toClick);
        report("  its uncertainty (±, the page clock's narrowest bracket)", uncertainty);
        report("POST at the server", toPost);
        // Where the time goes: the tick, the durable claim, the margin wait until the page's
        // bounds surely accept a click (the claim runs inside it), then in the page (the
        // script's delivery, its own checks, then the click).
        report("target -> the tick that starts the execution", toTick);
        report("tick -> durable claim written", claim);
        report("target -> the page's bounds surely accept a click", bound);
        report("target -> click script sent", toScript);
        report("click script sent -> click handler", scriptToClick);
        report("dispatch instant -> click handler", dispatchToClick);
        report("floor (empty script round trip + durable queue.json write)", floor);
        // The click waits until the slowest page clock the bracket allows is past the target.
        report("calibration bracket", bracket);
        std::printf("  median(dispatch -> click handler) / median(floor) = %.2f\n",
                    percentile(dispatchToClick, 0.5) / percentile(floor, 0.5));
        // No dispatch can beat the page's bounds: from there, the best is one script's delivery.
        if (!boundFloor.empty()) {
            report("empty script's one-way delivery", delivery);
            report("floor within the page's bounds (bound + empty script's one-way delivery)", boundFloor);
        }
        const double plain = percentile(toClick, 0.5) / percentile(floor, 0.5);
        if (boundFloor.empty()) {
            std::printf("  median(target -> click handler) / median(floor) = %.2f\n", plain);
        } else {
            std::printf(
                "  median(target -> click handler) / median(floor) = %.2f, / median(floor within the bounds) "
                "= %.2f\n",
                plain, percentile(toClick, 0.5) / percentile(boundFloor, 0.5));
        }
    }
    std::filesystem::remove_all(root);
    server.reset();
    return failures == 0 ? 0 : 1;
}
