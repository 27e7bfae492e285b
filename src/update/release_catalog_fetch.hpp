#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <variant>

// The HTTPS request for the signed release catalog, on the GLib main loop.
namespace lotmark {

// What the release service answered: the body, capped, and the HTTP status.
struct CatalogAnswer {
    std::string body;
    int status = 0;
};

// A transport failure, a time-out or an invalid address.
struct CatalogFetchError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Either the answer or the error the request failed with.
using CatalogResult = std::variant<CatalogAnswer, std::exception_ptr>;
using FetchCompletion = std::function<void(CatalogResult)>;
// Starts one request; calls the completion exactly once, on the main thread, never from
// inside the call itself.
using FetchCatalog = std::function<void(FetchCompletion)>;

struct CatalogFetchLimits {
    // Connecting, and each wait for the server while the answer arrives.
    unsigned connectTimeoutSeconds = 15;
    // The whole request, headers and body.
    double totalTimeoutSeconds = 30;
    // One byte more than the largest envelope verification accepts, so that an oversized
    // answer is still refused as oversized, without holding more of it.
    std::size_t maximumBodyBytes = 524289;
};

// GET "https://" + releaseServiceHost + "/v1/releases/stable" with the default limits.
// Redirects are not followed: a 3xx answer is one more status that is neither 200 nor 410.
void fetchProductionCatalog(FetchCompletion completion);

// The same request against another base address (such as "http://127.0.0.1:<port>"), with
// given limits and no proxy. Only tests call this; the application has no way to reach it.
FetchCatalog catalogFetcherForTesting(std::string baseAddress, CatalogFetchLimits limits);

}  // namespace lotmark
