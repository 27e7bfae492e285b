/*
 * Starts a program as a child process with a chosen environment and, if wanted, another user, and
 * reports how it ended. Its standard error goes to an in-memory file that the parent can read at
 * any time, even while the child runs. wait() is where a normal end is collected and stored;
 * outcome() goes through it, and the destructor kills a child whose end was not yet collected.
 */
#include "support/session/launched_process.hpp"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

extern char** environ;

namespace lotmark::session {

std::filesystem::path executable() { return std::filesystem::path(LOTMARK_BINARY_DIR) / "lotmark"; }

// `arguments` becomes argv as it stands, so its first entry must be the program's name. In
// `environment`, a value sets or replaces an inherited variable and an empty optional removes it.
LaunchedProcess::LaunchedProcess(const std::vector<std::string>& arguments,
                                 const std::map<std::string, std::optional<std::string>>& environment,
                                 std::optional<uid_t> user, std::optional<std::filesystem::path> program) {
    const std::string path = (program ? *program : executable()).string();
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        // Splits at the first equals sign only: A=b=c gives the name A and the value b=c.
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

    // Close-on-exec applies to this descriptor but not to the copy made by dup2, so the program
    // keeps only its standard error.
    error_ = ::memfd_create("lotmark-stderr", MFD_CLOEXEC);
    if (error_ < 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(error_, STDERR_FILENO);
        std::vector<char*> argv;
        for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (const auto& p : pairs) envp.push_back(const_cast<char*>(p.c_str()));
        envp.push_back(nullptr);
        // The order matters: once setuid has given up root, the groups could no longer be changed.
        // The user's number also serves as the group's.
        if (user && (::setgroups(0, nullptr) != 0 || ::setgid(*user) != 0 || ::setuid(*user) != 0)) ::_exit(126);
        ::execve(path.c_str(), argv.data(), envp.data());
        // Only async-signal-safe calls here: the test process has other threads.
        static const char failed[] = "cannot execute the program (not reachable by this user?)\n";
        (void)!::write(STDERR_FILENO, failed, sizeof failed - 1);
        ::_exit(127);
    }
}

LaunchedProcess::~LaunchedProcess() {
    // With a stored status the child is already reaped, and its number may belong to another
    // process.
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    if (error_ >= 0) ::close(error_);
}

std::optional<int> LaunchedProcess::wait(double seconds) {
    if (status_ || pid_ <= 0) return status_;
    // The child is polled before the deadline is checked, so wait(0) still looks once.
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (true) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            // A child ended by a signal has no exit status and is stored as -1, with the signal
            // kept beside it.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            if (WIFSIGNALED(status)) signal_ = WTERMSIG(status);
            return status_;
        }
        if (std::chrono::steady_clock::now() >= end) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string LaunchedProcess::outcome() {
    // Collects an end that nobody has waited for yet, without blocking.
    if (!wait(0)) return "running";
    if (signal_) return "killed by signal " + std::to_string(*signal_) + " (" + ::strsignal(*signal_) + ")";
    return "exit status " + std::to_string(*status_);
}

std::string LaunchedProcess::standardError() {
    std::string text;
    char buffer[4096];
    for (off_t offset = 0; error_ >= 0;) {
        // Reads at its own offset: the child shares the file position, and a plain read would move
        // where it writes next.
        const ssize_t n = ::pread(error_, buffer, sizeof buffer, offset);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        offset += n;
    }
    return text;
}

}  // namespace lotmark::session
