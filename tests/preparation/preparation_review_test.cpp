// Synchronize and review against a real coordinator: every failing step leaves the card,
// the saved preview and the ledger as they were; only a review that saw nothing move
// saves the new timing.
#include "preparation/compact_preparation.hpp"
#include "preparation/support/preparation_world.hpp"

#include "rules/countdown_entry.hpp"
#include "rules/preparation_timing.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace lotmark {
namespace {

using testing::PreparationWorld;
using testing::preparedItem;
using testing::preparedItemURL;

// One prepared listing: a selected tab on the item page, its saved preview selected, and
// a card with a maximum and a countdown typed.
struct Scene {
    // Builds in dependency order: the tab is open before a preview is made from it, and the card
    // needs that preview.
    explicit Scene(std::vector<std::string> arguments = {}) : world(std::move(arguments)) {
        tab = world.openTab(preparedItemURL);
        preview = world.addPreview(tab);
        card = CompactPreparation::create(world.coordinator, preview);
        // One hour thirty with blank seconds is 5400 seconds, less 60, so a plain press has 5340
        // seconds to spare and does not fail on time.
        type("25.00", "1", "30", "");
        // Taken after the preview was added, so a later difference means that something wrote to
        // the file since.
        fileBefore = world.previewsFileBytes();
    }

    void type(const std::string& amount, const std::string& hours, const std::string& minutes,
              const std::string& seconds) {
        card->setAmount(amount);
        card->setHours(hours);
        card->setMinutes(minutes);
        card->setSeconds(seconds);
    }
    // The callback captures this scene, so the scene must stay in place until the review has
    // finished.
    void press(bool synchronizing = true) {
        card->review(synchronizing, [this] { ++completions; });
    }
    // Answers the first question of a review. The verification is sent only after it, so find()
    // has to come before verify().
    void find(const std::string& nonce = "n1") { world.answerBound(tab, nonce); }
    void verify(bool valid = true) { world.answerVerified(tab, valid); }
    std::size_t scripts() const { return tab.view->scripts.size(); }

    // Declared first and so destroyed last, after the tab and the card that work on it.
    PreparationWorld world;
    PreparationWorld::OpenTab tab;
    // A starting value, needed because a preview takes an item and a URL. The constructor replaces
    // it with the saved one, and a row that edits the preview updates it as the expected state.
    AuctionPreview preview{preparedItem, *Url::parse(preparedItemURL)};
    std::shared_ptr<CompactPreparation> card;
    std::string fileBefore;
    int completions = 0;
};

// Each row types four fields, drives a review to its failure and names the sentence expected. The
// checks after the drive are the same for all rows, so a new failure case needs only a row.
TEST(PreparationReview, EveryFailingStepShowsItsSentenceAndChangesNothing) {
    const std::string prepare = CompactPreparation::prepareConfirmationMessage;
    const std::string maximum = CompactPreparation::invalidMaximumMessage;
    struct Row {
        const char* name;
        std::vector<std::string> typed;  // amount, hours, minutes, seconds
        std::function<void(Scene&)> drive;
        std::string message;
        // False for rows that must fail before a script is sent. The rows that leave it true reach
        // the page first.
        bool touchesPage = true;
    };
    auto pressOnly = [](Scene& s) { s.press(); };
    // Without seconds 60 come off the countdown, with seconds 10. So one minute gives 60 - 60 = 0
    // and ten seconds give 10 - 10 = 0, both refused, while eleven seconds leave 1 and get as far
    // as the page. The very long texts must end in the ordinary sentences, not in an overflow or
    // an exception.
    const std::vector<Row> rows = {
        {"hours not a whole number",
         {"25.00", "1.5", "30", ""},
         pressOnly,
         "Enter whole hours and minutes. Seconds are optional.",
         false},
        {"blank fields read as none, which leaves nothing",
         {"25.00", " \t", "\t", " "},
         pressOnly,
         CompactPreparation::notEnoughTimeMessage,
         false},
        {"hours out of range",
         {"25.00", "24", "0", ""},
         pressOnly,
         CountdownEntryError::hoursOutOfRange().what(),
         false},
        {"negative minutes",
         {"25.00", "1", "-1", ""},
         pressOnly,
         CountdownEntryError::minutesOutOfRange().what(),
         false},
        {"seconds out of range",
         {"25.00", "1", "0", "60"},
         pressOnly,
         CountdownEntryError::secondsOutOfRange().what(),
         false},
        {"one minute without seconds leaves nothing",
         {"25.00", "0", "1", ""},
         pressOnly,
         CompactPreparation::notEnoughTimeMessage,
         false},
        {"ten seconds leave nothing",
         {"25.00", "0", "0", "10"},
         pressOnly,
         CompactPreparation::notEnoughTimeMessage,
         false},
        {"maximum with a leading blank", {" 25.00", "1", "30", ""}, pressOnly, maximum, false},
        {"maximum with a sign", {"+25", "1", "30", ""}, pressOnly, maximum, false},
        {"maximum with a comma", {"25,00", "1", "30", ""}, pressOnly, maximum, false},
        {"maximum with three decimals", {"25.000", "1", "30", ""}, pressOnly, maximum, false},
        {"maximum over $1,000", {"1000.01", "1", "30", ""}, pressOnly, maximum, false},
        {"maximum of zero", {"0.00", "1", "30", ""}, pressOnly, maximum, false},
        {"no maximum", {"", "1", "30", ""}, pressOnly, maximum, false},
        {"a huge maximum", {std::string(5000, '9'), "1", "30", ""}, pressOnly, maximum, false},
        {"non-ASCII digits", {"２５", "1", "30", ""}, pressOnly, maximum, false},
        {"huge countdown text",
         {"25.00", std::string(100000, '7'), "0", ""},
         pressOnly,
         "Enter whole hours and minutes. Seconds are optional.",
         false},
        {"no boot session",
         {"25.00", "1", "30", ""},
         [](Scene& s) {
             // Without a boot session the press has no usable clock sample, so the review ends
             // before it asks the page.
             s.world.clock.session.reset();
             s.press();
         },
         PreparationTimingError::clockChanged().what(),
         false},
        {"another browser tab selected",
         {"25.00", "1", "30", ""},
         [](Scene& s) {
             // The preview stays linked to the first tab. Only the selection moves, and that alone
             // must stop the review.
             auto other = s.world.openTab(testing::otherItemURL);
             s.world.coordinator->setSelectedObservationID(other.tab->id);
             s.press();
         },
         CompactPreparation::selectTabMessage,
         false},
        {"the tab shows another item",
         {"25.00", "1", "30", ""},
         [](Scene& s) {
             s.world.load(s.tab, testing::otherItemURL);
             // Empties the record after the load, so the later check for no scripts sees only what
             // the review sends.
             s.tab.view->scripts.clear();
             s.press();
         },
         CompactPreparation::selectTabMessage,
         false},
        {"the page offers no final control",
         {"25.00", "1", "30", ""},
         [](Scene& s) {
             s.press();
             // The refusal answers the first question, so no verification follows and the review
             // ends here.
             s.world.answerRefusal(s.tab);
         },
         prepare},
        {"the page refuses the verification",
         {"25.00", "1", "30", ""},
         [](Scene& s) {
             s.press();
             s.find();
             s.verify(false);
         },
         prepare},
        {"a navigation while the page verifies",
         {"25.00", "1", "30", ""},
         [](Scene& s) {
             s.press();
             s.find();
             // The navigation goes to the same address, so comparing URLs would not notice it. The
             // positive answer that follows must still be rejected.
             s.tab.view->started(preparedItemURL);
             s.verify(true);
         },
         prepare},
        {"another tab selected while the page verifies",
         {"25.00", "1", "30", ""},
         [](Scene& s) {
             s.press();
             s.find();
             // The new tab is selected after the control was found. The page's valid answer does
             // not count, because the selection is checked again at the end.
             auto other = s.world.openTab("");
             s.world.coordinator->setSelectedObservationID(other.tab->id);
             s.verify(true);
         },
         prepare},
        {"another auction selected while the page verifies",
         {"25.00", "1", "30", ""},
         [](Scene& s) {
             s.press();
             s.find();
             // Clears the selection instead of choosing another auction, which is already enough
             // to end the review.
             s.world.coordinator->setSelectedAuction(std::nullopt);
             s.verify(true);
         },
         prepare},
        {"the saved preview changed while the page verifies",
         {"25.00", "1", "30", ""},
         [](Scene& s) {
             s.press();
             s.find();
             // Only the amount differs from what the review started with, so the final comparison
             // has to cover more than the item and its tab.
             AuctionPreview edited = s.preview;
             edited.amount = "30.00";
             s.world.coordinator->savePreview(edited);
             s.preview = edited;  // what must stay saved
             // The baseline moves to the edited preview. The review must neither overwrite the
             // edit with its own values nor restore the earlier preview.
             s.fileBefore = s.world.previewsFileBytes();
             s.verify(true);
         },
         prepare},
        {"eleven seconds, and the checks outlast the one second left",
         {"25.00", "0", "0", "11"},
         [](Scene& s) {
             s.press();
             s.find();
             // Eleven seconds less 10 put the target 1 second after the press. Advancing by 1.5
             // leaves it half a second in the past when the page answers.
             s.world.clock.advance(1.5);
             s.verify(true);
         },
         PreparationTimingError::expired().what()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new scene for each row, so selections, clocks and files changed by one row do not
        // reach the next.
        Scene s;
        s.type(row.typed[0], row.typed[1], row.typed[2], row.typed[3]);
        row.drive(s);
        // The completion runs once on failure too, including failures that happen inside the press
        // itself. A host waiting for it is not left hanging.
        EXPECT_EQ(s.completions, 1);
        EXPECT_EQ(s.card->message(), row.message);
        EXPECT_FALSE(s.card->reviewedControl().has_value());
        EXPECT_FALSE(s.card->busy());
        EXPECT_FALSE(s.card->editing());
        EXPECT_TRUE(s.card->enteringTime()) << "step 1 stays";
        // The fields keep the raw text, blanks and oversized input included, so the owner can
        // correct what was typed.
        EXPECT_EQ(s.card->amount(), row.typed[0]) << "typed values are kept";
        EXPECT_EQ(s.card->hours(), row.typed[1]);
        EXPECT_EQ(s.card->minutes(), row.typed[2]);
        EXPECT_EQ(s.card->seconds(), row.typed[3]);
        EXPECT_EQ(s.world.openPreview(), std::optional<AuctionPreview>(s.preview)) << "nothing saved";
        EXPECT_EQ(s.world.previewsFileBytes(), s.fileBefore);
        EXPECT_TRUE(s.world.coordinator->ledger().snapshot().records.empty());
        if (!row.touchesPage) {
            EXPECT_TRUE(s.tab.view->scripts.empty()) << "the page is never asked";
        }
        // A review that has ended must leave no question waiting on the tab, or a late answer
        // could reach it.
        EXPECT_EQ(PreparationWorld::pendingKind(s.tab), "");
    }
}

TEST(PreparationReview, ASuccessfulReviewSavesTheSynchronizedTimingOnce) {
    Scene s;
    // The blanks around hours and minutes must be trimmed, and seconds made of blanks alone must
    // count as not entered, which selects the 60-second margin.
    s.type("25.00", " 1\t", " 30 ", "  ");
    // The test clock moves only when told to, so this sample equals the one the review takes in
    // the press below.
    const PreparationClock pressed = PreparationClock::now(s.world.clock);
    s.press();
    EXPECT_TRUE(s.card->busy());
    EXPECT_EQ(s.card->synchronizeLabel(), "Checking confirmation…");
    EXPECT_FALSE(s.card->controlsEnabled());
    // Time passes before each answer, 0.4 seconds in all. A review that sampled the clock at the
    // end would miss the reference expected below by that much.
    s.world.clock.advance(0.2);
    s.find();
    s.world.clock.advance(0.2);
    EXPECT_EQ(s.world.openPreview(), std::optional<AuctionPreview>(s.preview)) << "nothing saved before the end";
    s.verify(true);

    EXPECT_EQ(s.completions, 1);
    EXPECT_FALSE(s.card->busy());
    EXPECT_EQ(s.card->message(), "");
    ASSERT_TRUE(s.card->reviewedControl().has_value());
    // The control kept by the card is the one the tab holds now. Showing the authorization later
    // depends on the two still agreeing.
    EXPECT_EQ(s.card->reviewedControl(), s.tab.tab->control);
    auto saved = s.world.openPreview();
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->amount, "25.00");
    EXPECT_EQ(saved->hours, "1") << "countdown fields are trimmed";
    EXPECT_EQ(saved->minutes, "30");
    EXPECT_EQ(saved->seconds, "");
    ASSERT_TRUE(saved->timing.has_value());
    EXPECT_EQ(saved->timing->reference, pressed) << "the sample of the press, not a later one";
    EXPECT_EQ(saved->target, saved->timing->target);
    // One hour thirty is 5400 seconds. With no seconds entered 60 come off, so the target is 5340
    // seconds after the press.
    EXPECT_EQ(saved->timing->target, pressed.wall + (5400.0 - 60.0));
    EXPECT_NE(s.world.previewsFileBytes(), s.fileBefore);
    EXPECT_TRUE(s.world.coordinator->ledger().snapshot().records.empty()) << "a review never arms";

    // The host hands the saved preview over: step 2 with the authorization offered.
    s.card->setInitial(*saved);
    EXPECT_FALSE(s.card->enteringTime());
    EXPECT_TRUE(s.card->showsAuthorization());
}

TEST(PreparationReview, ASecondPressWhileReviewingSendsNothing) {
    Scene s;
    s.press();
    // The first press has sent the inspection, and the counts below start from this one script.
    ASSERT_EQ(s.scripts(), 1u);
    int second = 0;
    // While the card is busy, review and arm both run their callback at once and start nothing. A
    // caller therefore can't take the callback alone as a sign of success.
    s.card->review(true, [&] { ++second; });
    s.card->arm([&] { ++second; });
    EXPECT_EQ(second, 2) << "both return at once";
    EXPECT_EQ(s.scripts(), 1u);
    EXPECT_TRUE(s.card->busy());
    s.find();
    s.verify(true);
    // Two scripts in all, the inspection and the verification of the first press. Neither refused
    // call added one.
    EXPECT_EQ(s.scripts(), 2u);
    EXPECT_EQ(s.completions, 1);
    EXPECT_FALSE(s.card->busy());
    EXPECT_TRUE(s.card->reviewedControl().has_value());
}

TEST(PreparationReview, ACardItsHostLetsGoMidReviewStillFinishesTheReview) {
    Scene s;
    // Watches the card without keeping it alive, so the test can tell when the last owner lets go.
    std::weak_ptr<CompactPreparation> weak = s.card;
    // The host drops the card at the first change it hears of (another item selected).
    auto connection = s.card->changed().connect([&] { s.card.reset(); });
    // The handler above resets the scene's pointer while this call is still running. The temporary
    // from lock() keeps the card alive until the call returns, and from then on the pending review
    // must hold it.
    weak.lock()->review(true, [&] { ++s.completions; });
    EXPECT_EQ(s.card, nullptr);
    EXPECT_FALSE(weak.expired()) << "the review holds its card";
    s.find();
    s.verify(true);
    EXPECT_EQ(s.completions, 1);
    // The hold ends with the review. If it outlived the completion, the card would leak.
    EXPECT_TRUE(weak.expired());
    auto saved = s.world.openPreview();
    ASSERT_TRUE(saved.has_value());
    EXPECT_TRUE(saved->timing.has_value()) << "what the owner started is saved";
}

TEST(PreparationReview, AReviewWithoutSynchronizingChecksTheSavedTimingAndSavesNothing) {
    Scene s;
    // A preview left with a target but no timing (an older save).
    AuctionPreview old = s.preview;
    old.amount = "25.00";
    // An hour ahead, so the target has not passed and the missing timing is the only reason left
    // to refuse.
    old.target = s.world.clock.wall + 3600.0;
    s.world.coordinator->savePreview(old);
    s.card->setInitial(old);
    const std::string before = s.world.previewsFileBytes();
    // Without synchronizing, the typed countdown is not used. The saved timing is checked first,
    // so the page is not asked.
    s.press(false);
    EXPECT_EQ(s.card->message(), PreparationTimingError::missing().what());
    EXPECT_TRUE(s.tab.view->scripts.empty());

    // A synchronized preview re-verified in step 2: nothing is saved, the control is kept.
    s.card->edit();
    s.type("25.00", "2", "0", "");
    s.press();
    s.find();
    s.verify(true);
    auto saved = s.world.openPreview();
    ASSERT_TRUE(saved && saved->timing);
    s.card->setInitial(*saved);
    // The reviewed control belongs to the card and not to the saved preview. A second card on the
    // same preview therefore has to review again before it offers the authorization.
    auto fresh = CompactPreparation::create(s.world.coordinator, *saved);
    EXPECT_FALSE(fresh->showsAuthorization()) << "a new card has reviewed nothing";
    EXPECT_TRUE(fresh->showsReviewConfirmation());
    const std::string synchronized = s.world.previewsFileBytes();
    int done = 0;
    fresh->review(false, [&] { ++done; });
    // A different nonce from the first review, so this answer stands for a newly found control.
    s.find("n2");
    s.verify(true);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(fresh->message(), "");
    EXPECT_TRUE(fresh->showsAuthorization());
    EXPECT_EQ(s.world.previewsFileBytes(), synchronized);
    // Shows that synchronizing did change the file. Without this, the equality above would also
    // hold if nothing were ever written.
    EXPECT_NE(before, synchronized);
}

TEST(PreparationReview, AFailedWriteShowsTheWriteErrorAndKeepsStepOne) {
    Scene s;
    // The atomic replacement cannot move a file over a non-empty folder.
    const auto file = s.world.folder / Prototype::previewsFileName;
    // The file has to go first, because a directory can't be created on a path a file occupies.
    // The child folder then keeps the directory from being empty.
    std::filesystem::remove(file);
    std::filesystem::create_directories(file / "blocked");
    s.press();
    s.find();
    s.verify(true);
    EXPECT_EQ(s.completions, 1);
    EXPECT_FALSE(s.card->message().empty());
    // Both questions were answered well, so the failure must show as a write error and not as the
    // sentence for an unconfirmed page.
    EXPECT_NE(s.card->message(), CompactPreparation::prepareConfirmationMessage);
    EXPECT_FALSE(s.card->reviewedControl().has_value());
    EXPECT_FALSE(s.card->busy());
    EXPECT_TRUE(s.card->enteringTime());
    // The preview held in memory must not run ahead of the disk: after the failed write it is
    // still the one from before the review.
    EXPECT_EQ(s.world.openPreview(), std::optional<AuctionPreview>(s.preview));
    EXPECT_TRUE(std::filesystem::is_directory(file));
}

TEST(PreparationReview, ALatchedPreviewStoreSavesNothing) {
    // Starts the world on a previews file that does not parse, which marks the preview storage as
    // unavailable from the start.
    PreparationWorld world({}, std::string("not json"));
    EXPECT_TRUE(world.coordinator->previewStorageUnavailable());
    auto tab = world.openTab(preparedItemURL);
    // Built by hand, because this store holds no previews. The amount and hours typed below are
    // valid, so the refusal comes from the missing link to a tab.
    AuctionPreview preview(preparedItem, *Url::parse(preparedItemURL));
    auto card = CompactPreparation::create(world.coordinator, preview);
    card->setAmount("25.00");
    card->setHours("1");
    int done = 0;
    card->review(true, [&] { ++done; });
    EXPECT_EQ(done, 1);
    EXPECT_EQ(card->message(), CompactPreparation::selectTabMessage) << "no saved preview links a tab";
    EXPECT_FALSE(card->busy());
    EXPECT_TRUE(tab.view->scripts.empty());
    // The unreadable file is left byte for byte, so its contents can still be recovered by hand.
    EXPECT_EQ(world.previewsFileBytes(), "not json");
    EXPECT_TRUE(world.coordinator->previews().empty());
}

}  // namespace
}  // namespace lotmark
