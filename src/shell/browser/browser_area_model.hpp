#pragma once

#include "base/uuid.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lotmark {

// What the browser area shows, from the coordinator's tab lists and selection; no widget.
struct BrowserAreaModel {
    BrowserAreaModel() = delete;

    static constexpr std::string_view title = "Managed browser";
    static constexpr std::string_view newTab = "New Tab";
    static constexpr std::string_view options = "Browser options";
    static constexpr std::string_view openPracticeAuction = "Open practice auction";
    static constexpr std::string_view signIn = "Sign in to eBay";
    static constexpr std::string_view emptyTitle = "Your listing opens here";
    static constexpr std::string_view emptyMessage = "Open the item you prepared, then add it to Auctions.";
    static constexpr std::string_view openEbay = "Open eBay";
    static constexpr std::string_view practiceTitle = "Practice auction";
    static constexpr std::string_view reload = "Reload";

    // The facts of a tab the rules look at.
    struct TabFacts {
        Uuid id;
        bool closed = false;
    };

    static bool manualPaneVisible(const TabFacts& tab, const std::optional<Uuid>& selectedObservationID);
    static bool practicePaneVisible(const TabFacts& tab, const std::optional<Uuid>& selectedObservationID,
                                    const std::optional<Uuid>& selectedID);
    // The index in `practiceTabs` of the practice tab whose toolbar shows, or none.
    static std::optional<std::size_t> selectedPractice(const std::vector<TabFacts>& practiceTabs,
                                                       const std::optional<Uuid>& selectedObservationID,
                                                       const std::optional<Uuid>& selectedID);

    enum class AddressSlot { manual, practice, none };
    static AddressSlot addressSlot(bool hasSelectedBrowser, bool hasSelectedPractice);
    static bool emptyStateShown(std::int64_t totalTabCount) { return totalTabCount == 0; }
    // The id the tab strip follows.
    static std::optional<Uuid> watchedID(const std::optional<Uuid>& selectedObservationID,
                                         const std::optional<Uuid>& selectedID);

    // The "Browser options" items, in order.
    static std::vector<std::string> optionsItems(bool qaRoot, bool hasSelectedBrowser);

    // Whether the practice toolbar's "Reload" reloads: an open tab with a valid environment
    // whose web view shows a practice item URL.
    static bool practiceReloads(bool closed, bool environmentValid, const std::optional<std::string>& uri);
};

}  // namespace lotmark
