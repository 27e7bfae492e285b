#pragma once

#include "base/json_codec.hpp"

#include <string_view>

namespace lotmark {

// The typed whitelist every manual-tab event passes before it reaches the audit log:
// only known keys whose values have the right type and form come through.
struct BrowserAudit {
    BrowserAudit() = delete;

    // A new object with the accepted entries of `fields` (an object; anything else gives
    // an empty object). Never fails. An unlisted "refusalReason" text becomes "UNKNOWN".
    static json::Json fields(const json::Json& fields);

    // 1-253 bytes of ASCII letters, digits, "-" and "."; no leading or trailing "." and no "..".
    static bool isSafeHost(std::string_view host);
};

}  // namespace lotmark
