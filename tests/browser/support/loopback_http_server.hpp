#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct _SoupServerMessage;

namespace lotmark::testing {

// A small HTTP server on 127.0.0.1, served from the test's main loop. It records every
// request it answers, with its arrival instant on the awake clock.
class LoopbackHttpServer {
public:
    struct Request {
        std::string method;
        std::string path;
        std::string query;
        std::string body;
        std::uint64_t arrivedAwakeNanoseconds = 0;
    };
    struct Response {
        int status = 200;
        std::string contentType = "text/html; charset=utf-8";
        std::string body;
    };
    using Handler = std::function<Response(const Request&)>;

    // Listens on `port` (0 picks a free one); throws std::runtime_error when it cannot.
    LoopbackHttpServer(Handler handler, std::uint16_t port = 0);
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by `path`.
    std::string url(const std::string& path) const;
    const std::vector<Request>& requests() const { return requests_; }
    std::size_t count(const std::string& method, const std::string& path) const;

    // Called by the server for each request.
    void handle(_SoupServerMessage* message, const char* path);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    Handler handler_;
    std::uint16_t port_ = 0;
    std::vector<Request> requests_;
};

}  // namespace lotmark::testing
