#include "shell/support/launched_process.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

extern char** environ;

namespace lotmark::shell_test {

std::filesystem::path executable() { return std::filesystem::path(LOTMARK_BINARY_DIR) / "lotmark"; }

LaunchedProcess::LaunchedProcess(const std::vector<std::string>& arguments,
                                 const std::map<std::string, std::optional<std::string>>& environment,
                                 std::optional<uid_t> user, std::optional<std::filesystem::path> program) {
    const std::string path = (program ? *program : executable()).string();
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const auto equals = text.find('=');
        if (equals != std::string::npos) merged[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : environment) {
        if (value)
            merged[name] = *value;
        else
            merged.erase(name);
    }
    std::vector<std::string> pairs;
    for (const auto& [name, value] : merged) pairs.push_back(name + "=" + value);

    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(pipeEnds[1], STDERR_FILENO);
        std::vector<char*> argv;
        for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (const auto& p : pairs) envp.push_back(const_cast<char*>(p.c_str()));
        envp.push_back(nullptr);
        if (user && (::setgroups(0, nullptr) != 0 || ::setgid(*user) != 0 || ::setuid(*user) != 0)) ::_exit(126);
        ::execve(path.c_str(), argv.data(), envp.data());
        // Only async-signal-safe calls here: the test process has other threads.
        static const char failed[] = "cannot execute the program (not reachable by this user?)\n";
        (void)!::write(STDERR_FILENO, failed, sizeof failed - 1);
        ::_exit(127);
    }
    ::close(pipeEnds[1]);
    error_ = pipeEnds[0];
    ::fcntl(error_, F_SETFL, O_NONBLOCK);
}

LaunchedProcess::~LaunchedProcess() {
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    if (error_ >= 0) ::close(error_);
}

std::optional<int> LaunchedProcess::wait(double seconds) {
    if (status_) return status_;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (true) {
        standardError();
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            standardError();
            return status_;
        }
        if (std::chrono::steady_clock::now() > end) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string LaunchedProcess::standardError() {
    char buffer[4096];
    while (error_ >= 0) {
        const ssize_t n = ::read(error_, buffer, sizeof buffer);
        if (n <= 0) break;
        errorText_.append(buffer, static_cast<std::size_t>(n));
    }
    return errorText_;
}

namespace {

Display* display() {
    static Display* value = XOpenDisplay(nullptr);
    return value;
}

std::optional<long> windowPid(Display* d, Window w) {
    static const Atom pidAtom = XInternAtom(d, "_NET_WM_PID", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::optional<long> pid;
    if (XGetWindowProperty(d, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
        data && count == 1) {
        pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    }
    if (data) XFree(data);
    return pid;
}

std::string windowName(Display* d, Window w) {
    static const Atom netName = XInternAtom(d, "_NET_WM_NAME", False);
    static const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::string name;
    if (XGetWindowProperty(d, w, netName, 0, 1024, False, utf8, &type, &format, &count, &after, &data) == Success &&
        data) {
        name.assign(reinterpret_cast<char*>(data), count);
    }
    if (data) XFree(data);
    return name;
}

}  // namespace

std::vector<ShownWindow> shownWindows(pid_t pid) {
    std::vector<ShownWindow> found;
    Display* d = display();
    if (!d) return found;
    XSync(d, False);
    Window root = DefaultRootWindow(d), parent, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, root, &root, &parent, &children, &count)) return found;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(d, children[i], &attributes) || attributes.map_state != IsViewable) continue;
        if (windowPid(d, children[i]) != static_cast<long>(pid)) continue;
        found.push_back(
            {children[i], windowName(d, children[i]), attributes.x, attributes.y, attributes.width, attributes.height});
    }
    if (children) XFree(children);
    return found;
}

ScreenSize screenSize() {
    Display* d = display();
    if (!d) return {};
    return {DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))};
}

std::optional<ShownWindow> waitForWindow(pid_t pid, const std::string& name, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        for (const auto& window : shownWindows(pid)) {
            if (name.empty() || window.name == name) return window;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
}

void focus(const ShownWindow& window) {
    Display* d = display();
    XTestFakeMotionEvent(d, -1, window.x + window.width / 2, window.y + window.height / 2, CurrentTime);
    XSetInputFocus(d, window.id, RevertToPointerRoot, CurrentTime);
    XSync(d, False);
}

void chord(const std::vector<std::string>& keysyms) {
    Display* d = display();
    std::vector<KeyCode> codes;
    for (const auto& name : keysyms) codes.push_back(XKeysymToKeycode(d, XStringToKeysym(name.c_str())));
    for (KeyCode code : codes) XTestFakeKeyEvent(d, code, True, CurrentTime);
    for (auto it = codes.rbegin(); it != codes.rend(); ++it) XTestFakeKeyEvent(d, *it, False, CurrentTime);
    XSync(d, False);
}

}  // namespace lotmark::shell_test
