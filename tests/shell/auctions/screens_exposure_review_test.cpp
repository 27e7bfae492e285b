/*
 * Checks the section where an owner reviews finished auctions that still hold money, first as rows
 * built from single records and then as a model acting on a ledger. The action tests seed the
 * ledger through the fixture, refresh the model from a snapshot, and run reconcile or settle
 * through a target that carries the ledger, a clock and a sync callback. They then compare three
 * things: the row, the stored record and the number of syncs. The model works from the records of
 * its last refresh, so a test that changes the ledger must refresh before the rows can follow.
 */
#include "base/file_io.hpp"
#include "shell/auctions/live_exposure_review_model.hpp"
#include "shell/support/screens_ledger.hpp"
#include "support/scoped_write_fault.hpp"

#include "support/record_state_printer.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace lotmark {
namespace {

using namespace ledger_test;
using screens_test::ScreensLedger;
using Block = LiveExposureReviewModel::ActionBlock;

// Each key of the patch overwrites or adds a top-level field before parsing, so a case can set a
// field that has no parameter here, such as the conflict flag.
AuctionRecord stored(int n, const std::string& state, std::int64_t cents, const json::Json& patch = {}) {
    json::Json record = liveRecordJson(n, state, cents);
    // A patch that is not an object leaves the record as it was built.
    if (patch.is_object())
        for (const auto& [key, value] : patch.items()) record[key] = value;
    return AuctionRecord::fromJson(record);
}

TEST(ScreensExposureReview, ActionBlockAndLines) {
    const json::Json conflict = {{"acknowledgementConflict", true}};
    // A flag that is present but false must act like a missing one: record 5 gets the same review
    // block as record 1.
    const json::Json noConflict = {{"acknowledgementConflict", false}};
    struct Case {
        AuctionRecord record;
        Block block;
        const char* amountLine;
    };
    // Cents become dollars with two decimals and no thousands separator, so 1 gives $0.01 and
    // 100000 gives $1000.00. A true conflict flag wins over the state for the block but leaves the
    // amount line alone. "settled" and the wrongly cased "Unknown" show $0.00 although 1250 is
    // passed in, while "claimed" keeps its $12.50 yet offers no action.
    const Case cases[] = {
        {stored(1, "unknown", 1), Block::review, "$0.01 held · attempted · acceptance unconfirmed"},
        {stored(2, "accepted", 100000), Block::release, "$1000.00 held · accepted on eBay"},
        {stored(3, "unknown", 1250, conflict), Block::conflict, "$12.50 held · attempted · acceptance unconfirmed"},
        {stored(4, "accepted", 1250, conflict), Block::conflict, "$12.50 held · accepted on eBay"},
        {stored(5, "unknown", 1250, noConflict), Block::review, "$12.50 held · attempted · acceptance unconfirmed"},
        {stored(6, "settled", 1250), Block::none, "$0.00 held · attempted · acceptance unconfirmed"},
        {stored(7, "claimed", 1250), Block::none, "$12.50 held · attempted · acceptance unconfirmed"},
        {stored(8, "Unknown", 1250), Block::none, "$0.00 held · attempted · acceptance unconfirmed"},
    };
    for (const Case& c : cases) {
        const LiveExposureReviewModel::Row row(c.record);
        SCOPED_TRACE(c.record.state);
        EXPECT_EQ(row.actionBlock(), c.block);
        EXPECT_EQ(row.amountLine(), c.amountLine);
        EXPECT_EQ(row.itemLine(), "Item " + c.record.item);
    }
    // The release title formats the amount as the row does, checked at the same small and large
    // values.
    EXPECT_EQ(LiveExposureReviewModel::Row(stored(1, "accepted", 1)).releaseTitle(), "Auction ended · release $0.01");
    EXPECT_EQ(LiveExposureReviewModel::Row(stored(1, "accepted", 100000)).releaseTitle(),
              "Auction ended · release $1000.00");
}

class ScreensExposureActions : public ::testing::Test {
protected:
    // The clock returns one fixed time, so a stored time can be compared exactly. The callback
    // both counts and refreshes, which is how a row changes after a successful action without the
    // test refreshing it by hand.
    LiveExposureReviewModel::Target target() {
        return {data.ledger(), [] { return ScreensLedger::later(); },
                [this] {
                    ++syncs;
                    model.refresh(data.ledger().snapshot().records);
                }};
    }

    ScreensLedger data;
    LiveExposureReviewModel model;
    int syncs = 0;
};

TEST_F(ScreensExposureActions, SectionHoldsFinishedRecordsThatStillHoldAnAmount) {
    // One record of each kind is stored. The armed one is not finished, and the settled, rejected
    // and invalid ones must give no row, which leaves records 2, 3 and 7 in that order.
    data.armed(1);
    const AuctionRecord unknown = data.unknown(2, 700);
    const AuctionRecord accepted = data.accepted(3, 900);
    data.settled(4);
    data.rejected(5);
    data.invalid(6);
    const AuctionRecord conflicted = data.conflicted(7);
    model.refresh(data.ledger().snapshot().records);
    // The size is asserted because the rows are indexed next.
    ASSERT_EQ(model.rows().size(), 3u);
    EXPECT_EQ(model.rows()[0].record().id, unknown.id);
    EXPECT_EQ(model.rows()[1].record().id, accepted.id);
    EXPECT_EQ(model.rows()[2].record().id, conflicted.id);
    EXPECT_EQ(model.rows()[2].actionBlock(), Block::conflict);
}

TEST_F(ScreensExposureActions, ReviewThenReleaseWithSyncOnlyAfterSuccess) {
    const AuctionRecord record = data.unknown(1, 1250);
    model.refresh(data.ledger().snapshot().records);

    // Accepting keeps the amount held and moves the row from review to release; only the settle
    // call below brings the reservation to 0.
    model.reconcile(target(), record.id, ReviewFinding::accepted);
    EXPECT_EQ(syncs, 1);
    ASSERT_TRUE(model.row(record.id));
    EXPECT_EQ(model.row(record.id)->actionBlock(), Block::release);
    EXPECT_EQ(model.row(record.id)->amountLine(), "$12.50 held · accepted on eBay");
    // The acknowledgement time comes from the target's clock.
    EXPECT_EQ(data.current(record.id).acknowledgedAt(), ScreensLedger::later());

    model.settle(target(), record.id);
    EXPECT_EQ(syncs, 2);
    // The sync after the settlement refreshed the model, and a record that holds nothing has no
    // row.
    EXPECT_FALSE(model.row(record.id));
    EXPECT_EQ(data.current(record.id).state, RecordState::settled);
    EXPECT_EQ(data.current(record.id).reservation, 0);
}

TEST_F(ScreensExposureActions, NoBidItemsReleaseTheAmount) {
    const AuctionRecord rejected = data.unknown(1);
    const AuctionRecord absent = data.unknown(2);
    model.refresh(data.ledger().snapshot().records);
    // Both findings mean there is no bid, so both end with the amount released. They differ in the
    // acknowledgement method stored, which keeps a rejected bid apart from an absent one.
    model.reconcile(target(), rejected.id, ReviewFinding::rejected);
    model.reconcile(target(), absent.id, ReviewFinding::absent);
    EXPECT_TRUE(model.rows().empty());
    EXPECT_EQ(data.current(rejected.id).acknowledgementMethod(), "owner_manual_ebay_review");
    EXPECT_EQ(data.current(absent.id).state, RecordState::rejected);
    EXPECT_EQ(data.current(absent.id).acknowledgementMethod(), "owner_manual_ebay_bid_absence_review");
    EXPECT_EQ(data.ledger().snapshot().reserved(), 0);
}

TEST_F(ScreensExposureActions, RefusalShowsTheFixedSentenceUntilALaterSuccess) {
    const AuctionRecord record = data.unknown(1);
    model.refresh(data.ledger().snapshot().records);
    // Release on an "unknown" record, and a review with a finding the ledger refuses.
    model.settle(target(), record.id);
    // Settling needs an accepted record, so the unknown one is refused and its row gets the settle
    // sentence.
    EXPECT_EQ(model.row(record.id)->error(), LiveExposureReviewModel::settleFailure);
    model.reconcile(target(), record.id, static_cast<ReviewFinding>(3));  // outside the three findings
    // The newer refusal replaces the settle sentence on the same row.
    EXPECT_EQ(model.row(record.id)->error(), LiveExposureReviewModel::reconcileFailure);
    EXPECT_EQ(syncs, 0);

    // Refreshes keep the line with the record.
    model.refresh(data.ledger().snapshot().records);
    EXPECT_EQ(model.row(record.id)->error(), LiveExposureReviewModel::reconcileFailure);

    model.reconcile(target(), record.id, ReviewFinding::accepted);
    // Success clears the sentence, and the row itself stays because an accepted record still holds
    // its amount.
    EXPECT_EQ(model.row(record.id)->error(), "");
}

TEST_F(ScreensExposureActions, StaleRowIsRefusedAndNeverActsOnTheChangedRecord) {
    const AuctionRecord record = data.unknown(1);
    model.refresh(data.ledger().snapshot().records);
    // Elsewhere the record was reviewed as accepted; the row still offers the review.
    data.ledger().reconcileLiveManually(record.id, record.item, ReviewFinding::accepted, true, ScreensLedger::later());
    model.reconcile(target(), record.id, ReviewFinding::rejected);
    EXPECT_EQ(model.row(record.id)->error(), LiveExposureReviewModel::reconcileFailure);
    // The earlier acceptance stands: the rejected finding sent from the old row changed nothing.
    EXPECT_EQ(data.current(record.id).state, RecordState::accepted);
    EXPECT_EQ(syncs, 0);
}

TEST_F(ScreensExposureActions, FailedWriteShowsOnlyTheFixedSentenceAndLatches) {
    const AuctionRecord first = data.unknown(1);
    const AuctionRecord second = data.accepted(2);
    model.refresh(data.ledger().snapshot().records);
    {
        // Only the write step fails, with the error for a full disk; returning 0 lets the other
        // steps go on. The fault lasts until the end of this block.
        const testing::ScopedWriteFault fault([](fileio::WriteStep step, const std::filesystem::path&) {
            return step == fileio::WriteStep::write ? ENOSPC : 0;
        });
        model.reconcile(target(), first.id, ReviewFinding::accepted);
    }
    // The row must still be there, since its error is read through the pointer next.
    ASSERT_TRUE(model.row(first.id));
    EXPECT_EQ(model.row(first.id)->error(), LiveExposureReviewModel::reconcileFailure);
    // The fault object is gone by now, yet the ledger still reports the storage fault.
    EXPECT_TRUE(data.ledger().storageFault());
    EXPECT_EQ(syncs, 0);

    // Latched: every later action is refused with the row's own sentence.
    model.settle(target(), second.id);
    // The second record is accepted and could otherwise be settled, so this refusal comes from the
    // latch and not from its state.
    EXPECT_EQ(model.row(second.id)->error(), LiveExposureReviewModel::settleFailure);
    EXPECT_EQ(syncs, 0);
}

}  // namespace
}  // namespace lotmark
