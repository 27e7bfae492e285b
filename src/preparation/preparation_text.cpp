/*
 * Reduces a URL to its origin text and uses that text to recognise the loopback test page.
 * Comparing through origin() means the port is validated and normalised first.
 */
#include "preparation/preparation_text.hpp"

#include "base/numbers.hpp"
#include "base/text.hpp"

#include <cstdint>

namespace lotmark::preparationText {

std::optional<std::string> origin(const Url& url) {
    if (!url.host() || url.host()->empty()) return std::nullopt;
    std::string text = url.scheme().value_or("https") + "://" + *url.host();
    if (url.port() && !url.port()->empty()) {
        const std::string& port = *url.port();
        if (!text::isAsciiDigits(port)) return std::nullopt;
        // Leading zeros carry no meaning; a value beyond 65535 is no port.
        std::size_t first = port.find_first_not_of('0');
        // "000443" becomes "443" and "000" becomes "0".
        const std::string digits = first == std::string::npos ? "0" : port.substr(first);
        // Bounding the length first keeps a very long number away from the parser; "70000" passes
        // here and is refused by the range check.
        if (digits.size() > 5) return std::nullopt;
        const auto value = numbers::parseInteger(digits);
        if (!value || *value > 65535) return std::nullopt;
        text += ":" + numbers::formatInteger(*value);
    }
    return text;
}

bool isTestServer(const Url& url) {
    if (url.host() != std::optional<std::string>("127.0.0.1") || !url.port()) return false;
    // A port written "018752" matches too, since origin() drops the zero.
    return origin(url).has_value() && origin(url)->ends_with(":18752");
}

}  // namespace lotmark::preparationText
