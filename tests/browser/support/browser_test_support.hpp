#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace lotmark::testing {

// True once GTK is initialised (a display was found).
bool gtkReady();

// A fresh folder under the system's temporary folder, removed with the object.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// An HTTP server on 127.0.0.1 (port 0) served from the main loop.
class HttpServer {
public:
    struct Request {
        std::string method;
        std::string path;  // with the query, if any
        std::map<std::string, std::string> headers;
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

    HttpServer();
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Serves `path` (without query); unknown paths answer 404.
    void route(const std::string& path, Handler handler);
    void page(const std::string& path, const std::string& html);
    std::string url(const std::string& path) const;
    int port() const { return port_; }
    const std::vector<Request>& requests() const { return requests_; }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    int port_ = 0;
    std::map<std::string, Handler> routes_;
    std::vector<Request> requests_;
};

// A port on 127.0.0.1 where nothing listens (bound, then released).
int closedPort();

}  // namespace lotmark::testing
