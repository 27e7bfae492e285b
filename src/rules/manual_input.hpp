#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lotmark {

// Typed amounts and the item numbers of stored non-live records.
struct ManualInput {
    ManualInput() = delete;

    // Twelve ASCII digits, returned unchanged, or a practice URL
    // "lotmark-fixture://prepared/item/<12 digits>" (no query, no fragment), which yields
    // its twelve digits. Anything else throws SafetyError::invalidItem().
    static std::string item(std::string_view text);

    // Dollars with at most two decimals, read exactly as typed (no trimming, no signs,
    // no separators), as integer cents in 1...100000. Anything else throws
    // SafetyError::invalidAmount().
    static std::int64_t cents(std::string_view text);
};

}  // namespace lotmark
