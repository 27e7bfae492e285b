#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct _SoupServerMessage;

namespace lotmark::testing {

// The one HTTP server of the tests and benchmarks: SoupServer on 127.0.0.1, on a given port or a
// free one, served from the main loop; over TLS when given a certificate. It records every request with its method, path, query,
// headers, body and arrival instant on the awake clock, so tests can count POSTs.
class LoopbackHttpServer {
public:
    struct Request {
        std::string method;
        std::string path;  // without the query
        std::string query;
        std::map<std::string, std::string> headers;
        std::string body;
        std::uint64_t arrivedAwakeNanoseconds = 0;
    };
    struct Response {
        Response() = default;
        Response(int status, std::string body, std::string contentType = "text/html; charset=utf-8",
                 std::map<std::string, std::string> headers = {})
            : status(status), body(std::move(body)), contentType(std::move(contentType)), headers(std::move(headers)) {}
        int status = 200;
        std::string body;
        std::string contentType = "text/html; charset=utf-8";
        std::map<std::string, std::string> headers;
        bool hold = false;  // never answer: the request stays open until the server goes
    };
    using Handler = std::function<Response(const Request&)>;

    // Listens on `port` (0 picks a free one); throws std::runtime_error when it cannot. Requests go
    // to the route of their path, else to `fallback`, else answer 404.
    explicit LoopbackHttpServer(std::uint16_t port = 0);
    explicit LoopbackHttpServer(Handler fallback, std::uint16_t port = 0);
    // HTTPS with this server certificate and its private key, both PEM.
    struct Tls {
        std::string certificatePem;
        std::string keyPem;
    };
    LoopbackHttpServer(Handler fallback, std::uint16_t port, const Tls& tls);
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    void route(const std::string& path, Handler handler);
    void page(const std::string& path, const std::string& html);

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>" (https with TLS) followed by `path`.
    std::string url(const std::string& path) const;
    const std::vector<Request>& requests() const { return requests_; }
    std::size_t count(const std::string& method, const std::string& path) const;

    // Called by the server for each request.
    void handle(_SoupServerMessage* message, const char* path);

private:
    void listen(std::uint16_t port, const Tls* tls);

    struct Impl;
    std::unique_ptr<Impl> impl_;
    Handler fallback_;
    std::map<std::string, Handler> routes_;
    std::uint16_t port_ = 0;
    bool https_ = false;
    std::vector<Request> requests_;
};

// A port on 127.0.0.1 where nothing listens (bound, then released).
int closedPort();

}  // namespace lotmark::testing
