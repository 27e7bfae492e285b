/*
 * Looks up main view destinations and history filters by value or by text, and words the short
 * messages and badges its screens show. The lookups walk fixed tables and return the first match.
 * Nothing here keeps state, so calls may come in any order.
 */
#include "shell/main_view/product_view_state.hpp"

namespace lotmark {

const DestinationInfo& info(Destination destination) {
    for (const auto& entry : allDestinations) {
        if (entry.destination == destination) return entry;
    }
    // An enum value missing from the table falls back to its first entry, Auctions, so the
    // reference returned always points into the table.
    return allDestinations.front();
}

std::optional<Destination> destinationFromRawValue(std::string_view rawValue) {
    for (const auto& entry : allDestinations) {
        if (entry.rawValue == rawValue) return entry.destination;
    }
    return std::nullopt;
}

std::optional<HistoryFilter> historyFilterFromRawValue(std::string_view text) {
    for (const HistoryFilter value : allHistoryFilters) {
        if (rawValue(value) == text) return value;
    }
    return std::nullopt;
}

std::string MainViewConfirmations::errorAfterCancel(const std::optional<RecordState>& stateAfter) {
    // An empty optional is unequal to every state, so a record that is gone also gets the underway
    // message.
    if (stateAfter == RecordState::cancelled) return "";
    return std::string(underwayMessage);
}

std::string MainViewConfirmations::errorAfterClear(const std::optional<std::string>& failure) {
    if (!failure) return "";
    return "History could not be cleared. Your saved records remain. (" + *failure + ")";
}

std::string AuctionsScreenTexts::slotBadge(std::int64_t used, std::int64_t limit) {
    return std::to_string(used) + " / " + std::to_string(limit) + " slots used";
}

std::optional<std::string> AuctionsScreenTexts::disarmedNotice(std::int64_t count) {
    if (count < 1) return std::nullopt;
    if (count == 1) return std::string("An auction was disarmed after its prepared page changed. See History.");
    return std::to_string(count) + " auctions were disarmed after their prepared pages changed. See History.";
}

}  // namespace lotmark
