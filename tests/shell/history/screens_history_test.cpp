/*
 * Exercises the list behind the History screen. A fixture fills a ledger through its operations,
 * adds audit events and previews, and hands all three to HistoryModel::list under a filter. The
 * tests compare the order, outcomes, colours and texts of the rows, then check what clearing and
 * manual results do to them. Record numbers matter throughout: they appear in the item texts and
 * follow the order of admission. The last test needs no fixture and checks the formatting of
 * amounts and dates.
 */
#include "shell/history/history_model.hpp"
#include "shell/support/screens_ledger.hpp"

#include "support/history_outcome_printer.hpp"
#include "support/record_state_printer.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace lotmark {
namespace {

using namespace ledger_test;
using screens_test::ScreensLedger;
using O = AuctionHistoryOutcome;
using Colour = HistoryBarColour;

// A preview without cancelledAt stands for one that is still open. The item must form a parsable
// URL, because the parse result is dereferenced unchecked.
AuctionPreview preview(const std::string& item, std::optional<Date> cancelledAt) {
    AuctionPreview p(item, *Url::parse("https://www.ebay.com/itm/" + item));
    p.cancelledAt = cancelledAt;
    return p;
}

// Flattens a listing into one vector, records first. The suffix keeps the two kinds apart, so a
// single comparison covers membership, order and kind.
std::vector<std::string> items(const HistoryModel::Listing& listing) {
    std::vector<std::string> result;
    for (const auto& row : listing.records) result.push_back(row.itemText);
    for (const auto& row : listing.cancelledPreviews) result.push_back(row.itemText + " (preview)");
    return result;
}

// One record per History outcome, made by the ledger's own operations, and the audit events
// a live click leaves for the two outcomes that only events decide.
class ScreensHistory : public ::testing::Test {
protected:
    void SetUp() override {
        data.armed(1);                // active: not listed
        // Records 2 and 3 are created alike. Only the evidence event below, which names record 3,
        // separates their outcomes: 2 ends as notPlaced and 3 as attempted.
        data.unknown(2, 500, false);  // consumed, no evidence: Not submitted (held)
        attemptedByEvidence = data.unknown(3, 500, false);
        data.accepted(4);                         // placed
        data.settled(5);                          // placed
        data.rejected(6);                         // rejected
        data.rejected(7, ReviewFinding::absent);  // absent
        inferredOutbid = data.invalid(8);
        data.cancelled(9);  // cancelled
        const AuctionRecord won = data.settled(10);
        data.ledger().setManualHistoryOutcome(won.id, AuctionResult::won);
        const AuctionRecord outbid = data.accepted(11);
        data.ledger().setManualHistoryOutcome(outbid.id, AuctionResult::outbid);
        data.unknown(12);  // invocation time: attempted (held)
        data.ledger().interruptLive(data.armed(13).id, RecordState::interrupted);
        // Built after the records because the events quote their ids. Record 3 becomes attempted
        // through clickEventObserved although didInvoke is false. The last two entries, one
        // without a record id and one with a number in its place, must leave the listing
        // unchanged.
        events = {
            {{"event", "liveClickInvocationEvidence"},
             {"recordID", attemptedByEvidence->id.string()},
             {"authorizationID", attemptedByEvidence->live()->id.string()},
             {"didInvoke", false},
             {"clickEventObserved", true}},
            {{"event", "liveDispatchGate"},
             {"recordID", inferredOutbid->id.string()},
             {"authorizationID", inferredOutbid->live()->id.string()},
             {"phase", "final-control-revalidation"},
             {"invocationResult", "no-invocation"},
             {"refusalReason", "disabled-control"}},
            {{"event", "unrelated"}},
            {{"event", "typed wrong"}, {"recordID", 3}},
        };
        // The second preview has no cancellation time and must not be listed. The other two are
        // expected in the reverse of this order.
        previews = {preview("300000000001", Date(5000)), preview("300000000002", std::nullopt),
                    preview("300000000003", Date(6000))};
    }

    // Takes a fresh snapshot on each call and reads the current events and previews, so a test can
    // change the ledger or a member and simply list again.
    HistoryModel::Listing list(HistoryFilter filter) const {
        return HistoryModel::list(data.ledger().snapshot().records, events, previews, filter);
    }

    ScreensLedger data;
    // Optional because the records exist only once SetUp has run. They are stored values, used for
    // their ids.
    std::optional<AuctionRecord> attemptedByEvidence;
    std::optional<AuctionRecord> inferredOutbid;
    std::vector<AuditEvent> events;
    std::vector<AuctionPreview> previews;
};

TEST_F(ScreensHistory, ListingInReverseAdmissionOrderWithOutcomesAndColours) {
    // Record 1, still armed, is not listed.
    const auto listing = list(HistoryFilter::all);
    struct Row {
        const char* item;
        O outcome;
        Colour bar;
    };
    // Colours group the outcomes: green for won and placed, yellow for attempted, blue for both
    // kinds of outbid, red for the rest. The items run from 13 down to 2, against the order in
    // which SetUp admitted them.
    const Row expected[] = {
        {"Item 200000000013", O::interrupted, Colour::red},
        {"Item 200000000012", O::attempted, Colour::yellow},
        {"Item 200000000011", O::outbidAfterPlacement, Colour::blue},
        {"Item 200000000010", O::won, Colour::green},
        {"Item 200000000009", O::cancelled, Colour::red},
        {"Item 200000000008", O::inferredOutbidBeforePlacement, Colour::blue},
        {"Item 200000000007", O::absent, Colour::red},
        {"Item 200000000006", O::rejected, Colour::red},
        {"Item 200000000005", O::placed, Colour::green},
        {"Item 200000000004", O::placed, Colour::green},
        {"Item 200000000003", O::attempted, Colour::yellow},
        {"Item 200000000002", O::notPlaced, Colour::red},
    };
    // Fatal, because the loop indexes the listing by the length of the expected table.
    ASSERT_EQ(listing.records.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const auto& row = listing.records[i];
        SCOPED_TRACE(expected[i].item);
        EXPECT_EQ(row.itemText, expected[i].item);
        EXPECT_EQ(row.outcome, expected[i].outcome);
        EXPECT_EQ(row.outcomeText, expected[i].outcome.rawValue());
        EXPECT_EQ(row.bar, expected[i].bar);
        EXPECT_EQ(row.maximumText, "Max $5.00");
        EXPECT_TRUE(row.deadlineText());
    }
    // Cancelled previews after the records, most recently saved first; the open one is absent.
    ASSERT_EQ(listing.cancelledPreviews.size(), 2u);
    EXPECT_EQ(listing.cancelledPreviews[0].itemText, "Item 300000000003");
    EXPECT_EQ(listing.cancelledPreviews[1].itemText, "Item 300000000001");
    EXPECT_EQ(listing.cancelledPreviews[0].bar, Colour::red);
    EXPECT_EQ(listing.cancelledPreviews[0].removeAccessibleLabel, "Remove cancelled item 300000000003 from History");
    EXPECT_FALSE(listing.empty());
}

TEST_F(ScreensHistory, FiltersAdmitTheirOutcomesAndPreviewsOnlyUnderAllAndCancelled) {
    struct Case {
        HistoryFilter filter;
        std::vector<std::string> items;
    };
    // The narrow filters share out the twelve listed records: 1 won, 2 outbid, 8 under review and
    // 1 cancelled. Placed rows fall under review, since their final result is still open, and so
    // does the interrupted one.
    const Case cases[] = {
        {HistoryFilter::won, {"Item 200000000010"}},
        {HistoryFilter::outbid, {"Item 200000000011", "Item 200000000008"}},
        {HistoryFilter::review,
         {"Item 200000000013", "Item 200000000012", "Item 200000000007", "Item 200000000006", "Item 200000000005",
          "Item 200000000004", "Item 200000000003", "Item 200000000002"}},
        {HistoryFilter::cancelled, {"Item 200000000009", "Item 300000000003 (preview)", "Item 300000000001 (preview)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.filter)));
        EXPECT_EQ(items(list(c.filter)), c.items);
    }
    // Every outcome falls under exactly one of the four narrow filters.
    for (const O outcome : O::allCases()) {
        // Counts the narrow filters that admit this outcome. Zero would hide a row everywhere but
        // under "All", and two would show it twice. Going through allCases() also covers expired,
        // which no row of the fixture has.
        int count = 0;
        for (const HistoryFilter filter : allHistoryFilters) {
            if (filter != HistoryFilter::all && admits(filter, outcome)) ++count;
        }
        EXPECT_EQ(count, 1) << outcome.rawValue();
        EXPECT_TRUE(admits(HistoryFilter::all, outcome));
    }
    std::vector<std::string_view> names;
    for (const HistoryFilter filter : allHistoryFilters) names.push_back(rawValue(filter));
    EXPECT_EQ(names, (std::vector<std::string_view>{"All", "Won", "Outbid", "Review", "Cancelled"}));
}

TEST_F(ScreensHistory, ClearedRowsAreNeverListed) {
    // Clearing stamps the rows that hold nothing; the two "unknown" rows still hold their amount.
    data.ledger().clearHistory(ScreensLedger::later());
    // The previews belong to the fixture, not to the ledger, so clearing the ledger leaves them in
    // place. They are emptied by hand; otherwise the cancelled filter would still list two of
    // them.
    previews.clear();
    for (const HistoryFilter filter : allHistoryFilters) {
        SCOPED_TRACE(std::string(rawValue(filter)));
        const auto listing = list(filter);
        for (const auto& row : listing.records)
            EXPECT_TRUE(row.record.state == RecordState::unknown || row.record.state == RecordState::accepted)
                << row.itemText;
    }
    // Five of the twelve rows stay: the unknown ones (12, 3, 2) and the accepted ones (11, 4).
    // Record 10 is settled and goes, even though it was marked won by hand.
    EXPECT_EQ(items(list(HistoryFilter::all)),
              (std::vector<std::string>{"Item 200000000012", "Item 200000000011", "Item 200000000004",
                                        "Item 200000000003", "Item 200000000002"}));
    // Under "Cancelled" nothing is left: the empty state.
    EXPECT_TRUE(list(HistoryFilter::cancelled).empty());
}

TEST_F(ScreensHistory, ManualButtonRuleAndSelection) {
    const auto listing = list(HistoryFilter::all);
    for (const auto& row : listing.records) {
        SCOPED_TRACE(row.itemText);
        // The state alone decides for these rows, which gives records 4, 5, 10 and 11. The
        // selection marks are separate: only 10 and 11 had a manual result set in SetUp.
        const bool allowed = row.record.state == RecordState::accepted || row.record.state == RecordState::settled;
        EXPECT_EQ(row.manualOutcomeAllowed, allowed);
        EXPECT_EQ(row.wonSelected, row.itemText == "Item 200000000010");
        EXPECT_EQ(row.outbidSelected, row.itemText == "Item 200000000011");
    }
    // A marketplace result or a conflict takes the buttons away.
    auto stored = [](const json::Json& patch) {
        // Starts from an accepted record, for which the buttons are allowed, so each refusal below
        // comes from the one key that the patch sets.
        json::Json record = liveRecordJson(1, "accepted");
        for (const auto& [key, value] : patch.items()) record[key] = value;
        return AuctionRecord::fromJson(record);
    };
    EXPECT_TRUE(HistoryModel::manualOutcomeAllowed(stored({{"acknowledgementConflict", false}})));
    EXPECT_FALSE(HistoryModel::manualOutcomeAllowed(stored({{"acknowledgementConflict", true}})));
    EXPECT_FALSE(HistoryModel::manualOutcomeAllowed(stored({{"marketplaceResult", "won"}})));
    EXPECT_FALSE(HistoryModel::manualOutcomeAllowed(stored({{"state", "unknown"}})));
}

TEST_F(ScreensHistory, ClearRule) {
    // Nothing finished and no cancelled preview: disabled.
    ScreensLedger fresh;
    // Uses a ledger of its own because the fixture's already holds rows that can be cleared.
    fresh.armed(1);
    fresh.unknown(2);  // finished, but still holding its amount
    EXPECT_EQ(fresh.ledger().historyClearableCount(), 0);
    EXPECT_FALSE(HistoryModel::hasClearableHistory(fresh.ledger().historyClearableCount(), {}));
    // An open preview does not count, even though the list of previews is not empty.
    EXPECT_FALSE(HistoryModel::hasClearableHistory(0, {preview("300000000002", std::nullopt)}));
    // One cancelled preview is enough; so is one clearable ledger row.
    EXPECT_TRUE(HistoryModel::hasClearableHistory(0, {preview("300000000001", Date(5000))}));
    fresh.rejected(3);
    EXPECT_TRUE(HistoryModel::hasClearableHistory(fresh.ledger().historyClearableCount(), {}));
}

TEST(ScreensHistoryTexts, AmountsAndDates) {
    // Lists a single settled record and returns its row by value, so the row outlives the
    // temporary listing. at(0) throws if the record was not listed.
    auto row = [](std::int64_t cents, bool deadline) {
        json::Json stored = liveRecordJson(1, "settled", cents);
        if (!deadline) stored.erase("deadline");
        return HistoryModel::list({AuctionRecord::fromJson(stored)}, {}, {}, HistoryFilter::all).records.at(0);
    };
    // Cents become dollars with two decimals: 100000 gives $1000.00 without a thousands separator,
    // and 5 is padded to $0.05.
    EXPECT_EQ(row(100000, true).maximumText, "Max $1000.00");
    EXPECT_EQ(row(5, true).maximumText, "Max $0.05");
    EXPECT_FALSE(row(5, false).deadlineText());
    EXPECT_TRUE(row(5, true).deadlineText());

    // Local zone, abbreviated month, 24-hour clock.
    const char* saved = std::getenv("TZ");
    // Copied before setenv, which may invalidate the pointer from getenv. From here on, saved only
    // tells whether TZ was set at all.
    const std::string previous = saved ? saved : "";
    setenv("TZ", "UTC", 1);
    // Makes the C library read the changed TZ. The checks that follow are not fatal, so the
    // restoring code below still runs when one fails.
    tzset();
    // 21:04:00.7 in UTC: the fraction is dropped and seconds are not shown. The next value pins
    // the zero-padded hour, 08:00.
    EXPECT_EQ(HistoryModel::dateText(Date::fromEpochSeconds(1797368640.7)), "Dec 15, 2026, 21:04");
    EXPECT_EQ(HistoryModel::dateText(Date::fromEpochSeconds(1775030400)), "Apr 1, 2026, 08:00");
    if (saved)
        setenv("TZ", previous.c_str(), 1);
    else
        unsetenv("TZ");
    // Applies the restored zone, so that later tests in the same process do not run in UTC.
    tzset();
}

}  // namespace
}  // namespace lotmark
