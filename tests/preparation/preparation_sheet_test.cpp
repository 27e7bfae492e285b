// The add-auction sheet against a real coordinator: row titles, the item area, the
// primary button, the preselection in both modes and the three submission cases.
#include "preparation/add_auction_sheet.hpp"
#include "preparation/support/preparation_world.hpp"

#include "browser/auction_tab.hpp"
#include "rules/fixture_destination.hpp"
#include "rules/manual_browser_policy.hpp"

#include <gtest/gtest.h>

namespace lotmark {
namespace {

using testing::otherItemURL;
using testing::PreparationWorld;
using testing::preparedItem;
using testing::preparedItemURL;

// An item page without a number in its address: the sheet needs a typed item and the tick to
// accept it.
constexpr const char* slugURL = "https://www.ebay.com/itm/vintage-camera";
// An address on the same site that is not an item page, so its row is titled with the host name
// alone.
constexpr const char* browseURL = "https://www.ebay.com/b/Cameras/625";

using Area = AddAuctionSheet::ItemArea;

// Practice tabs get their web context from the fake environment in PreparationWorld. The reference
// cast throws if a tab runs on another kind of view.
web::FakeWebView& fakeView(AuctionTab& tab) { return dynamic_cast<web::FakeWebView&>(tab.web()); }

// A practice tab (test mode) whose page has loaded; `ready` when the page announced itself.
std::shared_ptr<AuctionTab> practiceTab(PreparationWorld& world, bool ready = true) {
    auto tab = world.coordinator->add();
    // EXPECT is used because ASSERT needs a function returning void. The failure is recorded with
    // the coordinator's notice, and the null tab is handed back to the caller.
    EXPECT_NE(tab, nullptr) << world.coordinator->browserNotice();
    if (!tab) return tab;
    auto& view = fakeView(*tab);
    // The page must load and the main loop must run before the message is posted, because the
    // message repeats the tab's current address.
    view.loadPage(tab->addressInput());
    PreparationWorld::spin();
    if (ready) {
        // The announcement names the tab's own address and item, so it fits the page just loaded.
        // ready() is checked straight after, without another turn of the main loop.
        view.postMessage(
            "host",
            json::Json{
                {"type", "ready"}, {"url", tab->currentURL()}, {"item", tab->itemInput()}, {"nonce", "nonce-1"}});
        EXPECT_TRUE(tab->ready());
    }
    return tab;
}

// Fixture for the sheet's logic without a window. A sheet works on the world's coordinator by
// reference and its dismiss callback captures the fixture, so sheets must not outlive it; the
// tests hold them in locals.
class Sheet : public ::testing::Test {
protected:
    // The arguments go to the coordinator at its start, which is how a derived fixture turns on
    // the test mode. By default there are none and the tests deal with browser tabs only.
    explicit Sheet(std::vector<std::string> arguments = {}) : world(std::move(arguments)) {}

    // The sheet makes its preselection while it is being built, so tabs and the selected tab have
    // to be set up before this call. A change of selection afterwards does not move the choice.
    std::unique_ptr<AddAuctionSheet> open(std::optional<std::string> reconnect = std::nullopt) {
        auto sheet = std::make_unique<AddAuctionSheet>(*world.coordinator, std::move(reconnect));
        sheet->setDismiss([this] { ++dismissed; });
        return sheet;
    }

    PreparationWorld world;
    // Counts dismissals over all sheets opened in one test. A refused submit must leave it as it
    // was, and an accepted one adds 1.
    int dismissed = 0;
};

// Practice tabs exist only in the test mode.
const std::vector<std::string> testMode = {"lotmark", "--qa-root"};

// The same fixture with the coordinator started in test mode, without which practiceTab() gets no
// tab.
class PracticeSheet : public Sheet {
protected:
    PracticeSheet() : Sheet(testMode) {}
};

TEST_F(Sheet, RowTitlesFollowTheirTabs) {
    auto item = world.openTab(preparedItemURL);
    auto slug = world.openTab(slugURL);
    auto browse = world.openTab(browseURL);
    auto blank = world.openTab("");
    auto sheet = open();
    // This is a copy of the rows at this moment. The later checks call rows() again, since the
    // copy would keep the old titles.
    const auto rows = sheet->rows();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].title, "Tab 1 · eBay item 123456789012");
    EXPECT_EQ(rows[1].title, "Tab 2 · eBay item page (ID needed)");
    EXPECT_EQ(rows[2].title, "Tab 3 · www.ebay.com");
    EXPECT_EQ(rows[3].title, "Tab 4 · New tab");
    EXPECT_EQ(rows[0].tab, item.tab->id);
    EXPECT_EQ(rows[3].kind, AddAuctionSheet::Row::Kind::manual);

    world.load(browse, otherItemURL);
    EXPECT_EQ(sheet->rows()[2].title, "Tab 3 · eBay item 223456789012") << "titles follow the tab live";
    // With the first tab gone the others move up: the page without a number was "Tab 2" and
    // becomes "Tab 1". A number is a position in the list, not a lasting name of the tab.
    world.coordinator->removeObservation(item.tab);
    EXPECT_EQ(sheet->rows()[0].title, "Tab 1 · eBay item page (ID needed)") << "numbered in the coordinator's order";
}

TEST_F(Sheet, PreselectionTakesTheSelectedBrowserTabInBothModes) {
    auto first = world.openTab(preparedItemURL);
    auto second = world.openTab(slugURL);
    // The second tab was opened last and is therefore selected. Selecting the first again shows
    // that the sheet follows the selection and not the latest tab.
    world.coordinator->setSelectedObservationID(first.tab->id);
    for (const auto& reconnect : {std::optional<std::string>(), std::optional<std::string>(preparedItem)}) {
        SCOPED_TRACE(reconnect.value_or("add mode"));
        auto sheet = open(reconnect);
        EXPECT_EQ(sheet->chosenID(), std::optional<Uuid>(first.tab->id));
        EXPECT_EQ(sheet->chosenURL(), first.tab->registrationURL());
        EXPECT_EQ(sheet->itemArea(), Area::item);
        EXPECT_EQ(sheet->itemAreaText(), "Item 123456789012");
        EXPECT_TRUE(sheet->primaryEnabled());
        const auto rows = sheet->rows();
        EXPECT_TRUE(rows[0].selected);
        EXPECT_FALSE(rows[1].selected);
    }
    // Both tabs are still open, yet with none selected the sheet chooses nothing and does not fall
    // back to the first row.
    world.coordinator->setSelectedObservationID(std::nullopt);
    for (const auto& reconnect : {std::optional<std::string>(), std::optional<std::string>(preparedItem)}) {
        auto sheet = open(reconnect);
        EXPECT_FALSE(sheet->chosenID().has_value());
        EXPECT_EQ(sheet->itemArea(), Area::none);
        EXPECT_EQ(sheet->itemAreaText(), "");
        EXPECT_FALSE(sheet->primaryEnabled());
    }
}

TEST_F(Sheet, TitlesAndTheEmptyHint) {
    auto add = open();
    EXPECT_EQ(add->title(), "Add auction");
    EXPECT_EQ(add->primaryLabel(), "Use this listing");
    EXPECT_TRUE(add->showsNoTabsHint());
    EXPECT_TRUE(add->rows().empty());
    EXPECT_FALSE(add->primaryEnabled());
    auto reconnect = open(std::string(preparedItem));
    EXPECT_EQ(reconnect->title(), "Connect tab");
    EXPECT_EQ(reconnect->primaryLabel(), "Connect tab");
    // The tab opens after both sheets were built, so the hint has to be worked out from the tabs
    // at the time of asking, not kept from construction.
    world.openTab("");
    EXPECT_FALSE(add->showsNoTabsHint());
}

TEST_F(Sheet, TheItemAreaAndThePrimaryButtonFollowTheCapturedAddress) {
    auto item = world.openTab(preparedItemURL);
    auto slug = world.openTab(slugURL);
    auto loading = world.openTab("");
    loading.view->started(preparedItemURL);  // no registration address yet
    auto sheet = open();
    // `tab` points at the locals above, which outlive the table. `area` also decides the expected
    // needsFallback(): it is true for the fallback area and false for the others.
    struct Row {
        const char* name;
        const PreparationWorld::OpenTab* tab;
        Area area;
        std::string text;
        bool enabled;
    };
    const Row rows[] = {
        {"an item page with its number", &item, Area::item, "Item 123456789012", true},
        {"an item page without a number", &slug, Area::fallback, "", true},
        {"a tab still loading", &loading, Area::noItem, AddAuctionSheet::noItemText, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // One sheet goes through all the rows, so each choice must fully replace the address
        // captured by the one before.
        sheet->chooseManual(*row.tab->tab);
        EXPECT_EQ(sheet->itemArea(), row.area);
        EXPECT_EQ(sheet->itemAreaText(), row.text);
        EXPECT_EQ(sheet->primaryEnabled(), row.enabled);
        EXPECT_EQ(sheet->needsFallback(), row.area == Area::fallback);
    }
    // The captured address decides, not where the tab went since.
    sheet->chooseManual(*item.tab);
    // The tab now shows a page without a number, but the area stays on the item because the
    // address was captured by chooseManual() and the row has not been chosen again.
    world.load(item, slugURL);
    EXPECT_EQ(sheet->itemArea(), Area::item);
}

TEST_F(Sheet, SubmittingAnItemPageSavesThePreviewAndDismisses) {
    auto tab = world.openTab(preparedItemURL);
    auto sheet = open();
    // The address carries the number, so neither a typed item nor the tick is needed. The preview,
    // the selected auction and the selected tab are all in place when submit() returns.
    sheet->submit();
    EXPECT_EQ(dismissed, 1);
    EXPECT_EQ(sheet->error(), "");
    ASSERT_TRUE(world.openPreview().has_value());
    EXPECT_EQ(world.coordinator->selectedAuction(),
              std::optional<AuctionSelection>(AuctionSelection::preview(preparedItem)));
    EXPECT_EQ(world.coordinator->selectedObservationID(), std::optional<Uuid>(tab.tab->id));
}

TEST_F(Sheet, ARefusalKeepsTheRowTheAddressTheTypedItemAndTheTick) {
    auto slug = world.openTab(slugURL);
    auto sheet = open();
    ASSERT_EQ(sheet->chosenID(), std::optional<Uuid>(slug.tab->id));
    struct Row {
        const char* name;
        std::string fallback;
        bool confirmed;
        std::string error;
    };
    // One message covers each refused entry here, whether the number is missing, unconfirmed,
    // malformed or from another site.
    const std::string entry(ManualBrowserPolicy::entryMessage);
    const Row rows[] = {
        {"nothing typed", "", false, entry},
        {"typed but not confirmed", preparedItem, false, entry},
        {"confirmed but nothing typed", "", true, entry},
        {"an item number too short", "12345678", true, entry},
        {"a URL of another site", "https://example.com/itm/123456789012", true, entry},
        {"non-ASCII digits", "１２３４５６７８９０１２", true, entry},
        {"a huge entry", std::string(200000, '1'), true, entry},
    };
    // The sheet is reused from row to row, so a refusal must also leave it fit for another try.
    // Both inputs are set each time, which keeps a tick or text of the previous row from counting.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        sheet->setFallback(row.fallback);
        sheet->setConfirmed(row.confirmed);
        sheet->submit();
        EXPECT_EQ(dismissed, 0);
        EXPECT_EQ(sheet->error(), row.error);
        EXPECT_EQ(sheet->chosenID(), std::optional<Uuid>(slug.tab->id));
        EXPECT_EQ(sheet->chosenURL(), slug.tab->registrationURL());
        EXPECT_EQ(sheet->fallback(), row.fallback);
        EXPECT_EQ(sheet->confirmed(), row.confirmed);
        EXPECT_TRUE(world.coordinator->previews().empty());
    }

    // Corrected, the same sheet succeeds; the typed URL reaches the coordinator as typed.
    sheet->setFallback(" https://www.ebay.com/itm/123456789012 ");
    // The spaces around the typed URL are accepted here because the page's address has no number
    // to compare it with; beside a numbered address an added space is refused, as the next test
    // shows.
    sheet->setConfirmed(true);
    sheet->submit();
    EXPECT_EQ(dismissed, 1);
    EXPECT_TRUE(world.openPreview(preparedItem).has_value());
}

TEST_F(Sheet, TheFallbackReachesTheCoordinatorUntrimmed) {
    world.openTab(preparedItemURL);
    auto sheet = open();
    // Beside a numbered address a typed item must match exactly as typed.
    sheet->setFallback(std::string(" ") + preparedItem);
    // The page's number is 123456789012 and the typed text is the same with one space in front.
    // Had the sheet trimmed it, the two would match and this submit would succeed.
    sheet->submit();
    EXPECT_EQ(sheet->error(), ManualBrowserPolicy::mismatchMessage);
    EXPECT_EQ(dismissed, 0);
    sheet->setFallback(preparedItem);
    // An exact match passes without the tick: the number in the address already proves the item,
    // so the confirmation is needed only for pages without one.
    sheet->submit();
    EXPECT_EQ(dismissed, 1);
}

TEST_F(Sheet, ATabThatMovedOnOrWentAwayIsRefusedUntilChosenAgain) {
    auto tab = world.openTab(slugURL);
    auto sheet = open();
    sheet->setFallback(preparedItem);
    sheet->setConfirmed(true);
    // The new page even carries the number that was typed, but its address differs from the
    // captured one. The sheet refuses, since the owner's confirmation was given for the earlier
    // page.
    world.load(tab, preparedItemURL);
    sheet->submit();
    EXPECT_EQ(sheet->error(), AddAuctionSheet::changedMessage);
    EXPECT_EQ(sheet->fallback(), preparedItem);

    // Choosing the same tab again captures its present address. The typed item, the tick and the
    // error belonged to the old address and are dropped with it.
    sheet->chooseManual(*tab.tab);
    EXPECT_EQ(sheet->fallback(), "") << "choosing clears the typed item";
    EXPECT_FALSE(sheet->confirmed());
    EXPECT_EQ(sheet->error(), "");
    EXPECT_EQ(sheet->itemArea(), Area::item);

    // Navigation starts but does not finish. The refusal must not wait for the new page to load,
    // because the tab already has no settled address to compare.
    tab.view->started(otherItemURL);
    sheet->submit();
    EXPECT_EQ(sheet->error(), AddAuctionSheet::changedMessage) << "still loading";

    // The test still holds a pointer to the tab, so this covers a tab that has left the
    // coordinator while its object is alive.
    world.coordinator->removeObservation(tab.tab);
    sheet->submit();
    EXPECT_EQ(sheet->error(), AddAuctionSheet::changedMessage) << "closed";
    EXPECT_EQ(dismissed, 0);
    EXPECT_TRUE(world.coordinator->previews().empty());
}

TEST_F(Sheet, NothingChosenIsRefused) {
    world.openTab(preparedItemURL);
    // A tab is open but not selected, so the sheet starts without a choice. submit() is called
    // directly, past the disabled button, and has to refuse by itself.
    world.coordinator->setSelectedObservationID(std::nullopt);
    auto sheet = open();
    sheet->submit();
    EXPECT_EQ(sheet->error(), AddAuctionSheet::changedMessage);
}

TEST_F(Sheet, TheCoordinatorsRefusalShowsUnchanged) {
    auto first = world.openTab(preparedItemURL);
    // The first tab's item is saved as an open preview, so the second tab, which shows the same
    // item, would add a duplicate. The sheet sees nothing wrong with the tab; the refusal and its
    // wording come from the coordinator.
    world.addPreview(first);
    auto second = world.openTab(preparedItemURL);
    auto sheet = open();
    ASSERT_EQ(sheet->chosenID(), std::optional<Uuid>(second.tab->id));
    sheet->submit();
    EXPECT_EQ(sheet->error(), "Item 123456789012 is already in the queue.");
    EXPECT_EQ(dismissed, 0);
}

TEST_F(Sheet, ReconnectModeLinksTheSavedPreviewToTheChosenTab) {
    auto first = world.openTab(preparedItemURL);
    const auto preview = world.addPreview(first);
    // Another path to the same item: the number 123456789012 is the last segment after an extra
    // "camera" part. Linking goes by item number, so the two addresses need not be equal.
    auto second = world.openTab("https://www.ebay.com/itm/camera/123456789012");
    auto sheet = open(std::string(preparedItem));
    ASSERT_EQ(sheet->chosenID(), std::optional<Uuid>(second.tab->id));
    EXPECT_TRUE(sheet->rows().size() == 2u);
    sheet->submit();
    EXPECT_EQ(dismissed, 1);
    // The preview was added from the first tab, so finding the second here shows that the link has
    // moved. The copy taken before must still equal the saved one.
    EXPECT_EQ(world.coordinator->browser(preview), second.tab);
    EXPECT_EQ(world.openPreview(), std::optional<AuctionPreview>(preview)) << "the saved preview is untouched";
}

TEST_F(PracticeSheet, PracticeRowsFollowTheManualOnesInAddModeOnly) {
    auto manual = world.openTab(preparedItemURL);
    auto first = practiceTab(world);
    auto second = practiceTab(world);
    // Closing a practice tab removes its row, whereas the third tab, which has not announced
    // itself, keeps one; readiness matters only on submit.
    second->setClosed();
    auto third = practiceTab(world, false);

    // The sheet is a temporary that is destroyed at the end of this statement, so the rows are
    // copied out first.
    const auto rows = open()->rows();
    ASSERT_EQ(rows.size(), 3u) << "a closed practice tab has no row";
    EXPECT_EQ(rows[0].kind, AddAuctionSheet::Row::Kind::manual);
    EXPECT_EQ(rows[1].kind, AddAuctionSheet::Row::Kind::practice);
    EXPECT_EQ(rows[1].tab, first->id());
    EXPECT_EQ(rows[1].title, "Practice · " + first->itemInput());
    EXPECT_EQ(rows[2].title, "Practice · " + third->itemInput());
    EXPECT_TRUE(rows[2].selected) << "the newest practice tab is the selected one";

    const auto reconnecting = open(std::string(preparedItem))->rows();
    ASSERT_EQ(reconnecting.size(), 1u);
    EXPECT_EQ(reconnecting[0].tab, manual.tab->id);
}

TEST_F(PracticeSheet, InTestModeThePreselectionFallsBackToTheSelectedPracticeTab) {
    // The order matters: adding the practice tab clears the browser's selection, which leaves the
    // practice tab as the one to preselect.
    auto manual = world.openTab(preparedItemURL);
    auto tab = practiceTab(world);  // selects itself and no browser tab
    ASSERT_EQ(world.coordinator->selectedObservationID(), std::nullopt);

    auto sheet = open();
    EXPECT_EQ(sheet->chosenID(), std::optional<Uuid>(tab->id()));
    // A practice tab is captured by its current address, whereas a browser tab is captured by its
    // registration address.
    EXPECT_EQ(sheet->chosenURL(), Url::parse(tab->currentURL()));
    EXPECT_EQ(sheet->itemArea(), Area::practice);
    EXPECT_EQ(sheet->itemAreaText(), "Practice item " + tab->itemInput());
    EXPECT_TRUE(sheet->primaryEnabled());

    EXPECT_FALSE(open(std::string(preparedItem))->chosenID().has_value()) << "reconnect mode skips practice tabs";

    // Now a browser tab and a practice tab are both candidates, which shows the order of
    // preference: the selected browser tab first, the practice tab only when there is none.
    world.coordinator->setSelectedObservationID(manual.tab->id);
    EXPECT_EQ(open()->chosenID(), std::optional<Uuid>(manual.tab->id)) << "the browser's selected tab comes first";

    world.coordinator->setSelectedObservationID(std::nullopt);
    tab->setClosed();
    EXPECT_FALSE(open()->chosenID().has_value()) << "a closed practice tab is not preselected";
}

TEST_F(PracticeSheet, SubmittingAReadyPracticeTabMakesItTheDraftAndDismisses) {
    auto manual = world.openTab(preparedItemURL);
    auto tab = practiceTab(world);
    auto sheet = open();
    // The choice was made when the sheet opened, so this later selection must not redirect the
    // submit. Accepting the practice tab then clears the browser selection again.
    world.coordinator->setSelectedObservationID(manual.tab->id);  // the owner clicked the browser meanwhile
    sheet->submit();
    EXPECT_EQ(sheet->error(), "");
    EXPECT_EQ(dismissed, 1);
    EXPECT_EQ(world.coordinator->practiceDraft(), std::optional<Uuid>(tab->id()));
    EXPECT_EQ(world.coordinator->selectedAuction(),
              std::optional<AuctionSelection>(AuctionSelection::practice(tab->id())));
    EXPECT_EQ(world.coordinator->selectedID(), std::optional<Uuid>(tab->id()));
    EXPECT_EQ(world.coordinator->selectedObservationID(), std::nullopt);
    EXPECT_TRUE(world.coordinator->previews().empty()) << "a practice draft saves nothing";
}

TEST_F(PracticeSheet, APracticeTabIsRefusedWhenNotReadyMovedOrAlreadyQueued) {
    using Setup = std::function<void(PreparationWorld&, AuctionTab&)>;
    // `setup` runs after the sheet has captured its choice, so each row describes something that
    // happens between choosing and submitting. `ready` is applied earlier, when the tab is made.
    struct Row {
        const char* name;
        bool ready;
        Setup setup;
        std::string error;
    };
    // Puts a record in the ledger and then syncs the coordinator with it. The item must be one for
    // which FixtureDestination::url gives an address, because the result is dereferenced
    // unchecked.
    const auto record = [](PreparationWorld& world, const std::string& item, const Uuid& tab) {
        AuctionRecord queued(Uuid::random(), item, tab, FixtureDestination::url(item)->absoluteString(), "nonce-1",
                             "confirm", 1250, 1);
        world.coordinator->ledger().registerRecord(queued);
        world.coordinator->sync();
    };
    // The two record rows differ only in the tab they name. A record of this very tab gives the
    // message about the tab, while one under a random tab id gives the message about the item.
    const Row rows[] = {
        {"the page never announced itself", false, [](PreparationWorld&, AuctionTab&) {},
         AddAuctionSheet::changedMessage},
        {"the tab moved on since the choice", true,
         [](PreparationWorld&, AuctionTab& tab) { fakeView(tab).loadPage("lotmark-fixture://prepared/item/other"); },
         AddAuctionSheet::changedMessage},
        {"the tab closed", true, [](PreparationWorld&, AuctionTab& tab) { tab.setClosed(); },
         AddAuctionSheet::changedMessage},
        {"the tab holds a record", true,
         [&](PreparationWorld& world, AuctionTab& tab) { record(world, tab.itemInput(), tab.id()); },
         AddAuctionSheet::practiceQueuedMessage},
        {"a saved preview of the item, even cancelled", true,
         [](PreparationWorld& world, AuctionTab& tab) {
             AuctionPreview preview(tab.itemInput(), *FixtureDestination::url(tab.itemInput()));
             // The time of cancelling makes this preview no longer open, yet it still holds the
             // item: a practice tab is refused by a saved preview whatever its state.
             preview.cancelledAt = world.clock.wall;
             world.coordinator->savePreviews({preview});
         },
         AddAuctionSheet::itemQueuedMessage},
        {"a record of the item from another tab", true,
         [&](PreparationWorld& world, AuctionTab& tab) { record(world, tab.itemInput(), Uuid::random()); },
         AddAuctionSheet::itemQueuedMessage},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        PreparationWorld each(testMode);  // a record or preview of one row must not leak into the next
        auto tab = practiceTab(each, row.ready);
        // Built directly because open() would use the fixture's own world. It is declared after
        // `each`, so it is destroyed before the coordinator it refers to.
        AddAuctionSheet sheet(*each.coordinator, std::nullopt);
        int closed = 0;
        sheet.setDismiss([&] { ++closed; });
        // Checked before the setup runs: the tab is preselected even in the row where it never
        // became ready, so the refusal really comes from submit().
        ASSERT_EQ(sheet.chosenID(), std::optional<Uuid>(tab->id()));
        row.setup(each, *tab);
        sheet.submit();
        EXPECT_EQ(sheet.error(), row.error);
        EXPECT_EQ(closed, 0);
        EXPECT_EQ(each.coordinator->practiceDraft(), std::nullopt);
        EXPECT_EQ(sheet.chosenID(), std::optional<Uuid>(tab->id())) << "the row stays chosen";
    }
}

}  // namespace
}  // namespace lotmark
