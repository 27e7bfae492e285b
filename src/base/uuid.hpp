#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lotmark {

// A UUID kept as its 16 bytes. Parsed from canonical text in either case,
// always written in upper case ("E621E1F8-C36C-495A-93FC-0C247A3E6E5F").
class Uuid {
public:
    using Bytes = std::array<std::uint8_t, 16>;

    constexpr Uuid() = default;
    constexpr explicit Uuid(const Bytes& bytes) : bytes_(bytes) {}

    // Exactly 36 characters, hyphens at 8, 13, 18 and 23, hex digits of either case.
    static std::optional<Uuid> parse(std::string_view text);
    // A random version-4 UUID from libsodium.
    static Uuid random();

    std::string string() const;
    const Bytes& bytes() const { return bytes_; }
    bool isNil() const;

    auto operator<=>(const Uuid&) const = default;

private:
    Bytes bytes_{};
};

}  // namespace lotmark

template <>
struct std::hash<lotmark::Uuid> {
    std::size_t operator()(const lotmark::Uuid& uuid) const noexcept;
};
