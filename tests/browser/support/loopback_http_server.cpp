/*
 * Runs a loopback HTTP server that passes every request, whatever its path, to the one handler
 * given at construction. libsoup calls serve, which forwards to handle; that records the request
 * in requests_, asks the handler for a response and fills in the message. Tests then inspect
 * requests() or count().
 */
#include "browser/support/loopback_http_server.hpp"

#include "platform/clocks.hpp"

#include <libsoup/soup.h>

#include <stdexcept>

namespace lotmark::testing {

struct LoopbackHttpServer::Impl {
    SoupServer* server = nullptr;
};

namespace {

// libsoup takes a plain function, so the object travels as the data pointer and must stay at the
// same address while the server runs.
void serve(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data) {
    auto* self = static_cast<LoopbackHttpServer*>(data);
    self->handle(message, path);
}

}  // namespace

LoopbackHttpServer::LoopbackHttpServer(Handler handler, std::uint16_t port)
    : impl_(std::make_unique<Impl>()), handler_(std::move(handler)) {
    impl_->server = soup_server_new(nullptr, nullptr);
    soup_server_add_handler(impl_->server, nullptr, serve, this, nullptr);
    GError* error = nullptr;
    if (!soup_server_listen_local(impl_->server, port, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
        std::string text = error ? error->message : "listen failed";
        g_clear_error(&error);
        // The destructor does not run when the constructor throws, so the server is released here.
        g_object_unref(impl_->server);
        throw std::runtime_error("loopback server: " + text);
    }
    GSList* uris = soup_server_get_uris(impl_->server);
    if (uris) port_ = static_cast<std::uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data)));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
}

LoopbackHttpServer::~LoopbackHttpServer() {
    soup_server_disconnect(impl_->server);
    g_object_unref(impl_->server);
}

std::string LoopbackHttpServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

// The path is compared without its query, so GET /a?x=1 and GET /a?x=2 give 2 for GET and /a.
std::size_t LoopbackHttpServer::count(const std::string& method, const std::string& path) const {
    std::size_t n = 0;
    for (const auto& request : requests_) n += request.method == method && request.path == path;
    return n;
}

void LoopbackHttpServer::handle(SoupServerMessage* message, const char* path) {
    Request request;
    // Taken first, so the time spent in the handler does not shift the arrival instant.
    request.arrivedAwakeNanoseconds = platform::awakeNanoseconds();
    request.method = soup_server_message_get_method(message);
    request.path = path ? path : "";
    if (GUri* uri = soup_server_message_get_uri(message); uri && g_uri_get_query(uri)) {
        request.query = g_uri_get_query(uri);
    }
    if (SoupMessageBody* body = soup_server_message_get_request_body(message); body && body->data) {
        // Assigning by length keeps zero bytes inside the body.
        request.body.assign(body->data, static_cast<std::size_t>(body->length));
    }
    // Recorded before the handler runs, so a handler that reads requests() finds the current
    // request last.
    requests_.push_back(request);
    Response response = handler_(request);
    soup_server_message_set_status(message, static_cast<guint>(response.status), nullptr);
    // Without this a browser could answer a repeated load from its cache, and the request would
    // not be counted.
    soup_message_headers_append(soup_server_message_get_response_headers(message), "Cache-Control", "no-store");
    soup_server_message_set_response(message, response.contentType.c_str(), SOUP_MEMORY_COPY,
                                     response.body.data(), response.body.size());
}

}  // namespace lotmark::testing
