#pragma once

#include "base/url.hpp"
#include "shell/main_view/product_view_state.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lotmark {

// "New Auction" (the main view's add()): which rule applies, and what it leaves in the view state.
struct NewAuction {
    NewAuction() = delete;

    static constexpr std::string_view openListingInstruction =
        "Open the prepared listing in the browser, then choose New Auction.";

    struct Inputs {
        std::int64_t auctionCount = 0;       // distinct items among open previews and slot-occupying records
        bool tabSelected = false;            // a manual tab is selected
        std::optional<Url> registrationURL;  // the selected tab's
        bool qaRoot = false;                 // the launch arguments hold "--qa-root"
        std::string associatedItem;          // the selected tab's
    };

    enum class Rule {
        everySlotTaken,    // 1
        itemPage,          // 2: add the preview of the number the address carries
        practiceItemPage,  // 3: the same on the loopback test server (test mode only)
        manualItem,        // 4: present the add-auction sheet
        openListing,       // 5 and 6: focus the selected tab or open one
    };
    static Rule decide(const Inputs& inputs);

    // What the rules need to act on.
    class Actions {
    public:
        virtual ~Actions() = default;
        // Adds the preview for the selected tab with an empty fallback; the refusal's text, or none.
        virtual std::optional<std::string> addPreview() = 0;
        // The selected manual tab, or a newly opened one, gets the address focus; false when no
        // tab could be opened.
        virtual bool focusOrOpenTab() = 0;
        // Where opening a tab leaves its reason.
        virtual std::string browserNotice() const = 0;
    };

    // Runs the operation: synchronous, never throws; every failure ends in `state.error()`.
    static Rule run(const Inputs& inputs, Actions& actions, ProductViewState& state);
};

}  // namespace lotmark
