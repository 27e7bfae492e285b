#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

// The built executable run as a child process, and the X windows it shows.
namespace lotmark::shell_test {

// The `lotmark` executable of this build tree.
std::filesystem::path executable();

class LaunchedProcess {
public:
    // `environment` changes the test's own environment: a value sets, none removes. With
    // `user`, the child runs as that user and group id (the test must run as root). With
    // `program`, it runs that copy of the executable instead of the build tree's.
    LaunchedProcess(const std::vector<std::string>& arguments,
                    const std::map<std::string, std::optional<std::string>>& environment,
                    std::optional<uid_t> user = std::nullopt,
                    std::optional<std::filesystem::path> program = std::nullopt);
    ~LaunchedProcess();  // a child still running is killed
    LaunchedProcess(const LaunchedProcess&) = delete;
    LaunchedProcess& operator=(const LaunchedProcess&) = delete;

    pid_t pid() const { return pid_; }
    // The exit status once the child has exited within `seconds`; -1 for a signal.
    std::optional<int> wait(double seconds);
    // Everything the child wrote to standard error so far.
    std::string standardError();

private:
    pid_t pid_ = -1;
    int error_ = -1;
    std::string errorText_;
    std::optional<int> status_;
};

// A viewable top-level X window of the process `pid` (by _NET_WM_PID), with its name.
struct ShownWindow {
    unsigned long id = 0;
    std::string name;
    int x = 0, y = 0, width = 0, height = 0;
};
std::vector<ShownWindow> shownWindows(pid_t pid);
// The X screen's size.
struct ScreenSize {
    int width = 0, height = 0;
};
ScreenSize screenSize();
// Waits until the process shows a window named `name` (any name when empty).
std::optional<ShownWindow> waitForWindow(pid_t pid, const std::string& name, double seconds);
// Gives the window the keyboard and moves the pointer over it.
void focus(const ShownWindow& window);
// Presses the keys (X keysym names) in order and releases them in reverse, through XTEST.
void chord(const std::vector<std::string>& keysyms);

}  // namespace lotmark::shell_test
