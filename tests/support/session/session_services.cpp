/*
 * Runs an X server and a D-Bus session bus as background children and points this process's
 * environment at them, so that children started later find both. Each constructor opens a pipe,
 * passes its write end to the service through start(), and uses readLine() to wait for the display
 * number or address the service reports there. A failure is kept as an error text instead of being
 * thrown. The shared base class ends the service and its process group on destruction.
 */
#include "support/session/session_services.hpp"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace lotmark::session {

ServiceProcess::~ServiceProcess() {
    // With no child there must be no kill: a negated pid of 0 would signal this process's own
    // group.
    if (pid_ <= 0) return;
    // The whole group: a bus ends with the services it started.
    ::kill(-pid_, SIGTERM);
    int status = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // A result of 0 means still running. The service has 5 s to end after SIGTERM, checked every
    // 10 ms, and is then killed and reaped.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            ::kill(-pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(-pid_, SIGKILL);  // whatever of the group is left
}

// Returns the child's pid, or -1 if the fork failed. A program that cannot be executed still
// yields a pid; its child exits with 127, which callers notice as a pipe closed without a line.
pid_t ServiceProcess::start(const std::vector<std::string>& arguments, const std::filesystem::path& log, int keep) {
    // Built before the fork, so the child needs no memory allocation between fork and exec.
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (out >= 0) {
            ::dup2(out, STDOUT_FILENO);
            ::dup2(out, STDERR_FILENO);
        }
        // Clears close-on-exec on this one descriptor, so the service inherits the pipe end whose
        // number is in its arguments.
        if (keep >= 0) ::fcntl(keep, F_SETFD, 0);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    if (pid > 0) ::setpgid(pid, pid);  // either side may run first
    return pid;
}

// Gives the line without its end, or an empty string on timeout or a closed pipe, even if part of
// a line had arrived.
std::string ServiceProcess::readLine(int fd, double seconds) {
    std::string line;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        pollfd ready{fd, POLLIN, 0};
        // Waits in slices of 50 ms so that the overall deadline is checked again regularly.
        if (::poll(&ready, 1, 50) <= 0) continue;
        char c = 0;
        if (::read(fd, &c, 1) != 1) break;
        if (c == '\n') return line;
        line += c;
    }
    return "";
}

VirtualDisplay::VirtualDisplay(const std::filesystem::path& folder) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        error_ = "pipe failed";
        return;
    }
    pid_ = start(
        {"Xvfb", "-displayfd", std::to_string(ends[1]), "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"},
        folder / "xvfb.log", ends[1]);
    ::close(ends[1]);
    // This process has just closed its own write end, so a server that dies early closes the pipe
    // and ends the wait before the 30 s are up.
    const std::string number = readLine(ends[0], 30);
    ::close(ends[0]);
    if (pid_ <= 0 || number.empty()) {
        error_ = "Xvfb did not start (see " + (folder / "xvfb.log").string() + ")";
        return;
    }
    // Xvfb picks the number itself and writes it to the pipe; 99 becomes ":99".
    name_ = ":" + number;
    ::setenv("DISPLAY", name_.c_str(), 1);
    ::unsetenv("XAUTHORITY");
    ::unsetenv("WAYLAND_DISPLAY");
    // An abstract socket is per network namespace: the server must be reachable from in here.
    Display* probe = XOpenDisplay(name_.c_str());
    if (!probe) {
        error_ = "cannot connect to the test's own X server " + name_;
        return;
    }
    XCloseDisplay(probe);
}

SessionBus::SessionBus(const std::filesystem::path& folder) {
    const auto runtime = folder / "runtime";
    std::filesystem::create_directories(runtime);
    // The runtime folder must belong to its user alone, with mode 0700.
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        error_ = "pipe failed";
        return;
    }
    pid_ = start({"dbus-daemon", "--session", "--nofork", "--nopidfile",
                  "--address=unix:path=" + (folder / "bus").string(), "--print-address=" + std::to_string(ends[1])},
                 folder / "dbus.log", ends[1]);
    ::close(ends[1]);
    // The daemon prints the full address including its id, so that text is used rather than the
    // path given to it.
    address_ = readLine(ends[0], 30);
    ::close(ends[0]);
    if (pid_ <= 0 || address_.empty()) {
        error_ = "dbus-daemon did not start (see " + (folder / "dbus.log").string() + ")";
        return;
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
}

}  // namespace lotmark::session
