// The real History screen in the real main view over a data folder as years of use leave it
// (bench/seeded_folder.hpp), at 25, 3,571 and 10,714 finished records, each size in a child
// process of its own:
// - the refresh after one record changes (the owner's result on the newest settled record,
//   turn about "won" and "outbid"): the screen's refresh, then the layout and paint of the frame
//   that draws it (and apart, that frame's callbacks before, which other views run);
// - switching from Auctions to History: the main thread's CPU time from the switch to the end of
//   the first frame that paints History (what the other views do on the switch included), and
//   that frame's layout and paint, the first switch apart;
// - the peak memory the screen adds: the peak resident size over the switches and refreshes
//   less the resident size before the first switch.
// Prints medians and 99th percentiles, and switching at each size over switching at 25. Run
// under Xvfb:
//   xvfb-run -a -s "-screen 0 1280x1024x24" env GSK_RENDERER=cairo build/bench/history_screen_bench [refreshes] [switches]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <gtkmm/init.h>
#include <gtkmm/window.h>

#include "bench_support.hpp"
#include "coordinator/prototype.hpp"
#include "platform/main_loop.hpp"
#include "seeded_folder.hpp"
#include "shell/history/history_model.hpp"
#include "shell/history/history_screen.hpp"
#include "shell/main_view/product_view.hpp"

namespace {

using namespace lotmark;

double threadCpuMilliseconds() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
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

// The frames the window paints: when each starts and ends, and whether History was mapped.
struct Frames {
    int painted = 0;
    double started = 0, laidOut = 0, ended = 0;
    bool historyMapped = false;
    ProductView* view = nullptr;
};

struct Result {
    int records = 0;
    double refreshMedian = 0, refreshP99 = 0;  // the screen's refresh, ms
    double frameMedian = 0, frameP99 = 0;      // the layout and paint of the frame after it, ms
    double updateMedian = 0;                   // that frame's callbacks before its layout, ms
    double firstSwitchCpu = 0;                 // building and showing History the first time, ms
    double switchCpuMedian = 0, switchCpuP99 = 0;
    double switchFrameMedian = 0;  // the layout and paint of the frame that first shows History, ms
    long peakKilobytes = 0;
};

Result measure(int records, int refreshes, int switches) {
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
        g_signal_connect(clock, "before-paint", G_CALLBACK(+[](GdkFrameClock*, Frames* f) { f->started = now(); }),
                         &frames);
        // Layout starts once every view's frame callbacks have run (the Auctions screen's too).
        g_signal_connect(clock, "layout", G_CALLBACK(+[](GdkFrameClock*, Frames* f) { f->laidOut = now(); }), &frames);
        g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, Frames* f) {
                             f->ended = now();
                             Gtk::Widget* page = f->view->page();
                             f->historyMapped = dynamic_cast<HistoryScreen*>(page) && page->get_mapped();
                             ++f->painted;
                         }),
                         &frames);
        const auto untilPainted = [&](bool historyMapped) {
            const int from = frames.painted;
            platform::runMainLoopUntil(
                [&] { return frames.painted > from && frames.historyMapped == historyMapped; }, 120.0);
        };

        const long before = statusKilobytes("VmRSS");
        resetPeak();
        std::vector<double> switchCpu, switchFrame;
        for (int n = 0; n <= switches; ++n) {
            const double cpu = threadCpuMilliseconds();
            view->state().setSection(Destination::history);
            untilPainted(true);
            const double used = threadCpuMilliseconds() - cpu;
            if (n == 0) {
                result.firstSwitchCpu = used;
            } else {
                switchCpu.push_back(used);
                switchFrame.push_back(frames.ended - frames.laidOut);
            }
            view->state().setSection(Destination::auctions);
            untilPainted(false);
        }

        // The newest settled record: near the top of the list.
        view->state().setSection(Destination::history);
        untilPainted(true);
        auto* screen = dynamic_cast<HistoryScreen*>(view->page());
        std::optional<AuctionRecord> changed;
        for (const AuctionRecord& record : model->liveRecords())
            if (record.state == RecordState::settled) changed = record;
        std::vector<double> refresh, frame, update;
        for (int n = 0; changed && screen && n < refreshes; ++n) {
            std::string error;
            HistoryModel::setHistoryOutcome(*model, n % 2 ? AuctionResult::outbid : AuctionResult::won, *changed, error);
            if (!error.empty()) {
                std::fprintf(stderr, "%s\n", error.c_str());
                break;
            }
            refresh.push_back(bench::timedMilliseconds([&] { screen->refresh(); }));
            untilPainted(true);
            frame.push_back(frames.ended - frames.laidOut);
            update.push_back(frames.laidOut - frames.started);
        }
        result.peakKilobytes = statusKilobytes("VmHWM") - before;
        if (!refresh.empty()) {
            const auto r = bench::figures(refresh);
            const auto f = bench::figures(frame);
            result.refreshMedian = r.median;
            result.refreshP99 = r.p99;
            result.frameMedian = f.median;
            result.frameP99 = f.p99;
            result.updateMedian = bench::figures(update).median;
        }
        if (!switchCpu.empty()) {
            const auto s = bench::figures(switchCpu);
            result.switchCpuMedian = s.median;
            result.switchCpuP99 = s.p99;
            result.switchFrameMedian = bench::figures(switchFrame).median;
        }
    }
    std::filesystem::remove_all(folder);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    const int refreshes = argc > 1 ? std::atoi(argv[1]) : 30;
    const int switches = argc > 2 ? std::atoi(argv[2]) : 10;
    // HISTORY_BENCH_RECORDS runs one size alone (for a profile).
    std::vector<int> sizes = {25, 3571, 10714};
    if (const char* only = std::getenv("HISTORY_BENCH_RECORDS")) sizes = {std::atoi(only)};
    std::vector<Result> results;
    for (const int records : sizes) {
        int pipe[2];
        if (::pipe(pipe) != 0) return 1;
        const pid_t child = fork();
        if (child == 0) {
            ::close(pipe[0]);
            gtk_init();
            Gtk::init_gtkmm_internals();
            const Result result = measure(records, refreshes, switches);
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
    std::printf("%8s | %21s | %25s | %13s | %13s | %25s | %9s | %8s\n", "records", "refresh ms median/p99",
                "layout+paint ms median/p99", "callbacks ms", "first switch", "switch CPU ms median/p99",
                "layout+paint", "peak MB");
    for (const Result& r : results)
        std::printf("%8d | %10.2f %10.2f | %12.2f %12.2f | %13.2f | %13.1f | %12.2f %12.2f | %9.2f | %8.1f\n",
                    r.records, r.refreshMedian, r.refreshP99, r.frameMedian, r.frameP99, r.updateMedian,
                    r.firstSwitchCpu, r.switchCpuMedian, r.switchCpuP99, r.switchFrameMedian,
                    r.peakKilobytes / 1024.0);
    for (const Result& r : results)
        std::printf("switching at %d records over switching at 25: %.2f (median CPU); refresh + layout + paint %.2f ms\n",
                    r.records, r.switchCpuMedian / results.front().switchCpuMedian, r.refreshMedian + r.frameMedian);
    return 0;
}
