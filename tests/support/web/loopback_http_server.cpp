/*
 * Runs a libsoup server on the loopback interface and answers requests from handlers that tests
 * register. The constructors all end in listen, which creates the server, binds it and learns the
 * real port; from then on libsoup calls serve, which passes each message to handle. There the
 * request is copied into a Request, recorded, matched to a handler, and the returned Response is
 * written back to the message. All of this happens while the main loop runs, so a test that blocks
 * without iterating it gets no answers.
 */
#include "support/web/loopback_http_server.hpp"

#include "platform/clocks.hpp"

#include <libsoup/soup.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace lotmark::testing {

struct LoopbackHttpServer::Impl {
    SoupServer* server = nullptr;
};

namespace {

// libsoup takes a plain C function, so the object arrives as the user data given to
// soup_server_add_handler in listen.
void serve(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data) {
    static_cast<LoopbackHttpServer*>(data)->handle(message, path);
}

}  // namespace

LoopbackHttpServer::LoopbackHttpServer(std::uint16_t port) : LoopbackHttpServer(Handler{}, port) {}

LoopbackHttpServer::LoopbackHttpServer(Handler fallback, std::uint16_t port)
    : impl_(std::make_unique<Impl>()), fallback_(std::move(fallback)) {
    listen(port, nullptr);
}

LoopbackHttpServer::LoopbackHttpServer(Handler fallback, std::uint16_t port, const Tls& tls)
    : impl_(std::make_unique<Impl>()), fallback_(std::move(fallback)) {
    listen(port, &tls);
}

void LoopbackHttpServer::listen(std::uint16_t port, const Tls* tls) {
    GError* error = nullptr;
    GTlsCertificate* certificate = nullptr;
    if (tls) {
        // The certificate and its key go into one string because g_tls_certificate_new_from_pem
        // takes both from the same PEM text; the newline keeps the two blocks apart when the first
        // does not end in one.
        const std::string pem = tls->certificatePem + "\n" + tls->keyPem;
        certificate = g_tls_certificate_new_from_pem(pem.c_str(), -1, &error);
        if (!certificate) {
            std::string text = error ? error->message : "bad certificate";
            g_clear_error(&error);
            throw std::runtime_error("loopback server: " + text);
        }
    }
    impl_->server =
        certificate ? soup_server_new("tls-certificate", certificate, nullptr) : soup_server_new(nullptr, nullptr);
    // The server holds its own reference to the certificate through the property, so ours can go.
    if (certificate) g_object_unref(certificate);
    https_ = tls != nullptr;
    // A null path registers the handler for every path, which leaves routing to handle. The server
    // keeps the raw `this`, so the object has to stay at one address for as long as the server
    // runs.
    soup_server_add_handler(impl_->server, nullptr, serve, this, nullptr);
    const auto options =
        static_cast<SoupServerListenOptions>(SOUP_SERVER_LISTEN_IPV4_ONLY | (tls ? SOUP_SERVER_LISTEN_HTTPS : 0));
    if (!soup_server_listen_local(impl_->server, port, options, &error)) {
        std::string text = error ? error->message : "listen failed";
        g_clear_error(&error);
        // listen runs inside a constructor, and a constructor that throws never reaches the
        // destructor, so the server is released by hand here.
        g_object_unref(impl_->server);
        throw std::runtime_error("loopback server: " + text);
    }
    GSList* uris = soup_server_get_uris(impl_->server);
    // With port 0 the system chooses the port, so the number that url() needs is read back from
    // the listening address.
    if (uris) port_ = static_cast<std::uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data)));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
}

LoopbackHttpServer::~LoopbackHttpServer() {
    // Disconnecting closes the listening socket and open connections, including those of held
    // requests, before our reference is dropped; after that no callback can reach this object.
    soup_server_disconnect(impl_->server);
    g_object_unref(impl_->server);
}

void LoopbackHttpServer::route(const std::string& path, Handler handler) { routes_[path] = std::move(handler); }

void LoopbackHttpServer::page(const std::string& path, const std::string& html) {
    // The page text is captured by value, so the route outlives the caller's string.
    route(path, [html](const Request&) { return Response{200, html}; });
}

std::string LoopbackHttpServer::url(const std::string& path) const {
    return std::string(https_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

std::size_t LoopbackHttpServer::count(const std::string& method, const std::string& path) const {
    std::size_t n = 0;
    // The comparison adds 1 or 0. Paths are stored without their query, so a POST to /bid?x=1
    // counts under "/bid".
    for (const auto& request : requests_) n += request.method == method && request.path == path;
    return n;
}

void LoopbackHttpServer::handle(SoupServerMessage* message, const char* path) {
    Request request;
    // Taken before anything else, so the time spent copying the request or in a handler does not
    // shift the arrival.
    request.arrivedAwakeNanoseconds = platform::awakeNanoseconds();
    request.method = soup_server_message_get_method(message);
    request.path = path ? path : "";
    if (GUri* uri = soup_server_message_get_uri(message); uri && g_uri_get_query(uri)) {
        request.query = g_uri_get_query(uri);
    }
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, soup_server_message_get_request_headers(message));
    // A header sent twice keeps its last value, since the map holds one per name. Names are stored
    // as received and the map compares them by case.
    const char* name;
    const char* value;
    while (soup_message_headers_iter_next(&iter, &name, &value)) request.headers[name] = value;
    if (SoupMessageBody* body = soup_server_message_get_request_body(message); body && body->data) {
        // Copied by length rather than up to a NUL, so binary bodies arrive whole.
        request.body.assign(body->data, static_cast<std::size_t>(body->length));
    }
    // Recorded before the handler runs, so held and unrouted requests are counted too, and a
    // handler that looks at requests() finds its own request there. The handler gets the local
    // copy, which stays valid if the vector grows.
    requests_.push_back(request);

    Response response{404, "<html><body>not found</body></html>"};
    if (auto found = routes_.find(request.path); found != routes_.end())
        response = found->second(request);
    else if (fallback_)
        response = fallback_(request);
    if (response.hold) {
        // A paused message is not sent when this callback returns, so leaving without a status
        // keeps the client waiting.
        soup_server_message_pause(message);
        return;
    }
    auto* headers = soup_server_message_get_response_headers(message);
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    for (const auto& [key, val] : response.headers) soup_message_headers_append(headers, key.c_str(), val.c_str());
    soup_server_message_set_status(message, static_cast<guint>(response.status), nullptr);
    // SOUP_MEMORY_COPY makes libsoup copy the body, because `response` is destroyed when this
    // function returns.
    soup_server_message_set_response(message, response.contentType.c_str(), SOUP_MEMORY_COPY, response.body.data(),
                                     response.body.size());
}

// The address starts zeroed, so bind asks for port 0 and the kernel picks a free one, which
// getsockname then reveals in network byte order. The socket never listens.
int closedPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

}  // namespace lotmark::testing
