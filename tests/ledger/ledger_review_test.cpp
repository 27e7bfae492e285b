/*
 * Covers what an owner may decide by hand about live records after a click, along with clearing
 * history, changing the cap and the block that follows a failed write. The fixture writes six
 * records in chosen states to the queue file and opens a ledger on it, so no test has to arm or
 * consume anything first. A review moves an unknown record to accepted or rejected, and an
 * accepted one can later be settled, which releases its reservation. Most tests try the refused
 * calls as well as the permitted one, and several read the file back to see what was saved.
 */
#include "base/file_io.hpp"
#include "ledger/queue_ledger.hpp"
#include "support/ledger_support.hpp"
#include "support/record_state_printer.hpp"
#include "support/scoped_write_fault.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace lotmark {
namespace {

using namespace ledger_test;

const Date reviewNow(storedSync + 5000);
// A finding outside the three, as a stray value from a caller would be.
const auto strayFinding = static_cast<ReviewFinding>(3);

// Live records as they wait after a click: n=1 "unknown", n=2 "accepted", n=3 "settled",
// n=4 "unknown" with conflicting acknowledgements, n=5 "rejected", n=6 a practice "unknown".
class LedgerReview : public ::testing::Test {
protected:
    // Runs before each test, and one test calls it again for every case. That is why the ledger is
    // closed first: the file is replaced while no ledger has it open.
    void SetUp() override {
        ledger.reset();
        json::Json conflicted = liveRecordJson(4, "unknown");
        conflicted["acknowledgementConflict"] = true;
        // Record n sits at index n - 1. Tests that read the file by position, such as records[0]
        // for n = 1, depend on this order.
        json::Json records = {liveRecordJson(1, "unknown"),  liveRecordJson(2, "accepted"),
                              liveRecordJson(3, "settled"),  conflicted,
                              liveRecordJson(5, "rejected"), practiceRecordJson(6, "unknown")};
        writeFile(dir.queue(), json::dump(snapshotJson(records)));
        ledger = std::make_unique<QueueLedger>(dir.queue(), reviewNow);
    }

    // Live ids are built with 6 as the first argument and practice ids with 1, so n = 6, the one
    // practice row, needs its own branch.
    static Uuid id(int n) { return *Uuid::parse(uuidText(n == 6 ? 1 : 6, n)); }
    // Gives the item of the live fixture with number n. It does not fit the practice row, whose
    // item is written out where it is used.
    static std::string item(int n) { return AuctionRecord::fromJson(liveRecordJson(n)).item; }
    AuctionRecord record(int n) const {
        for (const auto& r : ledger->snapshot().records)
            if (r.id == id(n)) return r;
        throw std::runtime_error("missing");
    }

    TempDir dir;
    std::unique_ptr<QueueLedger> ledger;
};

TEST_F(LedgerReview, OwnerFindingsOnAnUndecidedRecord) {
    struct Case {
        const char* name;
        ReviewFinding finding;
        RecordState state;
        std::int64_t reservation;
        const char* method;
        const char* outcome;
    };
    // Accepted keeps the 500 cents reserved, while the other two release them. Rejected and absent
    // end in the same state and differ only in method and outcome, so those two fields are what
    // tells an explicit rejection from a bid that was not found.
    const Case cases[] = {
        {"accepted", ReviewFinding::accepted, RecordState::accepted, 500, "owner_manual_ebay_review",
         "Owner verified the bid on eBay. Exposure remains reserved until the auction is resolved."},
        {"rejected", ReviewFinding::rejected, RecordState::rejected, 0, "owner_manual_ebay_review",
         "Owner verified rejection on eBay. No retry was made; reservation released."},
        {"absent", ReviewFinding::absent, RecordState::rejected, 0, "owner_manual_ebay_bid_absence_review",
         "Owner verified no bid recorded on the ended item. No explicit rejection was inferred; reservation "
         "released."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case needs record 1 to be unknown again, because the finding before it has already
        // decided it.
        SetUp();
        ledger->reconcileLiveManually(id(1), item(1), c.finding, true, reviewNow + 1);
        // Read from the file and then compared with the ledger's own copy, so one set of checks
        // covers both the saved and the in-memory record.
        const AuctionRecord r = QueueSnapshot::decode(readFile(dir.queue())).records[0];
        EXPECT_EQ(r, record(1));
        EXPECT_EQ(r.state, c.state);
        EXPECT_EQ(r.reservation, c.reservation);
        EXPECT_EQ(r.acknowledgementMethod(), c.method);
        EXPECT_EQ(r.outcome, c.outcome);
        EXPECT_EQ(r.acknowledgementReferences(), std::vector<std::string>{"owner-reviewed-item-" + item(1)});
        EXPECT_EQ(r.acknowledgedAt(), reviewNow + 1);
    }
}

// Every refusal gives the same word, so the cause has to show in the input. Each call therefore
// departs in one respect from a call that would pass: no confirmation, a finding out of range, the
// item of another record, a record already accepted, conflicting acknowledgements, and a practice
// record.
TEST_F(LedgerReview, ReviewRefusals) {
    EXPECT_EQ(
        refusedUnchanged(
            *ledger, [&] { ledger->reconcileLiveManually(id(1), item(1), ReviewFinding::accepted, false, reviewNow); }),
        "state");
    EXPECT_EQ(refusedUnchanged(*ledger,
                               [&] { ledger->reconcileLiveManually(id(1), item(1), strayFinding, true, reviewNow); }),
              "state");
    EXPECT_EQ(
        refusedUnchanged(
            *ledger, [&] { ledger->reconcileLiveManually(id(1), item(2), ReviewFinding::accepted, true, reviewNow); }),
        "state");
    EXPECT_EQ(
        refusedUnchanged(
            *ledger, [&] { ledger->reconcileLiveManually(id(2), item(2), ReviewFinding::accepted, true, reviewNow); }),
        "state");
    // Record 1, also unknown, takes this same finding in the test above, so the conflict mark is
    // what stops it here.
    EXPECT_EQ(
        refusedUnchanged(
            *ledger, [&] { ledger->reconcileLiveManually(id(4), item(4), ReviewFinding::rejected, true, reviewNow); }),
        "state");
    EXPECT_EQ(
        refusedUnchanged(
            *ledger,
            [&] { ledger->reconcileLiveManually(id(6), "123456789006", ReviewFinding::rejected, true, reviewNow); }),
        "state");
}

TEST_F(LedgerReview, SettlementReleasesOnceAndReplacesTheReviewReference) {
    // Only an accepted record can be settled, so the unknown one is first reviewed. This also
    // leaves a review reference for the settlement to replace.
    ledger->reconcileLiveManually(id(1), item(1), ReviewFinding::accepted, true, reviewNow + 1);
    EXPECT_EQ(
        refusedUnchanged(*ledger, [&] { ledger->settleAcceptedLiveManually(id(1), item(1), false, reviewNow + 2); }),
        "state");
    EXPECT_EQ(
        refusedUnchanged(*ledger, [&] { ledger->settleAcceptedLiveManually(id(1), item(2), true, reviewNow + 2); }),
        "state");
    ledger->settleAcceptedLiveManually(id(1), item(1), true, reviewNow + 2);
    const AuctionRecord r = record(1);
    EXPECT_EQ(r.state, RecordState::settled);
    EXPECT_EQ(r.reservation, 0);
    EXPECT_EQ(r.acknowledgementMethod(), "owner_manual_ebay_auction_end_review");
    // The list still has one entry: the reference from the review is gone, not kept beside the new
    // one.
    EXPECT_EQ(r.acknowledgementReferences(), std::vector<std::string>{"owner-reviewed-auction-end-" + item(1)});
    EXPECT_EQ(r.acknowledgedAt(), reviewNow + 2);
    EXPECT_EQ(r.outcome, "Owner confirmed the auction ended; exposure released.");
    // The record is settled by now, so asking again with a later time cannot release anything
    // twice or move the date.
    EXPECT_EQ(
        refusedUnchanged(*ledger, [&] { ledger->settleAcceptedLiveManually(id(1), item(1), true, reviewNow + 3); }),
        "state");
}

TEST_F(LedgerReview, MarketplaceResultAndManualHistoryMarks) {
    struct Case {
        int record;
        const char* result;
        std::optional<std::int64_t> winning;
        bool confirmed;
        const char* expected;
    };
    // The rows run in order on one ledger, so the refusals for record 2 come before the call that
    // succeeds. A win needs an amount from 1 to the record's 500 cents: 0, 501 and no amount fail,
    // and 500 passes. Outbid must come without an amount, and "lost" is not an accepted result.
    // Records 1 and 5 are unknown and rejected, and neither can take a result.
    const Case cases[] = {
        {2, "won", 0, true, "state"},
        {2, "won", 501, true, "state"},
        {2, "won", std::nullopt, true, "state"},
        {2, "outbid", 100, true, "state"},
        {2, "lost", std::nullopt, true, "state"},
        {2, "won", 500, false, "state"},
        {1, "outbid", std::nullopt, true, "state"},
        {5, "outbid", std::nullopt, true, "state"},
        {2, "won", 500, true, "ok"},
        {3, "outbid", std::nullopt, true, "ok"},
    };
    // A manual mark first, which a recorded result then removes.
    ledger->setManualHistoryOutcome(id(2), AuctionResult::outbid);
    // A manual mark may be replaced by another as long as no result is recorded.
    ledger->setManualHistoryOutcome(id(2), AuctionResult::won);
    EXPECT_EQ(record(2).manualHistoryOutcome(), AuctionResult::won);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.record) + " " + c.result);
        auto operation = [&] {
            ledger->recordAcceptedMarketplaceResult(id(c.record), item(c.record), auctionResultNamed(c.result),
                                                    c.winning, c.confirmed);
        };
        // The helper returns "ok" when the call goes through, so one comparison serves the refused
        // and the permitted rows.
        EXPECT_EQ(refusedUnchanged(*ledger, operation), c.expected);
    }
    EXPECT_EQ(record(2).marketplaceResult(), AuctionResult::won);
    EXPECT_EQ(record(2).winningCents(), 500);
    EXPECT_FALSE(record(2).manualHistoryOutcome());
    // Recording a win releases nothing: the record stays accepted with its 500 cents held.
    EXPECT_EQ(record(2).state, RecordState::accepted);
    EXPECT_EQ(record(2).reservation, 500);
    EXPECT_FALSE(record(3).winningCents());

    // A recorded result blocks the manual mark; so do a rejected row and a bad word.
    EXPECT_EQ(refusedUnchanged(*ledger, [&] { ledger->setManualHistoryOutcome(id(2), AuctionResult::outbid); }),
              "state");
    EXPECT_EQ(refusedUnchanged(*ledger, [&] { ledger->setManualHistoryOutcome(id(5), AuctionResult::won); }), "state");
    // Record 1 is still undecided, so a manual result cannot be put on it either.
    EXPECT_EQ(refusedUnchanged(*ledger, [&] { ledger->setManualHistoryOutcome(id(1), AuctionResult::won); }), "state");
    // What these marks write loads again.
    ledger.reset();
    // A second ledger on the same file, opened after the first is closed, has to accept what was
    // saved.
    QueueLedger reopened(dir.queue(), reviewNow);
    EXPECT_EQ(reopened.snapshot().records[1].marketplaceResult(), AuctionResult::won);
}

TEST_F(LedgerReview, ClearHistoryMarksOnlyFinishedRowsWithoutAReservation) {
    EXPECT_EQ(ledger->historyClearableCount(), 2);  // the settled and the rejected row
    const std::string before = readFile(dir.queue());
    // Returns how many rows it marked. Records 1 and 2 still hold reservations and are passed
    // over, and marked rows stay in the queue, so the count of six does not change.
    EXPECT_EQ(ledger->clearHistory(reviewNow + 1), 2);
    EXPECT_EQ(record(3).historyClearedAt(), reviewNow + 1);
    EXPECT_EQ(record(5).historyClearedAt(), reviewNow + 1);
    EXPECT_FALSE(record(1).historyClearedAt());
    EXPECT_FALSE(record(2).historyClearedAt());
    EXPECT_EQ(ledger->snapshot().records.size(), 6u);

    const std::string after = readFile(dir.queue());
    EXPECT_NE(after, before);
    EXPECT_EQ(ledger->historyClearableCount(), 0);
    // With nothing left to mark, the file keeps the same bytes and record 3 keeps its first date,
    // not the later one passed here.
    EXPECT_EQ(ledger->clearHistory(reviewNow + 2), 0);
    EXPECT_EQ(readFile(dir.queue()), after);
    EXPECT_EQ(record(3).historyClearedAt(), reviewNow + 1);
}

TEST_F(LedgerReview, CapSentences) {
    // 500 + 500 + 500 + 100 are held by the unknown, accepted, conflicted and practice rows.
    ASSERT_EQ(ledger->snapshot().reserved(), 1600);
    const char* range = "Local cap must be between $0.01 and $1,000 USD.";
    EXPECT_EQ(refusedUnchanged(*ledger, [&] { ledger->setCap(0); }), range);
    // The limits are 1 and 100000 cents, so 0 and 100001 each miss by one.
    EXPECT_EQ(refusedUnchanged(*ledger, [&] { ledger->setCap(100001); }), range);
    // One cent below the 1600 reserved is refused, while exactly 1600 is allowed, leaving no room
    // for a new reservation.
    EXPECT_EQ(refusedUnchanged(*ledger, [&] { ledger->setCap(1599); }),
              "Existing reservations total 1600 cents. The cap cannot be lowered below them.");
    ledger->setCap(1600);
    ledger->setCap(100000);
    EXPECT_EQ(QueueSnapshot::decode(readFile(dir.queue())).capCents, 100000);
}

// Adds nothing to the fixture and only gives the test its own group name over the same six
// records.
class LedgerLatched : public LedgerReview {};

// Once a write failed, every change gets the fault sentence first, whatever it is;
// the read-only count still answers.
TEST_F(LedgerLatched, EveryChangeIsRefusedWithTheFaultSentence) {
    {
        // Failing the rename step means the new content never takes the place of the queue file.
        const testing::ScopedWriteFault fault([](fileio::WriteStep step, const std::filesystem::path&) {
            return step == fileio::WriteStep::rename ? ENOSPC : 0;
        });
        // Checked with errorOf and not refusedUnchanged, because the failed save does change the
        // ledger in memory: record 1 is already rejected there.
        EXPECT_EQ(
            errorOf([&] { ledger->reconcileLiveManually(id(1), item(1), ReviewFinding::rejected, true, reviewNow); }),
            "system_error " + std::to_string(ENOSPC));
    }
    // The fault hook has ended by now, so the block comes from the ledger remembering the failure,
    // not from writes still failing.
    ASSERT_TRUE(ledger->storageFault());
    const char* fault = "Queue storage failed. Execution is blocked; preserve this session for review.";
    const std::string bytes = readFile(dir.queue());
    EXPECT_EQ(errorOf([&] { ledger->clearHistory(reviewNow); }), fault);
    EXPECT_EQ(errorOf([&] { ledger->setCap(5000); }), fault);
    EXPECT_EQ(errorOf([&] { ledger->settleAcceptedLiveManually(id(2), item(2), true, reviewNow); }), fault);
    // No record has this random id, and record 5 below is live and so not removable. Both calls
    // still get the fault sentence, which shows that it is checked before anything about the
    // record.
    EXPECT_EQ(errorOf([&] { ledger->interruptLive(Uuid::random(), RecordState::executed); }), fault);
    EXPECT_EQ(errorOf([&] { ledger->remove(id(5)); }), fault);
    // Records 3 and 5 as before, plus record 1.
    EXPECT_EQ(ledger->historyClearableCount(), 3);  // the unsaved rejection shows in memory
    EXPECT_EQ(readFile(dir.queue()), bytes);
    // Removal writes an archive first, so a missing folder shows that it was stopped before that
    // step.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "History"));
}

}  // namespace
}  // namespace lotmark
