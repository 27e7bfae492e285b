/*
 * Makes short-lived TLS certificates with the openssl program and moves the process into network
 * and mount namespaces where chosen host names lead to loopback. The two public functions are used
 * in order: makeTestCertificates() writes the authority file that enter() then mounts over the
 * system's trusted authorities. enter() first checks what it can without changing anything, then
 * unshares, isolates the mounts, raises loopback, mounts its replacement files and finally
 * resolves the host names to prove the result. Helpers report failure as an optional text, where
 * no value means success.
 */
#include "support/session/private_network.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sched.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

// Passed to posix_spawnp so that a program started here inherits the current environment,
// including the PATH.
extern char** environ;

namespace lotmark::session {
namespace {

// The file that GnuTLS (and so glib-networking and WebKit) and OpenSSL read as the system's
// trusted authorities on Debian.
const char* const systemTrustFile = "/etc/ssl/certs/ca-certificates.crt";
const char* const xSockets = "/tmp/.X11-unix";

// A file that cannot be opened gives an empty text, not an error.
std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Reads errno, so it belongs directly after the failed call, before another call can overwrite it.
std::string lastError(const std::string& what) { return what + ": " + std::strerror(errno); }

// Loopback up, and a second loopback address: getaddrinfo's AI_ADDRCONFIG (which GLib's resolver
// passes) answers no IPv4 address at all while 127.0.0.1 is the only one configured.
std::optional<std::string> raiseLoopback() {
    // The socket carries no traffic; the interface ioctls merely need a descriptor to act on.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return lastError("socket");
    struct ifreq request {};
    // The structure starts zeroed and at most IFNAMSIZ - 1 bytes are copied, so the name stays
    // terminated.
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    std::optional<std::string> error;
    // The present flags are read first and added to, because setting them replaces the whole set.
    // After the first error the later ioctls are skipped, yet the socket is still closed at the
    // end.
    if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0) error = lastError("SIOCGIFFLAGS lo");
    request.ifr_flags |= IFF_UP | IFF_RUNNING;
    if (!error && ::ioctl(fd, SIOCSIFFLAGS, &request) != 0) error = lastError("SIOCSIFFLAGS lo");
    struct ifreq alias {};
    // The "lo:1" label adds an address to the loopback interface; setting it on "lo" would replace
    // 127.0.0.1.
    std::strncpy(alias.ifr_name, "lo:1", IFNAMSIZ - 1);
    auto* address = reinterpret_cast<sockaddr_in*>(&alias.ifr_addr);
    address->sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.2", &address->sin_addr);
    if (!error && ::ioctl(fd, SIOCSIFADDR, &alias) != 0) error = lastError("SIOCSIFADDR lo:1");
    ::close(fd);
    return error;
}

// Succeeds only if no returned address differs from 127.0.0.1. An IPv6 result leaves the text
// empty and so counts as a different address.
std::optional<std::string> resolvesToLoopback(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // Asks with the same flag as GLib's resolver, so the check meets the filtering described at
    // raiseLoopback().
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    const int status = ::getaddrinfo(host.c_str(), "443", &hints, &found);
    if (status != 0) return host + " does not resolve: " + ::gai_strerror(status);
    std::optional<std::string> error;
    for (addrinfo* each = found; each; each = each->ai_next) {
        char text[INET6_ADDRSTRLEN] = "";
        if (each->ai_family == AF_INET)
            ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(each->ai_addr)->sin_addr, text, sizeof text);
        if (std::string(text) != "127.0.0.1") error = host + " resolves to another address than 127.0.0.1";
    }
    ::freeaddrinfo(found);
    return error;
}

// Runs a program (found on $PATH) to its end; its exit status, or -1 when it could not run or
// ended by a signal. What it printed goes to `output`.
int runProgram(const std::vector<std::string>& arguments, std::string* output) {
    // A memory file, unlike a pipe, has no small buffer to fill, so the program can print freely
    // while this process does nothing but wait for it to end.
    const int log = ::memfd_create("lotmark-run", MFD_CLOEXEC);
    if (log < 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicates on standard output and error stay open across exec, while the original
    // descriptor closes there because of MFD_CLOEXEC.
    posix_spawn_file_actions_adddup2(&actions, log, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, log, STDERR_FILENO);
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // The error number is the return value, not errno, which is why the message below is built
    // from spawned.
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = -1;
    if (spawned == 0) {
        int raw = 0;
        // A signal can interrupt the wait before the child has ended; it is then simply repeated.
        while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
        }
        status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }
    if (output) {
        output->clear();
        char buffer[4096];
        // The child's writes moved the file offset it shares with this descriptor, so a plain read
        // would start at the end. pread with its own offset starts at 0.
        for (off_t offset = 0;;) {
            const ssize_t n = ::pread(log, buffer, sizeof buffer, offset);
            if (n <= 0) break;
            output->append(buffer, static_cast<std::size_t>(n));
            offset += n;
        }
        if (spawned != 0) *output = arguments[0] + ": " + std::strerror(spawned);
    }
    ::close(log);
    return status;
}

}  // namespace

// Needs at least one host: the first becomes the certificate's common name, and all of them go
// into its alternative names. On failure, error holds what openssl printed.
std::optional<TestCertificates> makeTestCertificates(const std::filesystem::path& folder,
                                                     const std::vector<std::string>& hosts, std::string& error) {
    const std::string authority = (folder / "authority.pem").string();
    const std::string authorityKey = (folder / "authority.key").string();
    const std::string certificate = (folder / "server.pem").string();
    const std::string key = (folder / "server.key").string();
    std::string names;
    // Hosts a and b give "DNS:a,DNS:b"; the separator is chosen by whether the list is still
    // empty.
    for (const auto& host : hosts) names += (names.empty() ? "DNS:" : ",DNS:") + host;
    // A self-signed authority, then the server's certificate signed by it: P-256 keys, two days.
    const auto request = [](std::vector<std::string> specific) {
        std::vector<std::string> command = {
            "openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days", "2"};
        command.insert(command.end(), specific.begin(), specific.end());
        return command;
    };
    // The order matters: the second command signs with the certificate and key files that the
    // first one writes.
    const std::vector<std::vector<std::string>> steps = {
        request({"-keyout", authorityKey, "-out", authority, "-subj", "/CN=Lotmark session test authority", "-addext",
                 "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"}),
        request({"-CA", authority, "-CAkey", authorityKey, "-keyout", key, "-out", certificate, "-subj",
                 "/CN=" + hosts.front(), "-addext", "subjectAltName=" + names, "-addext",
                 "basicConstraints=critical,CA:FALSE", "-addext", "keyUsage=critical,digitalSignature", "-addext",
                 "extendedKeyUsage=serverAuth"}),
    };
    for (const auto& step : steps) {
        std::string output;
        if (runProgram(step, &output) != 0) {
            error = "openssl could not make the test certificates: " + output;
            return std::nullopt;
        }
    }
    // The authority stays a path because it is later bind-mounted as a file, while the server
    // takes its certificate and key as text.
    return TestCertificates{authority, readText(certificate), readText(key)};
}

PrivateNetwork PrivateNetwork::enter(const std::filesystem::path& folder, const std::vector<std::string>& hosts,
                                     const std::filesystem::path& authority) {
    const auto failed = [](std::string reason) { return PrivateNetwork{Result::failed, std::move(reason)}; };
    // Returned before anything has changed, so the caller can skip the test with the process still
    // in its original namespaces.
    if (::geteuid() != 0) return {Result::unavailable, "a network and mount namespace of the test's own needs root"};
    // A bind mount needs an existing target, so the file to be covered must already be there.
    if (!std::filesystem::exists(systemTrustFile))
        return failed(std::string("no system trust file to stand in for at ") + systemTrustFile +
                      " (the ca-certificates package)");
    // The new mount namespace begins as a copy whose mounts may still propagate to the original.
    // Hence the next step makes the whole tree private before anything is mounted; otherwise the
    // replaced files could show up in the rest of the system.
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0)
        return {Result::unavailable, lastError("network and mount namespaces are unavailable (unshare)")};
    // From here on the process is inside: a failure is the test's, not the machine's.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return failed(lastError("making the mounts private"));
    if (auto error = raiseLoopback()) return failed(*error);
    // X servers elsewhere on the machine that pick the same display number would replace each
    // other's socket file there: the folder is the namespace's own.
    std::error_code ignored;
    // The error is ignored because the folder may already exist; if it is really absent, the mount
    // that follows fails and reports it.
    std::filesystem::create_directories(xSockets, ignored);
    if (::mount("tmpfs", xSockets, "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0)
        return failed(lastError(std::string("mounting a folder of its own on ") + xSockets));

    // Written to the scratch folder and mounted over the real file, which itself is never
    // modified. The inner block closes the stream before the mount.
    const auto hostsFile = folder / "hosts";
    {
        std::ofstream out(hostsFile);
        out << "127.0.0.1 localhost\n::1 localhost ip6-localhost ip6-loopback\n127.0.0.1";
        for (const auto& host : hosts) out << ' ' << host;
        out << '\n';
        if (!out) return failed("cannot write " + hostsFile.string());
    }
    if (::mount(hostsFile.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)
        return failed(lastError("bind-mounting the hosts file over /etc/hosts"));
    if (::mount(authority.c_str(), systemTrustFile, nullptr, MS_BIND, nullptr) != 0)
        return failed(lastError(std::string("bind-mounting the test authority over ") + systemTrustFile));
    // Checked last, since it depends on the raised loopback, its second address and the mounted
    // hosts file together.
    for (const auto& host : hosts)
        if (auto error = resolvesToLoopback(host)) return failed(*error);
    return {Result::entered, ""};
}

}  // namespace lotmark::session
