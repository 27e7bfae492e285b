// The Outstanding exposure rows in the Auctions workspace over a seeded folder: the owner's
// review of an "unknown" record and the release of the accepted amount, by real clicks.
#include <gtest/gtest.h>

#include "shell/auctions/auction_workspace.hpp"
#include "shell/auctions/auctions_screen.hpp"
#include "shell/auctions/live_exposure_review.hpp"
#include "shell/support/screens_window.hpp"
#include "support/web/browser_test_support.hpp"
#include "support/web/widget_test_support.hpp"
#include "ui/view_support.hpp"

namespace lotmark {
namespace {

using namespace lotmark::testing;
using screens_test::ScreensWindow;

// Each test gets a window of its own with freshly seeded data, so a release made by one test
// cannot change the held amounts another one starts from.
class ExposureReviewGui : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip leaves SetUp before the window exists and the test body does not run. TearDown
        // still does, and resetting the empty pointer there does nothing.
        if (!gtkReady()) GTEST_SKIP() << "needs a display";
        trapGtkWarnings();
        screens = std::make_unique<ScreensWindow>();
        screens->show();
    }
    void TearDown() override { screens.reset(); }

    // Gives null both when the record has no slot and when the slot holds no review row, so a null
    // result serves as the check that a row is gone. The widget belongs to the window and a
    // refresh may replace it, so the tests ask again after a change instead of keeping the old
    // pointer.
    LiveExposureReview* review(const Uuid& id) {
        Gtk::Box* slot = screens->view->auctions().workspace().exposureSlot(id.string());
        return slot ? dynamic_cast<LiveExposureReview*>(slot->get_first_child()) : nullptr;
    }

    std::unique_ptr<ScreensWindow> screens;
};

TEST_F(ExposureReviewGui, BidAcceptedThenTheReleaseRemovesTheRowWithTheAmountReleasedOnDisk) {
    const AuctionRecord unknown = screens->seed.unknown;
    LiveExposureReview* row = review(unknown.id);
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(findText(*row, "Item " + unknown.item));
    EXPECT_TRUE(findText(*row, "$42.50 held · attempted · acceptance unconfirmed"));
    EXPECT_TRUE(findText(*row, "Check this item on eBay first. An accepted bid stays reserved."));
    // While acceptance is unconfirmed the release button exists but is not mapped. The owner has
    // to settle what happened to the bid first, and only then can the money be freed.
    EXPECT_FALSE(row->release().get_mapped());
    // The accepted record offers only its release, with its tooltip.
    LiveExposureReview* accepted = review(screens->seed.accepted.id);
    ASSERT_NE(accepted, nullptr);
    EXPECT_TRUE(findText(*accepted, "$18.00 held · accepted on eBay"));
    EXPECT_FALSE(accepted->bidAccepted().get_mapped());
    EXPECT_EQ(viewSupport::helpText(require(*accepted, "Auction ended · release $18.00")),
              "Confirm the matching auction ended on eBay to release this bid amount.");

    // Confirming the bid changes the state but not the amount: the 4250 cents stay held, on screen
    // and in the stored record, until the second click releases them.
    click(require(*row, "Bid accepted"));
    settle();
    row = review(unknown.id);
    ASSERT_NE(row, nullptr) << "the amount stays held";
    EXPECT_TRUE(findText(*row, "$42.50 held · accepted on eBay"));
    EXPECT_FALSE(row->bidAccepted().get_mapped());
    EXPECT_FALSE(row->errorLine().get_mapped());
    EXPECT_EQ(screens->storedRecord(unknown.id).at("state"), "accepted");
    EXPECT_EQ(screens->storedRecord(unknown.id).at("reservation"), 4250);

    // The button's label contains the amount, so finding it by this text also checks that the
    // button offers the right sum.
    click(require(*row, "Auction ended · release $42.50"));
    settle();
    EXPECT_EQ(review(unknown.id), nullptr) << "released, the record left the section";
    EXPECT_EQ(screens->storedRecord(unknown.id).at("state"), "settled");
    EXPECT_EQ(screens->storedRecord(unknown.id).at("reservation"), 0);
    // The coordinator's total falls to the other seeded record's amount, so the release freed this
    // record's 42.50 and left the 18.00 alone.
    EXPECT_EQ(screens->coordinator->reserved(), screens->seed.accepted.reservation);
    EXPECT_NE(review(screens->seed.accepted.id), nullptr);
}

TEST_F(ExposureReviewGui, ARefusedReviewShowsOnlyTheRowsSentenceAndItOutlivesRefreshes) {
    const AuctionRecord unknown = screens->seed.unknown;
    // The record changes behind the row: the ledger refuses the stale review.
    screens->coordinator->ledger().reconcileLiveManually(unknown.id, unknown.item, ReviewFinding::accepted, true,
                                                         screens->harness.clock.wallNow());
    // The ledger was changed directly and no sync has followed, so the row still offers "Bid
    // accepted". That gap is what makes the click below a stale review.
    LiveExposureReview* row = review(unknown.id);
    ASSERT_NE(row, nullptr);
    click(require(*row, "Bid accepted"));
    settle();
    EXPECT_TRUE(row->errorLine().get_mapped());
    EXPECT_EQ(row->errorLine().get_text(), "Bid status could not be saved. The reserved amount remains held.");

    // The sync brings the row up to the ledger's state, accepted, while the sentence has to
    // remain. It cannot live only in what a refresh rebuilds, or the owner could miss that the
    // click was refused.
    screens->coordinator->sync();
    settle();
    row = review(unknown.id);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->errorLine().get_text(), "Bid status could not be saved. The reserved amount remains held.");
    EXPECT_TRUE(findText(*row, "$42.50 held · accepted on eBay"));
    // A later success of the same row clears it.
    click(require(*row, "Auction ended · release $42.50"));
    settle();
    EXPECT_EQ(review(unknown.id), nullptr);
}

TEST_F(ExposureReviewGui, NoBidRecordedThroughTheMenuReleasesTheAmountAsAnAbsence) {
    const AuctionRecord unknown = screens->seed.unknown;
    LiveExposureReview* row = review(unknown.id);
    ASSERT_NE(row, nullptr);
    // This click only opens the menu. Its items are looked up after settling, and under this row's
    // own button, so the same texts in another row cannot be found by mistake.
    click(require(*row, "No bid"));
    settle();
    Gtk::Widget* rejected = findText(row->noBid(), "eBay rejected the bid");
    Gtk::Widget* absent = findText(row->noBid(), "Auction ended; no bid recorded");
    ASSERT_NE(rejected, nullptr) << "the menu's first item";
    ASSERT_NE(absent, nullptr);
    // Screen positions are compared because finding both texts says nothing about their order. The
    // smaller y is the upper item.
    EXPECT_LT(screenBounds(*rejected).y, screenBounds(*absent).y);
    click(*absent);
    settle();
    EXPECT_EQ(review(unknown.id), nullptr);
    const json::Json stored = screens->storedRecord(unknown.id);
    // The stored state is "rejected" even though the item clicked was the one for an absent bid.
    // The acknowledgement method is what records the release as an absence, so both fields are
    // needed to tell what the owner found.
    EXPECT_EQ(stored.at("state"), "rejected");
    EXPECT_EQ(stored.at("reservation"), 0);
    EXPECT_EQ(stored.at("acknowledgementMethod"), "owner_manual_ebay_bid_absence_review");
}

}  // namespace
}  // namespace lotmark
