#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

// The services a desktop session gives a program, run by the test for itself: an X server and a
// D-Bus session bus (which starts the accessibility bus on demand). Started inside the test's
// private network, they serve only it: abstract X and D-Bus sockets belong to a network namespace.
// Each one puts its address into the test's environment, so every child started afterwards (the
// application, the readers) uses it.
namespace lotmark::session {

// A helper program run in a process group of its own, ended with that group.
class ServiceProcess {
public:
    ServiceProcess() = default;
    ~ServiceProcess();
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

protected:
    // Starts `arguments` with its standard output and error in `log`; `keep` stays open in the
    // child. Returns the pid, or -1.
    pid_t start(const std::vector<std::string>& arguments, const std::filesystem::path& log, int keep = -1);
    // Reads one line from `fd` within `seconds`, without its newline; empty when none came.
    static std::string readLine(int fd, double seconds);

    pid_t pid_ = -1;
};

// Xvfb on a display number of its own choosing (-displayfd), 1280 × 1024 at 24 bits. Sets
// $DISPLAY (and removes $XAUTHORITY: the server takes local clients without a cookie).
class VirtualDisplay : public ServiceProcess {
public:
    explicit VirtualDisplay(const std::filesystem::path& folder);
    // Empty when the server runs and takes connections from this process; else why not.
    const std::string& error() const { return error_; }
    const std::string& name() const { return name_; }  // ":N"

private:
    std::string name_;
    std::string error_;
};

// dbus-daemon --session on a socket in `folder`, its runtime folder there too. Sets
// $DBUS_SESSION_BUS_ADDRESS and $XDG_RUNTIME_DIR.
class SessionBus : public ServiceProcess {
public:
    explicit SessionBus(const std::filesystem::path& folder);
    const std::string& error() const { return error_; }
    const std::string& address() const { return address_; }

private:
    std::string address_;
    std::string error_;
};

}  // namespace lotmark::session
