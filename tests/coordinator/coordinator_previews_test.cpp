// Saved previews: the load's validation, the one writer, the operations over manual
// tabs on fake views, the slot count, the tab lookup and the typed texts.
#include "base/errors.hpp"
#include "base/file_io.hpp"
#include "coordinator/support/coordinator_harness.hpp"
#include "rules/auction_queue_limits.hpp"
#include "support/ledger_support.hpp"
#include "support/scoped_write_fault.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>

namespace lotmark {
namespace {

using json::Json;
using testing::CoordinatorHarness;

// Helpers build saved previews as JSON or typed objects, and the tests compare the coordinator's
// published list with the bytes of auction-previews.json. Load cases write that file first and
// then call loadPreviews, while store cases go through savePreviews and a reopened coordinator.
// The operations fixture drives tabs through fake web views, because linking, lookup and slot
// counts depend on the address a tab has loaded. The last tests read a preview's typed hours,
// minutes, seconds and amount without a coordinator. Items come from a small integer padded to
// twelve digits, so 1 gives 300000000001 and a case can name an item by its index.
std::string itemNumber(int n) {
    char item[24];
    std::snprintf(item, sizeof item, "3%011d", n);
    return item;
}

// Without cancelledAt the key is left out altogether, which makes an open preview. A listingItem
// changes the address alone, so a case can make the listing disagree with the item while the rest
// stays valid.
Json previewJson(const std::string& item, std::optional<double> cancelledAt = std::nullopt,
                 const std::string& listingItem = "") {
    Json object = {
        {"item", item},   {"listing", "https://www.ebay.com/itm/" + (listingItem.empty() ? item : listingItem)},
        {"amount", "25"}, {"hours", "1"},
        {"minutes", "2"}, {"seconds", ""}};
    if (cancelledAt) object["cancelledAt"] = *cancelledAt;
    return object;
}

// Items are consecutive and distinct, so openPreviews(25) runs from 300000000001 to 300000000025
// and a refusal can be put down to the count, not to a repeated item.
Json openPreviews(int count, int first = 1) {
    Json list = Json::array();
    for (int n = first; n < first + count; ++n) list.push_back(previewJson(itemNumber(n)));
    return list;
}

// The default tab is a fresh random id that matches no tab a test has opened. Pass a tab's own id
// to make the record occupy that tab.
AuctionRecord practiceRecord(const std::string& item, const Uuid& tab = Uuid::random()) {
    return AuctionRecord(Uuid::random(), item, tab, "lotmark-fixture://prepared/item/" + item, "doc", "confirm", 100);
}

// Turns an outcome into text that can be compared: "ok" for a normal return, the bare message for
// a QueueError, and an "other: " prefix for another standard exception. The QueueError handler
// stands first so that its message comes back without the prefix.
std::string errorOf(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const QueueError& error) {
        return error.message();
    } catch (const std::exception& error) {
        return std::string("other: ") + error.what();
    }
    return "ok";
}

// ---- load ----

TEST(CoordinatorPreviewLoad, ValidationTable) {
    ledger_test::LiveGrants grants;
    struct Case {
        const char* name;
        Json file;
        int activeRecords;       // practice records in "ready", items 1239... (distinct from previews)
        bool liveRecordOnFirst;  // an armed live record for the first preview's item
        bool occupyingOnFirst;   // a ready practice record for the first preview's item
        int expected;            // previews loaded, or -1 for a failed load
    };
    // Items 1 to 3 appear both open and cancelled here, so the file holds 28 previews of which 25
    // are open. It loads because the limit of 25 is held against the open ones.
    Json withCancelled = openPreviews(25);
    for (int n = 1; n <= 3; ++n) withCancelled.push_back(previewJson(itemNumber(n), 700000000.0 + n));
    // The listing is rewritten together with the item. Otherwise the second entry would already
    // fail for a listing that names another item, and the repeated open item would go untested.
    Json sameItemOpenTwice = openPreviews(2);
    sameItemOpenTwice[1]["item"] = itemNumber(1);
    sameItemOpenTwice[1]["listing"] = "https://www.ebay.com/itm/" + itemNumber(1);
    // A cancelled preview is identified by its item and its cancellation time, so two entries with
    // the same pair clash. The next value sets the times half a second apart, which is enough to
    // tell them apart.
    Json cancelledTwiceSameTime =
        Json::array({previewJson(itemNumber(1), 700000000.5), previewJson(itemNumber(1), 700000000.5)});
    Json cancelledTwiceApart =
        Json::array({previewJson(itemNumber(1), 700000000.5), previewJson(itemNumber(1), 700000001.0)});
    // Null in an optional field has to read as if the key were absent, and an unknown key has to
    // be tolerated. A null cancelledAt therefore still means an open preview.
    Json nulls = openPreviews(1);
    nulls[0]["target"] = nullptr;
    nulls[0]["timing"] = nullptr;
    nulls[0]["cancelledAt"] = nullptr;
    nulls[0]["extra"] = {{"anything", 1}};
    Json numberForString = openPreviews(1);
    numberForString[0]["amount"] = 25;
    // Two entries, with the damage in the first. The case that uses it also admits a live record
    // for that first item, which shows that a preview about to be dropped is validated before it
    // is dropped.
    Json badListing = openPreviews(2);
    badListing[0]["listing"] = "not a url";
    // The path and item number are those of a valid listing, so the host is the one thing left to
    // refuse.
    Json notMarketplace = openPreviews(1);
    notMarketplace[0]["listing"] = "https://example.com/itm/" + itemNumber(1);

    // The limit is tested from both sides. 25 open previews load and 26 do not; beside active
    // records the sum counts, so 20 + 5 = 25 loads and 20 + 6 = 26 fails. A failed load is all or
    // nothing: -1 stands for an empty list, not for a shorter one.
    const Case cases[] = {
        {"25 open previews", openPreviews(25), 0, false, false, 25},
        {"26 open previews", openPreviews(26), 0, false, false, -1},
        {"20 open beside 6 active items", openPreviews(20), 6, false, false, -1},
        {"20 open beside 5 active items", openPreviews(20), 5, false, false, 20},
        {"cancelled ones do not count", withCancelled, 0, false, false, 28},
        {"one item open twice", sameItemOpenTwice, 0, false, false, -1},
        {"open and cancelled of one item", Json::array({previewJson(itemNumber(1)), previewJson(itemNumber(1), 7e8)}),
         0, false, false, 2},
        {"cancelled twice at one time", cancelledTwiceSameTime, 0, false, false, -1},
        {"cancelled twice at two times", cancelledTwiceApart, 0, false, false, 2},
        {"admitted item dropped", openPreviews(3), 0, true, false, 2},
        {"dropped preview still checked", badListing, 0, true, false, -1},
        {"item of an occupying record", openPreviews(2), 0, false, true, -1},
        {"listing of another item", Json::array({previewJson(itemNumber(1), std::nullopt, itemNumber(2))}), 0, false,
         false, -1},
        {"cancelled listing of another item", Json::array({previewJson(itemNumber(1), 7e8, itemNumber(2))}), 0, false,
         false, -1},
        {"not a marketplace listing", notMarketplace, 0, false, false, -1},
        {"nulls, no timing, extra keys", nulls, 0, false, false, 1},
        {"a number for a string", numberForString, 0, false, false, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh harness for each case keeps records, grants and the saved file of one case from
        // deciding the next.
        CoordinatorHarness harness;
        auto coordinator = harness.open();
        const std::string first = c.file[0]["item"].get<std::string>();
        // Ten digits and a two-digit suffix keep these items at twelve digits: n from 0 to 5 gives
        // 123900000010 to 123900000015. They start with 1 where itemNumber starts with 3, so they
        // add to the active count without meeting a preview's item.
        for (int n = 0; n < c.activeRecords; ++n)
            coordinator->ledger().registerRecord(practiceRecord("1239000000" + std::to_string(10 + n)));
        if (c.occupyingOnFirst) coordinator->ledger().registerRecord(practiceRecord(first));
        // The grant's item and address are both pointed at the first preview before it is
        // admitted. A live record of this kind makes the load drop the matching preview, whereas
        // the practice record above makes the whole load fail.
        if (c.liveRecordOnFirst) {
            LiveAuthorization grant = grants.grant(1, harness.clock.wall);
            grant.prepared.item = first;
            grant.prepared.url = "https://www.ebay.com/itm/" + first;
            grants.admit(coordinator->ledger(), grant);
        }
        // Records that occupy slots do not survive a restart, so the load runs again
        // beside them, as start-up runs it.
        const std::string bytes = json::dump(c.file);
        harness.write("auction-previews.json", bytes);
        coordinator->loadPreviews();
        if (c.expected < 0) {
            EXPECT_TRUE(coordinator->previewStorageUnavailable());
            EXPECT_EQ(coordinator->notice(), "Saved auction previews could not be opened. The saved file was kept.");
            EXPECT_TRUE(coordinator->previews().empty());
        } else {
            EXPECT_FALSE(coordinator->previewStorageUnavailable());
            EXPECT_EQ(static_cast<int>(coordinator->previews().size()), c.expected);
        }
        // Holds for successful loads too. When an admitted item is dropped, two previews are
        // published while the file still has its three, so loading by itself does not rewrite the
        // file.
        EXPECT_EQ(harness.read("auction-previews.json"), bytes);
    }
}

// A key written twice in a saved preview is damage, never read as either of its values: the
// load fails and keeps the file as it is. The same preview written once loads.
TEST(CoordinatorPreviewLoad, AKeyWrittenTwiceFailsTheLoad) {
    const std::string once = json::dump(previewJson(itemNumber(1)));
    // Cuts the closing brace and appends a second amount, giving one object with "25" and then
    // "30". It has to be built as text, since a Json object holds one value per key.
    const std::string twice = once.substr(0, once.size() - 1) + R"(,"amount":"30"})";
    for (const std::string& preview : {once, twice}) {
        SCOPED_TRACE(preview);
        CoordinatorHarness harness;
        auto coordinator = harness.open();
        const std::string bytes = "[" + preview + "]";
        harness.write("auction-previews.json", bytes);
        coordinator->loadPreviews();
        // The loop runs both spellings through the same steps, so the expectations turn on this
        // flag: the doubled key publishes nothing, the single one publishes one preview.
        const bool refused = preview == twice;
        EXPECT_EQ(coordinator->previewStorageUnavailable(), refused);
        EXPECT_EQ(coordinator->previews().size(), refused ? 0u : 1u);
        EXPECT_EQ(harness.read("auction-previews.json"), bytes);
    }
}

// The two previews differ on purpose: one is open with timing, target and untrimmed seconds, the
// other is cancelled with a slug in its address and another domain. Between them the round trip
// covers optional fields both present and absent.
TEST(CoordinatorPreviewStore, SaveRoundTripsAndAFailedWriteChangesNothing) {
    CoordinatorHarness harness;
    auto coordinator = harness.open();
    AuctionPreview preview(itemNumber(1), *Url::parse("https://www.ebay.com/itm/" + itemNumber(1)));
    preview.amount = "25.50";
    preview.hours = "1";
    preview.seconds = " 30 ";
    // The fractions .25 and .125, like the .5 below, are exact in binary, so the equality checks
    // after reopening compare the stored numbers without rounding getting in the way.
    const PreparationClock sample{Date(800000000.25), 123456789, 987654321, harness.clock.session};
    preview.timing = PreparationTiming(sample, Date(800003600.125), Date(800003590.125));
    preview.target = preview.timing->target;
    AuctionPreview cancelled(itemNumber(2), *Url::parse("https://www.ebay.de/itm/slug/" + itemNumber(2)));
    cancelled.cancelledAt = Date(800000001.5);
    coordinator->savePreviews({preview, cancelled});
    const std::string bytes = harness.read("auction-previews.json");
    EXPECT_EQ(bytes.find('\n'), std::string::npos) << "compact";
    ASSERT_EQ(coordinator->previews().size(), 2u);

    {
        // Fails the write at the rename step with EIO and lets the earlier steps pass, so the new
        // content is refused just before it would take the place of the old file.
        const testing::ScopedWriteFault fault([](fileio::WriteStep step, const std::filesystem::path&) {
            return step == fileio::WriteStep::rename ? EIO : 0;
        });
        // rfind with position 0 matches only at the start, so this asks whether the text begins
        // with "other: ". The write failure must surface as an exception other than QueueError.
        EXPECT_EQ(errorOf([&] { coordinator->savePreviews({}); }).rfind("other: ", 0), 0u);
    }
    // The list in memory must stay in step with the file. If it were replaced before the write
    // succeeded, it would be empty here while the file still held two previews.
    EXPECT_EQ(coordinator->previews().size(), 2u);
    EXPECT_EQ(harness.read("auction-previews.json"), bytes);

    // The first coordinator is released before the second opens, so the previews compared below
    // have been read back from the file and not taken from memory.
    coordinator.reset();
    auto reopened = harness.open();
    ASSERT_EQ(reopened->previews().size(), 2u);
    EXPECT_EQ(reopened->previews()[0], preview);
    EXPECT_EQ(reopened->previews()[1], cancelled);
}

// The identity is text built from the item and the cancellation time in Unix seconds, so its
// number format must not drift. A whole second keeps its ".0", and a fraction prints in its short
// form.
TEST(CoordinatorPreviewStore, CancelledIdentityUsesFixedEpochSeconds) {
    AuctionPreview preview("123456789012", *Url::parse("https://www.ebay.com/itm/123456789012"));
    EXPECT_EQ(preview.id(), "123456789012");
    preview.cancelledAt = Date::fromEpochSeconds(1700000000.0);
    EXPECT_EQ(preview.id(), "123456789012-cancelled-1700000000.0");
    preview.cancelledAt = Date::fromEpochSeconds(1700000000.25);
    EXPECT_EQ(preview.id(), "123456789012-cancelled-1700000000.25");
    // Date counts from a later origin than the Unix epoch, 978307200 seconds on. A Date of 0.1
    // therefore appears in the identity as 978307200.1.
    preview.cancelledAt = Date(0.1);
    EXPECT_EQ(preview.id(), "123456789012-cancelled-" + std::string("978307200.1"));
}

// ---- operations over manual tabs ----

class CoordinatorPreviewOperations : public ::testing::Test {
protected:
    void SetUp() override { coordinator = harness.open(); }

    // Opens a tab and remembers the fake view behind it, which is the newest view of the newest
    // session. The view must be stored before load runs, because load finds it through the map. An
    // empty url leaves the tab without a loaded page.
    std::shared_ptr<ObservationTab> tabAt(const std::string& url) {
        auto tab = coordinator->addObservation();
        EXPECT_TRUE(tab) << coordinator->browserNotice();
        views[tab.get()] = harness.sessions.back()->lastView();
        if (!url.empty()) load(tab, url);
        return tab;
    }
    // Plays a whole navigation in order: started, response decided, committed, finished. A test
    // that needs a tab still loading sends started alone, after which the tab no longer has a
    // registration address.
    void load(const std::shared_ptr<ObservationTab>& tab, const std::string& url) {
        web::FakeWebView* view = views[tab.get()];
        view->started(url);
        view->decide(web::NavigationResponse{url, true, true, "text/html", 200});
        view->committed();
        view->finished();
    }
    static std::string page(int n, const std::string& domain = "ebay.com") {
        return "https://www." + domain + "/itm/" + itemNumber(n);
    }
    // Passes an empty typed item, so the item has to come from the tab's page. A reconnect value
    // names the item whose existing preview should move to this tab.
    std::string add(const std::shared_ptr<ObservationTab>& tab, const std::optional<std::string>& reconnect = {}) {
        return errorOf([&] { coordinator->addPreview(tab, "", false, reconnect); });
    }
    // Skips cancelled previews of the same item and returns null when no open one is left. The
    // pointer leads into the published list, which a save replaces, so tests copy the preview when
    // they need it after another operation.
    const AuctionPreview* stored(const std::string& item) const {
        for (const auto& preview : coordinator->previews())
            if (preview.item == item && preview.isOpen()) return &preview;
        return nullptr;
    }

    CoordinatorHarness harness;
    // Declared after the harness and so destroyed before it, which keeps the harness alive while
    // the coordinator shuts down.
    std::shared_ptr<Prototype> coordinator;
    // Plain pointers to views owned elsewhere, so an entry is of use only as long as its tab's
    // view exists.
    std::map<ObservationTab*, web::FakeWebView*> views;
};

TEST_F(CoordinatorPreviewOperations, AddLinksSelectsAndRefuses) {
    // A domain other than the default shows that the stored listing keeps the marketplace of the
    // page instead of being rebuilt from the item number.
    auto tab = tabAt(page(1, "ebay.de"));
    ASSERT_TRUE(tab->registrationURL());
    EXPECT_EQ(add(tab), "ok");
    ASSERT_NE(stored(itemNumber(1)), nullptr);
    EXPECT_EQ(stored(itemNumber(1))->listing.absoluteString(), "https://www.ebay.de/itm/" + itemNumber(1));
    EXPECT_EQ(coordinator->previewTabs().at(itemNumber(1)).tab, tab->id);
    EXPECT_EQ(coordinator->selectedAuction(), AuctionSelection::preview(itemNumber(1)));
    EXPECT_EQ(coordinator->selectedObservationID(), tab->id);
    // Taken after the one successful add. The refusals below are compared with it, so a refused
    // add must leave both the file and the list as they were.
    const std::string bytes = harness.read("auction-previews.json");

    auto loading = tabAt("");
    auto historyTab = tabAt(page(2));
    coordinator->ledger().registerRecord(practiceRecord(itemNumber(2)));
    // The record just registered is the last in the snapshot. Cancelling it frees its slot but
    // leaves the item in the ledger, and that alone is enough to refuse the item again.
    coordinator->ledger().cancel(coordinator->ledger().snapshot().records.back().id);
    // The tab shows item 3 while the record names a different item, so the refusal can come only
    // from the tab's id and not from the item.
    auto occupied = tabAt(page(3));
    coordinator->ledger().registerRecord(practiceRecord("123456789044", occupied->id));

    struct Case {
        const char* name;
        std::shared_ptr<ObservationTab> tab;
        std::optional<std::string> reconnect;
        std::string expected;
    };
    const Case cases[] = {
        {"no registration address", loading, {}, "Wait for the item page to load, then choose its tab."},
        {"same item again", tab, {}, "Item " + itemNumber(1) + " is already in the queue."},
        {"an item with a finished record", historyTab, {}, "Item " + itemNumber(2) + " is already in the queue."},
        {"a tab named by an occupying record",
         occupied,
         {},
         "This tab is already linked to another auction. Use a separate tab."},
        {"reconnect to another item", historyTab, itemNumber(1), "Choose a tab showing item " + itemNumber(1) + "."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(add(c.tab, c.reconnect), c.expected);
        EXPECT_EQ(harness.read("auction-previews.json"), bytes);
        EXPECT_EQ(coordinator->previews().size(), 1u);
    }
    // A tab linked to one item cannot take another.
    load(tab, page(4));
    // The link belongs to the tab and outlasts the navigation: the page now shows item 4, but the
    // tab still stands for item 1.
    EXPECT_EQ(add(tab), "This tab is already linked to another auction. Use a separate tab.");
}

TEST_F(CoordinatorPreviewOperations, TenTabsStillAddFromOneOfThem) {
    std::vector<std::shared_ptr<ObservationTab>> tabs;
    for (int n = 1; n <= 10; ++n) tabs.push_back(tabAt(page(n)));
    EXPECT_EQ(coordinator->capacityInUse(), 10);
    EXPECT_EQ(coordinator->addObservation(), nullptr);
    EXPECT_EQ(coordinator->browserNotice(), AuctionQueueLimits::capacityMessage(10));
    // Adding succeeds at full capacity because a linked preview shares its tab's slot, so the
    // count stays at 10 while the auction count becomes 1.
    EXPECT_EQ(add(tabs[0]), "ok");
    EXPECT_EQ(coordinator->capacityInUse(), 10);
    EXPECT_EQ(coordinator->auctionCount(), 1);
    // An unlinked preview (as after a restart) takes a slot of its own.
    coordinator->removeObservation(tabs[0]);
    // Nine tabs remain and the preview that lost its tab now counts by itself, so 9 + 1 is still
    // 10 and no further tab can open.
    EXPECT_EQ(coordinator->capacityInUse(), 10);
    EXPECT_EQ(coordinator->addObservation(), nullptr);
}

TEST_F(CoordinatorPreviewOperations, ReconnectMovesTheLinkWithoutWriting) {
    auto first = tabAt(page(1));
    ASSERT_EQ(add(first), "ok");
    auto second = tabAt(page(1));
    const std::string bytes = harness.read("auction-previews.json");
    // The link is kept in memory and not in the saved file, so moving it changes previewTabs and
    // tells the old tab, while the file's bytes stay equal.
    EXPECT_EQ(add(second, itemNumber(1)), "ok");
    EXPECT_EQ(coordinator->previewTabs().at(itemNumber(1)).tab, second->id);
    EXPECT_EQ(first->notice, "The preview was connected to another tab.");
    EXPECT_EQ(harness.read("auction-previews.json"), bytes);
    // Again to the same tab: nothing is invalidated.
    second->notice.clear();
    EXPECT_EQ(add(second, itemNumber(1)), "ok");
    EXPECT_EQ(second->notice, "");
}

// Views pass the published element itself, which each operation's save replaces.
TEST_F(CoordinatorPreviewOperations, OperationsOnAnElementOfThePublishedList) {
    auto tab = tabAt(page(1));
    ASSERT_EQ(add(tab), "ok");
    EXPECT_EQ(errorOf([&] { coordinator->savePreview(coordinator->previews().front()); }), "ok");
    // The argument refers to an element of the list that the operation itself replaces, so the
    // operation must not depend on that reference once it has saved.
    EXPECT_EQ(errorOf([&] { coordinator->cancelPreparation(coordinator->previews().front()); }), "ok");
    EXPECT_EQ(tab->notice, "Preparation cancelled. No action was authorized.");
    EXPECT_EQ(coordinator->previewTabs().count(itemNumber(1)), 0u);
    ASSERT_EQ(coordinator->previews().size(), 1u);
    EXPECT_FALSE(coordinator->previews().front().isOpen());
    EXPECT_EQ(errorOf([&] { coordinator->removePreview(coordinator->previews().front()); }), "ok");
    EXPECT_TRUE(coordinator->previews().empty());
}

TEST_F(CoordinatorPreviewOperations, CancelRemoveSaveAndClearHistory) {
    auto tab = tabAt(page(1));
    ASSERT_EQ(add(tab), "ok");
    AuctionPreview edited = *stored(itemNumber(1));
    edited.amount = "30";
    EXPECT_EQ(errorOf([&] { coordinator->savePreview(edited); }), "ok");
    EXPECT_EQ(stored(itemNumber(1))->amount, "30");

    // Pins the wall clock so that the cancellation time can be compared exactly.
    harness.clock.wall = Date(800000123.5);
    EXPECT_EQ(errorOf([&] { coordinator->cancelPreparation(edited); }), "ok");
    EXPECT_EQ(tab->notice, "Preparation cancelled. No action was authorized.");
    EXPECT_EQ(coordinator->previewTabs().count(itemNumber(1)), 0u);
    EXPECT_FALSE(coordinator->selectedAuction());
    ASSERT_EQ(coordinator->previews().size(), 1u);
    const AuctionPreview cancelled = coordinator->previews()[0];
    EXPECT_EQ(cancelled.cancelledAt, Date(800000123.5));

    // Cancelled meanwhile: saving writes nothing, cancelling again does nothing.
    const std::string bytes = harness.read("auction-previews.json");
    // The copy called edited still looks open, as a view's outdated copy would. The operation has
    // to go by the current list, or this save would bring the cancelled preview back.
    EXPECT_EQ(errorOf([&] { coordinator->savePreview(edited); }), "ok");
    EXPECT_EQ(errorOf([&] { coordinator->cancelPreparation(edited); }), "ok");
    EXPECT_EQ(harness.read("auction-previews.json"), bytes);

    // A new open preview of the same item; removing the cancelled one keeps it.
    tab->notice.clear();
    EXPECT_EQ(add(tab), "ok");
    // Removal goes by identity, not by item. Both previews name item 1, but the cancelled one's
    // identity carries its time, so the open one stays and its tab gets no notice.
    EXPECT_EQ(errorOf([&] { coordinator->removePreview(cancelled); }), "ok");
    ASSERT_EQ(coordinator->previews().size(), 1u);
    EXPECT_TRUE(coordinator->previews()[0].isOpen());
    EXPECT_EQ(tab->notice, "");

    // Clear History without cancelled previews: no rewrite, yet a new revision.
    const std::string openOnly = harness.read("auction-previews.json");
    const auto revision = coordinator->historyRevision();
    EXPECT_EQ(coordinator->clearHistory(), 0);
    // The revision rises by one even when nothing was cleared, so a caller must not take a new
    // revision as proof that the file changed.
    EXPECT_EQ(coordinator->historyRevision(), revision + 1);
    EXPECT_EQ(harness.read("auction-previews.json"), openOnly);

    // Removing the open one invalidates its tab and unlinks it.
    EXPECT_EQ(errorOf([&] { coordinator->removePreview(*stored(itemNumber(1))); }), "ok");
    EXPECT_EQ(tab->notice, "The auction preview was removed.");
    EXPECT_TRUE(coordinator->previews().empty());
    EXPECT_TRUE(coordinator->previewTabs().empty());
}

TEST_F(CoordinatorPreviewOperations, ClosingALinkedTabUnlinksAndKeepsThePreview) {
    auto tab = tabAt(page(1));
    ASSERT_EQ(add(tab), "ok");
    coordinator->removeObservation(tab);
    EXPECT_TRUE(coordinator->previewTabs().empty());
    EXPECT_EQ(coordinator->previews().size(), 1u);
    // The tab is gone, but its preview still holds a slot, so the count is 1 and not 0.
    EXPECT_EQ(coordinator->capacityInUse(), 1);
}

TEST_F(CoordinatorPreviewOperations, CapacityTable) {
    EXPECT_EQ(coordinator->capacityInUse(), 0);
    EXPECT_EQ(coordinator->auctionCount(), 0);
    auto a = tabAt(page(1));
    auto b = tabAt("");
    EXPECT_EQ(coordinator->capacityInUse(), 2);
    EXPECT_EQ(coordinator->auctionCount(), 0);
    // The argument leaves one tab out of the count: of the two open tabs, a remains.
    EXPECT_EQ(coordinator->capacityInUse(b->id), 1);

    ASSERT_EQ(add(a), "ok");
    // Tab, preview and record now all stand for item 1, and they share one slot and one auction.
    // With tab b the slots stay at 2 and the auction count at 1.
    coordinator->ledger().registerRecord(practiceRecord(itemNumber(1), a->id));
    EXPECT_EQ(coordinator->capacityInUse(), 2);
    EXPECT_EQ(coordinator->auctionCount(), 1);
    // The tab of an occupying record comes back when excluded.
    EXPECT_EQ(coordinator->capacityInUse(a->id), 2);
    // A record elsewhere on an item with a preview adds its tab, not the preview.
    const Uuid elsewhere = Uuid::random();
    // The record's tab id is neither a nor b and its item is new, so the slots go from 2 to 3 and
    // the auctions from 1 to 2.
    coordinator->ledger().registerRecord(practiceRecord("123456789055", elsewhere));
    EXPECT_EQ(coordinator->capacityInUse(), 3);
    EXPECT_EQ(coordinator->auctionCount(), 2);
}

TEST_F(CoordinatorPreviewOperations, BrowserForAPreview) {
    auto tab = tabAt(page(1));
    ASSERT_EQ(add(tab), "ok");
    const AuctionPreview preview = *stored(itemNumber(1));
    EXPECT_EQ(coordinator->browser(preview), tab);

    struct Case {
        const char* name;
        std::string url;
        bool found;
    };
    // The tab stays linked throughout and just its page changes, so the link alone does not make a
    // match. The item number and the marketplace domain must agree, while a slug or a missing www
    // makes no difference.
    const Case cases[] = {
        {"same item with a slug", "https://www.ebay.com/itm/some-slug/" + itemNumber(1), true},
        {"same item without www", "https://ebay.com/itm/" + itemNumber(1), true},
        {"another item", page(2), false},
        {"another marketplace domain", page(1, "ebay.co.uk"), false},
        {"an item page without a number", "https://www.ebay.com/itm/slug-only", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        load(tab, c.url);
        EXPECT_EQ(coordinator->browser(preview) == tab, c.found);
    }
    // Still loading: no registration address.
    load(tab, page(1));
    // Starts a navigation to the very page that matched and leaves it unfinished, so the loading
    // state is the one difference.
    views[tab.get()]->started(page(1));
    EXPECT_EQ(coordinator->browser(preview), nullptr);
}

TEST_F(CoordinatorPreviewOperations, ItemPageWithoutNumberIsFoundAtItsLinkedAddress) {
    auto tab = tabAt("https://www.ebay.com/itm/slug-only");
    // The page's address carries no item number, so the item is passed in as text. Lookup then has
    // to compare the whole linked address, and another slug no longer matches.
    EXPECT_EQ(errorOf([&] { coordinator->addPreview(tab, itemNumber(7), true, std::nullopt); }), "ok");
    const AuctionPreview preview = *stored(itemNumber(7));
    EXPECT_EQ(coordinator->browser(preview), tab);
    load(tab, "https://www.ebay.com/itm/other-slug");
    EXPECT_EQ(coordinator->browser(preview), nullptr);
}

// ---- the typed texts ----

TEST(CoordinatorTypedTexts, CountdownParse) {
    const std::string whole = "Enter whole hours and minutes. Seconds are optional.";
    struct Case {
        const char* hours;
        const char* minutes;
        const char* seconds;
        std::string expected;  // "h:m:s" with "-" for no seconds, or the sentence
    };
    const auto range = [](CountdownEntryError error) { return std::string(error.what()); };
    // An empty field is accepted, as zero for hours and minutes and as none for seconds, but a
    // field of blanks is refused. Spaces, tabs and the wide space U+3000 around a number are
    // trimmed; a newline is not. A number too long to read gives the general sentence and not a
    // range error.
    const Case cases[] = {
        {"", "", "", "0:0:-"},
        {"   ", "1", "", whole},
        {"5", "07", "", "5:7:-"},
        {"+5", "0", "", "5:0:-"},
        {"-1", "0", "", range(CountdownEntryError::hoursOutOfRange())},
        {"24", "0", "", range(CountdownEntryError::hoursOutOfRange())},
        {"1.5", "0", "", whole},
        {"1h", "0", "", whole},
        {"1", "0", "x", whole},
        {"1", "0", " 30 ", "1:0:30"},
        {"\t1\u3000", "0", "", "1:0:-"},
        {"1\n", "0", "", whole},
        {"0", "60", "", range(CountdownEntryError::minutesOutOfRange())},
        {"0", "007", "0", "0:7:0"},
        {"+-1", "0", "", whole},
        {"99999999999999999999", "0", "", whole},
        {"24", "x", "", whole},  // every field is read before the ranges are checked
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.hours) + "|" + c.minutes + "|" + c.seconds);
        AuctionPreview preview("123456789012", *Url::parse("https://www.ebay.com/itm/123456789012"));
        preview.hours = c.hours;
        preview.minutes = c.minutes;
        preview.seconds = c.seconds;
        std::string got;
        try {
            const CountdownEntry entry = preview.countdownEntry();
            // Values and failures end up in one string, so a single comparison covers both: 5 and
            // "07" without seconds give "5:7:-", while a failure gives its message.
            got = std::to_string(entry.hours()) + ":" + std::to_string(entry.minutes()) + ":" +
                  (entry.seconds() ? std::to_string(*entry.seconds()) : "-");
        } catch (const std::exception& error) {
            got = error.what();
        }
        EXPECT_EQ(got, c.expected);
    }
}

TEST(CoordinatorTypedTexts, ValidatedAmountInHundredths) {
    struct Case {
        const char* amount;
        std::optional<std::int64_t> expected;
    };
    // An empty optional marks a refused text. One or two decimals are accepted and scaled, so
    // "25.5" gives 2550; a third decimal, a bare point, a comma, a sign or a currency mark is
    // refused. Twelve whole digits pass and thirteen do not. Zero is refused although 0.01 passes,
    // and a trailing newline is not trimmed though a tab is.
    const Case cases[] = {
        {"25", 2500},       {"25.5", 2550}, {"25.50", 2550},
        {" 25.50\t", 2550}, {"0.01", 1},    {"999999999999.99", 99999999999999},
        {".5", {}},         {"25.", {}},    {"25.505", {}},
        {"$25", {}},        {"1,000", {}},  {"-5", {}},
        {"0.00", {}},       {"0", {}},      {"1234567890123", {}},
        {"25,5", {}},       {"", {}},       {"25.5\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.amount);
        AuctionPreview preview("123456789012", *Url::parse("https://www.ebay.com/itm/123456789012"));
        preview.amount = c.amount;
        EXPECT_EQ(preview.validatedAmount(), c.expected);
    }
}

TEST(CoordinatorTypedTexts, CheckedTiming) {
    testing::ManualClock clock;
    clock.wall = Date(800000000.0);
    clock.session = Uuid::random();
    AuctionPreview preview("123456789012", *Url::parse("https://www.ebay.com/itm/123456789012"));
    preview.amount = "25";
    preview.minutes = "5";
    // Captures by reference, so each call checks the preview and the clock as they are at that
    // moment. Errors that are not about timing get a prefix, which keeps them apart from the
    // timing messages.
    const auto code = [&]() -> std::string {
        try {
            preview.checkedTiming(PreparationClock::now(clock));
            return "ok";
        } catch (const PreparationTimingError& error) {
            return error.what();
        } catch (const std::exception& error) {
            return std::string("other: ") + error.what();
        }
    };
    const std::string inconsistent = PreparationTimingError::inconsistent().what();
    EXPECT_EQ(code(), PreparationTimingError::missing().what());
    // Builds the timing from the typed countdown of five minutes but leaves the target unset.
    // Timing and target must both be present and equal; the next steps try no target, one a second
    // off, and then the right one.
    preview.timing = PreparationTiming(preview.countdownEntry(), PreparationClock::now(clock));
    EXPECT_EQ(code(), inconsistent) << "no target";
    preview.target = preview.timing->target + 1.0;
    EXPECT_EQ(code(), inconsistent) << "another target";
    preview.target = preview.timing->target;
    clock.advance(10);
    EXPECT_EQ(code(), "ok");
    EXPECT_EQ(preview.checkedTiming(PreparationClock::now(clock)), *preview.timing);
    // The third decimal makes the amount invalid, so timing that was accepted a moment ago is now
    // refused. The amount is restored afterwards so that the last check fails for the minutes
    // alone.
    preview.amount = "25.505";
    EXPECT_EQ(code(), inconsistent) << "amount edited after synchronizing";
    preview.amount = "25";
    preview.minutes = "x";
    // Text that cannot be read as a countdown fails with the entry's own sentence and not with a
    // timing error, hence the prefix.
    EXPECT_EQ(code(), "other: Enter whole hours and minutes. Seconds are optional.");
}

}  // namespace
}  // namespace lotmark
