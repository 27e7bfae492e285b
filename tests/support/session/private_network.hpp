#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// A network of the test's own, where the marketplace's host names are this machine: a network
// and mount namespace in which those names resolve to 127.0.0.1 and a certificate authority
// made for the run is the one trusted by the system's TLS (and nowhere outside it).
namespace lotmark::session {

// A certificate authority made for this run, and the server certificate it signed for the host
// names, made with openssl in `folder`.
struct TestCertificates {
    std::filesystem::path authorityFile;  // the authority's certificate, PEM
    std::string certificatePem;           // the server's certificate
    std::string keyPem;                   // and its private key
};
std::optional<TestCertificates> makeTestCertificates(const std::filesystem::path& folder,
                                                     const std::vector<std::string>& hosts, std::string& error);

struct PrivateNetwork {
    enum class Result { entered, unavailable, failed };
    Result result = Result::failed;
    std::string reason;  // why not entered: a test skips when unavailable and fails when failed

    // Moves the calling thread, and so every child it starts afterwards, into a new network and
    // mount namespace (needs root): loopback up, mounts private, a folder of its own for X server
    // sockets, a hosts file from `folder` bind-mounted over /etc/hosts naming `hosts` as
    // 127.0.0.1, and `authority` bind-mounted over the system trust file that GnuTLS and OpenSSL
    // read. Call it before anything starts threads.
    // There is no way back: a process enters once.
    static PrivateNetwork enter(const std::filesystem::path& folder, const std::vector<std::string>& hosts,
                                const std::filesystem::path& authority);
};

}  // namespace lotmark::session
