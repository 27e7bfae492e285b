// "New Auction": each rule, their precedence and what each leaves in the view state.
#include <gtest/gtest.h>

#include "shell/auctions/new_auction.hpp"

#include <optional>
#include <string>
#include <vector>

namespace lotmark {
namespace {

// Both sentences are compared word for word with what the rules leave in the view state, so a
// change of wording has to be made here too.
const std::string capacity = "All 10 auction slots are in use. Close a browser tab or finish an auction to continue.";
const std::string instruction = "Open the prepared listing in the browser, then choose New Auction.";

// Records the order of the calls a rule makes and answers with results set by the test, so the
// rules run without a coordinator or a browser.
class FakeActions : public NewAuction::Actions {
public:
    // Empty means the preview was added; a text is the refusal, which has to reach the view state
    // unchanged.
    std::optional<std::string> refusal;
    // False means that no tab could be focused or opened, and the rule then shows the browser's
    // notice instead of the instruction.
    bool tabAvailable = true;
    std::string notice;
    std::vector<std::string> calls;
    std::optional<std::string> addPreview() override {
        calls.push_back("addPreview");
        return refusal;
    }
    bool focusOrOpenTab() override {
        calls.push_back("focusOrOpenTab");
        return tabAvailable;
    }
    std::string browserNotice() const override { return notice; }
};

// The parse result is dereferenced unchecked, so pass only text that parses as a URL.
Url url(const char* text) { return *Url::parse(text); }

// Inputs for a selected tab on this address; the auction count, associated item and test mode keep
// their defaults until a case changes them.
NewAuction::Inputs tab(const char* address) {
    NewAuction::Inputs inputs;
    inputs.tabSelected = true;
    inputs.registrationURL = url(address);
    return inputs;
}

TEST(ShellNewAuction, EachRuleAndWhatItLeaves) {
    struct Case {
        const char* name;
        NewAuction::Inputs inputs;
        std::optional<std::string> refusal;
        bool tabAvailable;
        NewAuction::Rule rule;
        std::vector<std::string> calls;
        std::string error;
        bool manualIdentity;
    };
    NewAuction::Inputs noTab;
    NewAuction::Inputs loading;  // selected, but no registration address yet
    loading.tabSelected = true;
    NewAuction::Inputs nineAuctions = tab("https://www.ebay.com/itm/123456789012");
    // Nine is the last count below the limit of ten, so the usual item page rule still applies.
    nineAuctions.auctionCount = 9;
    // The practice variants build on each other by copying: first the item without test mode, then
    // test mode added, then the item taken away. Only the middle one meets both conditions, so the
    // order of these lines matters.
    NewAuction::Inputs practiceWithoutQa = tab("http://127.0.0.1:18752/itm/practice");
    practiceWithoutQa.associatedItem = "123456789";
    NewAuction::Inputs practice = practiceWithoutQa;
    practice.qaRoot = true;
    NewAuction::Inputs practiceNoItem = practice;
    practiceNoItem.associatedItem = "";

    using R = NewAuction::Rule;
    // The error column shows how each rule treats the seeded "earlier". Adding a preview clears it
    // or replaces it with the refusal, opening a listing replaces it with the instruction or the
    // notice, and the manual item rule leaves it alone and sets the manual identity instead.
    const std::vector<Case> cases = {
        {"item page, preview added",
         tab("https://www.ebay.com/itm/123456789012"),
         std::nullopt,
         true,
         R::itemPage,
         {"addPreview"},
         "",
         false},
        {"item page with slug",
         tab("https://www.ebay.de/itm/some-slug/123456789"),
         std::nullopt,
         true,
         R::itemPage,
         {"addPreview"},
         "",
         false},
        {"item page, preview refused",
         tab("https://www.ebay.com/itm/123456789012"),
         std::string("Item 123456789012 is already in the queue."),
         true,
         R::itemPage,
         {"addPreview"},
         "Item 123456789012 is already in the queue.",
         false},
        {"nine auctions still add", nineAuctions, std::nullopt, true, R::itemPage, {"addPreview"}, "", false},
        {"item page without a number",
         tab("https://www.ebay.com/itm/some-slug"),
         std::nullopt,
         true,
         R::manualItem,
         {},
         "earlier",
         true},
        {"no tab: one is opened and focused",
         noTab,
         std::nullopt,
         true,
         R::openListing,
         {"focusOrOpenTab"},
         instruction,
         false},
        {"no tab can be opened", noTab, std::nullopt, false, R::openListing, {"focusOrOpenTab"}, capacity, false},
        {"loading tab is focused", loading, std::nullopt, true, R::openListing, {"focusOrOpenTab"}, instruction, false},
        {"not an item page",
         tab("https://www.ebay.com/sch/i.html?_nkw=x"),
         std::nullopt,
         true,
         R::openListing,
         {"focusOrOpenTab"},
         instruction,
         false},
        {"practice page outside the test mode",
         practiceWithoutQa,
         std::nullopt,
         true,
         R::openListing,
         {"focusOrOpenTab"},
         instruction,
         false},
        {"practice page in the test mode",
         practice,
         std::nullopt,
         true,
         R::practiceItemPage,
         {"addPreview"},
         "",
         false},
        {"practice page without an associated item",
         practiceNoItem,
         std::nullopt,
         true,
         R::openListing,
         {"focusOrOpenTab"},
         instruction,
         false},
    };
    for (const auto& c : cases) {
        FakeActions actions;
        actions.refusal = c.refusal;
        actions.tabAvailable = c.tabAvailable;
        // The notice is filled in for every case, but it may surface only in the one where no tab
        // is available.
        actions.notice = capacity;
        ProductViewState state;
        // History is neither the Auctions screen nor a result of these rules, so an unwanted
        // switch would show.
        state.setSection(Destination::history);
        // An old error lets the checks tell a rule that clears the error from one that does not
        // touch it.
        state.setError("earlier");
        EXPECT_EQ(NewAuction::run(c.inputs, actions, state), c.rule) << c.name;
        EXPECT_EQ(actions.calls, c.calls) << c.name;
        EXPECT_EQ(state.error(), c.error) << c.name;
        EXPECT_EQ(state.manualIdentity(), c.manualIdentity) << c.name;
        // Only the capacity refusal changes the destination.
        EXPECT_EQ(state.section(), Destination::history) << c.name;
    }
}

TEST(ShellNewAuction, TenAuctionsBeatEveryOtherRuleAndBringTheAuctionsScreenForward) {
    // With fewer auctions the first address would add a preview and the second would ask for a
    // manual item, so the limit is shown to win over both.
    for (const char* address : {"https://www.ebay.com/itm/123456789012", "https://www.ebay.com/itm/some-slug"}) {
        NewAuction::Inputs inputs = tab(address);
        // Ten is the limit itself and eleven lies beyond it: the rule has to hold from ten
        // upwards, not just at ten.
        for (std::int64_t count : {10, 11}) {
            inputs.auctionCount = count;
            // The notice is left empty here, so the capacity sentence checked below cannot have
            // come from the browser.
            FakeActions actions;
            ProductViewState state;
            state.setSection(Destination::history);
            EXPECT_EQ(NewAuction::run(inputs, actions, state), NewAuction::Rule::everySlotTaken);
            EXPECT_TRUE(actions.calls.empty()) << "no preview, no tab";
            // The switch from History brings up the screen where an auction or a tab can be
            // closed.
            EXPECT_EQ(state.section(), Destination::auctions);
            EXPECT_EQ(state.error(), capacity);
            EXPECT_FALSE(state.manualIdentity());
        }
    }
    NewAuction::Inputs none;
    // No tab is selected either, which below the limit would lead to the open listing rule.
    none.auctionCount = 10;
    EXPECT_EQ(NewAuction::decide(none), NewAuction::Rule::everySlotTaken);
}

}  // namespace
}  // namespace lotmark
