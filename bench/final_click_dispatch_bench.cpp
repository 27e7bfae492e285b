// Dispatch latency of the final click: from an authorization's target instant to the
// page's click handler and to the form's POST arriving at a loopback server, over a
// number of whole live runs (bind, authorize, calibrate, claim at the target, click).
//
// With "loaded", busy threads on every core run during the calibration and stop before the
// dispatch: a wide calibration bracket followed by a fast click, the case a page is most
// likely to refuse as early. With --load, busy threads on every core are paused and resumed
// throughout (the window teardown under load).
//
// With "busy N", N spinning threads of the bench's own run beside it throughout.
//
// Run under a display (xvfb-run -a build/bench/final_click_dispatch_bench [runs] [loaded] [--load] [busy N]).
// Prints the median and the 99th percentile of both in milliseconds, and why each dispatch that
// did not click did not (refused before sending, by its gate; refused by the page; expired),
// with the count of each.
#include "bench_support.hpp"
#include "browser/browser_profile.hpp"
#include "browser/native_final_click.hpp"
#include "browser/observation_tab.hpp"
#include "browser/webkit_web_view.hpp"
#include "dispatch_clocks.hpp"
#include "ledger/queue_ledger.hpp"
#include "platform/clocks.hpp"
#include "platform/main_loop.hpp"
#include "platform/system_clock.hpp"
#include "rules/countdown_entry.hpp"
#include "support/web/intermittent_load.hpp"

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
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace lotmark;
using platform::runMainLoopUntil;
using namespace lotmark::bench;
using namespace lotmark::bench::dispatch;

namespace {

// Answers that may come after the run has given up on them own their slot with the run.
template <typename T>
using Slot = std::shared_ptr<std::optional<T>>;

template <typename T>
T waitFor(const Slot<T>& slot, double seconds) {
    if (!runMainLoopUntil([&] { return slot->has_value(); }, seconds)) throw std::runtime_error("timed out");
    return **slot;
}

struct Sample {
    double toClickMs = NAN;
    double clickUncertaintyMs = NAN;  // the click handler's instant is known within ± this
    double toPostMs = NAN;
    double floorMs = NAN;        // empty script round trip + durable queue.json write, on the same page
    double boundFloorMs = NAN;   // the page's bounds surely accept a click + empty script's one-way delivery
    bool refusedByPage = false;  // the page's own time check refused a dispatched click
    std::string whyNot;          // why the dispatch did not click; empty when it clicked
};

Sample run(const std::filesystem::path& folder, const std::shared_ptr<BrowserProfile>& profile, bool loaded) {
    auto tab = ObservationTab::create(profile);
    // What this run's events tell, owned by the tab's callback too; the run takes the
    // callback back and closes its window however it ends, so no other run's events reach it.
    struct Seen {
        bool pageLoaded = false;
        std::string refusal;  // why the click did not happen
        std::string gate;     // the gate that refused, if one did
        bool scriptSent = false;
        double startedEpochMs = NAN;
    };
    auto seen = std::make_shared<Seen>();
    tab->audit = [seen](const std::string& name, const json::Json& fields) {
        seen->pageLoaded = seen->pageLoaded || name == "manualLoaded";
        if (name == "liveClickDispatchStarted") seen->scriptSent = true;
        if (name == "liveDispatchGate") {
            seen->refusal = fields.value("phase", "") + " " + fields.value("refusalReason", "");
            seen->gate = fields.value("phase", "");
            if (fields.contains("refusalReason")) seen->gate += " " + fields.value("refusalReason", "");
        } else if (name == "liveControlPreflight") {
            seen->refusal += "preflight ran, " + fields.value("invocationResult", "") + " ";
        } else if (name == "liveClickInvocationEvidence") {
            seen->startedEpochMs = fields.value("invocationStartedEpochMs", double(NAN));
        }
    };
    GtkWindow* window = GTK_WINDOW(gtk_window_new());
    gtk_window_set_default_size(window, 900, 700);
    gtk_window_set_child(window, tab->web().widget()->gobj());
    gtk_window_present(window);
    struct Close {
        ObservationTab& tab;
        GtkWindow* window;
        ~Close() {
            tab.audit = nullptr;
            gtk_window_destroy(window);
            runMainLoopUntil([] { return false; }, 0.05);
        }
    } close{*tab, window};
    tab->navigate(*Url::parse(itemURL));
    if (!runMainLoopUntil([&] { return seen->pageLoaded && tab->registrationURL().has_value(); }, 20))
        throw std::runtime_error("page did not load");
    auto found = std::make_shared<std::optional<bool>>();
    tab->findFinalControl(item, [found, weak = std::weak_ptr<ObservationTab>(tab)] {
        const auto held = weak.lock();
        *found = held && held->control.has_value();
    });
    if (!waitFor(found, 10)) throw std::runtime_error("final control not bound");

    const LiveReleasePolicy policy = LiveReleasePolicy::practice();
    const LiveBuildDecision decision = LiveBuildDecision::fixture();
    const Date synchronizedAt = Date::now();
    const std::uint64_t syncContinuous = platform::continuousNanoseconds();
    const std::uint64_t syncAwake = platform::awakeNanoseconds();
    const CountdownEntry countdown(0, 0, 11);
    const Date target = synchronizedAt + static_cast<double>(countdown.delayAfterArmingSeconds());
    auto authorize = [&](const LivePreparedIdentity& prepared) {
        return LiveAuthorization(Uuid::random(), prepared, policy, LiveExecutionScope::fixtureOnly, true,
                                 synchronizedAt, prepared.maximumCents, countdown, synchronizedAt, synchronizedAt,
                                 target + policy.latenessSeconds());
    };
    LivePreparedIdentity draft;
    draft.item = item;
    draft.maximumCents = 1500;
    draft.currency = "USD";
    const auto prepared = NativeFinalClick::prepared(*tab, authorize(draft));
    if (!prepared) throw std::runtime_error("no prepared identity");
    const LiveAuthorization authorization = authorize(*prepared);
    std::filesystem::remove_all(folder / "ledger");
    QueueLedger ledger(folder / "ledger" / "queue.json", Date::now());
    // The click reaches the ledger only while the run still holds it.
    Liveness ledgerAlive;
    platform::Timer marginWait;
    const AuctionRecord record =
        ledger.admitLive(authorization, authorization, *prepared, decision, policy, Date::now());

    auto elapsed = [syncContinuous] {
        return static_cast<double>(platform::continuousNanoseconds() - syncContinuous) / 1e9;
    };
    auto awakeElapsed = [syncAwake] { return static_cast<double>(platform::awakeNanoseconds() - syncAwake) / 1e9; };
    auto verify = [&](bool calibrate) {
        auto outcome = std::make_shared<std::optional<NativeFinalClick::Verification>>();
        auto reading = std::make_shared<std::optional<NativeFinalClick::ClockReference>>();
        NativeFinalClick::verifyPrepared(
            authorization, *tab, platform::systemClock(),
            calibrate ? std::function<void(const NativeFinalClick::ClockReference&)>(
                            [reading](const NativeFinalClick::ClockReference& c) { *reading = c; })
                      : nullptr,
            {}, [outcome](NativeFinalClick::Verification v) { *outcome = v; });
        auto result = waitFor(outcome, 10);
        if (!std::holds_alternative<bool>(result) || !std::get<bool>(result)) throw std::runtime_error("not verified");
        return *reading;
    };
    verify(false);
    const std::optional<NativeFinalClick::ClockReference> reference = tab->liveClockReference;

    // The floor and the page's clock, on the same page, before the last second.
    const Floor floor = plainFloor(*tab, folder / "ledger" / "queue.json");
    const Span origin = pageOrigin(*tab, 20);
    const double deliveryMs = oneWayDeliveryMs(*tab, origin, 10);

    const double targetElapsed = target - synchronizedAt;
    auto until = [&](double at) {
        runMainLoopUntil([&] { return awakeElapsed() >= at - 0.012; }, 30);
        while (awakeElapsed() < at) g_main_context_iteration(nullptr, FALSE);
    };
    until(targetElapsed - 0.5);
    BusyThreads busy;
    if (loaded) busy.start();
    const std::optional<NativeFinalClick::ClockReference> calibration = verify(true);
    busy.stop();
    until(targetElapsed);

    const std::size_t before = posts.size();
    ClosedInterval<Date> executionWindow;
    try {
        executionWindow =
            ledger.claimLive(record.id, *prepared, decision, policy, Date::now(), elapsed(), awakeElapsed());
    } catch (const LiveAdmissionError& refusal) {
        Sample expired;
        expired.whyNot = "expired (the claim: " + std::string(refusal.caseName()) + ")";
        return expired;
    }
    auto outcome = std::make_shared<std::optional<NativeFinalClick::Invocation>>();
    NativeFinalClick::invoke(
        record, *tab, platform::systemClock(), {&ledger, &marginWait, ledgerAlive.watch()}, executionWindow, policy,
        decision, LiveExecutionScope::fixtureOnly,
        [elapsed, awakeElapsed] {
            return NativeFinalClick::TimingReading{Date::now(), elapsed(), awakeElapsed()};
        },
        calibration, [outcome](NativeFinalClick::Invocation result) { *outcome = result; });
    const auto result = waitFor(outcome, 10);
    if (!std::holds_alternative<NativeFinalClick::Result>(result) ||
        std::get<NativeFinalClick::Result>(result).kind() != NativeFinalClick::Result::Case::invoked) {
        runMainLoopUntil([] { return false; }, 0.1);
        if (posts.size() != before) throw std::runtime_error("a POST after a click that was not invoked");
        Sample missed;
        // Preflight ran in the page and reported no invocation: the page's time check refused.
        if (seen->refusal.find("preflight ran, no-invocation") != std::string::npos) {
            missed.refusedByPage = true;
            missed.whyNot = "refused by the page";
            // Early or late: when the script was sent, against the target.
            std::fprintf(stderr, "refused by the page: script sent %.3f ms after the target\n",
                         seen->startedEpochMs - target.epochMilliseconds());
            return missed;
        }
        std::string thrown;
        if (const auto* refusal = std::get_if<LiveAdmissionError>(&result)) thrown = refusal->caseName();
        if (std::holds_alternative<CountdownEntryError>(result)) thrown = "countdown";
        if (std::holds_alternative<web::WebError>(result)) thrown = "evaluation error";
        if (!seen->scriptSent && !seen->gate.empty()) {
            missed.whyNot = "refused before sending: " + seen->gate;
        } else if (!seen->scriptSent && !thrown.empty()) {
            missed.whyNot = "refused before sending: thrown " + thrown;
        } else {
            // Reported as a dispatch but nothing reached the page, or something did and then failed.
            missed.whyNot = std::string(seen->scriptSent ? "dispatch started, " : "nothing sent, ") +
                            (thrown.empty() ? "no invocation: " + seen->refusal : "then thrown " + thrown);
        }
        return missed;
    }
    if (!runMainLoopUntil([&] { return posts.size() == before + 1; }, 5)) throw std::runtime_error("no POST");
    runMainLoopUntil([] { return false; }, 0.1);
    if (posts.size() != before + 1) throw std::runtime_error("more than one POST");
    // The response must have loaded before the window goes: a page still changing its
    // history in a view without a window brings the engine down.
    if (!runMainLoopUntil([&] { return tab->ready && !tab->loading && tab->currentURL.ends_with("/bid"); }, 10))
        throw std::runtime_error("the response did not load");

    const double targetAwakeMs = static_cast<double>(syncAwake) / 1e6 + targetElapsed * 1000.0;
    const Post& post = posts.back();
    const Span click = pageInstant(origin, post.clickedPerformance);
    Sample sample;
    sample.toClickMs = click.middle() - targetAwakeMs;
    sample.clickUncertaintyMs = click.halfWidth();
    sample.toPostMs = static_cast<double>(post.arrivedAwake) / 1e6 - targetAwakeMs;
    sample.floorMs = floor.totalMs;
    if (calibration)
        sample.boundFloorMs = boundAfterTargetMs(authorization, SuspendingInstant(static_cast<std::int64_t>(syncAwake)),
                                                 *calibration, reference) +
                              deliveryMs;
    return sample;
}

void report(const char* name, const std::vector<double>& values) {
    std::printf("  %s: median %.3f  p99 %.3f  (min %.3f, max %.3f)\n", name, percentile(values, 0.5),
                percentile(values, 0.99), percentile(values, 0), percentile(values, 1));
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 60, busyLoops = 0;
    bool load = false, loaded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--load")
            load = true;
        else if (argument == "loaded")
            loaded = true;
        else if (argument == "busy" && i + 1 < argc)
            busyLoops = std::max(0, std::atoi(argv[++i]));
        else
            runs = std::max(1, std::atoi(argv[i]));
    }
    if (!gtk_init_check()) {
        std::fprintf(stderr, "needs a display (run under xvfb-run -a)\n");
        return 2;
    }
    Gtk::init_gtkmm_internals();
    std::unique_ptr<testing::LoopbackHttpServer> server;
    try {
        server = std::make_unique<testing::LoopbackHttpServer>(serve, 18752);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1:18752: %s\n", failure.what());
        return 2;
    }
    const auto folder = std::filesystem::temp_directory_path() / ("lotmark-dispatch-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    auto profile = std::make_shared<BrowserProfile>(
        folder / "profile", [](const std::filesystem::path&, const Uuid&) { return web::openEphemeralSession(); });
    std::vector<double> toClick, uncertainty, toPost, floor, boundFloor;
    std::optional<testing::IntermittentLoad> busy;
    if (load) busy.emplace();
    std::optional<BusyLoops> loops;
    if (busyLoops > 0) loops.emplace(busyLoops);
    int refused = 0;
    std::map<std::string, int> reasons;
    for (int i = 0; i < runs; ++i) {
        try {
            const Sample sample = run(folder, profile, loaded);
            if (!sample.whyNot.empty()) {
                if (sample.refusedByPage) ++refused;
                ++reasons[sample.whyNot];
                std::fprintf(stderr, "run %d did not click: %s\n", i + 1, sample.whyNot.c_str());
                continue;
            }
            toClick.push_back(sample.toClickMs);
            uncertainty.push_back(sample.clickUncertaintyMs);
            toPost.push_back(sample.toPostMs);
            floor.push_back(sample.floorMs);
            if (std::isfinite(sample.boundFloorMs)) boundFloor.push_back(sample.boundFloorMs);
        } catch (const std::exception& failure) {
            std::fprintf(stderr, "run %d failed: %s\n", i + 1, failure.what());
        }
    }
    busy.reset();
    loops.reset();
    std::filesystem::remove_all(folder);
    server.reset();
    if (busyLoops > 0) std::printf("with %d busy loops beside it\n", busyLoops);
    std::printf("final click dispatch%s: refused by the page %d of %d dispatches\n", loaded ? " (loaded)" : "", refused,
                runs);
    int missed = 0;
    for (const auto& [why, count] : reasons) missed += count;
    std::printf("  did not click: %d of %d dispatches\n", missed, runs);
    for (const auto& [why, count] : reasons) std::printf("    %s: %d\n", why.c_str(), count);
    if (toClick.empty()) return 1;
    std::printf("final click dispatch over %zu of %d runs (ms after the target instant)\n", toClick.size(), runs);
    report("page click handler", toClick);
    report("  its uncertainty (±, the page clock's narrowest bracket)", uncertainty);
    report("POST at the server", toPost);
    report("floor (empty script round trip + durable queue.json write)", floor);
    const double plain = percentile(toClick, 0.5) / percentile(floor, 0.5);
    if (boundFloor.empty()) {
        std::printf("  median(target -> click handler) / median(floor) = %.2f\n", plain);
    } else {
        report("floor within the page's bounds (bound + empty script's one-way delivery)", boundFloor);
        std::printf(
            "  median(target -> click handler) / median(floor) = %.2f, / median(floor within the bounds) = %.2f\n",
            plain, percentile(toClick, 0.5) / percentile(boundFloor, 0.5));
    }
    return toClick.size() == static_cast<std::size_t>(runs) ? 0 : 1;
}
