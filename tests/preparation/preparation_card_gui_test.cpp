// The preparation card in a real window over a coordinator whose tabs run on fake web views:
// typed input reaches the model, the review shows step 2, the authorization part follows the
// selected tab, a closed tab brings the connect row and the sheet in reconnect mode, and the
// step-2 refresh ends with the card.
#include <gtest/gtest.h>
#include <gtkmm/window.h>

#include "preparation/compact_preparation_view.hpp"
#include "preparation/support/preparation_world.hpp"
#include "support/web/widget_test_support.hpp"

#include <utility>

namespace lotmark {
namespace {

using namespace lotmark::testing;

// Drives real widgets and compares what they show with the model behind card->preparation() and
// the preview the coordinator holds. SetUp opens a tab, derives a preview from it and builds the
// card on that preview; a changed() handler then feeds later previews back into the card. A
// synchronization is an exchange of two requests, where the pending inspection has to be answered
// before the verification is awaited. Tests that destroy the card early first unset it as the
// window's child.
class CardWindow : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gtkReady()) GTEST_SKIP() << "no display";
        trapGtkWarnings();
        prepared = world.openTab(preparedItemURL);
        preview = world.addPreview(prepared);
        card = std::make_unique<CompactPreparationView>(*world.coordinator, preview);
        // The host hands the card the current preview on every coordinator change.
        host = world.coordinator->changed().connect([this] {
            // Leaves the card as it is when no preview is open, and does nothing once a test has
            // reset the card.
            if (auto current = world.openPreview(); current && card) card->setInitial(*current);
        });
        window.set_default_size(300, -1);
        window.set_child(*card);
        showWindow(window);
    }

    // Also runs after a skipped SetUp, when host is still empty and disconnecting has no effect.
    // The handler captures this, and destroying a sigc::connection does not disconnect it, so it
    // is cut here before the members go.
    void TearDown() override { host.disconnect(); }

    // Types into the control with this label after clicking it.
    void type(const char* label, const char* text) {
        // typeText takes no target, so this click decides which control receives the keys.
        click(require(window, label));
        typeText(text);
    }

    // Runs "Synchronize and review" and answers the page: bound, then verified.
    void synchronize() {
        // Callers must have entered 15.00 and a time first: the last wait looks for a button
        // labelled with exactly $15.00 USD, and another amount would run into the timeout.
        click(require(window, "Synchronize and review"));
        // The request has to be pending before it can be answered. A failed ASSERT returns from
        // this helper alone; the calling test carries on with its next line.
        ASSERT_TRUE(waitUntil([&] { return PreparationWorld::pendingKind(prepared) == "inspection"; }));
        EXPECT_FALSE(card->get_sensitive()) << "the whole card is insensitive while busy";
        EXPECT_NE(find(window, "Checking confirmation…"), nullptr);
        world.answerBound(prepared);
        PreparationWorld::spin();
        ASSERT_TRUE(waitUntil([&] { return PreparationWorld::pendingKind(prepared) == "verification"; }));
        world.answerVerified(prepared, true);
        ASSERT_TRUE(waitUntil([&] { return find(window, "Authorize $15.00 USD") != nullptr; }))
            << card->preparation()->message();
        EXPECT_TRUE(card->get_sensitive());
    }

    // Declared first and therefore destroyed last, because the card refers to this world's
    // coordinator.
    PreparationWorld world;
    PreparationWorld::OpenTab prepared;
    // An initial value that SetUp replaces with the preview derived from the tab.
    AuctionPreview preview{preparedItem, *Url::parse(preparedItemURL)};
    Gtk::Window window;
    // Owned here and not by the window, so a test can destroy the card while the window lives on.
    std::unique_ptr<CompactPreparationView> card;
    sigc::connection host;
};

TEST_F(CardWindow, TypingReachesTheModelAndTheReviewShowsStepTwo) {
    EXPECT_NE(findText(window, "Prepare auction"), nullptr);
    EXPECT_NE(findText(window, "Item 123456789012"), nullptr);
    EXPECT_NE(find(window, "Step 1 of 2, enter bid and time"), nullptr);
    // On the first entry there is no earlier review to go back to; the button is expected further
    // down, after an edit.
    EXPECT_EQ(find(window, "Cancel changes"), nullptr);
    EXPECT_NE(findText(window, "Seconds blank · targets about 60 seconds before your estimate."), nullptr);

    type("Maximum bid in USD", "15.00");
    type("Hours", "0");
    type("Minutes", "5");
    // A space and not an empty string: the model keeps the raw " " while the hint still treats the
    // field as blank. By that hint, 0 h 5 min with blank seconds aims at about 4 minutes from now.
    type("Seconds", " ");
    const auto& model = *card->preparation();
    EXPECT_EQ(model.amount(), "15.00");
    EXPECT_EQ(model.hours(), "0");
    EXPECT_EQ(model.minutes(), "5");
    EXPECT_EQ(model.seconds(), " ");
    EXPECT_NE(findText(window, "Seconds blank · targets about 60 seconds before your estimate."), nullptr)
        << "a blank of spaces counts as blank";
    // The amount reaches the preview through the review: empty here, "15.00" after synchronize().
    EXPECT_TRUE(world.openPreview()->amount.empty()) << "typing saves nothing";

    synchronize();
    EXPECT_NE(findText(window, "Review and authorize"), nullptr);
    EXPECT_NE(find(window, "Step 2 of 2, review and authorize"), nullptr);
    EXPECT_NE(findText(window, "$15.00 USD"), nullptr);
    EXPECT_NE(findText(window, "Estimated auction end"), nullptr);
    EXPECT_NE(findText(window, "Scheduled bid time"), nullptr);
    EXPECT_NE(findText(window, "Countdown synchronized"), nullptr);
    EXPECT_NE(findText(window, CompactPreparation::authorizationNotice), nullptr);
    EXPECT_EQ(world.openPreview()->amount, "15.00") << "the review saved the preview";
    EXPECT_TRUE(card->refreshing());

    click(require(window, "Edit bid and time"));
    ASSERT_TRUE(waitUntil([&] { return find(window, "Resynchronize and review") != nullptr; }));
    EXPECT_NE(find(window, "Cancel changes"), nullptr);
    // Editing keeps the bid but empties the time: 15.00 is still there, while the 5 typed into
    // Minutes is gone. The cast to a reference throws if the control has another type.
    EXPECT_EQ(dynamic_cast<BrandTextField&>(require(window, "Maximum bid in USD")).text(), "15.00");
    EXPECT_EQ(dynamic_cast<BrandTextField&>(require(window, "Minutes")).text(), "");
    EXPECT_FALSE(card->refreshing()) << "the refresh lives only while step 2 shows";
    // Cancelling leads back to step 2 but not to the authorize button; the confirmation has to be
    // reviewed again.
    click(require(window, "Cancel changes"));
    ASSERT_TRUE(waitUntil([&] { return find(window, "Review confirmation") != nullptr; }))
        << "the reviewed control was cleared";
    EXPECT_EQ(trappedWarningCount(), 0);
}

TEST_F(CardWindow, TheAuthorizeButtonFollowsTheSelectedTab) {
    // Both tabs are opened on the same item URL, so a matching item is not enough to authorize;
    // the selected tab must be the one that was synchronized.
    auto other = world.openTab(preparedItemURL);
    world.coordinator->setSelectedObservationID(prepared.tab->id);
    type("Maximum bid in USD", "15.00");
    type("Minutes", "5");
    synchronize();

    world.coordinator->setSelectedObservationID(other.tab->id);
    EXPECT_TRUE(waitUntil([&] { return find(window, "Review confirmation") != nullptr; }, 1.5));
    EXPECT_EQ(find(window, "Authorize $15.00 USD"), nullptr);
    // Selecting the first tab again restores the button with no further page answers, so the
    // earlier review was kept.
    world.coordinator->setSelectedObservationID(prepared.tab->id);
    EXPECT_TRUE(waitUntil([&] { return find(window, "Authorize $15.00 USD") != nullptr; }, 1.5));
    EXPECT_EQ(find(window, "Review confirmation"), nullptr);
}

TEST_F(CardWindow, AClosedTabOffersTheConnectRowAndTheSheetInReconnectMode) {
    type("Maximum bid in USD", "15.00");
    type("Minutes", "5");
    synchronize();
    // The test lets go of the tab as it closes: only the application may hold it.
    const std::weak_ptr<ObservationTab> closed = prepared.tab;
    // The exchange empties the fixture's copy, and the temporary holding the tab ends with this
    // statement. From then on the weak pointer shows whether anyone else still keeps the tab
    // alive.
    world.coordinator->removeObservation(std::exchange(prepared, {}).tab);
    ASSERT_TRUE(waitUntil([&] { return findText(window, CompactPreparation::connectRowText) != nullptr; }));
    EXPECT_TRUE(waitUntil([&] { return closed.expired(); }));
    auto& review = require(window, "Review confirmation");
    EXPECT_FALSE(review.get_sensitive()) << "visible but disabled without a tab";

    click(require(window, "Connect tab"));
    // The sheet must be mapped, not merely created, before it can take the focus and the key press
    // below.
    ASSERT_TRUE(waitUntil([&] { return card->sheet() && card->sheet()->get_mapped(); }));
    // Valid while the sheet is open; after Escape the test asks card->sheet() again instead of
    // using this reference.
    AddAuctionSheetView& sheet = *card->sheet();
    EXPECT_TRUE(card->preparation()->connecting());
    EXPECT_EQ(sheet.sheet().reconnect(), std::optional<std::string>(preparedItem));
    EXPECT_EQ(sheet.get_title(), "Connect tab");
    EXPECT_EQ(sheet.get_transient_for(), &window);
    focusWindow(sheet);
    pressKey("Escape");
    EXPECT_TRUE(waitUntil([&] { return !card->preparation()->connecting(); }));
    EXPECT_TRUE(waitUntil([&] { return card->sheet() == nullptr; }));

    // A card that goes closes its open sheet, and the model hears of it once.
    click(require(window, "Connect tab"));
    ASSERT_TRUE(waitUntil([&] { return card->sheet() != nullptr; }));
    // This copy is read after card.reset(), so it has to keep the model alive without the card.
    auto model = card->preparation();
    int dismissals = 0;
    // Attached while the sheet is open, it counts notifications that arrive with connecting()
    // false. If the closing sheet and the dying card both reported the dismissal, the count would
    // be 2 instead of 1.
    auto counting = model->changed().connect([&] { dismissals += model->connecting() ? 0 : 1; });
    window.unset_child();
    card.reset();
    EXPECT_FALSE(model->connecting());
    EXPECT_EQ(dismissals, 1);
    counting.disconnect();
}

TEST_F(CardWindow, TheRefreshChecksEverySecondAndEndsWithTheCard) {
    type("Maximum bid in USD", "15.00");
    type("Minutes", "5");
    synchronize();
    ASSERT_TRUE(card->refreshing());

    // The wall clock jumps: the next refresh shows it without any publish, and back.
    const Date wall = world.clock.wall;
    // One hour ahead, far beyond the 5 minutes that were entered. The 1.5 second limit leaves room
    // for one refresh per second plus some slack.
    world.clock.wall = wall + 3600;
    EXPECT_TRUE(waitUntil([&] { return find(window, "Authorize $15.00 USD") == nullptr; }, 1.5));
    EXPECT_EQ(find(window, "Review confirmation"), nullptr);
    // rfind with start position 0 can match at the very beginning only, so this is a prefix test.
    EXPECT_TRUE(card->preparation()->timingWarning().rfind("Timing needs attention. ", 0) == 0);
    EXPECT_NE(findText(window, card->preparation()->timingWarning()), nullptr);
    world.clock.wall = wall;
    // Putting the clock back is enough to restore the button; no new synchronization takes place.
    EXPECT_TRUE(waitUntil([&] { return find(window, "Authorize $15.00 USD") != nullptr; }, 1.5));

    // After the card goes, no refresh runs: the jump is never noticed.
    auto model = card->preparation();
    int changes = 0;
    auto counting = model->changed().connect([&] { ++changes; });
    host.disconnect();
    window.unset_child();
    card.reset();
    world.clock.wall = wall + 3600;
    // The condition is never true, so the main loop runs for the full 2.5 seconds, long enough for
    // two refreshes had the timer survived.
    waitUntil([] { return false; }, 2.5);
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(model->timingValid()) << "nothing re-checked the timing";
    counting.disconnect();
}

TEST_F(CardWindow, ManyChangesInOneTurnRedrawOnceAndTheCardKeepsItsColours) {
    // Finishes the redraws still due from SetUp, so they do not count against the burst.
    settle();
    const int before = card->redrawCount();
    // Fifty amounts, "0" to "49", and two notices make 52 changes in one turn. The field must end
    // up with the last amount, 49.
    for (int i = 0; i < 50; ++i) card->preparation()->setAmount(std::to_string(i));
    world.coordinator->setNotice("one");
    world.coordinator->setNotice("two");
    settle();
    EXPECT_LE(card->redrawCount() - before, 1) << "one redraw for a burst of changes";
    EXPECT_EQ(dynamic_cast<BrandTextField&>(require(window, "Maximum bid in USD")).text(), "49");

    const Picture picture = render(*card);
    const int middle = picture.height / 2;
    const Pixel outline = picture.at(0, middle);
    EXPECT_TRUE(matches(outline, Brand::border().red, Brand::border().green, Brand::border().blue))
        << describe(outline);
    const Pixel fill = picture.at(4, middle);
    EXPECT_TRUE(matches(fill, 1.0, 1.0, 1.0)) << describe(fill);
    // The prominent button's fill, just inside its left edge.
    auto& button = require(window, "Synchronize and review");
    const ScreenRect cardBounds = screenBounds(*card);
    const ScreenRect bounds = screenBounds(button);
    // Screen positions are turned into picture positions by subtracting the card's origin. With
    // the card at x 40 and the button at x 56, the sample is taken at 56 - 40 + 3 = 19.
    const Pixel accent = picture.at(static_cast<int>(bounds.x - cardBounds.x) + 3,
                                    static_cast<int>(bounds.y - cardBounds.y + bounds.height / 2));
    EXPECT_TRUE(matches(accent, Brand::accent().red, Brand::accent().green, Brand::accent().blue)) << describe(accent);
}

}  // namespace
}  // namespace lotmark
