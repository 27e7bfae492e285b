#pragma once

#include "base/uuid.hpp"
#include "browser/browser_profile.hpp"
#include "browser/observation_tab.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace lotmark {

// The manual browser tabs of one coordinator in tab-strip order, the selected one, and the
// private profile they share, opened on first use. Confined to the main thread; the
// coordinator publishes every change.
class BrowserTabs {
public:
    const std::vector<std::shared_ptr<ObservationTab>>& tabs() const { return tabs_; }
    const std::optional<Uuid>& selectedID() const { return selectedID_; }
    void select(std::optional<Uuid> id) { selectedID_ = id; }
    // The selected tab, if it is still open.
    std::shared_ptr<ObservationTab> selected() const;
    bool contains(const std::shared_ptr<ObservationTab>& tab) const;
    bool empty() const { return tabs_.empty(); }
    // The first tab's id, or none.
    std::optional<Uuid> firstID() const;

    // The shared profile, opened in `folder` on first use. Throws the opener's error and
    // then keeps nothing, so the next opening tries again.
    std::shared_ptr<BrowserProfile> profile(const std::filesystem::path& folder,
                                            const BrowserProfile::SessionOpener& opener);
    // Appends the tab and selects it.
    void append(std::shared_ptr<ObservationTab> tab);
    // Removes the tab; when it was selected, the first one left is selected.
    void erase(const Uuid& id);

private:
    std::vector<std::shared_ptr<ObservationTab>> tabs_;
    std::optional<Uuid> selectedID_;
    std::shared_ptr<BrowserProfile> session_;
};

}  // namespace lotmark
