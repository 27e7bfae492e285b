#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

// The built executable run as a child process.
namespace lotmark::session {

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
    // Whether the child is still running (reaps it when it has ended).
    bool running() { return !wait(0); }
    // The signal that ended the child, once it has ended by one.
    std::optional<int> signal() const { return signal_; }
    // "running", "exit status N" or "killed by signal N (name)".
    std::string outcome();
    // Everything the child wrote to standard error so far. It goes to a memory file, so a
    // child that writes much never waits for the test to read it.
    std::string standardError();

private:
    pid_t pid_ = -1;
    int error_ = -1;
    std::optional<int> status_;
    std::optional<int> signal_;
};

}  // namespace lotmark::session
