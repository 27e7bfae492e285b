#pragma once

#include "base/url.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace lotmark {

// The URL rules of the manual browser tabs: what may load, which hosts are the
// marketplace, and how an item number is read from a URL or a typed text.
// An item number here is 9 to 15 ASCII digits.
struct ManualBrowserPolicy {
    ManualBrowserPolicy() = delete;

    // Main, UK, Canadian, Australian, German, French, Italian and Spanish domains.
    static constexpr std::array<std::string_view, 8> ebayDomains = {
        "ebay.com", "ebay.co.uk", "ebay.ca", "ebay.com.au", "ebay.de", "ebay.fr", "ebay.it", "ebay.es",
    };

    static bool validItem(std::string_view text);

    // http and https (any case) with a non-empty host and no user or password, in any
    // frame; "about:blank" in any frame; "about:srcdoc", data and blob in subframes only.
    static bool permits(const Url& url, bool mainFrame);
    // The same for an address as the engine reports it. A subframe's data or blob URL is
    // permitted on its scheme (the text before the first ":", in any case) even where the
    // strict splitter would refuse the rest; every other URL must split.
    static bool permits(std::string_view url, bool mainFrame);

    // The entry of ebayDomains whose bare or "www." host the URL names; the scheme must
    // be exactly "https" or "http".
    static std::optional<std::string> ebayDomain(const Url& url);

    // The item number of a marketplace URL "/itm/<number>" or "/itm/<slug>/<number>".
    static std::optional<std::string> item(const Url& url);

    // What a text typed into the address field loads: a bare item number becomes its
    // item page, a host name gets "https://"; none when that is not permitted.
    static std::optional<Url> destination(std::string_view typed);

    // https://signin.<domain>/signin/ on the URL's marketplace domain, else the main one.
    static Url signInURL(const std::optional<Url>& url);

    // An https marketplace item page "/itm/<slug>" that carries no item number.
    static bool allowsManualItem(const Url& url);

    // The item number the tab's auction is added under. Throws QueueError::rejected
    // with the sentence that tells the owner what to do.
    static std::string registrationItem(const Url& url, std::string_view fallback, bool confirmed);

    static constexpr std::string_view openListingMessage = "Open the eBay item listing in this tab first.";
    static constexpr std::string_view mismatchMessage = "That item ID does not match the selected tab.";
    static constexpr std::string_view entryMessage =
        "Enter the listing URL or item ID and confirm it matches this tab.";
    static constexpr std::string_view notAnItemMessage =
        "This tab is not an eBay item listing. Open the item itself first.";
};

}  // namespace lotmark
