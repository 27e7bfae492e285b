/*
 * Runs one GET on the main loop as a chain of libsoup and GIO callbacks: the send leads to a first
 * read, and reads repeat until the stream ends, the size cap is reached or a step fails. A single
 * cancellable is shared by the steps, so the deadline timer can stop whichever one is pending.
 * Success and failure both leave through finish(), which frees the request and then reports. The
 * two public functions differ only in address, limits and use of proxies.
 */
#include "update/release_catalog_fetch.hpp"

#include "platform/main_loop.hpp"
#include "update_build_settings.hpp"

#include <libsoup/soup.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace lotmark {

namespace {

constexpr const char* kCatalogPath = "/v1/releases/stable";

// One request in flight. It owns itself from start to completion and deletes itself
// before calling the completion, so nothing of it is touched afterwards.
class Fetch {
public:
    static void start(const std::string& url, const CatalogFetchLimits& limits, bool useProxies,
                      FetchCompletion completion) {
        SoupMessage* message = soup_message_new("GET", url.c_str());
        if (!message) {
            // Posted rather than called, so that the caller has returned from start() before its
            // completion runs, as with a real request.
            platform::postToMain([completion = std::move(completion)] {
                completion(std::make_exception_ptr(CatalogFetchError("the release service address is not valid")));
            });
            return;
        }
        auto* fetch = new Fetch(message, limits, std::move(completion));
        if (!useProxies) g_object_set(fetch->session_, "proxy-resolver", nullptr, nullptr);
        soup_message_set_flags(message, SOUP_MESSAGE_NO_REDIRECT);
        // A negative limit becomes 0 and fires at the first chance; 30 seconds become 30000 ms.
        const double ms = std::max(0.0, limits.totalTimeoutSeconds * 1000.0);
        fetch->deadline_ = g_timeout_add(static_cast<guint>(std::llround(ms)), onDeadline, fetch);
        soup_session_send_async(fetch->session_, message, G_PRIORITY_DEFAULT, fetch->cancellable_, onSent, fetch);
    }

private:
    // Takes over the reference to the message that start() created; the destructor releases it.
    Fetch(SoupMessage* message, const CatalogFetchLimits& limits, FetchCompletion completion)
        : session_(soup_session_new_with_options("timeout", limits.connectTimeoutSeconds, nullptr)),
          message_(message),
          cancellable_(g_cancellable_new()),
          cap_(limits.maximumBodyBytes),
          completion_(std::move(completion)) {}

    ~Fetch() {
        // Still set when the request ended before its deadline; left running, the timer would fire
        // on a deleted object.
        if (deadline_) g_source_remove(deadline_);
        // Cancel first: closing a body stream that was not read to its end would otherwise
        // wait for the rest of it.
        g_cancellable_cancel(cancellable_);
        if (stream_) {
            g_input_stream_close(stream_, cancellable_, nullptr);
            g_object_unref(stream_);
        }
        soup_session_abort(session_);
        g_object_unref(message_);
        g_object_unref(cancellable_);
        g_object_unref(session_);
    }

    void finish(CatalogResult result) {
        // Moved to the stack first, because deleting the object destroys the member. The result is
        // a by-value parameter and survives too.
        FetchCompletion completion = std::move(completion_);
        delete this;
        completion(std::move(result));
    }

    // Takes ownership of the error, which may be null. After the deadline the error only says that
    // the operation was cancelled, so the time-out text replaces it.
    void fail(GError* error) {
        std::string text = timedOut_ ? "the release catalog request timed out"
                                     : (error ? error->message : "the release catalog request failed");
        if (error) g_error_free(error);
        finish(std::make_exception_ptr(CatalogFetchError(text)));
    }

    void readMore() {
        // The body never grows past the cap, so the subtraction cannot wrap. With the default cap
        // of 524289, 32 full reads of 16384 leave room for 1 byte; once that is filled, the room
        // is 0 and the body so far is the answer, with the rest left unread.
        const std::size_t room = std::min(buffer_.size(), cap_ - body_.size());
        if (room == 0) return finish(CatalogAnswer{std::move(body_), status_});
        g_input_stream_read_async(stream_, buffer_.data(), room, G_PRIORITY_DEFAULT, cancellable_, onRead, this);
    }

    static gboolean onDeadline(gpointer data) {
        auto* fetch = static_cast<Fetch*>(data);
        // Returning G_SOURCE_REMOVE ends this source, so its id is cleared to keep the destructor
        // from removing it again.
        fetch->deadline_ = 0;
        fetch->timedOut_ = true;
        // The pending step then ends with a cancellation, which fails the request.
        g_cancellable_cancel(fetch->cancellable_);
        return G_SOURCE_REMOVE;
    }

    static void onSent(GObject*, GAsyncResult* result, gpointer data) {
        auto* fetch = static_cast<Fetch*>(data);
        GError* error = nullptr;
        fetch->stream_ = soup_session_send_finish(fetch->session_, result, &error);
        if (!fetch->stream_) return fetch->fail(error);
        // Any HTTP status counts as an answer here, errors and redirects included; the receiver of
        // the result judges it.
        fetch->status_ = static_cast<int>(soup_message_get_status(fetch->message_));
        fetch->readMore();
    }

    static void onRead(GObject*, GAsyncResult* result, gpointer data) {
        auto* fetch = static_cast<Fetch*>(data);
        GError* error = nullptr;
        // A negative count is an error, and the partial body is dropped; zero is the end of the
        // stream. Both branches delete the object, so they must return at once.
        const gssize count = g_input_stream_read_finish(fetch->stream_, result, &error);
        if (count < 0) return fetch->fail(error);
        if (count == 0) return fetch->finish(CatalogAnswer{std::move(fetch->body_), fetch->status_});
        fetch->body_.append(fetch->buffer_.data(), static_cast<std::size_t>(count));
        fetch->readMore();
    }

    SoupSession* session_;
    SoupMessage* message_;
    GCancellable* cancellable_;
    GInputStream* stream_ = nullptr;
    guint deadline_ = 0;
    bool timedOut_ = false;
    std::size_t cap_;
    int status_ = 0;
    std::string body_;
    // A member, because the asynchronous read writes into it after readMore() has returned.
    std::array<char, 16384> buffer_{};
    FetchCompletion completion_;
};

}  // namespace

void fetchProductionCatalog(FetchCompletion completion) {
    Fetch::start(std::string("https://") + build::releaseServiceHost + kCatalogPath, CatalogFetchLimits{}, true,
                 std::move(completion));
}

FetchCatalog catalogFetcherForTesting(std::string baseAddress, CatalogFetchLimits limits) {
    // The address and limits are captured by value, so the returned function can be called
    // repeatedly and outlive its maker.
    return [url = std::move(baseAddress) + kCatalogPath, limits](FetchCompletion completion) {
        Fetch::start(url, limits, false, std::move(completion));
    };
}

}  // namespace lotmark
