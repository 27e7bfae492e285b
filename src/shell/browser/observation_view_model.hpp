/*
 * Fixed wording and display rules for a manual tab, computed from plain strings and flags without
 * touching a widget. One struct serves the address bar and its banner, the other picks the
 * full-size state over the page. Both read the same error text and kind, so a failure can appear
 * in the banner alone or in banner and overlay together.
 */
#pragma once

#include <string>
#include <string_view>

namespace lotmark {

// The address bar's fixed texts and choices.
struct ObservationAddressBarModel {
    ObservationAddressBarModel() = delete;

    static constexpr std::string_view back = "Back";
    static constexpr std::string_view backHelp = "Back \u00b7 Ctrl+[";
    static constexpr std::string_view forward = "Forward";
    static constexpr std::string_view forwardHelp = "Forward \u00b7 Ctrl+]";
    static constexpr std::string_view stop = "Stop loading";
    static constexpr std::string_view stopHelp = "Stop \u00b7 Ctrl+.";
    static constexpr std::string_view reload = "Reload";
    static constexpr std::string_view reloadHelp = "Reload \u00b7 Ctrl+R";
    static constexpr std::string_view go = "Go";
    static constexpr std::string_view retry = "Retry";
    static constexpr std::string_view stopMessage =
        "Loading stopped. Re-prepare any prior binding; reload only when you choose.";

    static bool bannerShown(const std::string& errorText) { return !errorText.empty(); }
    // The banner's symbol: the globe for the site's own error page, else the warning.
    static std::string_view bannerSymbol(const std::string& errorKind) {
        // An empty or unfamiliar kind falls to the warning.
        return errorKind == "website" ? "globe" : "exclamationmark.triangle";
    }
};

// Which full-size state covers the selected manual tab's page.
struct BrowserFailureOverlayModel {
    BrowserFailureOverlayModel() = delete;

    static constexpr std::string_view emptyTitle = "Open a page";
    static constexpr std::string_view emptyMessage = "Enter a URL or eBay item ID above.";
    static constexpr std::string_view openEbay = "Open eBay";
    static constexpr std::string_view failureTitle = "Page unavailable";
    static constexpr std::string_view back = "Back";
    static constexpr std::string_view reload = "Reload";

    enum class Shown { nothing, empty, failure };
    static Shown shown(const std::string& currentURL, bool loading, const std::string& errorText, bool ready,
                       const std::string& errorKind) {
        // All three must hold: a first load under way, or one that failed before any URL was set,
        // is not an empty tab. With no URL, not loading, error "x", not ready and kind "", the
        // result is failure.
        if (currentURL.empty() && !loading && errorText.empty()) return Shown::empty;
        // A page that is ready, or the site's own error page, stays in view; the banner alone then
        // tells of the error.
        if (!errorText.empty() && !ready && errorKind != "website") return Shown::failure;
        return Shown::nothing;
    }
};

}  // namespace lotmark
