/*
 * Maps the 25 practice item numbers to their URLs and back. One list, built on first use, decides
 * both directions, so text outside it yields nullopt.
 */
#include "rules/fixture_destination.hpp"

#include <algorithm>

namespace lotmark {

namespace {

constexpr std::string_view prefix = "lotmark-fixture://prepared/item/";

}  // namespace

const std::vector<std::string>& FixtureDestination::items() {
    static const std::vector<std::string> list = [] {
        std::vector<std::string> values;
        for (int k = 1; k <= 25; ++k) {
            std::string number = std::to_string(k);
            // Pads the number to three digits: k = 7 gives "00" and "7", so "123456789007". The
            // pad length is unsigned, so a k above 999 would make it wrap around.
            values.push_back("123456789" + std::string(3 - number.size(), '0') + number);
        }
        return values;
    }();
    return list;
}

std::optional<Url> FixtureDestination::url(std::string_view item) {
    const auto& list = items();
    if (std::find(list.begin(), list.end(), item) == list.end()) return std::nullopt;
    return Url::parse(std::string(prefix) + std::string(item));
}

std::optional<std::string> FixtureDestination::item(const Url& url) {
    const std::string& text = url.absoluteString();
    // With the length equal to prefix plus entry, the two ends together cover the whole text, so
    // nothing can stand between or after them.
    for (const auto& entry : items())
        if (text.size() == prefix.size() + entry.size() && text.starts_with(prefix) && text.ends_with(entry))
            return entry;
    return std::nullopt;
}

std::optional<Url> FixtureDestination::destination(std::string_view typed) {
    // An item number is tried first; only text that isn't one is parsed as a URL.
    if (auto practice = url(typed)) return practice;
    if (auto parsed = Url::parse(typed); parsed && item(*parsed)) return parsed;
    return std::nullopt;
}

}  // namespace lotmark
