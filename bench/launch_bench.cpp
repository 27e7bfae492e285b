// Launch time of the built executable: from the start of the process until its main window is
// viewable on the X server, over a fresh data folder and over an existing one. Run it under Xvfb:
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/bench/launch_bench [runs] [path/to/lotmark]
// Each launch ends with SIGTERM, which quits in order.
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

// Seconds until the window was viewable, or none when it never showed within a minute.
std::optional<double> launchOnce(Display* display, const fs::path& executable, const fs::path& home) {
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("XDG_DATA_HOME", home.c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
        setenv("GDK_BACKEND", "x11", 1);
        execl(executable.c_str(), "lotmark", static_cast<char*>(nullptr));
        _exit(127);
    }
    std::optional<double> seconds;
    while (Clock::now() - start < std::chrono::seconds(60)) {
        if (shows(display, pid)) {
            seconds = std::chrono::duration<double>(Clock::now() - start).count();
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

void report(const char* name, std::vector<double> samples) {
    if (samples.empty()) {
        std::printf("%-28s no launch showed its window\n", name);
        return;
    }
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double q) {
        const std::size_t index =
            std::min(samples.size() - 1, static_cast<std::size_t>(q * (samples.size() - 1) + 0.5));
        return samples[index] * 1000;
    };
    std::printf("%-28s runs %2zu  median %7.1f ms  p90 %7.1f ms  min %7.1f ms  max %7.1f ms\n", name, samples.size(),
                at(0.5), at(0.9), samples.front() * 1000, samples.back() * 1000);
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const fs::path executable =
        argc > 2 ? fs::path(argv[2]) : fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "lotmark";
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "launch_bench needs an X display (run it under xvfb-run).\n");
        return 1;
    }
    const fs::path base = fs::temp_directory_path() / ("lotmark-launch-bench-" + std::to_string(getpid()));
    fs::create_directories(base);

    std::vector<double> fresh;
    for (int i = 0; i < runs; ++i) {
        const fs::path home = base / ("fresh-" + std::to_string(i));
        fs::create_directories(home);
        if (auto s = launchOnce(display, executable, home)) fresh.push_back(*s);
    }
    const fs::path existing = base / "existing";
    fs::create_directories(existing);
    launchOnce(display, executable, existing);  // creates the folder, its ledger and browser session
    std::vector<double> again;
    for (int i = 0; i < runs; ++i) {
        if (auto s = launchOnce(display, executable, existing)) again.push_back(*s);
    }
    report("fresh data folder", fresh);
    report("existing data folder", again);
    std::error_code ignored;
    fs::remove_all(base, ignored);
    XCloseDisplay(display);
    return fresh.size() == static_cast<std::size_t>(runs) && again.size() == static_cast<std::size_t>(runs) ? 0 : 1;
}
