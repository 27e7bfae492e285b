// What the dispatch benches measure on their page beside the click: the page's clock on the
// awake clock, read as sharply as the page allows; the floors a click cannot beat; and the
// instant from which the page's bounds surely accept a click.
#pragma once

#include "base/file_io.hpp"
#include "bench_support.hpp"
#include "browser/native_final_click.hpp"
#include "browser/observation_tab.hpp"
#include "platform/clocks.hpp"
#include "platform/main_loop.hpp"
#include "rules/live_browser_window.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace lotmark::bench::dispatch {

// Load of a bench's own beside the app: `count` spinning threads until destroyed.
class BusyLoops {
public:
    explicit BusyLoops(int count) {
        for (int i = 0; i < count; ++i)
            threads_.emplace_back([this] {
                volatile std::uint64_t spin = 0;
                while (spinning_.load(std::memory_order_relaxed)) spin = spin + 1;
            });
    }
    ~BusyLoops() {
        spinning_ = false;
        for (auto& thread : threads_) thread.join();
    }

private:
    std::atomic<bool> spinning_{true};
    std::vector<std::thread> threads_;
};

inline double awakeMs() { return static_cast<double>(platform::awakeNanoseconds()) / 1e6; }

// The page's performance.now() counts whole milliseconds (WebKitGTK's resolution): a
// reading p stands for a page clock somewhere in [p, p + 1) ms.
inline constexpr double pageClockResolutionMs = 1.0;

// A span of awake-clock milliseconds.
struct Span {
    double lower = -INFINITY;
    double upper = INFINITY;
    double middle() const { return (lower + upper) / 2; }
    double halfWidth() const { return (upper - lower) / 2; }
};

// One reading of the page's performance.now() on the tab's current document, with the
// awake-clock instants its script was sent and its answer received.
struct PageReading {
    double sent = NAN, received = NAN, performance = NAN;
};
inline PageReading readPageClock(ObservationTab& tab) {
    // Owned by the answer too: one that comes after a timeout writes into nothing of ours.
    auto reading = std::make_shared<PageReading>();
    reading->sent = awakeMs();
    tab.web().callAsyncJavaScript("return performance.now();", {}, tab.world, [reading](web::ScriptResult result) {
        reading->received = awakeMs();
        if (result.value && result.value->is_number()) reading->performance = result.value->get<double>();
    });
    if (!platform::runMainLoopUntil([&] { return std::isfinite(reading->received); }, 5) ||
        !std::isfinite(reading->performance))
        throw std::runtime_error("no page clock reading");
    return *reading;
}

// The awake-clock instant at which the page's performance.now() read 0, from `samples`
// readings on the tab's current document, each bracketed by its send and receive instants:
// their intersection, the narrowest bracket the page gives. The document's clock runs on the
// awake clock, so readings taken at any time on the same document agree.
inline Span pageOrigin(ObservationTab& tab, int samples) {
    Span origin;
    for (int i = 0; i < samples; ++i) {
        const PageReading reading = readPageClock(tab);
        origin.lower = std::max(origin.lower, reading.sent - reading.performance - pageClockResolutionMs);
        origin.upper = std::min(origin.upper, reading.received - reading.performance);
    }
    if (!(origin.lower <= origin.upper)) throw std::runtime_error("the page clock readings disagree");
    return origin;
}

// When, on the awake clock, the page's click handler read `performance` milliseconds.
inline Span pageInstant(const Span& origin, double performance) {
    return {origin.lower + performance, origin.upper + performance + pageClockResolutionMs};
}

// The floor a click after a durable claim cannot beat, on the same page: one empty script
// round trip, then one durable write of the same queue.json.
struct Floor {
    double scriptMs = NAN;  // the round trip alone
    double totalMs = NAN;
};
inline Floor plainFloor(ObservationTab& tab, const std::filesystem::path& queue) {
    auto answered = std::make_shared<bool>(false);
    const double started = awakeMs();
    tab.web().callAsyncJavaScript("return 1;", {}, tab.world, [answered](web::ScriptResult) { *answered = true; });
    if (!platform::runMainLoopUntil([&] { return *answered; }, 5)) throw std::runtime_error("no empty script answer");
    const double scripted = awakeMs();
    const auto bytes = fileio::readFileIfPresent(queue).value_or("");
    fileio::AtomicWriteOptions durable;
    durable.mode = 0600;
    fileio::atomicWrite(queue, bytes, durable);
    return {scripted - started, awakeMs() - started};
}

// An empty script's one-way delivery on the same page: from its send to the instant the page
// ran it, placed on the awake clock through `origin` as the click handler's instant is; the
// median of `samples`. Once the page's bounds accept a click, the click script needs at least
// this to reach the page.
inline double oneWayDeliveryMs(ObservationTab& tab, const Span& origin, int samples) {
    std::vector<double> deliveries;
    for (int i = 0; i < samples; ++i) {
        const PageReading reading = readPageClock(tab);
        deliveries.push_back(pageInstant(origin, reading.performance).middle() - reading.sent);
    }
    return percentile(deliveries, 0.5);
}

// The page grants a click from its clocks' earliest bound, which the calibration `c` and the
// authorization's reading `l` place only within their brackets; the native side must wait
// until the slowest clock they allow is one page-clock step past it (and Date.now() past the
// target). That instant, in ms after the target: no dispatch can send the click earlier.
// `synchronized` is the authorization's synchronization on the awake clock.
inline double boundAfterTargetMs(const LiveAuthorization& grant, SuspendingInstant synchronized,
                                 const NativeFinalClick::ClockReference& c,
                                 const std::optional<NativeFinalClick::ClockReference>& l) {
    constexpr double pageClockStep = 0.001;
    if (!l) return NAN;
    const double target = grant.target - grant.synchronizedAt;
    try {
        const LiveBrowserWindow window(
            grant, c.performanceMilliseconds, c.sent - synchronized, c.received - synchronized,
            LiveBrowserWindow::Reading{l->performanceMilliseconds, l->sent - synchronized, l->received - synchronized},
            target);
        const double pageClock = window.originUpper + window.earliestMilliseconds / 1000.0 + pageClockStep;
        return (std::max(pageClock, target + pageClockStep) - target) * 1000.0;
    } catch (const std::exception&) {
        return NAN;
    }
}

}  // namespace lotmark::bench::dispatch
