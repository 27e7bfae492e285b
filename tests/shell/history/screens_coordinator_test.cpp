// The screens' direct ledger actions and History's reading of the audit log, on a real
// coordinator over real files.
#include "shell/support/screens_coordinator.hpp"
#include "base/file_io.hpp"
#include "coordinator/prototype_test_probe.hpp"
#include "shell/history/history_model.hpp"
#include "shell/auctions/live_exposure_review_model.hpp"
#include "shell/support/screens_ledger.hpp"
#include "support/history_outcome_printer.hpp"
#include "support/scoped_write_fault.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace lotmark {
namespace {

using screens_test::ScreensCoordinator;
using screens_test::ScreensLedger;
using json::Json;
using O = AuctionHistoryOutcome;

// Fails every write of the ledger and of the saved previews; the audit log, written on its
// own thread, is left alone.
[[nodiscard]] testing::ScopedWriteFault failWrites() {
    // A non-zero return makes that step fail with the errno given, here a full disk, and 0 lets it
    // through. The fault lasts as long as the returned object, so callers bind it to a local
    // inside a short block and do their checks after it ends.
    return testing::ScopedWriteFault([](fileio::WriteStep step, const std::filesystem::path& target) {
        return step == fileio::WriteStep::write && target.filename() != Prototype::eventsFileName ? ENOSPC : 0;
    });
}

// Opens a fresh coordinator for each test and counts its change notifications. Tests put records
// straight into the ledger through `records`, then call sync() before they check what the
// coordinator or History shows.
class ScreensCoordinatorActions : public ::testing::Test {
protected:
    void SetUp() override {
        coordinator = harness.open();
        // Wraps the coordinator's own ledger, so the coordinator has to be open first.
        records = std::make_unique<ScreensLedger>(coordinator->ledger());
        connection = coordinator->changed().connect([this] { ++published; });
    }
    // The slot captures this, and a sigc::connection does not disconnect itself when destroyed.
    // Disconnecting here keeps a late notification from reaching a fixture that is being torn
    // down.
    void TearDown() override { connection.disconnect(); }

    // Looks the row up the way the History screen would, through the unfiltered listing. An id
    // that is not listed throws, which gtest reports as a failure of the test, so a missing row
    // cannot pass for some outcome.
    O outcomeOf(const Uuid& id) const {
        for (const auto& row : HistoryModel::list(*coordinator, HistoryFilter::all).records)
            if (row.record.id == id) return row.outcome;
        throw std::runtime_error("not listed");
    }

    // Declared first and so destroyed last: members go in reverse order, and the coordinator works
    // on this harness's folder.
    ScreensCoordinator harness;
    std::shared_ptr<Prototype> coordinator;
    std::unique_ptr<ScreensLedger> records;
    sigc::connection connection;
    // Notifications since the test last set it to 0. Tests reset it just before the action they
    // measure, so that setup and sync() do not count.
    int published = 0;
};

TEST_F(ScreensCoordinatorActions, ExposureReviewSucceedsWithTheWallClockAndRefreshes) {
    const AuctionRecord record = records->unknown(1, 1250);
    coordinator->sync();
    EXPECT_EQ(coordinator->reserved(), 1250);
    LiveExposureReviewModel review;
    review.refresh(coordinator->ledger().snapshot().records);

    // Moves the clock on after the record was made, so the acknowledgement time below can only
    // match if it was read during reconcile().
    harness.clock.wall = harness.clock.wall + 30;
    published = 0;
    review.reconcile(LiveExposureReviewModel::Target::of(*coordinator), record.id, ReviewFinding::accepted);
    EXPECT_GE(published, 1);
    EXPECT_EQ(records->current(record.id).acknowledgedAt(), harness.clock.wall);
    // Accepting the finding keeps the 1250 reserved; only the settle() below brings it down to 0.
    EXPECT_EQ(coordinator->reserved(), 1250);

    // The model works from the snapshot it was last handed, so it is refreshed after each ledger
    // change before its rows are used again.
    review.refresh(coordinator->ledger().snapshot().records);
    review.settle(LiveExposureReviewModel::Target::of(*coordinator), record.id);
    EXPECT_EQ(coordinator->reserved(), 0);
    review.refresh(coordinator->ledger().snapshot().records);
    EXPECT_TRUE(review.rows().empty());
}

TEST_F(ScreensCoordinatorActions, ExposureReviewRefusedOrUnsavedShowsOnlyItsSentence) {
    const AuctionRecord unknown = records->unknown(1);
    const AuctionRecord accepted = records->accepted(2);
    coordinator->sync();
    LiveExposureReviewModel review;
    review.refresh(coordinator->ledger().snapshot().records);
    const auto target = LiveExposureReviewModel::Target::of(*coordinator);

    // Refused by the ledger: the state does not fit.
    published = 0;
    // The two actions are swapped on purpose: settle() gets the record still unknown, and
    // reconcile() gets the one already accepted. Each row must then show the sentence of the
    // action that was tried on it.
    review.settle(target, unknown.id);
    review.reconcile(target, accepted.id, ReviewFinding::rejected);
    EXPECT_EQ(review.row(unknown.id)->error(), LiveExposureReviewModel::settleFailure);
    EXPECT_EQ(review.row(accepted.id)->error(), LiveExposureReviewModel::reconcileFailure);
    EXPECT_EQ(published, 0);

    // A failed write of queue.json latches the ledger; the row shows its own sentence.
    {
        const auto fault = failWrites();
        // This action does fit the unknown record, so only the failed write can stop it. The row
        // still holds the settle sentence from above, so the check below also shows that the newer
        // failure replaces it.
        review.reconcile(target, unknown.id, ReviewFinding::rejected);
    }
    EXPECT_EQ(review.row(unknown.id)->error(), LiveExposureReviewModel::reconcileFailure);
    EXPECT_TRUE(coordinator->ledger().storageFault());
    EXPECT_EQ(published, 0);
    // Latched: the release is refused the same way.
    review.settle(target, accepted.id);
    // Writes work again here and settling fits an accepted record, so the refusal comes from the
    // latch alone. The sentence has changed from the reconcile one that this row held before.
    EXPECT_EQ(review.row(accepted.id)->error(), LiveExposureReviewModel::settleFailure);
    EXPECT_EQ(published, 0);
}

TEST_F(ScreensCoordinatorActions, ManualOutcomeMovesTheRowAndRefreshes) {
    const AuctionRecord settled = records->settled(1);
    coordinator->sync();
    EXPECT_EQ(outcomeOf(settled.id), O::placed);
    // A settled record with no manual result is listed for review; setting a result below takes it
    // off that list.
    ASSERT_EQ(HistoryModel::list(*coordinator, HistoryFilter::review).records.size(), 1u);

    // Starts with old text to show that a success clears the line.
    std::string error = "an earlier failure";
    const auto revision = coordinator->historyRevision();
    published = 0;
    HistoryModel::setHistoryOutcome(*coordinator, AuctionResult::outbid, settled, error);
    EXPECT_EQ(error, "");
    // One manual result moves the revision by exactly one, while the number of notifications is
    // only given a lower bound.
    EXPECT_EQ(coordinator->historyRevision(), revision + 1);
    EXPECT_GE(published, 2);  // the revision and the refresh
    const auto outbid = HistoryModel::list(*coordinator, HistoryFilter::outbid).records;
    ASSERT_EQ(outbid.size(), 1u);
    EXPECT_EQ(outbid[0].outcomeText, "Outbid");
    EXPECT_TRUE(outbid[0].outbidSelected);
    EXPECT_FALSE(outbid[0].wonSelected);
    EXPECT_TRUE(outbid[0].manualOutcomeAllowed);
    EXPECT_TRUE(HistoryModel::list(*coordinator, HistoryFilter::review).records.empty());

    // Pressing the current result again records it again; the other one changes it.
    HistoryModel::setHistoryOutcome(*coordinator, AuctionResult::outbid, settled, error);
    // The same copy of the record is passed in all three calls, although the ledger's own entry
    // has changed since it was taken.
    HistoryModel::setHistoryOutcome(*coordinator, AuctionResult::won, settled, error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(outcomeOf(settled.id), O::won);
}

TEST_F(ScreensCoordinatorActions, ManualOutcomeRefusedOrUnsavedShowsOnlyItsSentence) {
    const AuctionRecord rejected = records->rejected(1);
    const AuctionRecord accepted = records->accepted(2);
    coordinator->sync();
    const auto revision = coordinator->historyRevision();
    std::string error;

    published = 0;
    // A rejected record cannot be given a manual result, even a valid one such as won.
    HistoryModel::setHistoryOutcome(*coordinator, AuctionResult::won, rejected, error);
    EXPECT_EQ(error, HistoryModel::manualOutcomeFailure);
    // Cleared so that the sentence left by the first refusal cannot satisfy the next check.
    error.clear();
    // Here the record would do, but unrecognized is not a result that can be set by hand.
    HistoryModel::setHistoryOutcome(*coordinator, AuctionResult::unrecognized, accepted, error);
    EXPECT_EQ(error, HistoryModel::manualOutcomeFailure);
    EXPECT_EQ(published, 0);

    {
        const auto fault = failWrites();
        error.clear();
        // Record and result are both valid this time, which leaves the failed write as the only
        // reason to refuse.
        HistoryModel::setHistoryOutcome(*coordinator, AuctionResult::won, accepted, error);
    }
    EXPECT_EQ(error, HistoryModel::manualOutcomeFailure);
    // Compared with the value from before all three attempts, so none of them may have moved it.
    EXPECT_EQ(coordinator->historyRevision(), revision);
    EXPECT_EQ(published, 0);
    EXPECT_TRUE(coordinator->ledger().storageFault());
}

// Does not use the fixture, because the previews file has to be on disk before the coordinator
// opens and the fixture opens it in SetUp().
TEST(ScreensCoordinatorPreviews, CancelledPreviewRowsRemovalAndClearRule) {
    ScreensCoordinator harness;
    AuctionPreview open("300000000001", *Url::parse("https://www.ebay.com/itm/300000000001"));
    AuctionPreview cancelled("300000000002", *Url::parse("https://www.ebay.com/itm/300000000002"));
    // The cancellation time is what tells the two previews apart; `open` has none and must stay
    // out of the cancelled list.
    cancelled.cancelledAt = harness.clock.wall - 60;
    fileio::atomicWrite(harness.folder / Prototype::previewsFileName,
                        json::dump(json::Json::array({open.toJson(), cancelled.toJson()})));
    auto coordinator = harness.open();
    ASSERT_EQ(coordinator->previews().size(), 2u);

    // No ledger record was added, so the cancelled preview alone makes history clearable.
    EXPECT_TRUE(HistoryModel::hasClearableHistory(*coordinator));
    auto listing = HistoryModel::list(*coordinator, HistoryFilter::cancelled);
    ASSERT_EQ(listing.cancelledPreviews.size(), 1u);
    EXPECT_EQ(listing.cancelledPreviews[0].itemText, "Item 300000000002");
    EXPECT_EQ(listing.cancelledPreviews[0].dateText(), HistoryModel::dateText(*cancelled.cancelledAt));
    EXPECT_TRUE(HistoryModel::list(*coordinator, HistoryFilter::won).empty());

    // A failed write shows the error's own text and keeps the row.
    std::string error;
    {
        const auto fault = failWrites();
        HistoryModel::removePreview(*coordinator, listing.cancelledPreviews[0].preview, error);
    }
    EXPECT_FALSE(error.empty());
    EXPECT_NE(error, HistoryModel::manualOutcomeFailure);
    EXPECT_EQ(HistoryModel::list(*coordinator, HistoryFilter::cancelled).cancelledPreviews.size(), 1u);

    // A success leaves the line as it was; the last cancelled preview gone leaves the empty state.
    HistoryModel::removePreview(*coordinator, listing.cancelledPreviews[0].preview, error);
    // The text from the failed attempt is still there. Unlike setHistoryOutcome() and
    // clearHistory(), a successful removePreview() does not clear it.
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(HistoryModel::list(*coordinator, HistoryFilter::cancelled).empty());
    // Only the open preview is left, and it does not count as clearable history.
    EXPECT_FALSE(HistoryModel::hasClearableHistory(*coordinator));
}

TEST_F(ScreensCoordinatorActions, ClearHistoryReportsAFailureWithItsDescription) {
    records->settled(1);
    coordinator->sync();
    EXPECT_TRUE(HistoryModel::hasClearableHistory(*coordinator));

    std::string error;
    {
        const auto fault = failWrites();
        HistoryModel::clearHistory(*coordinator, error);
    }
    // Ends with the opening parenthesis. A message with nothing between the parentheses would be
    // exactly one character longer than this, so the size check below demands at least one
    // character of description.
    const std::string prefix = "History could not be cleared. Your saved records remain. (";
    // The error's own description between the parentheses.
    ASSERT_GT(error.size(), prefix.size() + 1);
    EXPECT_EQ(error.substr(0, prefix.size()), prefix);
    EXPECT_EQ(error.back(), ')');
}

TEST_F(ScreensCoordinatorActions, ClearHistoryHidesFinishedRowsOnly) {
    // Still unresolved, so clearing must leave it listed, and by itself it must not make history
    // clearable.
    const AuctionRecord held = records->unknown(1);
    records->settled(2);
    coordinator->sync();
    std::string error = "an earlier failure";
    HistoryModel::clearHistory(*coordinator, error);
    EXPECT_EQ(error, "");
    const auto listing = HistoryModel::list(*coordinator, HistoryFilter::all);
    ASSERT_EQ(listing.records.size(), 1u);
    EXPECT_EQ(listing.records[0].record.id, held.id);
    EXPECT_FALSE(HistoryModel::hasClearableHistory(*coordinator));
}

// History's rows over a seeded log: a record for each outcome, the events a live click
// leaves (and ones that must not count), and a claim that a crash left for restart
// recovery. The rows are today's while the events are logged, after a restart that reads
// the log as the app wrote it, and after one that reads it in another form.
TEST(ScreensCoordinatorAudit, HistoryRowsOfASeededLogBeforeAndAfterARestart) {
    ScreensCoordinator harness;
    // Keeps the listing's order, so the comparisons below check the sequence of rows as well as
    // their outcomes.
    const auto rows = [&](const Prototype& coordinator) {
        std::vector<std::pair<std::string, O>> listed;
        for (const auto& row : HistoryModel::list(coordinator, HistoryFilter::all).records)
            listed.emplace_back(row.itemText, row.outcome);
        return listed;
    };
    // Newest first: the number passed to `records` below becomes the end of the item number, so 16
    // leads and 2 comes last. Records 1 and 17 are missing because they are still active.
    const std::vector<std::pair<std::string, O>> beforeRestart = {
        {"Item 200000000016", O::notPlaced},  // evidence with neither flag
        {"Item 200000000015", O::notPlaced},  // a refusal for another reason
        {"Item 200000000014", O::notPlaced},  // evidence under another authorization
        {"Item 200000000013", O::interrupted},
        {"Item 200000000012", O::attempted},  // invocation time
        {"Item 200000000011", O::outbidAfterPlacement},
        {"Item 200000000010", O::won},
        {"Item 200000000009", O::cancelled},
        {"Item 200000000008", O::inferredOutbidBeforePlacement},
        {"Item 200000000007", O::absent},
        {"Item 200000000006", O::rejected},
        {"Item 200000000005", O::placed},
        {"Item 200000000004", O::placed},
        {"Item 200000000003", O::attempted},  // invocation evidence
        {"Item 200000000002", O::notPlaced},
    };
    {
        // The block closes this coordinator before the folder is opened again, which is what
        // stands in for the restart.
        auto coordinator = harness.open();
        ScreensLedger records(coordinator->ledger());
        records.armed(1);  // active: not listed
        // With false as the last argument the record carries no invocation time, so only logged
        // evidence can raise it from notPlaced to attempted. Record 12 leaves the argument out and
        // counts as attempted without any event.
        records.unknown(2, 500, false);
        const AuctionRecord evidence = records.unknown(3, 500, false);
        records.accepted(4);
        records.settled(5);
        records.rejected(6);
        records.rejected(7, ReviewFinding::absent);
        const AuctionRecord refused = records.invalid(8);
        records.cancelled(9);
        coordinator->ledger().setManualHistoryOutcome(records.settled(10).id, AuctionResult::won);
        coordinator->ledger().setManualHistoryOutcome(records.accepted(11).id, AuctionResult::outbid);
        records.unknown(12);
        coordinator->ledger().interruptLive(records.armed(13).id, RecordState::interrupted);
        const AuctionRecord otherAuthorization = records.unknown(14, 500, false);
        const AuctionRecord otherReason = records.invalid(15);
        const AuctionRecord noFlag = records.unknown(16, 500, false);
        records.claimed(17);  // active until a restart recovers it
        coordinator->sync();

        // Ties the event to a record. An authorizationID already in the fields is kept, which lets
        // record 14 carry one that is not its own.
        const auto click = [&](const AuctionRecord& record, Json fields) {
            fields["recordID"] = record.id.string();
            if (!fields.contains("authorizationID")) fields["authorizationID"] = record.live()->id.string();
            return fields;
        };
        const auto gate = [](const char* reason) {
            return Json{{"phase", "final-control-revalidation"},
                        {"invocationResult", "no-invocation"},
                        {"refusalReason", reason}};
        };
        // One flag is enough: didInvoke is false, but the observed click makes record 3 attempted.
        coordinator->log("liveClickInvocationEvidence",
                         click(evidence, {{"didInvoke", false}, {"clickEventObserved", true}}));
        // Records 8 and 15 are both invalid and differ only in the logged reason. The disabled
        // control gives inferredOutbidBeforePlacement, the other reason leaves notPlaced.
        coordinator->log("liveDispatchGate", click(refused, gate("disabled-control")));
        // The event claims an invocation, but under record 3's authorization, so record 14 must
        // stay notPlaced.
        coordinator->log("liveClickInvocationEvidence",
                         click(otherAuthorization, {{"authorizationID", evidence.live()->id.string()},
                                                    {"didInvoke", true}}));
        coordinator->log("liveDispatchGate",
                         click(otherReason, gate("control-not-hittable")));
        coordinator->log("liveClickInvocationEvidence",
                         click(noFlag, {{"didInvoke", false}, {"clickEventObserved", false}}));
        coordinator->log("liveClickInvocationEvidence", {{"recordID", 3}, {"didInvoke", true}});  // typed wrong
        // An event of another kind that names record 16's tab; that record must stay notPlaced.
        coordinator->log("navigationCommitted", {{"tab", noFlag.tab.string()}});
        EXPECT_EQ(rows(*coordinator), beforeRestart);
        // The log is written on its own thread, so without this wait the restart could read a file
        // that lacks the last events.
        Prototype::TestProbe::waitForAuditWrites(*coordinator);
    }
    std::vector<std::pair<std::string, O>> afterRestart = beforeRestart;
    // Goes in front because 17 is the newest record, while record 1, the oldest, is appended at
    // the end. The list grows from 15 rows to 17.
    afterRestart.insert(afterRestart.begin(), {"Item 200000000017", O::attempted});  // the recovered claim
    afterRestart.emplace_back("Item 200000000001", O::expired);  // disarmed by the restart
    // The log as the app wrote it.
    EXPECT_EQ(rows(*harness.open()), afterRestart);
    // The same log in another form, read by the strict reader.
    const auto file = harness.folder.path() / Prototype::eventsFileName;
    // Parsing and dumping keeps the events but rewrites their text. The rows must also match after
    // this second restart, so recovering 17 and expiring 1 may not change anything further.
    fileio::atomicWrite(file, json::dump(json::parse(*fileio::readFileIfPresent(file))));
    EXPECT_EQ(rows(*harness.open()), afterRestart);
}

}  // namespace
}  // namespace lotmark
