#pragma once

#include "base/uuid.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace lotmark {

// The texts and selection of a tab chip; the widget is made by tabChip() in browser_area.
struct TabChip {
    TabChip() = delete;

    static constexpr std::string_view newTab = "New tab";

    // The item number, else the host of the web view's URL, else "New tab".
    static std::string manualTitle(const std::string& item, const std::optional<std::string>& uri);
    // "Practice " and the last three characters of the practice item (all of a shorter one).
    static std::string practiceTitle(const std::string& itemInput);
    static std::string closeLabel(const std::string& title) { return "Close tab: " + title; }

    static bool manualSelected(const Uuid& tab, const std::optional<Uuid>& selectedObservationID) {
        return selectedObservationID == tab;
    }
    static bool practiceSelected(const Uuid& tab, const std::optional<Uuid>& selectedObservationID,
                                 const std::optional<Uuid>& selectedID) {
        return !selectedObservationID && selectedID == tab;
    }
};

}  // namespace lotmark
