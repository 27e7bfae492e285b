// The add-auction sheet and the preparation card inside the main view, in a 1040 px window over
// a coordinator whose tabs run on fake web views: a submitted sheet closes once and stays closed
// through the redraw that follows, and the workspace column keeps its width at either step.
#include <gtest/gtest.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/window.h>

#include "preparation/add_auction_sheet_view.hpp"
#include "preparation/support/preparation_world.hpp"
#include "shell/auctions/auction_workspace.hpp"
#include "shell/auctions/auctions_screen.hpp"
#include "shell/browser/managed_browser_view.hpp"
#include "shell/main_view/product_view.hpp"
#include "support/web/widget_test_support.hpp"

namespace lotmark {
namespace {

using namespace lotmark::testing;

// The path ends in words and holds no item number, so the test types the item into the sheet and
// ticks the box that says the tab matches it.
constexpr const char* slugURL = "https://www.ebay.com/itm/vintage-camera";

// Fixture for both tests. Members are destroyed in reverse order, so the window goes before the
// world whose coordinator the view refers to.
class MainView : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp, so without a display the trap below is not set and the
        // test body does not run.
        if (!gtkReady()) GTEST_SKIP() << "no display";
        trapGtkWarnings();
    }

    void TearDown() override {
        // Takes the view out while the coordinator it was built on still exists, then settles so
        // that pending events run before the members go.
        window.unset_child();
        window.hide();
        settle();
    }

    void show() {
        window.set_default_size(1040, 900);
        // The window owns the managed view once it is set as the child. The pointer kept here owns
        // nothing and must not be used after TearDown unsets the child.
        view = Gtk::make_managed<ProductView>(*world.coordinator);
        window.set_child(*view);
        showWindow(window);
        focusWindow(window);
        settle();
    }

    // Every add-auction sheet on screen.
    static int shownSheets() {
        int shown = 0;
        // Asks GTK for its toplevels instead of the view, so a sheet the view no longer points to
        // is still counted while it is mapped.
        for (Gtk::Window* each : Gtk::Window::list_toplevels())
            if (dynamic_cast<AddAuctionSheetView*>(each) && each->get_mapped()) ++shown;
        return shown;
    }

    PreparationWorld world;
    Gtk::Window window;
    ProductView* view = nullptr;
};

TEST_F(MainView, ASubmittedSheetClosesOnceAndTheRedrawAfterItOpensNoOther) {
    show();
    // Both items go through one view and one world, so the second pass starts with the first
    // item's preview already saved and its sheet already closed.
    for (const std::string item : {preparedItem, "223456789012"}) {
        SCOPED_TRACE(item);
        auto tab = world.openTab(slugURL);
        settle();
        click(require(*view, "New Auction"));
        ASSERT_TRUE(waitUntil([&] { return view->sheet() && view->sheet()->get_mapped(); }));
        // Bound only after the wait has shown that the sheet exists. Once the sheet is submitted
        // the reference may dangle, so the later checks go through the view again.
        AddAuctionSheetView& sheet = *view->sheet();
        focusWindow(sheet);
        click(require(sheet, "Item URL or ID"));
        typeText(item);
        click(require(sheet, "This item matches the selected tab"));
        click(require(sheet, "Use this listing"));
        ASSERT_TRUE(waitUntil([&] { return world.openPreview(item).has_value(); }));
        EXPECT_FALSE(view->state().manualIdentity()) << "cleared in the turn the sheet hid";
        // The coordinator's publish of the new preview redraws the view after the sheet hid.
        settle();
        // Writes the cap back unchanged, which gives the view an update with no new data. A sheet
        // that reopened on a mere redraw would show up in the checks below.
        world.coordinator->setCapInput(world.coordinator->capInput());
        settle();
        EXPECT_EQ(shownSheets(), 0);
        EXPECT_EQ(view->sheet(), nullptr);
        EXPECT_FALSE(view->state().manualIdentity());
        EXPECT_EQ(world.coordinator->selectedAuction(),
                  std::optional<AuctionSelection>(AuctionSelection::preview(item)));
        // The keyboard focus went to the sheet earlier in this pass. The main window needs it back
        // before the next pass clicks there.
        focusWindow(window);
    }
    EXPECT_EQ(trappedWarningCount(), 0);
}

TEST_F(MainView, TheWorkspaceColumnIs276AtBothStepsAndTheBrowserTakesTheRest) {
    // The tab and its preview exist before the view is built, so the window comes up directly on
    // step 1 of the preparation card.
    auto prepared = world.openTab(preparedItemURL);
    world.addPreview(prepared);
    show();
    AuctionsScreen& auctions = view->auctions();
    // The slots that hold the two screens.
    Gtk::Widget& column = *auctions.workspace().get_parent();
    Gtk::Widget& browser = *auctions.browser().get_parent();
    ASSERT_NE(find(*view, "Step 1 of 2, enter bid and time"), nullptr);
    EXPECT_EQ(column.get_width(), AuctionsScreen::workspaceWidth);
    const int browserWidth = browser.get_width();
    // With the 276 of the test's name and a rule of 1, the browser starts 277 px right of the
    // column. A view 1040 px wide then leaves it 763.
    EXPECT_EQ(screenBounds(browser).x, screenBounds(column).x + AuctionsScreen::workspaceWidth + 1)
        << "one rule between them";
    EXPECT_EQ(screenBounds(browser).x + browserWidth, screenBounds(*view).x + view->get_width())
        << "the browser takes the rest";

    // Hours and seconds stay blank. Five minutes are 300 seconds, and 60 come off when no seconds
    // are given, so 240 remain and the review can go through.
    click(require(*view, "Maximum bid in USD"));
    typeText("15.00");
    click(require(*view, "Minutes"));
    typeText("5");
    click(require(*view, "Synchronize and review"));
    // A review puts two questions to the page, an inspection and then a verification. Each must be
    // pending before its answer is given.
    ASSERT_TRUE(waitUntil([&] { return PreparationWorld::pendingKind(prepared) == "inspection"; }));
    world.answerBound(prepared);
    PreparationWorld::spin();
    ASSERT_TRUE(waitUntil([&] { return PreparationWorld::pendingKind(prepared) == "verification"; }));
    world.answerVerified(prepared, true);
    ASSERT_TRUE(waitUntil([&] { return find(*view, "Step 2 of 2, review and authorize") != nullptr; }));
    settle();
    EXPECT_EQ(column.get_width(), AuctionsScreen::workspaceWidth);
    EXPECT_EQ(browser.get_width(), browserWidth) << "the split does not move";
    EXPECT_EQ(trappedWarningCount(), 0);
}

}  // namespace
}  // namespace lotmark
