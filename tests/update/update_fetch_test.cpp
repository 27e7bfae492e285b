/*
 * Checks catalog fetching and update discovery against a real libsoup server instead of a mock. A
 * test sets the server's mode, status and body, starts a fetch or a check, then runs the main loop
 * until the completion callback fires. The server shares that loop, so it can't reply before the
 * loop runs, and its fields can be changed freely between requests. Each test then compares the
 * outcome with the requests the server recorded.
 */
#include "base/file_io.hpp"
#include "platform/main_loop.hpp"
#include "update/release_catalog_fetch.hpp"
#include "update/update_discovery.hpp"

#include "support/update_catalog_signer.hpp"

#include <libsoup/soup.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

using namespace lotmark;
using namespace lotmark::testing;
namespace fs = std::filesystem;

namespace {

// The release service on 127.0.0.1, port chosen by the system, on the test's main loop.
class ReleaseService {
public:
    enum class Mode { answer, hang, redirect };

    // A failed listen is recorded as a test failure without throwing; the port then stays 0 and no
    // handler is installed.
    ReleaseService() {
        server_ = soup_server_new(nullptr, nullptr);
        GError* error = nullptr;
        if (!soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
            return;
        }
        // Port 0 lets the system choose, so the real port has to be read back from the listening
        // URI. The caller owns both the list and its URIs, hence the full free.
        GSList* uris = soup_server_get_uris(server_);
        port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
        // The null path makes this the handler for every path. It keeps a pointer to this object,
        // which must therefore stay at the same address while the server runs.
        soup_server_add_handler(server_, nullptr, handle, this, nullptr);
    }
    ~ReleaseService() {
        soup_server_disconnect(server_);
        g_object_unref(server_);
    }

    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

    Mode mode = Mode::answer;
    // Status and body are used in answer mode only.
    int status = 200;
    std::string body;
    std::vector<std::string> requests;  // "GET /path"

private:
    static void handle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data) {
        auto* self = static_cast<ReleaseService*>(data);
        // Recorded before the path is checked, so a followed redirect would show up as a second
        // entry, "GET /moved".
        self->requests.push_back(std::string(soup_server_message_get_method(message)) + " " + path);
        if (std::string(path) != "/v1/releases/stable") {
            soup_server_message_set_status(message, 404, nullptr);
            return;
        }
        switch (self->mode) {
        case Mode::hang:
            // Without the pause, libsoup would send a response as soon as the handler returns.
            soup_server_message_pause(message);  // never answered
            return;
        case Mode::redirect: soup_server_message_set_redirect(message, 302, "/moved"); return;
        case Mode::answer:
            soup_server_message_set_status(message, self->status, nullptr);
            // The copy lets a test change the body while libsoup still holds the response.
            soup_server_message_set_response(message, "application/json", SOUP_MEMORY_COPY, self->body.data(),
                                             self->body.size());
            return;
        }
    }

    SoupServer* server_ = nullptr;
    int port_ = 0;
};

// The body limit is 524288 + 1: an envelope of the largest accepted size arrives whole, and a
// longer one still shows as too long. The total of 0.3 seconds keeps the hung cases short, well
// inside the 10 second loop wait.
const CatalogFetchLimits kQuickLimits{
    .connectTimeoutSeconds = 2, .totalTimeoutSeconds = 0.3, .maximumBodyBytes = 524289};

// Turns the callback into a return value and checks that the callback never fires within the call
// itself. If no result arrives, the wait has already recorded a failure and the caller gets a null
// exception pointer.
CatalogResult fetchOnce(const FetchCatalog& fetch) {
    std::optional<CatalogResult> result;
    fetch([&](CatalogResult r) { result = std::move(r); });
    EXPECT_FALSE(result) << "completed inside the call";
    EXPECT_TRUE(platform::runMainLoopUntil([&] { return result.has_value(); }, 10));
    return result ? std::move(*result) : CatalogResult(std::exception_ptr());
}

}  // namespace

TEST(CatalogFetch, AnswersFromTheReleaseService) {
    ReleaseService service;
    const FetchCatalog fetch = catalogFetcherForTesting(service.base(), kQuickLimits);
    struct Row {
        const char* name;
        ReleaseService::Mode mode;
        int status;
        std::size_t bodySize;
        int expectedStatus;        // 0: the request fails
        std::size_t expectedSize;  // of the body handed back
    };
    const Row rows[] = {
        {"catalog", ReleaseService::Mode::answer, 200, 3000, 200, 3000},
        {"paused", ReleaseService::Mode::answer, 410, 0, 410, 0},
        {"unavailable", ReleaseService::Mode::answer, 503, 20, 503, 20},
        {"largest accepted envelope", ReleaseService::Mode::answer, 200, 524288, 200, 524288},
        {"oversized body is cut one byte past the limit", ReleaseService::Mode::answer, 200, 3000000, 200, 524289},
        {"redirect is not followed", ReleaseService::Mode::redirect, 0, 0, 302, 0},
        {"hung answer ends at the total timeout", ReleaseService::Mode::hang, 0, 0, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        service.mode = row.mode;
        service.status = row.status;
        service.body.assign(row.bodySize, 'x');
        // Cleared for each row, so the final comparison proves exactly one request: no retry and
        // no followed redirect.
        service.requests.clear();
        const CatalogResult result = fetchOnce(fetch);
        if (row.expectedStatus == 0) {
            ASSERT_TRUE(std::holds_alternative<std::exception_ptr>(result));
            EXPECT_THROW(std::rethrow_exception(std::get<std::exception_ptr>(result)), CatalogFetchError);
        } else {
            ASSERT_TRUE(std::holds_alternative<CatalogAnswer>(result));
            EXPECT_EQ(std::get<CatalogAnswer>(result).status, row.expectedStatus);
            // For the oversized row, 3000000 bytes are served and exactly 524289 must come back,
            // still with status 200.
            EXPECT_EQ(std::get<CatalogAnswer>(result).body, std::string(row.expectedSize, 'x'));
        }
        EXPECT_EQ(service.requests, std::vector<std::string>{"GET /v1/releases/stable"});
    }
}

TEST(CatalogFetch, RefusedConnectionFails) {
    std::string base;
    {
        // The inner scope yields a port that was just in use and has no listener once the server
        // is destroyed.
        ReleaseService closed;
        base = closed.base();
    }
    const CatalogResult result = fetchOnce(catalogFetcherForTesting(base, kQuickLimits));
    EXPECT_TRUE(std::holds_alternative<std::exception_ptr>(result));
}

// The whole check over loopback: real fetch, real verification with a test key, real files.
TEST(CatalogFetch, DiscoveryOverLoopback) {
    // mkdtemp overwrites the X characters in place, so it needs a mutable string.
    std::string pattern = (fs::temp_directory_path() / "lotmark-update-XXXXXX").string();
    const fs::path dir = mkdtemp(pattern.data());
    const TestKeyPair key = TestKeyPair::generate();
    ReleaseService service;
    // Captured by reference and never advanced, so all four checks see the same time.
    Date clock = Date::now();
    UpdateDiscovery discovery(
        dir, "7.11.0", 71100, "6.1.0", catalogFetcherForTesting(service.base(), kQuickLimits),
        [k = key.publicKey](const std::string& envelope, Date now, std::optional<Date> lastTrusted) {
            return VerifiedUpdate::verify(envelope, now, lastTrusted, k);
        },
        [&] { return clock; });
    // Runs one check to its end, confirming that discovery reports itself busy from the call until
    // the completion callback.
    auto check = [&] {
        bool ended = false;
        discovery.check(true, [&] { ended = true; });
        EXPECT_TRUE(discovery.isChecking());
        EXPECT_TRUE(platform::runMainLoopUntil([&] { return ended; }, 10));
        EXPECT_FALSE(discovery.isChecking());
    };
    auto envelopeFile = [&] { return fileio::readFileIfPresent(dir / UpdateDiscovery::envelopeFileName); };

    // With no catalog stored yet, a 503 gives the plain failure message and leaves no file behind.
    service.status = 503;
    check();
    EXPECT_EQ(discovery.message(), UpdateDiscovery::checkFailedMessage);
    EXPECT_FALSE(envelopeFile());

    // Whole seconds, one minute before the test clock: 1000.7 becomes 1000, then 940.
    json::Json catalog = validCatalog(Date(std::floor(clock.secondsSinceReference) - 60.0));
    service.status = 200;
    service.body = signedEnvelope(key, catalog);
    check();
    ASSERT_TRUE(discovery.availableUpdate());
    EXPECT_EQ(discovery.availableUpdate()->version, "7.12.0");
    EXPECT_EQ(discovery.message(), "");
    EXPECT_EQ(envelopeFile(), service.body);
    // Kept because the body is cleared for the next answer, while the file must still hold this
    // envelope at the end.
    const std::string trusted = service.body;

    // A 410 changes the message to paused but keeps the update found earlier.
    service.status = 410;
    service.body.clear();
    check();
    EXPECT_EQ(discovery.message(), UpdateDiscovery::pausedMessage);
    EXPECT_TRUE(discovery.availableUpdate());

    // A timeout after a good catalog gives the refresh message, not the one from the first check,
    // and both the update and the stored envelope survive.
    service.mode = ReleaseService::Mode::hang;
    check();
    EXPECT_EQ(discovery.message(), UpdateDiscovery::refreshFailedMessage);
    EXPECT_TRUE(discovery.availableUpdate());
    EXPECT_EQ(envelopeFile(), trusted);
    // One request for each of the four checks: 503, 200, 410 and the hung one.
    EXPECT_EQ(service.requests.size(), 4u);

    fs::remove_all(dir);
}
