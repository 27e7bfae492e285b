#pragma once

#include "base/url.hpp"

#include <optional>
#include <string>
#include <string_view>

// Small text rules of the preparation models.
namespace lotmark::preparationText {

// Shown for a failure that carries no sentence at all.
constexpr const char* genericFailure = "The operation couldn’t be completed.";

// The origin of a prepared control's URL: its scheme ("https" when it has none), "://",
// the host, and ":" with the port in decimal when the URL names a non-empty port
// (leading zeros dropped). None when the URL has no host or its port is not a decimal
// number from 0 to 65535.
std::optional<std::string> origin(const Url& url);

// The loopback test server's page: host 127.0.0.1 and port 18752.
bool isTestServer(const Url& url);

}  // namespace lotmark::preparationText
