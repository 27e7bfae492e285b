#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Locale-free number text. GTK sets the process locale, so printf-style
// formatting would write "12,34" on many desktops; these never do.
namespace lotmark::numbers {

// Shortest text that reads back to the same double ("0.1", "700000000.123456").
std::string formatDouble(double value);
// Fixed notation with the given number of decimals ("12.50").
std::string formatFixed(double value, int decimals);
std::string formatInteger(std::int64_t value);
// Cents as dollars with two decimals: 1234 -> "12.34", -5 -> "-0.05".
std::string formatCents(std::int64_t cents);

// Whole text only: an optional '-' and ASCII digits, within int64.
std::optional<std::int64_t> parseInteger(std::string_view text);
// Whole text only, in the C locale's form; no leading '+', no spaces, finite.
std::optional<double> parseDouble(std::string_view text);

}  // namespace lotmark::numbers
