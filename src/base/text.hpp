#pragma once

#include <cstddef>
#include <string_view>

// Small text rules shared by the input parsers.
namespace lotmark::text {

// An ASCII digit "0" to "9" (the C library's isdigit depends on the locale).
constexpr bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// True when the text is non-empty and every byte is an ASCII digit "0" to "9".
// Byte-wise is enough: a non-ASCII digit or a combining mark is never an ASCII byte.
bool isAsciiDigits(std::string_view text);

// The text without leading and trailing Unicode whitespace and newlines: the Z*
// categories, U+0009 to U+000D and U+0085 (so U+00A0, U+2028 and U+3000 go too;
// U+200B stays). Invalid UTF-8 at either end is kept as it stands.
std::string_view trimWhitespaceAndNewlines(std::string_view text);

// The text without leading and trailing space separators (Zs) and U+0009; line breaks
// stay. Invalid UTF-8 at either end is kept as it stands.
std::string_view trimWhitespace(std::string_view text);

// The length of the well-formed UTF-8 sequence at `i` (no overlong form, no surrogate,
// nothing above U+10FFFF), or 0 when none starts there.
std::size_t utf8SequenceLength(std::string_view text, std::size_t i);

}  // namespace lotmark::text
