// What the preparation card shows, derived from its state and the coordinator's: titles,
// chips, hints, labels, timing lines, the step-2 check and the authorization part.
#include "preparation/compact_preparation.hpp"
#include "preparation/preparation_dates.hpp"
#include "preparation/preparation_text.hpp"
#include "preparation/support/preparation_world.hpp"

#include "rules/preparation_timing.hpp"

#include <gtest/gtest.h>

namespace lotmark {
namespace {

using testing::PreparationWorld;
using testing::preparedItem;
using testing::preparedItemURL;

// Fixture with a selected tab, its saved preview and a card with nothing typed. The tests read the
// card's getters and move the world beneath it, since much of what the card shows is worked out
// from both.
class Screen : public ::testing::Test {
protected:
    void SetUp() override {
        tab = world.openTab(preparedItemURL);
        preview = world.addPreview(tab);
        card = CompactPreparation::create(world.coordinator, preview);
    }

    // Synchronizes with the typed values and hands the saved preview over.
    void synchronize(const std::string& seconds = "") {
        card->setAmount("25.00");
        card->setHours("1");
        card->setMinutes("30");
        card->setSeconds(seconds);
        card->review(true);
        world.answerBound(tab);
        world.answerVerified(tab, true);
        ASSERT_EQ(card->message(), "");
        // The review saves the preview but does not move the card on. Handing the saved preview
        // back, as a host does, is what brings up step 2. The assertion above leaves only this
        // helper when it fails, not the calling test.
        card->setInitial(*world.openPreview());
    }

    PreparationWorld world;
    PreparationWorld::OpenTab tab;
    AuctionPreview preview{preparedItem, *Url::parse(preparedItemURL)};
    std::shared_ptr<CompactPreparation> card;
};

TEST_F(Screen, AFreshPreviewOpensInStepOne) {
    EXPECT_TRUE(card->enteringTime());
    EXPECT_EQ(card->title(), "Prepare auction");
    EXPECT_EQ(card->itemLine(), "Item 123456789012");
    EXPECT_TRUE(card->bidChipActive());
    EXPECT_FALSE(card->reviewChipActive());
    EXPECT_EQ(card->stepsAccessibleLabel(), "Step 1 of 2, enter bid and time");
    EXPECT_EQ(card->synchronizeLabel(), "Synchronize and review");
    EXPECT_FALSE(card->showsCancelChanges());
    EXPECT_FALSE(card->showsMessage());
    EXPECT_FALSE(card->showsConnectRow());
    EXPECT_TRUE(card->controlsEnabled());
    EXPECT_EQ(card->amount(), "") << "the maximum comes from the preview";
    EXPECT_TRUE(card->hours().empty() && card->minutes().empty() && card->seconds().empty());
}

TEST_F(Screen, TheSecondsHintFollowsTheTrimmedSecondsField) {
    // Spaces, tabs and the no-break space are trimmed, so those rows count as blank. A newline is
    // not, so it counts as entered and gives the 10-second sentence.
    const std::pair<const char*, bool> rows[] = {
        {"", true}, {"  ", true}, {"\t \t", true}, {"\u00A0", true}, {"0", false}, {" 5 ", false}, {"\n", false},
    };
    for (const auto& [seconds, blank] : rows) {
        SCOPED_TRACE(seconds);
        card->setSeconds(seconds);
        EXPECT_EQ(card->secondsHint(), blank ? "Seconds blank · targets about 60 seconds before your estimate."
                                             : "Seconds entered · targets about 10 seconds before your estimate.");
    }
}

TEST_F(Screen, StepTwoAfterSynchronizingAndTheEditAndCancelActions) {
    synchronize();
    EXPECT_FALSE(card->enteringTime());
    EXPECT_EQ(card->title(), "Review and authorize");
    EXPECT_TRUE(card->reviewChipActive());
    EXPECT_EQ(card->stepsAccessibleLabel(), "Step 2 of 2, review and authorize");
    EXPECT_EQ(card->bidAmountText(), "$25.00 USD");
    EXPECT_TRUE(card->timingValid());
    EXPECT_TRUE(card->showsSynchronizedNote());
    EXPECT_TRUE(card->showsAuthorization());
    EXPECT_FALSE(card->showsReviewConfirmation());
    EXPECT_EQ(card->authorizeLabel(), "Authorize $25.00 USD");

    const auto& timing = *card->initial().timing;
    // The flag says whether a line shows seconds. Seconds were left blank, so the end is only an
    // estimate to the minute, while the scheduled time shows them regardless.
    const std::vector<CompactPreparation::TimingLine> lines = {
        {"Estimated auction end", timing.estimatedClose, false},
        {"Scheduled bid time", timing.target, true},
    };
    EXPECT_EQ(card->timingLines(), lines);
    EXPECT_EQ(lines[0].value(), timingDateText(timing.estimatedClose, false));

    // Typed only to be discarded: edit() must take the amount back from the saved preview, 99
    // becoming 25.00. The countdown fields are emptied instead, since the time left has changed
    // since they were typed.
    card->setAmount("99");
    card->edit();
    EXPECT_TRUE(card->enteringTime());
    EXPECT_TRUE(card->editing());
    EXPECT_EQ(card->amount(), "25.00");
    EXPECT_TRUE(card->hours().empty() && card->minutes().empty() && card->seconds().empty());
    EXPECT_FALSE(card->reviewedControl().has_value());
    EXPECT_EQ(card->synchronizeLabel(), "Resynchronize and review");
    EXPECT_TRUE(card->showsCancelChanges());

    card->setHours("2");
    const std::string saved = world.previewsFileBytes();
    // Cancelling returns to step 2 without saving, but the reviewed control is not restored. The
    // page has to be confirmed again before authorizing.
    card->cancelChanges();
    EXPECT_FALSE(card->enteringTime());
    EXPECT_EQ(card->hours(), "2") << "typed text stays";
    EXPECT_FALSE(card->showsAuthorization()) << "the edit cleared the reviewed control";
    EXPECT_TRUE(card->showsReviewConfirmation());
    EXPECT_TRUE(card->reviewConfirmationEnabled());
    EXPECT_EQ(world.previewsFileBytes(), saved);
}

TEST_F(Screen, SecondsEnteredShowTheEstimatedEndWithSeconds) {
    // One hour thirty and 15 seconds. With seconds entered, the estimated end is precise enough to
    // show them as well.
    synchronize("15");
    const auto lines = card->timingLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].showSeconds);
    EXPECT_TRUE(lines[1].showSeconds);
}

TEST_F(Screen, APreviouslySavedTargetWithoutTimingNeedsAttention) {
    AuctionPreview old = preview;
    // A target without a timing is enough to leave step 1 but not enough to check, so the card
    // shows a warning and offers neither of its step 2 actions.
    old.target = world.clock.wall + 600.0;
    card->setInitial(old);
    EXPECT_FALSE(card->enteringTime()) << "a target alone counts as synchronized";
    EXPECT_EQ(card->timingLines(),
              (std::vector<CompactPreparation::TimingLine>{{"Previously saved bid time", *old.target, true}}));
    EXPECT_EQ(card->timingWarning(), "Timing needs attention. Check the listing and enter its current time remaining.");
    EXPECT_FALSE(card->showsAuthorization());
    EXPECT_FALSE(card->showsReviewConfirmation());
    EXPECT_FALSE(card->showsSynchronizedNote());
}

TEST_F(Screen, RefreshTurnsTheAuthorizationPartIntoAWarningWhenTheCountersDriftApart) {
    synchronize();
    // A plain second moves the counters together, so the timing stays valid and the authorization
    // remains.
    world.clock.advance(1.0);
    card->refresh();
    EXPECT_TRUE(card->showsAuthorization());
    // A sleep moves the counters by different amounts, so the time left can no longer be trusted
    // and the timing fails its check.
    world.clock.sleep(30.0);
    int published = 0;
    // Connected after the first refresh, so the count covers only the refreshes that follow the
    // sleep.
    auto connection = card->changed().connect([&] { ++published; });
    card->refresh();
    EXPECT_EQ(published, 1);
    EXPECT_EQ(card->timingWarning(),
              std::string("Timing needs attention. ") + PreparationTimingError::clockChanged().what());
    EXPECT_FALSE(card->showsAuthorization());
    EXPECT_FALSE(card->showsReviewConfirmation());
    card->refresh();
    EXPECT_EQ(published, 1) << "the same outcome publishes nothing";
    EXPECT_EQ(world.openPreview(), std::optional<AuctionPreview>(card->initial())) << "the refresh writes nothing";
}

TEST_F(Screen, RefreshShowsThePassedTarget) {
    synchronize();
    // The target lies 5340 seconds after the press, so 5400 is 60 seconds past it and exactly at
    // the estimated end.
    world.clock.advance(5400.0);
    card->refresh();
    EXPECT_EQ(card->timingWarning(),
              std::string("Timing needs attention. ") + PreparationTimingError::expired().what());
}

TEST_F(Screen, TheAuthorizationPartFollowsTheSelectedTabAndItsControl) {
    synchronize();
    auto other = world.openTab("");
    // The authorization is worked out when asked, from the selected tab and the reviewed control.
    // Moving the selection away hides it and moving it back restores it without a new review.
    world.coordinator->setSelectedObservationID(other.tab->id);
    EXPECT_FALSE(card->showsAuthorization());
    EXPECT_TRUE(card->showsReviewConfirmation());
    world.coordinator->setSelectedObservationID(tab.tab->id);
    EXPECT_TRUE(card->showsAuthorization()) << "the same tab again";

    // A change of the tab alone reaches the card at its next refresh.
    card->refresh();
    int published = 0;
    auto connection = card->changed().connect([&] { ++published; });
    // The tab loses its control here without the card being told. The getters already give the new
    // answer, but a host that redraws on changed() learns of it only at the next refresh, which
    // publishes once.
    tab.tab->invalidate("gone", false);
    EXPECT_FALSE(card->showsAuthorization());
    EXPECT_TRUE(card->showsReviewConfirmation());
    card->refresh();
    EXPECT_EQ(published, 1);
    card->refresh();
    EXPECT_EQ(published, 1);
}

TEST_F(Screen, WithoutALinkedTabTheConnectRowShowsAndReviewIsDisabled) {
    synchronize();
    // Removing the tab breaks the preview's link. Step 2 still shows the confirmation, but it is
    // disabled because there is no page to ask.
    world.coordinator->removeObservation(tab.tab);
    EXPECT_TRUE(card->showsConnectRow());
    EXPECT_FALSE(card->showsAuthorization());
    EXPECT_TRUE(card->showsReviewConfirmation());
    EXPECT_FALSE(card->reviewConfirmationEnabled());
    card->connect();
    EXPECT_TRUE(card->connecting());
    // Dismissing the sheet must clear the flag that connect() set, or the card would go on showing
    // itself as connecting.
    card->sheetDismissed();
    EXPECT_FALSE(card->connecting());
}

TEST_F(Screen, TheCardsStateSurvivesTheHandOver) {
    card->setAmount("12.5");
    card->setHours("3");
    card->review(true);
    // The refusal ends the review with a message and saves nothing, so the preview handed over
    // next still has an empty amount.
    world.answerRefusal(tab);
    const std::string message = card->message();
    ASSERT_FALSE(message.empty());
    card->setInitial(*world.openPreview());
    // The empty amount of the preview does not replace the typed 12.5. A hand-over during step 1
    // must not cost the owner typed text or the message.
    EXPECT_EQ(card->amount(), "12.5");
    EXPECT_EQ(card->hours(), "3");
    EXPECT_EQ(card->message(), message);
    card->cancelChanges();
    EXPECT_EQ(card->message(), "");
}

TEST_F(Screen, OddTypedTextIsShownAsTypedAndNeverBreaksTheCard) {
    // Empty, very long, full-width digits, bytes that are not UTF-8, and a trailing newline. The
    // card must pass each through unchanged.
    const std::string texts[] = {"", std::string(100000, '9'), "２５．００", "\xff\xfe", "12\n"};
    for (const auto& text : texts) {
        // Traces the length and not the text, which keeps 100,000 characters and invalid bytes out
        // of the failure output.
        SCOPED_TRACE(text.size());
        AuctionPreview odd = preview;
        odd.amount = text;
        odd.seconds = text;
        // A target without timing puts the card in step 2, where the amount is shown, and makes
        // the timing check fail in each pass.
        odd.target = world.clock.wall + 600.0;
        card->setInitial(odd);
        card->setSeconds(text);
        EXPECT_EQ(card->authorizeLabel(), "Authorize $" + text + " USD");
        EXPECT_EQ(card->bidAmountText(), "$" + text + " USD");
        EXPECT_FALSE(card->secondsHint().empty());
        EXPECT_FALSE(card->timingWarning().empty()) << "no timing to check";
        EXPECT_FALSE(card->showsAuthorization());
    }
}

TEST(PreparationOrigin, TheOriginKeepsAnExplicitPortInDecimal) {
    struct Row {
        const char* url;
        std::optional<std::string> origin;
    };
    // The port is read as a number and written back, so 08080 becomes 8080 and 00000 becomes 0. An
    // explicit 443 stays although it is the https default, a colon with no digits adds nothing,
    // and a file URL has no origin.
    const Row rows[] = {
        {"https://www.ebay.com/itm/123456789012", "https://www.ebay.com"},
        {"http://127.0.0.1:18752/itm/123456789012", "http://127.0.0.1:18752"},
        {"http://127.0.0.1:08080/itm/1", "http://127.0.0.1:8080"},
        {"http://127.0.0.1:00000/itm/1", "http://127.0.0.1:0"},
        {"https://www.ebay.com:443/itm/1", "https://www.ebay.com:443"},
        {"https://www.ebay.com:/itm/1", "https://www.ebay.com"},
        {"file:///etc/passwd", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.url);
        const auto url = Url::parse(row.url);
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(preparationText::origin(*url), row.origin);
    }
    // Host and port must both match. The name localhost, the neighbouring port 18753 and an
    // address without a port are each refused.
    EXPECT_TRUE(preparationText::isTestServer(*Url::parse("http://127.0.0.1:18752/itm/1")));
    EXPECT_FALSE(preparationText::isTestServer(*Url::parse("http://localhost:18752/itm/1")));
    EXPECT_FALSE(preparationText::isTestServer(*Url::parse("http://127.0.0.1:18753/itm/1")));
    EXPECT_FALSE(preparationText::isTestServer(*Url::parse("http://127.0.0.1/itm/1")));
}

}  // namespace
}  // namespace lotmark
