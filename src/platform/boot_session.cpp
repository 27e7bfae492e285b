/*
 * Reads the kernel's boot id file, trims its text and parses it, giving an empty result when the
 * file is missing or reading it throws.
 */
#include "platform/boot_session.hpp"

#include "base/file_io.hpp"

#include <exception>

namespace lotmark::platform {

std::optional<Uuid> parseBootId(std::string_view raw) {
    raw = raw.substr(0, 64);
    if (auto nul = raw.find('\0'); nul != std::string_view::npos) raw = raw.substr(0, nul);
    constexpr std::string_view space = " \t\r\n\v\f";
    const auto first = raw.find_first_not_of(space);
    if (first == std::string_view::npos) return std::nullopt;
    // Text of nothing but whitespace has already returned, so both searches succeed: for " ab\n"
    // they give 1 and 2, hence a length of 2.
    raw = raw.substr(first, raw.find_last_not_of(space) - first + 1);
    return Uuid::parse(raw);
}

std::optional<Uuid> bootSessionId() {
    // The initializer runs once, even with several threads calling, so a failure is remembered too
    // and not retried.
    static const std::optional<Uuid> id = []() -> std::optional<Uuid> {
        try {
            auto content = fileio::readFileIfPresent("/proc/sys/kernel/random/boot_id");
            return content ? parseBootId(*content) : std::nullopt;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }();
    return id;
}

}  // namespace lotmark::platform
