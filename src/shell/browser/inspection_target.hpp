#pragma once

#include "base/uuid.hpp"
#include "coordinator/auction_preview.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lotmark {

// What Ctrl+Shift+I binds: the control under the pointer on the tab of the preview the workspace
// shows, when that tab is the one on screen.
struct InspectionTarget {
    std::string item;
    Uuid tab;

    struct Inputs {
        // The Auctions screen is the destination shown: a page behind History or Settings cannot
        // be seen, so nothing on it is bound.
        bool auctionsShown = false;
        std::optional<AuctionSelection> selectedAuction;
        const std::vector<AuctionPreview>* previews = nullptr;
        // The coordinator's tab for a preview (still showing its item), or none.
        std::function<std::optional<Uuid>(const AuctionPreview&)> tabOf;
        std::optional<Uuid> selectedObservationID;
    };
    static std::optional<InspectionTarget> find(const Inputs& inputs);
};

}  // namespace lotmark
