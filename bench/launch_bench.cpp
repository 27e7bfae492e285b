// Launch time of the built executable: from the start of the process until its main window is
// viewable on the X server, over a fresh data folder, over an existing one, and over a
// long-used one (100,000 audit events and the 3,571 finished records their auctions left in
// queue.json, both written by the app's own encoders), with each median's ratio to the fresh
// folder's. Beside it, the process's peak resident size when its window shows, and the
// long-used folder's growth against the two files' size. Run it under Xvfb:
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/bench/launch_bench [runs] [path/to/lotmark] [auctions]
// With `auctions`, the long-used folder holds that many finished auctions (28 events each)
// instead of 100,000 events' worth.
// Each launch ends with SIGTERM, which quits in order.
#include "seeded_folder.hpp"

#include "base/parallel.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

bool shows(Display* display, pid_t pid) {
    static const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    static const Atom nameAtom = XInternAtom(display, "_NET_WM_NAME", False);
    static const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    XSync(display, False);
    Window root = DefaultRootWindow(display), parent, *children = nullptr;
    unsigned int count = 0;
    bool found = false;
    if (!XQueryTree(display, root, &root, &parent, &children, &count)) return false;
    for (unsigned int i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
        Atom type;
        int format;
        unsigned long n, after;
        unsigned char* data = nullptr;
        bool ours = false;
        if (XGetWindowProperty(display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after,
                               &data) == Success &&
            data && n == 1) {
            ours = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid;
        }
        if (data) XFree(data);
        if (!ours) continue;
        data = nullptr;
        if (XGetWindowProperty(display, children[i], nameAtom, 0, 64, False, utf8, &type, &format, &n, &after, &data) ==
                Success &&
            data) {
            found = std::string(reinterpret_cast<char*>(data), n) == "Lotmark";
        }
        if (data) XFree(data);
    }
    if (children) XFree(children);
    return found;
}

struct Launch {
    double seconds;         // until the window was viewable
    double peakMegabytes;   // the process's peak resident size then (VmHWM)
};

double peakResidentMegabytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

// The launch, or none when its window never showed within a minute.
std::optional<Launch> launchOnce(Display* display, const fs::path& executable, const fs::path& home) {
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("XDG_DATA_HOME", home.c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
        setenv("GDK_BACKEND", "x11", 1);
        execl(executable.c_str(), "lotmark", static_cast<char*>(nullptr));
        _exit(127);
    }
    std::optional<Launch> seconds;
    while (Clock::now() - start < std::chrono::seconds(60)) {
        if (shows(display, pid)) {
            seconds = Launch{std::chrono::duration<double>(Clock::now() - start).count(), peakResidentMegabytes(pid)};
            break;
        }
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    return seconds;
}

double at(std::vector<double> samples, double q) {
    std::sort(samples.begin(), samples.end());
    return samples[std::min(samples.size() - 1, static_cast<std::size_t>(q * (samples.size() - 1) + 0.5))];
}

// Prints the launch times and returns their median in seconds (0 for none).
double report(const char* name, const std::vector<Launch>& launches, double freshMedian = 0) {
    if (launches.empty()) {
        std::printf("%-30s no launch showed its window\n", name);
        return 0;
    }
    std::vector<double> seconds, peaks;
    for (const Launch& launch : launches) {
        seconds.push_back(launch.seconds);
        peaks.push_back(launch.peakMegabytes);
    }
    const double median = at(seconds, 0.5);
    std::printf("%-30s runs %2zu  median %7.1f ms  p90 %7.1f ms  min %7.1f ms  max %7.1f ms", name, seconds.size(),
                median * 1000, at(seconds, 0.9) * 1000, at(seconds, 0) * 1000, at(seconds, 1) * 1000);
    if (freshMedian > 0) std::printf("  %.2fx the fresh folder", median / freshMedian);
    std::printf("  | peak resident median %6.1f MB\n", at(peaks, 0.5));
    return median;
}

double peakMedian(const std::vector<Launch>& launches) {
    std::vector<double> peaks;
    for (const Launch& launch : launches) peaks.push_back(launch.peakMegabytes);
    return peaks.empty() ? 0 : at(peaks, 0.5);
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const fs::path executable = argc > 2 && *argv[2]
                                    ? fs::path(argv[2])
                                    : fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "lotmark";
    const int auctions = argc > 3 ? std::max(1, std::atoi(argv[3])) : 100000 / lotmark::bench::seeded::eventsPerAuction;
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "launch_bench needs an X display (run it under xvfb-run).\n");
        return 1;
    }
    // The app inherits these; its start-up spreads the reading of a long log over them.
    std::printf("CPUs given to this process: %u (of %ld online)\n", lotmark::parallel::usableCpus(),
                sysconf(_SC_NPROCESSORS_ONLN));
    const fs::path base = fs::temp_directory_path() / ("lotmark-launch-bench-" + std::to_string(getpid()));
    fs::create_directories(base);

    // An existing folder: made by a first launch (its ledger and browser session).
    const auto existingFolder = [&](const char* name) {
        const fs::path home = base / name;
        fs::create_directories(home);
        launchOnce(display, executable, home);
        return home;
    };
    const fs::path existing = existingFolder("existing");
    const fs::path logged = existingFolder("logged");
    // The auctions' events and the finished records they left in queue.json.
    const auto seeded =
        lotmark::bench::seeded::seedFolder(logged / "com.corvanta.lotmark-next-dev" / "Quorvel4Queue", auctions);
    std::printf("long-used folder: %d finished auctions\n", auctions);

    // The three kinds in turn, so load from elsewhere on the machine falls on each alike.
    std::vector<Launch> fresh, again, withLog;
    for (int i = 0; i < runs; ++i) {
        const fs::path home = base / ("fresh-" + std::to_string(i));
        fs::create_directories(home);
        if (auto s = launchOnce(display, executable, home)) fresh.push_back(*s);
        if (auto s = launchOnce(display, executable, existing)) again.push_back(*s);
        if (auto s = launchOnce(display, executable, logged)) withLog.push_back(*s);
    }
    const double freshMedian = report("fresh data folder", fresh);
    report("existing data folder", again, freshMedian);
    report("long-used folder (goal <= 1.25x)", withLog, freshMedian);
    const double logMegabytes = static_cast<double>(seeded.logBytes) / (1024.0 * 1024.0);
    const double queueMegabytes = static_cast<double>(seeded.queueBytes) / (1024.0 * 1024.0);
    const double growth = peakMedian(withLog) - peakMedian(again);
    std::printf("events.json %.1f MB + queue.json %.1f MB: peak resident %+.1f MB over the existing folder, %.2fx "
                "the two files (goal <= 1.5x)\n",
                logMegabytes, queueMegabytes, growth, growth / (logMegabytes + queueMegabytes));
    std::error_code ignored;
    fs::remove_all(base, ignored);
    XCloseDisplay(display);
    const auto all = static_cast<std::size_t>(runs);
    return fresh.size() == all && again.size() == all && withLog.size() == all ? 0 : 1;
}
