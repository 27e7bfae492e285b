/*
 * Trims Unicode whitespace from UTF-8 text and measures or checks its sequences. The two public
 * trim functions share one loop and differ only in the predicate they pass, which receives decoded
 * code points. Trimming works on views and copies nothing, so a result lives only as long as the
 * bytes it was cut from.
 */
#include "base/text.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace lotmark::text {

namespace {

// The space separators (Zs) and the horizontal tab; no line breaks.
bool isWhitespace(char32_t c) {
    switch (c) {
    case 0x09:
    case 0x20:
    case 0xA0:
    case 0x1680:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return c >= 0x2000 && c <= 0x200A;
    }
}

// Those and the line breaks: line feed to carriage return, next line, line and paragraph separators.
bool isWhitespaceOrNewline(char32_t c) {
    return isWhitespace(c) || (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Decodes exactly one well-formed UTF-8 sequence spanning the whole of `bytes`.
std::optional<char32_t> decodeWhole(std::string_view bytes) {
    if (bytes.empty() || bytes.size() > 4) return std::nullopt;
    const auto lead = static_cast<std::uint8_t>(bytes[0]);
    std::size_t length;
    char32_t value;
    if (lead < 0x80) {
        length = 1;
        value = lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        value = lead & 0x07;
    } else
        return std::nullopt;
    // The lead byte must announce exactly as many bytes as were passed, so a trailing fragment or
    // two joined sequences are refused.
    if (bytes.size() != length) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<std::uint8_t>(bytes[i]);
        if ((byte & 0xC0) != 0x80) return std::nullopt;
        value = (value << 6) | (byte & 0x3F);
    }
    // Indexed by sequence length, this is the smallest value that needs that many bytes. The bytes
    // C0 80 decode to 0, which is below 0x80, so that overlong form is refused.
    static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < smallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    return value;
}

// Reads only the length the lead byte announces, or 0 for a continuation byte or one from 0xF8 up.
// decodeWhole() still has to check the sequence.
std::size_t sequenceLength(std::uint8_t lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 0;
}

}  // namespace

bool isAsciiDigits(std::string_view text) {
    // all_of is true for an empty range, so emptiness is tested separately.
    return !text.empty() && std::all_of(text.begin(), text.end(), isAsciiDigit);
}

namespace {

std::string_view trim(std::string_view text, bool (*trimmed)(char32_t)) {
    while (!text.empty()) {
        const std::size_t length = sequenceLength(static_cast<std::uint8_t>(text.front()));
        // A stray continuation byte or a sequence cut off by the end of the text stops the
        // trimming here.
        if (length == 0 || length > text.size()) break;
        const auto c = decodeWhole(text.substr(0, length));
        if (!c || !trimmed(*c)) break;
        text.remove_prefix(length);
    }
    while (!text.empty()) {
        // Find the start of the last sequence: at most three continuation bytes back.
        std::size_t start = text.size() - 1;
        while (start > 0 && text.size() - start < 4 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) --start;
        // For a trailing U+3000 (E3 80 80) the scan steps back from the last byte to E3 and
        // decodes all three. If the bytes from `start` are not exactly one sequence, they stay.
        const auto c = decodeWhole(text.substr(start));
        if (!c || !trimmed(*c)) break;
        text.remove_suffix(text.size() - start);
    }
    return text;
}

}  // namespace

std::string_view trimWhitespaceAndNewlines(std::string_view text) { return trim(text, isWhitespaceOrNewline); }

std::string_view trimWhitespace(std::string_view text) { return trim(text, isWhitespace); }

// `i` must be less than the size of the text, because the lead byte is read before any bounds
// check.
std::size_t utf8SequenceLength(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) return 1;
    std::size_t length;
    // Only the second byte's range depends on the lead byte; later bytes take the full 0x80 to
    // 0xBF. After F4, for example, 0x90 would already mean U+110000.
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlongs
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // no overlongs
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    // Checked before the following bytes are read, so a sequence cut off by the end gives 0.
    if (i + length > text.size()) return 0;
    if (byte(i + 1) < low || byte(i + 1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    return length;
}

}  // namespace lotmark::text
