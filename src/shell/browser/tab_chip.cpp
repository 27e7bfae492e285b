/*
 * Derives chip titles, falling back to a fixed text when a manual tab offers no item or host.
 */
#include "shell/browser/tab_chip.hpp"

#include "base/url.hpp"

namespace lotmark {

std::string TabChip::manualTitle(const std::string& item, const std::optional<std::string>& uri) {
    if (!item.empty()) return item;
    if (uri) {
        if (const auto url = Url::parse(*uri); url && url->host() && !url->host()->empty()) return *url->host();
    }
    return std::string(newTab);
}

std::string TabChip::practiceTitle(const std::string& itemInput) {
    // Without the length test, "12" would make 2 - 3 wrap around and substr() throw.
    const std::string suffix = itemInput.size() <= 3 ? itemInput : itemInput.substr(itemInput.size() - 3);
    return "Practice " + suffix;
}

}  // namespace lotmark
