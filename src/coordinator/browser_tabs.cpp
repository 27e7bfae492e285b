/*
 * The selection is held as an id and looked up in the tab list on demand, so adding and removing
 * tabs must update both.
 */
#include "coordinator/browser_tabs.hpp"

#include <algorithm>
#include <utility>

namespace lotmark {

std::shared_ptr<ObservationTab> BrowserTabs::selected() const {
    if (!selectedID_) return nullptr;
    for (const auto& tab : tabs_)
        if (tab->id == *selectedID_) return tab;
    // Reached when the stored id matches no open tab, since select() takes ids unchecked.
    return nullptr;
}

bool BrowserTabs::contains(const std::shared_ptr<ObservationTab>& tab) const {
    return std::find(tabs_.begin(), tabs_.end(), tab) != tabs_.end();
}

std::optional<Uuid> BrowserTabs::firstID() const {
    return tabs_.empty() ? std::nullopt : std::optional<Uuid>(tabs_.front()->id);
}

std::shared_ptr<BrowserProfile> BrowserTabs::profile(const std::filesystem::path& folder,
                                                     const BrowserProfile::SessionOpener& opener) {
    // Once a profile exists, later calls return it and ignore their arguments.
    if (!session_) session_ = std::make_shared<BrowserProfile>(folder, opener);
    return session_;
}

void BrowserTabs::append(std::shared_ptr<ObservationTab> tab) {
    // Read before the move below empties the pointer.
    selectedID_ = tab->id;
    tabs_.push_back(std::move(tab));
}

void BrowserTabs::erase(const Uuid& id) {
    std::erase_if(tabs_, [&](const std::shared_ptr<ObservationTab>& tab) { return tab->id == id; });
    // Runs after the removal: erasing selected B from A, B, C selects A.
    if (selectedID_ == id) selectedID_ = firstID();
    if (tabs_.empty()) selectedID_.reset();
}

}  // namespace lotmark
