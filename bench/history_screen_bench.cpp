// The real History screen in the real main view over a data folder as years of use leave it
// (bench/seeded_folder.hpp), at 25, 3,571, 10,714 and 35,714 finished records, each size in a
// child process of its own:
// - one owner's result, from the press to the painted frame that shows it: the newest settled
//   record's "Won" or "Outbid" (turn about) is clicked as a pointer's release clicks it, and the main
//   thread's CPU time is taken from there to the end of the first frame that paints the row
//   with its new outcome (the durable save, the coordinator's listeners, every view's refresh
//   and that frame's update, layout and paint included); beside it the same span in wall
//   time, the press's own handler (the save and what runs synchronously on the change), and
//   the phases of that frame;
// - one logged event with History shown, as a live dispatch logs them: the main thread's CPU time
//   from logging it and the coordinator's change signal to the end of what they make the main
//   loop do (and of the frame painted after them, if any), for an event that tells History
//   nothing and for a click's evidence of a record History does not list, with how many of the
//   events were followed by a painted frame;
// - the same result made outside History (through the ledger, as another view or the coordinator
//   makes a change, and the coordinator's sync), from the change to the painted frame that shows
//   it, interleaved with the presses: beside the press, what History pays for a change it did
//   not make;
// - the ledger changes one live dispatch makes with History shown (the admission of a fresh
//   grant, its claim, and its result, which lists it), each with the coordinator's sync: the
//   main thread's CPU time from the change to the end of what it makes the main loop do (and of
//   the frame painted after it, if any);
// - one logged event that names a listed record (a click's evidence for one of the newest
//   finished records), measured as the events above;
// - switching from Auctions to History: the main thread's CPU time from the switch to the end of
//   the first frame that paints History (what the other views do on the switch included), and
//   that frame's layout and paint, the first switch apart;
// - the peak memory the screen adds: the peak resident size over the switches and changes
//   less the resident size before the first switch.
// Prints medians and 99th percentiles, and each size over 25. Run under Xvfb:
//   xvfb-run -a -s "-screen 0 1280x1024x24" env GSK_RENDERER=cairo
//     build/bench/history_screen_bench [changes] [switches]
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <gtkmm/init.h>
#include <gtkmm/window.h>

#include "bench_support.hpp"
#include "coordinator/prototype.hpp"
#include "coordinator/prototype_test_probe.hpp"
#include "platform/main_loop.hpp"
#include "rules/live_release_policy.hpp"
#include "seeded_folder.hpp"
#include "shell/history/history_model.hpp"
#include "shell/history/history_screen.hpp"
#include "shell/main_view/product_view.hpp"

namespace {

using namespace lotmark;

// The thread's own clock counts the time it has run up to the call; getrusage() would leave out
// the run since the last tick, which hides anything shorter than a tick.
double threadCpuMilliseconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

// A field of /proc/self/status in kB.
long statusKilobytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(prefix, 0) == 0) return std::atol(line.c_str() + prefix.size());
    return 0;
}

// Resets the peak resident size to the current one.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

double now() { return g_get_monotonic_time() / 1000.0; }

// The frames the window paints, and what the last one painted.
struct Frames {
    int painted = 0;
    // When the frame started and each phase ended, and the thread's CPU time at its end.
    double started = 0, updated = 0, laidOut = 0, ended = 0, endedCpu = 0;
    bool historyMapped = false;
    // The text the watched row's outcome showed when the frame was painted.
    std::string watchedOutcome;
    ProductView* view = nullptr;
    std::optional<Uuid> watched;
};

struct Spread {
    double median = 0, p99 = 0;
};

Spread of(const std::vector<double>& values) {
    if (values.empty()) return {};
    const auto f = bench::figures(values);
    return {f.median, f.p99};
}

struct Result {
    int records = 0;
    Spread pressCpu;      // press to the painted frame showing it: main-thread CPU, ms
    Spread pressWall;     // the same span in wall time, ms
    Spread handler;       // the press's handler alone (save and synchronous listeners), ms
    Spread update;        // that frame's update phase (tick callbacks), ms
    Spread layout;        // that frame's layout, ms
    Spread paint;         // that frame's paint, ms
    Spread plainEvent;    // an event that tells History nothing: main-thread CPU, ms
    Spread clickEvent;    // a click's evidence of an unlisted record: main-thread CPU, ms
    Spread listedEvent;   // a click's evidence of a listed record: main-thread CPU, ms
    int events = 0;
    int eventFrames = 0;        // events followed by a painted frame
    int listedEvents = 0;
    int listedEventFrames = 0;
    Spread outsideCpu;    // the same result made outside History, to the painted frame: CPU, ms
    Spread admission;     // a live admission with History shown: main-thread CPU, ms
    Spread claim;         // its claim
    Spread liveResult;    // its result, which lists it
    int dispatches = 0;
    int dispatchFrames = 0;  // changes followed by a painted frame
    double firstSwitchCpu = 0;  // building and showing History the first time, ms
    Spread switchCpu;
    double switchFrameMedian = 0;  // the layout and paint of the frame that first shows History, ms
    long peakKilobytes = 0;
};

Result measure(int records, int changes, int switches) {
    Result result;
    result.records = records;
    const auto folder = std::filesystem::temp_directory_path() / ("lotmark-history-bench-" + std::to_string(getpid()));
    std::filesystem::remove_all(folder);
    bench::seeded::seedFolder(folder / "Queue", records);
    {
        PrototypeEnvironment environment;
        environment.sleepMonitor = nullptr;
        environment.idleInhibitor = nullptr;
        environment.fetchCatalog = [](FetchCompletion done) { done(CatalogAnswer{"", 410}); };
        auto model = Prototype::create(folder / "Queue", std::move(environment));

        Gtk::Window window;
        window.set_default_size(1040, 900);
        auto* view = Gtk::make_managed<ProductView>(*model);
        window.set_child(*view);
        window.present();
        platform::runMainLoopUntil([] { return false; }, 1.5);

        Frames frames;
        frames.view = view;
        GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window.gobj()));
        // Each phase's end is taken after every other handler of it has run (GTK's own, which
        // connected first, included): the update phase runs the widgets' tick callbacks, layout
        // restyles, measures and allocates, paint snapshots and renders.
        g_signal_connect(clock, "before-paint", G_CALLBACK(+[](GdkFrameClock*, Frames* f) { f->started = now(); }),
                         &frames);
        g_signal_connect_after(clock, "update", G_CALLBACK(+[](GdkFrameClock*, Frames* f) { f->updated = now(); }),
                               &frames);
        g_signal_connect_after(clock, "layout", G_CALLBACK(+[](GdkFrameClock*, Frames* f) { f->laidOut = now(); }),
                               &frames);
        g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, Frames* f) {
                             f->ended = now();
                             f->endedCpu = threadCpuMilliseconds();
                             auto* history = dynamic_cast<HistoryScreen*>(f->view->page());
                             f->historyMapped = history && history->get_mapped();
                             f->watchedOutcome.clear();
                             if (history && f->watched)
                                 if (HistoryRecordRow* row = history->recordRow(*f->watched))
                                     f->watchedOutcome = row->outcome().get_text();
                             ++f->painted;
                         }),
                         &frames);
        const auto untilPainted = [&](const std::function<bool()>& shows) {
            const int from = frames.painted;
            platform::runMainLoopUntil([&] { return frames.painted > from && shows(); }, 120.0);
        };

        const long before = statusKilobytes("VmRSS");
        resetPeak();
        std::vector<double> switchCpu, switchFrame;
        for (int n = 0; n <= switches; ++n) {
            const double cpu = threadCpuMilliseconds();
            view->state().setSection(Destination::history);
            untilPainted([&] { return frames.historyMapped; });
            const double used = threadCpuMilliseconds() - cpu;
            if (n == 0) {
                result.firstSwitchCpu = used;
            } else {
                switchCpu.push_back(used);
                switchFrame.push_back(frames.ended - frames.updated);
            }
            view->state().setSection(Destination::auctions);
            untilPainted([&] { return !frames.historyMapped; });
        }

        // The newest settled record: near the top of the list, so its row has a widget.
        view->state().setSection(Destination::history);
        untilPainted([&] { return frames.historyMapped; });
        auto* screen = dynamic_cast<HistoryScreen*>(view->page());
        for (const AuctionRecord& record : model->liveRecords())
            if (record.state == RecordState::settled) frames.watched = record.id;
        // Presses and the same result made outside History (through the ledger, as another view
        // makes one), interleaved sample by sample so that both meet the same disk and load: a
        // press records "Won", the change outside "Outbid", so each one shows.
        std::vector<double> pressCpu, pressWall, handler, update, layout, paint, outsideCpu;
        for (int n = 0; frames.watched && screen && n < 2 * changes; ++n) {
            HistoryRecordRow* row = screen->recordRow(*frames.watched);
            if (!row) {
                std::fprintf(stderr, "the settled record's row has no widget\n");
                break;
            }
            const bool pressed = n % 2 == 0;
            const bool won = pressed;
            const std::string shown = won ? "Won" : "Outbid";
            const double cpu = threadCpuMilliseconds();
            const double wall = now();
            if (pressed) {
                // What a pointer's release on the button emits (activation by key waits out a press
                // animation first).
                g_signal_emit_by_name((won ? row->won() : row->outbid()).gobj(), "clicked");
                handler.push_back(now() - wall);
                if (!view->state().error().empty()) {
                    std::fprintf(stderr, "%s\n", view->state().error().c_str());
                    break;
                }
            } else {
                model->ledger().setManualHistoryOutcome(*frames.watched,
                                                        won ? AuctionResult::won : AuctionResult::outbid);
                model->sync();
            }
            untilPainted([&] { return frames.watchedOutcome == shown; });
            if (pressed) {
                pressCpu.push_back(frames.endedCpu - cpu);
                pressWall.push_back(frames.ended - wall);
                update.push_back(frames.updated - frames.started);
                layout.push_back(frames.laidOut - frames.updated);
                paint.push_back(frames.ended - frames.laidOut);
            } else {
                outsideCpu.push_back(frames.endedCpu - cpu);
            }
            // Quiet between changes: no frame of this one overlaps the next.
            platform::runMainLoopUntil([] { return false; }, 0.05);
        }

        // What one change or event costs the main thread: to the end of what it makes the main loop
        // do, or of the frame painted after it; whether a frame was painted.
        const auto afterChange = [&](const std::function<void()>& make, int& framesAfter) {
            const int painted = frames.painted;
            const double cpu = threadCpuMilliseconds();
            make();
            for (int turn = 0; turn < 1000 && g_main_context_iteration(nullptr, FALSE); ++turn) {
            }
            double used = threadCpuMilliseconds() - cpu;
            platform::runMainLoopUntil([] { return false; }, 0.05);
            if (frames.painted > painted) {
                used = frames.endedCpu - cpu;
                ++framesAfter;
            }
            return used;
        };

        // The ledger changes of live dispatches, each published as the coordinator publishes one.
        std::vector<double> admission, claim, liveResult;
        // The coordinator's tick would end a record admitted behind its back.
        Prototype::TestProbe::setExecutionStopped(*model, true);
        platform::runMainLoopUntil([] { return false; }, 0.2);
        {
            const LiveReleasePolicy policy = LiveReleasePolicy::practice();
            const LiveBuildDecision decision = LiveBuildDecision::eligible(policy.version, LiveExecutionScope::ebay);
            for (int n = 0; n < changes; ++n) try {
                const Date sync(ledger_test::storedSync + 1000.0 * (n + 1));
                const LiveAuthorization grant = bench::seeded::freshGrant(n, sync, policy);
                std::optional<AuctionRecord> record;
                admission.push_back(afterChange(
                    [&] {
                        record = model->ledger().admitLive(grant, grant, grant.prepared, decision, policy, sync + 2.0);
                        model->sync();
                    },
                    result.dispatchFrames));
                const Date at = grant.target + 0.05;
                claim.push_back(afterChange(
                    [&] {
                        model->ledger().claimLive(record->id, grant.prepared, decision, policy, at, at - sync,
                                                  at - sync);
                        model->sync();
                    },
                    result.dispatchFrames));
                liveResult.push_back(afterChange(
                    [&] {
                        model->ledger().resolveLive(record->id, std::nullopt, true, {}, at + 0.5, std::nullopt);
                        model->sync();
                    },
                    result.dispatchFrames));
                result.dispatches += 3;
            } catch (const std::exception& failure) {
                std::fprintf(stderr, "the live dispatch's changes failed: %s\n", failure.what());
                break;
            }
        }

        // Events that name listed records: a click's evidence for one of the newest seeded ones each.
        std::vector<double> listedEvent;
        {
            const auto seeded = bench::seeded::finishedLiveRecords(records);
            for (int n = 0; n < changes && n < records; ++n) {
                const AuctionRecord& named = seeded[seeded.size() - 1 - static_cast<std::size_t>(n)];
                listedEvent.push_back(afterChange(
                    [&] {
                        model->log("liveClickInvocationEvidence", {{"recordID", named.id.string()},
                                                                   {"authorizationID", named.live()->id.string()},
                                                                   {"didInvoke", true}});
                        model->changed().emit();
                    },
                    result.listedEventFrames));
                ++result.listedEvents;
            }
        }

        // Logged events, as a live dispatch logs them beside the change it publishes, with History
        // on screen.
        std::vector<double> plainEvent, clickEvent;
        for (int n = 0; n < 2 * changes; ++n) {
            const bool click = n % 2 == 1;
            const Uuid record = Uuid::random();
            const int painted = frames.painted;
            const double cpu = threadCpuMilliseconds();
            if (click)
                model->log(
                    "liveClickInvocationEvidence",
                    {{"recordID", record.string()}, {"authorizationID", Uuid::random().string()}, {"didInvoke", true}});
            else
                model->log("engineStart", {{"record", record.string()}, {"active", 1}});
            model->changed().emit();
            for (int turn = 0; turn < 1000 && g_main_context_iteration(nullptr, FALSE); ++turn) {
            }
            double used = threadCpuMilliseconds() - cpu;
            platform::runMainLoopUntil([] { return false; }, 0.05);
            if (frames.painted > painted) {
                used = frames.endedCpu - cpu;
                ++result.eventFrames;
            }
            ++result.events;
            (click ? clickEvent : plainEvent).push_back(used);
        }
        result.plainEvent = of(plainEvent);
        result.clickEvent = of(clickEvent);
        result.listedEvent = of(listedEvent);
        result.outsideCpu = of(outsideCpu);
        result.admission = of(admission);
        result.claim = of(claim);
        result.liveResult = of(liveResult);
        result.peakKilobytes = statusKilobytes("VmHWM") - before;
        result.pressCpu = of(pressCpu);
        result.pressWall = of(pressWall);
        result.handler = of(handler);
        result.update = of(update);
        result.layout = of(layout);
        result.paint = of(paint);
        result.switchCpu = of(switchCpu);
        if (!switchFrame.empty()) result.switchFrameMedian = bench::figures(switchFrame).median;
    }
    std::filesystem::remove_all(folder);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    const int changes = argc > 1 ? std::atoi(argv[1]) : 30;
    const int switches = argc > 2 ? std::atoi(argv[2]) : 10;
    // HISTORY_BENCH_RECORDS runs one size alone (for a profile).
    std::vector<int> sizes = {25, 3571, 10714, 35714};
    // HISTORY_BENCH_RECORDS="10714,200000" runs those sizes.
    if (const char* only = std::getenv("HISTORY_BENCH_RECORDS")) {
        sizes.clear();
        for (const char* at = only; *at;) {
            sizes.push_back(std::atoi(at));
            while (*at && *at != ',') ++at;
            if (*at == ',') ++at;
        }
    }
    std::vector<Result> results;
    for (const int records : sizes) {
        int pipe[2];
        if (::pipe(pipe) != 0) return 1;
        const pid_t child = fork();
        if (child == 0) {
            ::close(pipe[0]);
            gtk_init();
            Gtk::init_gtkmm_internals();
            const Result result = measure(records, changes, switches);
            const bool written = ::write(pipe[1], &result, sizeof result) == static_cast<ssize_t>(sizeof result);
            _exit(written ? 0 : 1);
        }
        ::close(pipe[1]);
        Result result;
        const bool read = ::read(pipe[0], &result, sizeof result) == static_cast<ssize_t>(sizeof result);
        ::close(pipe[0]);
        int status = 0;
        waitpid(child, &status, 0);
        if (!read) {
            std::fprintf(stderr, "the run at %d records failed\n", records);
            return 1;
        }
        results.push_back(result);
    }
    std::printf("one owner's result, press to the painted frame that shows it (ms, median / p99):\n");
    std::printf("%8s | %19s | %19s | %19s | %15s | %15s | %15s\n", "records", "main-thread CPU", "wall",
                "press handler", "frame update", "frame layout", "frame paint");
    for (const Result& r : results)
        std::printf("%8d | %9.2f %9.2f | %9.2f %9.2f | %9.2f %9.2f | %7.2f %7.2f | %7.2f %7.2f | %7.2f %7.2f\n",
                    r.records, r.pressCpu.median, r.pressCpu.p99, r.pressWall.median, r.pressWall.p99,
                    r.handler.median, r.handler.p99, r.update.median, r.update.p99, r.layout.median, r.layout.p99,
                    r.paint.median, r.paint.p99);
    std::printf(
        "\none logged event with History shown, to the end of what it makes the main loop do "
        "(main-thread CPU, ms, median / p99):\n");
    std::printf("%8s | %19s | %19s | %s\n", "records", "tells History nothing", "unlisted click",
                "followed by a frame");
    for (const Result& r : results)
        std::printf("%8d | %9.3f %9.3f | %9.3f %9.3f | %d of %d\n", r.records, r.plainEvent.median, r.plainEvent.p99,
                    r.clickEvent.median, r.clickEvent.p99, r.eventFrames, r.events);
    std::printf(
        "\nthe same result made outside History, to the painted frame that shows it, against the press "
        "(main-thread CPU, ms, median / p99):\n");
    std::printf("%8s | %19s | %19s | %s\n", "records", "outside History", "pressed", "outside - pressed (medians)");
    for (const Result& r : results)
        std::printf("%8d | %9.2f %9.2f | %9.2f %9.2f | %+9.2f\n", r.records, r.outsideCpu.median, r.outsideCpu.p99,
                    r.pressCpu.median, r.pressCpu.p99, r.outsideCpu.median - r.pressCpu.median);
    std::printf(
        "\na live dispatch's ledger changes and an event naming a listed record, with History shown "
        "(main-thread CPU, ms, median / p99):\n");
    std::printf("%8s | %19s | %19s | %19s | %19s | %s\n", "records", "admission", "claim", "live result",
                "listed event", "followed by a frame (changes; events)");
    for (const Result& r : results)
        std::printf("%8d | %9.3f %9.3f | %9.3f %9.3f | %9.3f %9.3f | %9.3f %9.3f | %d of %d; %d of %d\n", r.records,
                    r.admission.median, r.admission.p99, r.claim.median, r.claim.p99, r.liveResult.median,
                    r.liveResult.p99, r.listedEvent.median, r.listedEvent.p99, r.dispatchFrames, r.dispatches,
                    r.listedEventFrames, r.listedEvents);
    std::printf("\nswitching from Auctions to History (ms), peak memory the screen adds (MB):\n");
    std::printf("%8s | %17s | %23s | %24s | %8s\n", "records", "first switch CPU", "switch CPU median/p99",
                "first frame layout+paint", "peak MB");
    for (const Result& r : results)
        std::printf("%8d | %17.1f | %11.2f %11.2f | %24.2f | %8.1f\n", r.records, r.firstSwitchCpu,
                    r.switchCpu.median, r.switchCpu.p99, r.switchFrameMedian, r.peakKilobytes / 1024.0);
    std::printf("\n");
    for (const Result& r : results)
        std::printf("at %d records over 25: press to painted CPU %.2f, switch CPU %.2f, event CPU %.2f (medians)\n",
                    r.records, r.pressCpu.median / results.front().pressCpu.median,
                    r.switchCpu.median / results.front().switchCpu.median,
                    r.plainEvent.median / results.front().plainEvent.median);
    return 0;
}
