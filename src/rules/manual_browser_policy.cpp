/*
 * Decides which addresses a manual tab may load and which item number a page stands for. Typed
 * text becomes a candidate URL in destination() and must then pass permits() as a main frame. For
 * registration, ebayDomain() recognizes the host, item() reads a number from the path, and
 * allowsManualItem() marks the pages where the owner's own entry may fill the gap. The functions
 * share no mutable state, so they can be called in any order.
 */
#include "rules/manual_browser_policy.hpp"

#include "base/errors.hpp"
#include "base/text.hpp"

#include <stdexcept>
#include <vector>

namespace lotmark {

namespace {

// Changes ASCII letters alone and leaves other bytes as they are, so the result does not depend on
// the locale.
std::string lowercased(std::string_view text) {
    std::string result(text);
    for (char& c : result)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return result;
}

// Drops empty pieces, so "/itm//123456789/" gives "itm" and "123456789". The pieces are views into
// the path, which must outlive them.
std::vector<std::string_view> pathPieces(std::string_view path) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) pieces.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

// Throws logic_error, not a QueueError, because a failure here would be a programming mistake
// rather than bad input.
Url mustParse(const std::string& text) {
    // Only built from fixed parts and validated digits, so it always parses.
    auto url = Url::parse(text);
    if (!url) throw std::logic_error("unparsable built URL");
    return *url;
}

}  // namespace

// The length test also rules out empty text before the digits are looked at.
bool ManualBrowserPolicy::validItem(std::string_view text) {
    return text.size() >= 9 && text.size() <= 15 && text::isAsciiDigits(text);
}

bool ManualBrowserPolicy::permits(const Url& url, bool mainFrame) {
    if (!url.scheme()) return false;
    const std::string scheme = lowercased(*url.scheme());
    if (scheme == "https" || scheme == "http")
        return url.host() && !url.host()->empty() && !url.user() && !url.password();
    // Compares the whole address, so "about:blank#x" is refused in every frame.
    if (url.absoluteString() == "about:blank") return true;
    if (mainFrame) return false;
    return url.absoluteString() == "about:srcdoc" || scheme == "data" || scheme == "blob";
}

bool ManualBrowserPolicy::permits(std::string_view url, bool mainFrame) {
    // The engine percent-encodes only control characters in a data URL's path, so an
    // inline HTML or SVG frame arrives with spaces, quotes and angle brackets that the
    // strict splitter refuses. Data and blob subframes are permitted whatever follows the
    // scheme, so they are decided on the scheme alone.
    if (!mainFrame) {
        // In a subframe "data:text/html,<b>hi</b>" is accepted here, before any parsing. In a main
        // frame the same text goes on to the parser and is refused whether or not it splits.
        if (const auto colon = url.find(':'); colon != std::string_view::npos) {
            const std::string scheme = lowercased(url.substr(0, colon));
            if (scheme == "data" || scheme == "blob") return true;
        }
    }
    const auto parsed = Url::parse(url);
    return parsed && permits(*parsed, mainFrame);
}

std::optional<std::string> ManualBrowserPolicy::ebayDomain(const Url& url) {
    if (url.scheme() != "https" && url.scheme() != "http") return std::nullopt;
    if (!url.host()) return std::nullopt;
    const std::string host = lowercased(*url.host());
    for (std::string_view domain : ebayDomains) {
        if (host == domain || (host.starts_with("www.") && std::string_view(host).substr(4) == domain))
            return std::string(domain);
    }
    return std::nullopt;
}

std::optional<std::string> ManualBrowserPolicy::item(const Url& url) {
    if (!ebayDomain(url)) return std::nullopt;
    const std::string& path = url.percentEncodedPath();
    // Refusing escapes and backslashes means the pieces below are the literal path, with no
    // encoded slash or digit left to interpret.
    if (path.find_first_of("%\\") != std::string::npos) return std::nullopt;
    const auto pieces = pathPieces(path);
    // Two pieces are "itm" and the number, three have a slug between them; the number is the last
    // piece in both forms.
    if (pieces.size() < 2 || pieces.size() > 3 || pieces[0] != "itm") return std::nullopt;
    if (!validItem(pieces.back())) return std::nullopt;
    return std::string(pieces.back());
}

std::optional<Url> ManualBrowserPolicy::destination(std::string_view typed) {
    const std::string_view text = text::trimWhitespaceAndNewlines(typed);
    std::string candidate;
    if (validItem(text))
        candidate = "https://www." + std::string(ebayDomains[0]) + "/itm/" + std::string(text);
    else if (text.find(':') != std::string_view::npos)  // also covers "://" and "about:blank"
        candidate = std::string(text);
    else
        candidate = "https://" + std::string(text);
    auto url = Url::parse(candidate);
    // Judged as a main frame, so typed data and blob addresses are refused.
    if (!url || !permits(*url, true)) return std::nullopt;
    return url;
}

// The domain comes from the fixed list, not from the URL's own host text, which is what lets
// mustParse() expect success.
Url ManualBrowserPolicy::signInURL(const std::optional<Url>& url) {
    std::string domain(ebayDomains[0]);
    if (url)
        if (auto found = ebayDomain(*url)) domain = *found;
    return mustParse("https://signin." + domain + "/signin/");
}

bool ManualBrowserPolicy::allowsManualItem(const Url& url) {
    if (url.scheme() != "https" || !permits(url, true) || !ebayDomain(url)) return false;
    const std::string& path = url.percentEncodedPath();
    if (pathPieces(path).size() != 2 || !path.starts_with("/itm/")) return false;
    // item() also returns nothing for an escaped path, so without this test such a page would pass
    // as one without a number.
    if (path.find('%') != std::string::npos) return false;
    return !item(url);
}

// A number in the URL takes precedence, and `confirmed` is not consulted then. The owner's entry
// counts on pages that allowsManualItem() accepts.
std::string ManualBrowserPolicy::registrationItem(const Url& url, std::string_view fallback, bool confirmed) {
    if (url.scheme() != "https" || !permits(url, true) || !ebayDomain(url))
        throw QueueError::rejected(std::string(openListingMessage));
    if (auto number = item(url)) {
        // Compared as typed: a padded entry beside a numbered URL is a mismatch.
        if (!fallback.empty() && fallback != *number) throw QueueError::rejected(std::string(mismatchMessage));
        return *number;
    }
    if (allowsManualItem(url)) {
        std::string entry(text::trimWhitespaceAndNewlines(fallback));
        // An entry that is not a number may be a listing URL. If no number can be read from it,
        // the entry becomes empty and fails the next test, giving the same message as a missing
        // confirmation.
        if (!validItem(entry)) {
            const auto typedUrl = Url::parse(entry);
            entry = typedUrl ? item(*typedUrl).value_or("") : "";
        }
        if (confirmed && validItem(entry)) return entry;
        throw QueueError::rejected(std::string(entryMessage));
    }
    throw QueueError::rejected(std::string(notAnItemMessage));
}

}  // namespace lotmark
