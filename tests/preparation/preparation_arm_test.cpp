// Authorizing from the preparation against a real coordinator: the checks before and after
// the page's re-verification, the one live authorization handed to the admission, the
// test-mode branch, and that nothing more is admitted by a second press or a second card.
#include "preparation/compact_preparation.hpp"
#include "preparation/support/preparation_world.hpp"

#include "browser/native_final_click.hpp"
#include "rules/live_admission_error.hpp"
#include "rules/preparation_timing.hpp"

#include "support/record_state_printer.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace lotmark {
namespace {

using testing::loopbackItemURL;
using testing::PreparationWorld;
using testing::preparedItem;
using testing::preparedItemURL;

// A preview synchronized and reviewed on a selected tab: the card shows step 2 with the
// authorization offered.
struct Reviewed {
    // Walks the card through a whole review: the amount and the remaining time go in, the page
    // answers with a bound control, then confirms it. `whileBinding` can alter that control
    // between the two answers, so a test can start from a review that accepted an unusual control.
    explicit Reviewed(std::vector<std::string> arguments = {}, const std::string& url = preparedItemURL,
                      std::function<void(Reviewed&)> whileBinding = {})
        : world(std::move(arguments)) {
        tab = world.openTab(url);
        if (world.coordinator->qaRoot()) tab.tab->qaAssociate(preparedItem);
        preview = world.addPreview(tab);
        card = CompactPreparation::create(world.coordinator, preview);
        card->setAmount("25.00");
        card->setHours("1");
        card->setMinutes("30");
        card->review(true);
        sigc::connection hook;
        if (whileBinding)
            hook = tab.tab->changed().connect([this, whileBinding] {
                // changed() can also fire while no control is bound, and the callbacks dereference
                // it.
                if (tab.tab->control) whileBinding(*this);
            });
        world.answerBound(tab);
        // Ends the altering before the page confirms, so later changes of the tab go through
        // untouched. Without `whileBinding` the connection is empty and this does nothing.
        hook.disconnect();
        world.answerVerified(tab, true);
        EXPECT_EQ(card->message(), "");
        // The local copy is older than the review. The coordinator's copy carries the timing that
        // the tests read later, and the card has to work from the same one.
        preview = *world.openPreview();
        card->setInitial(preview);
        EXPECT_TRUE(card->showsAuthorization());
        fileBefore = world.previewsFileBytes();
        // Puts time between the review and the press. The remaining time was entered as 1 h 30
        // min, so a further 5400 seconds, as in one row below, lie past the saved target.
        world.clock.advance(2.0);
    }

    void press() {
        // Counts refusals as well as admissions, since arm() calls back in both cases.
        card->arm([this] { ++completions; });
    }
    std::vector<AuctionRecord> records() const { return world.coordinator->ledger().snapshot().records; }

    // Declared before the tab and the card, so it is destroyed after them.
    PreparationWorld world;
    PreparationWorld::OpenTab tab;
    // A placeholder until the constructor assigns the real preview.
    AuctionPreview preview{preparedItem, *Url::parse(preparedItemURL)};
    std::shared_ptr<CompactPreparation> card;
    std::string fileBefore;
    int completions = 0;
};

// Every failure of arm() ends the same way.
void expectRefused(Reviewed& r, const std::string& message) {
    // Expects a fixture that was pressed exactly once.
    EXPECT_EQ(r.completions, 1);
    EXPECT_EQ(r.card->message(), message);
    EXPECT_FALSE(r.card->reviewedControl().has_value());
    EXPECT_FALSE(r.card->busy());
    EXPECT_TRUE(r.records().empty()) << "nothing admitted";
    // Byte for byte: a refusal must not write the previews. A test that changes the saved previews
    // itself has to take `fileBefore` again first.
    EXPECT_EQ(r.world.previewsFileBytes(), r.fileBefore);
    EXPECT_FALSE(r.card->showsAuthorization()) << "the review is offered again";
}

// A row spoils one thing, either the control while the review binds it or the surroundings
// afterwards, and leaves the rest as reviewed. The review itself succeeds in both cases; it is
// arm() that must refuse, before it sends anything to the page.
TEST(PreparationArm, EachCheckOfTheBoundControlCanFailAlone) {
    const std::string changed = CompactPreparation::preparedChangedMessage;
    struct Row {
        const char* name;
        std::function<void(Reviewed&)> whileBinding;  // shapes the control the review accepts
        std::function<void(Reviewed&)> before;        // between review and authorize
        std::string message;
    };
    auto nothing = [](Reviewed&) {};
    const std::vector<Row> rows = {
        {"no tab shows the listing any more",
         {},
         [](Reviewed& r) { r.world.load(r.tab, testing::otherItemURL); },
         changed},
        {"another tab is selected",
         {},
         [](Reviewed& r) {
             auto other = r.world.openTab("");
             r.world.coordinator->setSelectedObservationID(other.tab->id);
         },
         changed},
        {"the binding was withdrawn", {}, [](Reviewed& r) { r.tab.tab->invalidate("withdrawn", false); }, changed},
        {"another control is bound",
         {},
         [](Reviewed& r) {
             // The same item is bound again, but as selection n2 in place of the n1 that was
             // reviewed.
             r.tab.tab->findFinalControl(preparedItem);
             r.world.answerBound(r.tab, "n2");
         },
         changed},
        {"the page generation moved on", {}, [](Reviewed& r) { r.tab.tab->generation += 1; }, changed},
        {"the tab has no registration address", {}, [](Reviewed& r) { r.tab.tab->ready = false; }, changed},
        {"the control is not a semantic one", [](Reviewed& r) { r.tab.tab->control->mode = "point"; }, nothing,
         changed},
        {"the control is not a bid confirmation", [](Reviewed& r) { r.tab.tab->control->context = "checkout"; },
         nothing, changed},
        {"the control does not confirm a bid", [](Reviewed& r) { r.tab.tab->control->action = "buy-now"; }, nothing,
         changed},
        {"the saved target has passed",
         {},
         [](Reviewed& r) { r.world.clock.advance(5400.0); },
         PreparationTimingError::expired().what()},
        {"the maximum no longer reads",
         {},
         [](Reviewed& r) {
             AuctionPreview edited = r.preview;
             // The edit goes to the card alone and is not saved, so the previews file still equals
             // `fileBefore`.
             edited.amount = "abc";
             r.card->setInitial(edited);
         },
         PreparationTimingError::inconsistent().what()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Reviewed r({}, preparedItemURL, row.whileBinding);
        row.before(r);
        // Counted after the row's change, which may itself send scripts to the page, as binding
        // another control does.
        const auto scripts = r.tab.view->scripts.size();
        r.press();
        EXPECT_EQ(r.tab.view->scripts.size(), scripts) << "the page is not asked";
        expectRefused(r, row.message);
    }
}

// The review belongs to the card that made it: a new card on the same preview starts without one,
// although the other card could authorize at this moment.
TEST(PreparationArm, ACardThatReviewedNothingCannotAuthorize) {
    Reviewed r;
    auto fresh = CompactPreparation::create(r.world.coordinator, r.preview);
    int done = 0;
    fresh->arm([&] { ++done; });
    EXPECT_EQ(done, 1);
    EXPECT_EQ(fresh->message(), CompactPreparation::preparedChangedMessage);
    EXPECT_TRUE(r.records().empty());
}

TEST(PreparationArm, AMaximumOutOfBoundsShowsTheReviewsSentence) {
    Reviewed r;
    // Twelve digits read as an amount for the saved timing, but not as a bid.
    AuctionPreview wide = r.preview;
    wide.amount = "1000.10";
    r.card->setInitial(wide);
    // Saved as well as shown, so that the card and the stored preview agree and the amount alone
    // is left to refuse.
    r.world.coordinator->savePreview(wide);
    r.fileBefore = r.world.previewsFileBytes();
    r.press();
    expectRefused(r, CompactPreparation::invalidMaximumMessage);
}

// Covers the time between the press and the page's answer. The checks made at the press have
// passed by then, so the change must be noticed when the answer arrives, even if the page
// confirms.
TEST(PreparationArm, WhatMovesWhileThePageVerifiesRefusesTheAuthorization) {
    const std::string changed = CompactPreparation::finalChangedMessage;
    struct Row {
        const char* name;
        std::function<void(Reviewed&)> meanwhile;
        bool pageConfirms;
    };
    const std::vector<Row> rows = {
        {"the page refuses", [](Reviewed&) {}, false},
        {"a navigation", [](Reviewed& r) { r.tab.view->started(preparedItemURL); }, true},
        {"another tab selected",
         [](Reviewed& r) {
             auto other = r.world.openTab("");
             r.world.coordinator->setSelectedObservationID(other.tab->id);
         },
         true},
        {"another auction selected", [](Reviewed& r) { r.world.coordinator->setSelectedAuction(std::nullopt); }, true},
        {"the saved preview changed",
         [](Reviewed& r) {
             AuctionPreview edited = r.preview;
             edited.amount = "24.00";
             r.world.coordinator->savePreview(edited);
             // The row itself has just rewritten the file; taking the bytes again leaves
             // expectRefused() to judge what arm() does.
             r.fileBefore = r.world.previewsFileBytes();
         },
         true},
        {"the preview was cancelled",
         [](Reviewed& r) {
             r.world.coordinator->cancelPreparation(r.preview);
             r.fileBefore = r.world.previewsFileBytes();
         },
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Reviewed r;
        r.press();
        // A pending verification proves that the first round of checks passed, so the refusal
        // below comes from the second.
        ASSERT_EQ(PreparationWorld::pendingKind(r.tab), "verification");
        row.meanwhile(r);
        r.world.answerVerified(r.tab, row.pageConfirms, r.tab.view->scripts.size() - 1);
        EXPECT_EQ(PreparationWorld::pendingKind(r.tab), "") << "no admission was started";
        expectRefused(r, changed);
    }
}

TEST(PreparationArm, ASleepWhileThePageVerifiesFailsTheAuthorizationSample) {
    Reviewed r;
    r.press();
    // The page still confirms afterwards; it is the clock sample taken for the authorization that
    // fails. A plain advance, as in the next test, does not disturb it.
    r.world.clock.sleep(20.0);
    r.world.answerVerified(r.tab, true);
    EXPECT_EQ(PreparationWorld::pendingKind(r.tab), "") << "nothing was built";
    expectRefused(r, PreparationTimingError::clockChanged().what());
}

TEST(PreparationArm, OnAMarketplacePageTheLiveRoadArmsOneRecord) {
    Reviewed r;
    const auto& policy = NativeFinalClick::policy();
    ASSERT_TRUE(policy.has_value());
    r.press();
    EXPECT_TRUE(r.card->busy());
    // Separates the time of the press from the time of the answer, so that createdAt can show
    // which of the two was used.
    r.world.clock.advance(0.3);
    const Date built = r.world.clock.wall;
    r.world.answerVerified(r.tab, true);
    // The page is asked twice: a verification for the card, then the admission's own check. The
    // card stays busy across both.
    ASSERT_EQ(PreparationWorld::pendingKind(r.tab), "prepared") << "the admission checks the page itself";
    EXPECT_TRUE(r.card->busy());
    r.world.answerPrepared(r.tab);

    EXPECT_EQ(r.completions, 1);
    EXPECT_EQ(r.card->message(), "") << r.card->message();
    EXPECT_FALSE(r.card->busy());
    const auto records = r.records();
    ASSERT_EQ(records.size(), 1u);
    const AuctionRecord& record = records.front();
    EXPECT_EQ(record.state, RecordState::armed);
    ASSERT_TRUE(record.live().has_value());
    const LiveAuthorization& live = *record.live();
    EXPECT_EQ(live.scope, std::optional<LiveExecutionScope>(LiveExecutionScope::ebay));
    EXPECT_EQ(live.prepared.origin, "https://www.ebay.com");
    EXPECT_EQ(live.prepared.url, preparedItemURL);
    EXPECT_EQ(live.prepared.item, preparedItem);
    EXPECT_EQ(live.prepared.tab, r.tab.tab->id);
    EXPECT_EQ(live.prepared.selection, "n1");
    // The amount 25.00 held in cents. With no other record the total exposure below is the same
    // number.
    EXPECT_EQ(live.prepared.maximumCents, 2500);
    EXPECT_EQ(live.prepared.currency, "USD");
    EXPECT_EQ(live.totalExposureCents, 2500);
    EXPECT_EQ(live.ownerConfirmedMaximum, std::optional<bool>(true));
    EXPECT_EQ(live.ownerConfirmedAt, std::optional<Date>(live.createdAt));
    EXPECT_EQ(live.createdAt, built) << "built in the turn the page answered";
    // Taken from the saved reference of the review, not from the press or the answer.
    EXPECT_EQ(live.synchronizedAt, r.preview.timing->reference.wall);
    EXPECT_EQ(live.target, r.preview.timing->target);
    // The policy gives the lateness in milliseconds while dates count seconds; 500 ms, for
    // example, would put the expiry half a second after the target.
    EXPECT_EQ(live.expires, live.target + static_cast<double>(policy->maximumDispatchLatenessMilliseconds) / 1000.0);
    EXPECT_EQ(live.hours, 1);
    EXPECT_EQ(live.minutes, 30);
    // The seconds were left blank on the card, and the record keeps them as absent instead of
    // zero.
    EXPECT_EQ(live.seconds, std::nullopt);
    EXPECT_FALSE(r.world.openPreview().has_value()) << "the preview is gone";
    EXPECT_EQ(r.world.coordinator->selectedAuction(),
              std::optional<AuctionSelection>(AuctionSelection::live(record.id)));
}

TEST(PreparationArm, ACapBelowTheMaximumArmsNothing) {
    Reviewed r;
    // In cents, so 20.00 against a maximum of 25.00. The cap is judged by the admission, which is
    // why both page answers are given before the refusal is expected.
    r.world.coordinator->ledger().setCap(2000);
    r.world.coordinator->sync();
    r.press();
    r.world.answerVerified(r.tab, true);
    r.world.answerPrepared(r.tab);
    expectRefused(r, std::string(LiveAdmissionError::exposure().sentence()));
    // Unlike a successful admission, a refused one keeps the preview, so the owner can try again.
    EXPECT_TRUE(r.world.openPreview().has_value());
}

// Takes the same two page answers as the live road, but the record is marked fixtureOnly and its
// origin is the loopback server.
TEST(PreparationArm, InTheTestModeALoopbackPageArmsThroughTheFixtureAdmission) {
    Reviewed r({"--qa-root"}, loopbackItemURL);
    r.press();
    r.world.answerVerified(r.tab, true);
    ASSERT_EQ(PreparationWorld::pendingKind(r.tab), "prepared");
    r.world.answerPrepared(r.tab);
    EXPECT_EQ(r.card->message(), "") << r.card->message();
    EXPECT_FALSE(r.card->busy());
    const auto records = r.records();
    ASSERT_EQ(records.size(), 1u);
    ASSERT_TRUE(records.front().live().has_value());
    EXPECT_EQ(records.front().live()->scope, std::optional<LiveExecutionScope>(LiveExecutionScope::fixtureOnly));
    EXPECT_TRUE(records.front().live()->prepared.origin.ends_with(":18752"));
    EXPECT_FALSE(r.world.openPreview().has_value());
    EXPECT_EQ(r.world.coordinator->selectedAuction(),
              std::optional<AuctionSelection>(AuctionSelection::live(records.front().id)));
}

TEST(PreparationArm, ASecondPressAdmitsNothingMore) {
    Reviewed r;
    r.press();
    r.press();
    // This completion belongs to the second press; the first one is still waiting for the page and
    // reports after the admission, which makes two.
    EXPECT_EQ(r.completions, 1) << "the second press returns at once";
    r.world.answerVerified(r.tab, true);
    r.world.answerPrepared(r.tab);
    EXPECT_EQ(r.completions, 2);
    EXPECT_EQ(r.records().size(), 1u);
    EXPECT_EQ(PreparationWorld::pendingKind(r.tab), "");
}

TEST(PreparationArm, ASecondCardOfTheSamePreviewAdmitsNothingMore) {
    Reviewed r;
    // The host rebuilt the card (the owner went to another item and back) and it reviewed
    // the same control again.
    auto second = CompactPreparation::create(r.world.coordinator, r.preview);
    second->review(false);
    // The same selection as the first card's, so neither card sees a changed control.
    r.world.answerBound(r.tab, "n1");
    r.world.answerVerified(r.tab, true);
    ASSERT_TRUE(second->showsAuthorization());
    ASSERT_TRUE(r.card->showsAuthorization());

    r.press();
    int secondDone = 0;
    second->arm([&] { ++secondDone; });
    // Both presses sent a verification, so the last two scripts are theirs: with eight scripts,
    // numbers 6 and 7.
    const auto first = r.tab.view->scripts.size() - 2;
    r.world.answerVerified(r.tab, true, first);
    r.world.answerVerified(r.tab, true, first + 1);
    // Answers whatever is still waiting, whichever card it belongs to. The size is read again on
    // each pass because an answer can add scripts.
    for (std::size_t i = 0; i < r.tab.view->scripts.size(); ++i) {
        if (r.tab.view->scripts[i].done) r.world.answerPrepared(r.tab, true, i);
    }
    EXPECT_EQ(r.completions, 1);
    EXPECT_EQ(secondDone, 1);
    EXPECT_EQ(r.records().size(), 1u);
    // Comparing the two tests for emptiness works as an exclusive or: one message is blank, the
    // other gives the reason for the refusal.
    EXPECT_TRUE(r.card->message().empty() != second->message().empty()) << "exactly one of them was admitted";
}

TEST(PreparationArm, ACardLetGoWhileThePageVerifiesStillCompletesTheAdmission) {
    Reviewed r;
    std::weak_ptr<CompactPreparation> weak = r.card;
    r.card->arm();
    // Drops the fixture's reference, which leaves the pending operation to keep the card alive.
    r.card.reset();
    EXPECT_FALSE(weak.expired()) << "the operation keeps its card";
    r.world.answerVerified(r.tab, true);
    r.world.answerPrepared(r.tab);
    // Once the admission is through, the operation lets go as well, so no cycle holds the card.
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(r.records().size(), 1u);
}

}  // namespace
}  // namespace lotmark
