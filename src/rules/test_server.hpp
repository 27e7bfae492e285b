#pragma once

#include "base/url.hpp"

namespace lotmark::testServer {

// The local test server of the test mode: the only pages a fixture-scope authorization may
// act on. The port is compared as the address spells it.
inline constexpr const char* host = "127.0.0.1";
inline constexpr const char* port = "18752";
inline constexpr const char* origin = "http://127.0.0.1:18752";

inline bool isTestServerHost(const Url& url) { return url.host() == host && url.port() == port; }

}  // namespace lotmark::testServer
