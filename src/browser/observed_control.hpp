#pragma once

#include "base/uuid.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace lotmark {

// The final control a manual tab has bound through its inspection page object. Held in
// memory only. Any difference in any field means another binding: the preparation, the
// coordinator and the final click compare controls whole to notice a change.
struct ObservedControl {
    Uuid tab;                     // the tab that bound it
    std::int64_t generation = 0;  // the tab's page generation at binding
    std::string nonce;            // the page object's token for the element
    std::string url;              // the tab's URL at binding
    std::string item;             // the item associated with the tab at binding
    std::string document;         // the page object's document id
    std::string frame;            // "main" once bound
    std::string mode;             // "semantic" when recognised by meaning
    std::string context;          // e.g. "bid-confirmation"
    std::string action;           // e.g. "confirm-bid", "place-bid"

    bool operator==(const ObservedControl&) const = default;

    // The actions whose control places the bid.
    static bool isFinalAction(std::string_view action) { return action == "confirm-bid" || action == "place-bid"; }
    // Recognised by meaning as the control that places the bid on a bid confirmation.
    bool isFinalBidConfirmation() const {
        return mode == "semantic" && context == "bid-confirmation" && isFinalAction(action);
    }
};

}  // namespace lotmark
