/*
 * Chooses one rule from a snapshot of the inputs, then acts on it: run() calls decide() once,
 * leaves the outcome in the view state and returns the rule.
 */
#include "shell/auctions/new_auction.hpp"

#include "rules/auction_queue_limits.hpp"
#include "rules/manual_browser_policy.hpp"

namespace lotmark {

NewAuction::Rule NewAuction::decide(const Inputs& inputs) {
    // Capacity is checked first, so a full queue wins even when the selected tab shows an item
    // page.
    if (inputs.auctionCount >= AuctionQueueLimits::activeLimit) return Rule::everySlotTaken;
    if (inputs.tabSelected && inputs.registrationURL) {
        const Url& url = *inputs.registrationURL;
        if (ManualBrowserPolicy::item(url)) return Rule::itemPage;
        // Reached only when the address itself carries no item number, so the tab's associated
        // item has to supply one.
        if (inputs.qaRoot && url.host() && *url.host() == "127.0.0.1" && !inputs.associatedItem.empty()) {
            return Rule::practiceItemPage;
        }
        if (ManualBrowserPolicy::allowsManualItem(url)) return Rule::manualItem;
    }
    // Also the result when no tab is selected or the tab has no registration address.
    return Rule::openListing;
}

NewAuction::Rule NewAuction::run(const Inputs& inputs, Actions& actions, ProductViewState& state) {
    const Rule rule = decide(inputs);
    switch (rule) {
    case Rule::everySlotTaken:
        state.setSection(Destination::auctions);
        state.setError(AuctionQueueLimits::capacityMessage(AuctionQueueLimits::activeLimit));
        break;
    case Rule::itemPage:
    case Rule::practiceItemPage: state.setError(actions.addPreview().value_or("")); break;
    case Rule::manualItem: state.setManualIdentity(true); break;
    case Rule::openListing:
        if (actions.focusOrOpenTab()) {
            state.setError(std::string(openListingInstruction));
        } else {
            state.setError(actions.browserNotice());
        }
        break;
    }
    return rule;
}

}  // namespace lotmark
