/*
 * Narrows the screen's state to one tab by early exits, so a result means each check held at the
 * moment of the call.
 */
#include "shell/browser/inspection_target.hpp"

namespace lotmark {

std::optional<InspectionTarget> InspectionTarget::find(const Inputs& inputs) {
    if (!inputs.auctionsShown || !inputs.previews) return std::nullopt;
    const auto& selection = inputs.selectedAuction;
    if (!selection || selection->kind() != AuctionSelection::Case::preview) return std::nullopt;
    for (const auto& preview : *inputs.previews) {
        if (preview.item != selection->item()) continue;
        // Without a resolver there is no tab; the first preview with the item decides, and a later
        // duplicate is not tried.
        const auto tab = inputs.tabOf ? inputs.tabOf(preview) : std::nullopt;
        if (!tab || inputs.selectedObservationID != *tab) return std::nullopt;
        return InspectionTarget{preview.item, *tab};
    }
    return std::nullopt;
}

}  // namespace lotmark
