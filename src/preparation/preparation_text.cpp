#include "preparation/preparation_text.hpp"

#include "base/numbers.hpp"
#include "base/text.hpp"

#include <array>
#include <cstdint>

namespace lotmark::preparationText {
namespace {

// The length of the blank that starts at `at`, or 0.
std::size_t blankAt(std::string_view text, std::size_t at) {
    static constexpr std::array<std::string_view, 18> blanks = {
        " ", "\t", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004",
        "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A", "\u202F", "\u205F", "\u3000",
    };
    for (std::string_view blank : blanks) {
        if (text.substr(at, blank.size()) == blank) return blank.size();
    }
    return 0;
}

// The length of the blank that ends at `end`, or 0.
std::size_t blankBefore(std::string_view text, std::size_t end) {
    for (std::size_t length = 1; length <= 3 && length <= end; ++length) {
        if (blankAt(text, end - length) == length) return length;
    }
    return 0;
}

}  // namespace

std::string_view trimBlanks(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t length = blankAt(text, begin);
        if (length == 0) break;
        begin += length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        const std::size_t length = blankBefore(text, end);
        if (length == 0) break;
        end -= length;
    }
    return text.substr(begin, end - begin);
}

std::optional<std::string> origin(const Url& url) {
    if (!url.host() || url.host()->empty()) return std::nullopt;
    std::string text = url.scheme().value_or("https") + "://" + *url.host();
    if (url.port() && !url.port()->empty()) {
        const std::string& port = *url.port();
        if (!text::isAsciiDigits(port)) return std::nullopt;
        // Leading zeros carry no meaning; a value beyond 65535 is no port.
        std::size_t first = port.find_first_not_of('0');
        const std::string digits = first == std::string::npos ? "0" : port.substr(first);
        if (digits.size() > 5) return std::nullopt;
        const auto value = numbers::parseInteger(digits);
        if (!value || *value > 65535) return std::nullopt;
        text += ":" + numbers::formatInteger(*value);
    }
    return text;
}

bool isTestServer(const Url& url) {
    if (url.host() != std::optional<std::string>("127.0.0.1") || !url.port()) return false;
    return origin(url).has_value() && origin(url)->ends_with(":18752");
}

}  // namespace lotmark::preparationText
