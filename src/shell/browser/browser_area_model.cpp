/*
 * Decides which pane, toolbar and menu items the browser area shows. A manual selection outranks a
 * practice one throughout: while selectedObservationID is set, no practice pane or practice
 * toolbar appears, even if the manual tab it names is closed.
 */
#include "shell/browser/browser_area_model.hpp"

#include "base/url.hpp"
#include "rules/fixture_destination.hpp"

namespace lotmark {

bool BrowserAreaModel::manualPaneVisible(const TabFacts& tab, const std::optional<Uuid>& selectedObservationID) {
    // An empty optional never equals an id, so no selection means no visible pane.
    return selectedObservationID == tab.id && !tab.closed;
}

bool BrowserAreaModel::practicePaneVisible(const TabFacts& tab, const std::optional<Uuid>& selectedObservationID,
                                           const std::optional<Uuid>& selectedID) {
    return !selectedObservationID && selectedID == tab.id && !tab.closed;
}

// Applies the same test as practicePaneVisible(), so the toolbar belongs to the practice tab whose
// pane shows. The index refers to the list as passed and is stale once that list changes.
std::optional<std::size_t> BrowserAreaModel::selectedPractice(const std::vector<TabFacts>& practiceTabs,
                                                              const std::optional<Uuid>& selectedObservationID,
                                                              const std::optional<Uuid>& selectedID) {
    if (selectedObservationID) return std::nullopt;
    for (std::size_t i = 0; i < practiceTabs.size(); ++i)
        if (selectedID == practiceTabs[i].id && !practiceTabs[i].closed) return i;
    return std::nullopt;
}

BrowserAreaModel::AddressSlot BrowserAreaModel::addressSlot(bool hasSelectedBrowser, bool hasSelectedPractice) {
    if (hasSelectedBrowser) return AddressSlot::manual;
    if (hasSelectedPractice) return AddressSlot::practice;
    return AddressSlot::none;
}

std::optional<Uuid> BrowserAreaModel::watchedID(const std::optional<Uuid>& selectedObservationID,
                                                const std::optional<Uuid>& selectedID) {
    return selectedObservationID ? selectedObservationID : selectedID;
}

std::vector<std::string> BrowserAreaModel::optionsItems(bool qaRoot, bool hasSelectedBrowser) {
    std::vector<std::string> items;
    if (qaRoot) items.emplace_back(openPracticeAuction);
    if (hasSelectedBrowser) items.emplace_back(signIn);
    return items;
}

bool BrowserAreaModel::practiceReloads(bool closed, bool environmentValid, const std::optional<std::string>& uri) {
    // Rejecting an empty uri here is what permits the dereference below. Text that doesn't parse
    // as a URL, or a URL without a practice item, also gives false.
    if (closed || !environmentValid || !uri) return false;
    const auto url = Url::parse(*uri);
    return url && FixtureDestination::item(*url).has_value();
}

}  // namespace lotmark
