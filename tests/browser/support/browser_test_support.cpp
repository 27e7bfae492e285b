/*
 * Supports browser tests with a temporary folder, an HTTP server scripted by the test, and a port
 * with no listener. The server's constructor binds to loopback, reads back its port and registers
 * one callback for all paths. That callback adds each request to requests_, looks its path up in
 * routes_ and copies the answer into the message. Requests are served from the main loop, so a
 * test that blocks the loop gets no answers.
 */
#include "browser/support/browser_test_support.hpp"

#include <libsoup/soup.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace lotmark::testing {

TempFolder::TempFolder() {
    // mkdtemp replaces the six X's in place, so the pattern must be a writable string and path_ is
    // taken from it afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "lotmark-browser-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempFolder::~TempFolder() {
    // With an error_code, a failed removal is ignored instead of throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

struct HttpServer::Impl {
    SoupServer* server = nullptr;
};

HttpServer::HttpServer() : impl_(std::make_unique<Impl>()) {
    impl_->server = soup_server_new(nullptr, nullptr);
    GError* error = nullptr;
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
    if (!soup_server_listen(impl_->server, address, SoupServerListenOptions(0), &error)) {
        std::string message = error->message;
        g_error_free(error);
        throw std::runtime_error("HTTP server: " + message);
    }
    g_object_unref(address);
    g_object_unref(loopback);
    // The address asked for port 0, so the real port is known only once the server listens.
    GSList* uris = soup_server_get_uris(impl_->server);
    port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));

    auto callback = [](SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data) {
        auto* self = static_cast<HttpServer*>(data);
        Request request;
        request.method = soup_server_message_get_method(message);
        request.path = path;
        GUri* uri = soup_server_message_get_uri(message);
        // The query is recorded but plays no part in routing: /a?x=1 is stored whole and answered
        // by the route for /a.
        if (const char* query = g_uri_get_query(uri)) request.path += std::string("?") + query;
        SoupMessageHeadersIter iter;
        soup_message_headers_iter_init(&iter, soup_server_message_get_request_headers(message));
        const char* name;
        const char* value;
        while (soup_message_headers_iter_next(&iter, &name, &value)) request.headers[name] = value;
        self->requests_.push_back(request);

        Response response;
        auto it = self->routes_.find(path);
        if (it == self->routes_.end()) response = Response{404, "<html><body>not found</body></html>"};
        else response = it->second(request);
        // Returning while paused, before any status is set, keeps the client waiting, though the
        // request is already recorded.
        if (response.hold) {
            soup_server_message_pause(message);
            return;
        }
        auto* headers = soup_server_message_get_response_headers(message);
        for (const auto& [key, val] : response.headers) soup_message_headers_append(headers, key.c_str(), val.c_str());
        soup_server_message_set_status(message, response.status, nullptr);
        // The body must be copied because response is destroyed when the callback returns.
        soup_server_message_set_response(message, response.contentType.c_str(), SOUP_MEMORY_COPY, response.body.data(),
                                         response.body.size());
    };
    soup_server_add_handler(impl_->server, nullptr, callback, this, nullptr);
}

HttpServer::~HttpServer() {
    soup_server_disconnect(impl_->server);
    g_object_unref(impl_->server);
}

// A second call for the same path replaces the earlier handler.
void HttpServer::route(const std::string& path, Handler handler) { routes_[path] = std::move(handler); }

void HttpServer::page(const std::string& path, const std::string& html) {
    route(path, [html](const Request&) { return Response{200, html}; });
}

std::string HttpServer::url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

int closedPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    // Binding to port 0 made the system choose a port; this reads the choice back before the
    // socket is closed.
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

}  // namespace lotmark::testing
