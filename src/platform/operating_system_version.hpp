#pragma once

#include <string>
#include <string_view>

namespace lotmark::platform {

// The running kernel's version as "major.minor.patch", which the update check compares with
// a release's minimum system version.
std::string operatingSystemVersion();

// The leading x.y.z of a kernel release text ("6.1.0-18-amd64" -> "6.1.0"). Missing parts
// are 0 ("6.8-rc1" -> "6.8.0"); a text without a leading number gives "0.0.0".
std::string leadingVersion(std::string_view release);

}  // namespace lotmark::platform
