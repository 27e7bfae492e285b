/*
 * Converts numbers to and from text with std::to_chars and std::from_chars, which ignore the
 * process locale. The double formatters return an empty string when the result does not fit their
 * stack buffer. The parsers return nullopt unless the conversion succeeds and uses up the whole
 * text.
 */
#include "base/numbers.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

namespace lotmark::numbers {

std::string formatDouble(double value) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (ec != std::errc()) return {};
    return std::string(buffer, end);
}

std::string formatFixed(double value, int decimals) {
    // The largest double has 309 digits before the point, so 400 bytes also hold a sign, the point
    // and up to 89 decimals.
    char buffer[400];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (ec != std::errc()) return {};
    return std::string(buffer, end);
}

std::string formatInteger(std::int64_t value) {
    // An int64 needs at most 20 characters, sign included, so this conversion cannot run out of
    // room.
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)ec;
    return std::string(buffer, end);
}

std::string formatCents(std::int64_t cents) {
    const bool negative = cents < 0;
    // Work in unsigned so that INT64_MIN has a magnitude too.
    const std::uint64_t magnitude =
        negative ? 0 - static_cast<std::uint64_t>(cents) : static_cast<std::uint64_t>(cents);
    std::string fraction = std::to_string(magnitude % 100);
    // For -5 the remainder prints as "5" and is padded to "05", giving "-0.05" rather than "-0.5".
    if (fraction.size() < 2) fraction.insert(0, "0");
    return (negative ? "-" : "") + std::to_string(magnitude / 100) + "." + fraction;
}

std::optional<std::int64_t> parseInteger(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use and still reports success, so "12a" is
    // caught only by comparing `end`.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<double> parseDouble(std::string_view text) {
    if (text.empty()) return std::nullopt;
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars also reads "inf" and "nan", hence the separate finite check.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

}  // namespace lotmark::numbers
