// The add-auction sheet in a real window over a coordinator whose tabs run on fake web views:
// the three ways of cancelling, a typed item on a page without a number, and refusals that stay
// inline with the owner's entries kept. Controls are found by their accessible labels; clicks
// and keys are real X input.
#include <gtest/gtest.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/window.h>

#include "preparation/add_auction_sheet_view.hpp"
#include "preparation/support/preparation_world.hpp"
#include "rules/manual_browser_policy.hpp"
#include "support/web/widget_test_support.hpp"

namespace lotmark {
namespace {

using namespace lotmark::testing;

// The last path segment holds no item number, so the sheet titles this tab "eBay item page (ID
// needed)" and shows the field for typing one.
constexpr const char* slugURL = "https://www.ebay.com/itm/vintage-camera";

// Fixture for one sheet at a time over a shown parent window. The callback given to each sheet
// captures the fixture and raises `closed`, so a sheet has to be destroyed before the fixture; the
// tests keep theirs as locals, which die when the test body ends.
class SheetWindow : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gtkReady()) GTEST_SKIP() << "no display";
        trapGtkWarnings();
        parent.set_default_size(600, 400);
        showWindow(parent);
    }

    std::unique_ptr<AddAuctionSheetView> present(std::optional<std::string> reconnect = std::nullopt) {
        // The sheets of one test share this counter, so a test that presents a second one sets
        // `closed` back to 0 first.
        auto sheet =
            AddAuctionSheetView::present(&parent, *world.coordinator, std::move(reconnect), [this] { ++closed; });
        showWindow(*sheet);
        return sheet;
    }

    bool closedOnce() {
        // Compares with exactly 1 instead of "at least 1", so a callback that has already run
        // twice when the wait looks fails the test.
        return waitUntil([&] { return closed == 1; }, 3.0) && closed == 1;
    }

    PreparationWorld world;
    Gtk::Window parent;
    int closed = 0;
};

TEST_F(SheetWindow, EscapeCancelAndTheWindowsCloseChangeNothing) {
    auto tab = world.openTab(preparedItemURL);
    // Read after the tab has opened, so that a later difference can come only from presenting or
    // closing the sheet. If no previews file exists yet, this is an empty string, and the file
    // must then stay absent or empty.
    const std::string before = world.previewsFileBytes();
    struct Closer {
        const char* name;
        std::function<void(AddAuctionSheetView&)> close;
    };
    const Closer closers[] = {
        {"Escape", [](AddAuctionSheetView&) { pressKey("Escape"); }},
        {"Cancel", [](AddAuctionSheetView& sheet) { click(require(sheet, "Cancel")); }},
        // Without a window manager there is no title bar: this is the request a manager sends.
        {"the window's close", [](AddAuctionSheetView& sheet) { sheet.close(); }},
    };
    for (const auto& closer : closers) {
        SCOPED_TRACE(closer.name);
        // Each way of closing starts from zero because closedOnce() expects one callback, not a
        // running total of 1, 2 and 3.
        closed = 0;
        auto sheet = present();
        ASSERT_TRUE(sheet->get_modal());
        EXPECT_EQ(sheet->get_transient_for(), &parent);
        EXPECT_FALSE(sheet->get_resizable());
        EXPECT_EQ(sheet->get_width(), AddAuctionSheetView::width);
        ASSERT_NE(findText(*sheet, "Item 123456789012"), nullptr) << "the selected tab is preselected";
        EXPECT_TRUE(require(*sheet, "Use this listing").get_sensitive());
        closer.close(*sheet);
        EXPECT_TRUE(closedOnce());
        EXPECT_FALSE(sheet->get_visible());
        // The sheet is already closed here, so destroying it is a second chance for the callback
        // to fire. settle() comes before the check so that a late call would still be counted.
        sheet.reset();
        settle();
        EXPECT_EQ(closed, 1) << "destroying a closed sheet does not call back again";
        EXPECT_EQ(world.previewsFileBytes(), before);
        EXPECT_TRUE(world.coordinator->previews().empty());
    }
}

TEST_F(SheetWindow, TheOwnerTypesTheItemOfAPageWithoutANumber) {
    auto tab = world.openTab(slugURL);
    auto sheet = present();
    auto& primary = require(*sheet, "Use this listing");
    auto& field = require(*sheet, "Item URL or ID");
    auto& tick = require(*sheet, "This item matches the selected tab");
    EXPECT_TRUE(primary.get_sensitive()) << "enabled with the field empty";
    EXPECT_TRUE(hasState(require(*sheet, "Tab 1 · eBay item page (ID needed)"), GTK_ACCESSIBLE_STATE_SELECTED, true));

    // Unticked: the coordinator's refusal shows in the error line and the entries stay.
    click(field);
    typeText(preparedItem);
    click(primary);
    ASSERT_TRUE(waitUntil([&] { return findText(*sheet, ManualBrowserPolicy::entryMessage) != nullptr; }));
    EXPECT_EQ(closed, 0);
    EXPECT_TRUE(sheet->get_visible());
    // A cast to a reference throws when the label belongs to another kind of widget, so a wrong
    // match ends the test instead of reading a null pointer.
    EXPECT_EQ(dynamic_cast<BrandTextField&>(field).text(), preparedItem);
    EXPECT_TRUE(world.coordinator->previews().empty());

    // The tick is the one thing that changes after the refusal: the same typed number on the same
    // page is now accepted.
    click(tick);
    EXPECT_TRUE(dynamic_cast<Gtk::CheckButton&>(tick).get_active());
    EXPECT_TRUE(sheet->sheet().confirmed());
    click(primary);
    EXPECT_TRUE(closedOnce());
    EXPECT_FALSE(sheet->get_visible());
    const auto saved = world.openPreview(preparedItem);
    ASSERT_TRUE(saved.has_value());
    EXPECT_NE(world.previewsFileBytes().find(preparedItem), std::string::npos) << "saved before the sheet closed";
    EXPECT_EQ(world.coordinator->selectedAuction(),
              std::optional<AuctionSelection>(AuctionSelection::preview(preparedItem)));
}

TEST_F(SheetWindow, RowsFollowTheirTabsAndChoosingClearsTheEntries) {
    auto first = world.openTab(slugURL);
    auto second = world.openTab("");
    // Opening a tab selects it, so without this line the sheet would start on the blank second tab
    // and there would be no field to type into.
    world.coordinator->setSelectedObservationID(first.tab->id);
    auto sheet = present();
    click(require(*sheet, "Item URL or ID"));
    // Too short to be an item number, but typing alone is not judged; the text just has to be
    // non-empty so that clearing it can be seen.
    typeText("99");
    ASSERT_EQ(sheet->sheet().fallback(), "99");

    auto& blank = require(*sheet, "Tab 2 · New tab");
    EXPECT_TRUE(hasState(blank, GTK_ACCESSIBLE_STATE_SELECTED, false));
    click(blank);
    EXPECT_TRUE(hasState(blank, GTK_ACCESSIBLE_STATE_SELECTED, true));
    EXPECT_TRUE(hasState(require(*sheet, "Tab 1 · eBay item page (ID needed)"), GTK_ACCESSIBLE_STATE_SELECTED, false));
    EXPECT_EQ(sheet->sheet().fallback(), "") << "choosing a row clears the typed item";
    EXPECT_NE(findText(*sheet, AddAuctionSheet::noItemText), nullptr);
    EXPECT_EQ(find(*sheet, "Item URL or ID"), nullptr);
    EXPECT_FALSE(require(*sheet, "Use this listing").get_sensitive());

    // The page arrives after the row was chosen. The row's title changes with the tab, while the
    // choice still stands on what the tab showed when it was clicked.
    world.load(second, preparedItemURL);
    EXPECT_TRUE(waitUntil([&] { return find(*sheet, "Tab 2 · eBay item 123456789012") != nullptr; }))
        << "a row's title follows its tab";
    // The tab moves on once more and the row is not clicked again, so pressing the button must
    // leave the sheet open.
    world.load(second, "https://www.ebay.com/b/Cameras/625");
    click(require(*sheet, "Use this listing"));
    EXPECT_EQ(closed, 0);
}

TEST_F(SheetWindow, NoTabShowsTheHintAndReconnectModeNamesItself) {
    {
        // This sheet is never closed by hand. It goes out of scope while still open, so its
        // destruction is what raises `closed` to 1 below.
        auto sheet = present();
        EXPECT_NE(findText(*sheet, AddAuctionSheet::noTabsHint), nullptr);
        EXPECT_FALSE(require(*sheet, "Use this listing").get_sensitive());
        EXPECT_NE(findText(*sheet, "Add auction"), nullptr);
    }
    EXPECT_EQ(closed, 1) << "a presenter that destroys its sheet still gets the callback";
    closed = 0;
    world.openTab(preparedItemURL);
    // Passing an item number is what switches the sheet to reconnect mode; the open tab already
    // shows that item, so the button is enabled at once.
    auto sheet = present(std::string(preparedItem));
    EXPECT_NE(findText(*sheet, "Connect tab"), nullptr) << "the title";
    EXPECT_EQ(sheet->get_title(), "Connect tab");
    EXPECT_TRUE(require(*sheet, "Connect tab").get_sensitive()) << "the primary button";
}

}  // namespace
}  // namespace lotmark
