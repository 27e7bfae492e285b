/*
 * Parses, creates, prints and hashes 16-byte UUIDs. Text in either case leads to the same bytes,
 * so comparison and hashing do not depend on how an identifier was written.
 */
#include "base/uuid.hpp"

#include "base/sodium.hpp"

#include <sodium.h>

namespace lotmark {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<Uuid> Uuid::parse(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    Bytes bytes{};
    std::size_t byte = 0;
    for (std::size_t i = 0; i < 36;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        // The groups between the hyphens have even lengths (8, 4, 4, 4 and 12), so a pair never
        // straddles a hyphen and `i + 1` stays within the 36 characters.
        const int high = hexValue(text[i]);
        const int low = hexValue(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes[byte++] = static_cast<std::uint8_t>(high * 16 + low);
        i += 2;
    }
    return Uuid(bytes);
}

Uuid Uuid::random() {
    ensureSodium();
    Bytes bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    // The high half of byte 6 holds the version: A7 becomes 47.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    // The top two bits of byte 8 hold the variant: FF becomes BF.
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    return Uuid(bytes);
}

std::string Uuid::string() const {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
        // Two digits per byte put these hyphens at text positions 8, 13, 18 and 23, as parse()
        // expects.
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(digits[bytes_[i] >> 4]);
        out.push_back(digits[bytes_[i] & 0x0F]);
    }
    return out;
}

bool Uuid::isNil() const {
    for (auto b : bytes_)
        if (b != 0) return false;
    return true;
}

}  // namespace lotmark

std::size_t std::hash<lotmark::Uuid>::operator()(const lotmark::Uuid& uuid) const noexcept {
    std::size_t h = 1469598103934665603ull;
    // Multiplying after each xor makes a byte's position count as well as its value.
    for (auto b : uuid.bytes()) h = (h ^ b) * 1099511628211ull;
    return h;
}
