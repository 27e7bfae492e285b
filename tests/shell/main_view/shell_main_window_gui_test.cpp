// The main window on a real coordinator over a temporary folder, driven by real key presses and
// clicks: its size, the destinations, the Browser keys, "New Auction" and the quit guard.
#include "support/record_state_printer.hpp"

#include <gtest/gtest.h>

#include "browser/auction_tab.hpp"
#include "coordinator/prototype.hpp"
#include "ledger/queue_ledger.hpp"
#include "preparation/add_auction_sheet_view.hpp"
#include "shell/app/prototype_app_delegate.hpp"
#include "shell/auctions/auctions_screen.hpp"
#include "shell/auctions/new_auction.hpp"
#include "shell/browser/managed_browser_window.hpp"
#include "shell/main_view/product_view.hpp"
#include "shell/settings/settings_model.hpp"
#include "shell/support/app_fixture.hpp"
#include "support/ledger_support.hpp"
#include "support/web/browser_test_support.hpp"
#include "support/web/widget_test_support.hpp"

#include <gtkmm/aboutdialog.h>
#include <gtkmm/application.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include <memory>

namespace lotmark {
namespace {

using namespace lotmark::testing;

// The quit alert's two answers, looked up by label inside the alert, so a change in the button
// wording fails the lookup rather than clicking something else.
const std::string quitButton = "Quit Lotmark";
const std::string keepRunningButton = "Keep Running";

// The application with its main window over a temporary folder.
class MainWindow : public shell_test::AppTest {
protected:
    // Valid only after a launch() that succeeded: a failed start leaves delegate->window() null,
    // and this dereferences it unchecked.
    ManagedBrowserWindow& window() { return *delegate->window(); }

    // A live record admitted and claimed in the coordinator's own ledger (the tick leaves
    // claimed records alone).
    AuctionRecord claimedRecord() {
        // Admission and claim go straight to the ledger, past the window, so a test gets a claimed
        // record without any page taking part.
        ledger_test::LiveGrants grants;
        const auto record = grants.admit(coordinator().ledger(), grants.grant(1, Date::now()));
        grants.claimAtTarget(coordinator().ledger(), record);
        // Read back by id, because the record that admit() returned was taken before the claim and
        // would not show the claimed state.
        return *coordinator().record(record.id);
    }
};

TEST_F(MainWindow, OpensAt1040By900TitledLotmarkAndNeverBelowTheViewsMinimum) {
    launch();
    EXPECT_EQ(window().get_title(), "Lotmark");
    EXPECT_EQ(window().get_width(), 1040);
    EXPECT_EQ(window().get_height(), 900);
    EXPECT_TRUE(window().get_show_menubar());
    EXPECT_FALSE(delegate->quitRequested());
    EXPECT_EQ(view().auctions().testBanner(), nullptr) << "an ordinary run shows no test banner";

    // In GTK 4 a new default size also resizes a window that is already shown, so this is a
    // request to shrink it; the view's own minimum has to hold against it.
    window().set_default_size(400, 300);
    settle();
    EXPECT_GE(view().get_width(), ProductView::minimumWidth);
    EXPECT_GE(view().get_height(), ProductView::minimumHeight);
}

// Walks the destinations by key and then by click, checking two lifetimes on the way: the Auctions
// screen stays and is only shut off from input, while the History and Settings pages exist only
// while shown.
TEST_F(MainWindow, KeysAndClicksSwitchDestinationsAndTheHiddenAuctionsScreenTakesNoInput) {
    launch();
    AuctionsScreen& auctions = view().auctions();
    EXPECT_EQ(view().state().section(), Destination::auctions);
    EXPECT_EQ(view().page(), nullptr) << "History and Settings are not built on start";
    EXPECT_TRUE(hasState(require(view(), "Auctions"), GTK_ACCESSIBLE_STATE_SELECTED, true));

    // key() holds Ctrl unless given a modifier list; the plain keys further down, such as Escape,
    // pass an empty one.
    key("2");
    EXPECT_EQ(view().state().section(), Destination::history);
    ASSERT_NE(view().page(), nullptr);
    // As the screen stays mapped, being off screen cannot be what keeps input out. The flags
    // checked next do that: without can_target the pointer passes it by, without can_focus neither
    // it nor its children take the focus, and the accessible state hides it from a screen reader.
    EXPECT_TRUE(auctions.get_mapped()) << "the hidden screen stays mapped";
    EXPECT_FALSE(auctions.get_can_target());
    EXPECT_FALSE(auctions.get_can_focus());
    EXPECT_TRUE(isAccessibleHidden(auctions));
    EXPECT_TRUE(hasState(require(view(), "History"), GTK_ACCESSIBLE_STATE_SELECTED, true));

    key("comma");
    EXPECT_EQ(view().state().section(), Destination::settings);
    ASSERT_NE(view().page(), nullptr);

    // A click where "New Auction" lies reaches nothing while Settings is shown (History has a
    // "New Auction" of its own at that place).
    Gtk::Widget* newAuction = findAll(auctions, "New Auction").at(0);
    // The button is still laid out, so it has a place to aim at, but the press is a real one at
    // that spot and goes to whatever takes the pointer there.
    click(*newAuction);
    settle();
    // Had the click got through, both checks would show it: with no tab open, "New Auction" opens
    // one and puts its instruction in error().
    EXPECT_TRUE(coordinator().observationTabs().empty());
    EXPECT_EQ(view().state().error(), "");
    // Nor can the keyboard reach it.
    EXPECT_FALSE(newAuction->grab_focus());

    key("1");
    EXPECT_EQ(view().state().section(), Destination::auctions);
    // A pointer taken from page() must not outlive a change of destination; the reference to the
    // Auctions screen stays good throughout.
    EXPECT_EQ(view().page(), nullptr) << "leaving a destination destroys its page";
    EXPECT_TRUE(auctions.get_can_target());
    EXPECT_FALSE(isAccessibleHidden(auctions));

    click(require(view(), "Settings"));
    settle();
    EXPECT_EQ(view().state().section(), Destination::settings);
    click(require(view(), "History"));
    settle();
    EXPECT_EQ(view().state().section(), Destination::history);
    click(require(view(), "Auctions"));
    settle();
    EXPECT_EQ(view().state().section(), Destination::auctions);
}

TEST_F(MainWindow, TheAddAuctionSheetIsModalOverTheWindowAndEscapeEndsIt) {
    launch();
    // The sheet follows this flag: setting it opens the sheet, clearing it closes the sheet. The
    // window reacts a moment later, hence the wait for a sheet that both exists and is mapped.
    view().state().setManualIdentity(true);
    ASSERT_TRUE(waitUntil([&] { return view().sheet() && view().sheet()->get_mapped(); }));
    // Good only until the sheet closes; after Escape the test asks view().sheet() afresh instead
    // of using this reference.
    AddAuctionSheetView& sheet = *view().sheet();
    EXPECT_TRUE(sheet.get_modal());
    EXPECT_EQ(sheet.get_transient_for(), &window());
    // The Browser keys belong to the main window: Ctrl+T in the sheet opens no tab.
    focusWindow(sheet);
    key("t");
    EXPECT_TRUE(coordinator().observationTabs().empty());
    // Escape works through the same flag: the flag clears first, then the sheet goes, so the two
    // are awaited in that order.
    key("Escape", {});
    ASSERT_TRUE(waitUntil([&] { return !view().state().manualIdentity(); }));
    EXPECT_TRUE(waitUntil([&] { return view().sheet() == nullptr; }));

    // It opens again on the next request.
    view().state().setManualIdentity(true);
    ASSERT_TRUE(waitUntil([&] { return view().sheet() && view().sheet()->get_mapped(); }));
    // This time the state closes the sheet with no key pressed, so both ways of ending it are
    // covered.
    view().state().setManualIdentity(false);
    EXPECT_TRUE(waitUntil([&] { return view().sheet() == nullptr; }));
}

TEST_F(MainWindow, BrowserKeysOpenCycleAndCloseTabsAndCtrlWWithNoneRunsTheClosePath) {
    launch();
    key("t");
    ASSERT_EQ(coordinator().observationTabs().size(), 1u);
    const Uuid first = coordinator().observationTabs()[0]->id;
    EXPECT_EQ(coordinator().selectedObservationID(), first);
    key("t");
    ASSERT_EQ(coordinator().observationTabs().size(), 2u);
    const Uuid second = coordinator().observationTabs()[1]->id;
    EXPECT_EQ(coordinator().selectedObservationID(), second);

    // The second of two tabs is selected, so one step forward has to wrap to the first, and one
    // step back from the first wraps to the second again.
    key("bracketright", {"Control_L", "Shift_L"});
    EXPECT_EQ(coordinator().selectedObservationID(), first) << "next wraps to the first";
    key("bracketleft", {"Control_L", "Shift_L"});
    EXPECT_EQ(coordinator().selectedObservationID(), second);

    key("w");
    ASSERT_EQ(coordinator().observationTabs().size(), 1u);
    EXPECT_EQ(coordinator().observationTabs()[0]->id, first);
    EXPECT_FALSE(delegate->quitRequested());
    // Selects the remaining tab explicitly, so the next Ctrl+W has a tab to close whatever the
    // selection became when the other one closed.
    coordinator().setSelectedObservationID(first);
    key("w");
    EXPECT_TRUE(coordinator().observationTabs().empty());
    EXPECT_FALSE(delegate->quitRequested());

    // No tab: Ctrl+W asks the window to close, which quits at once with nothing active.
    key("w");
    EXPECT_EQ(delegate->alert(), nullptr);
    EXPECT_TRUE(delegate->quitRequested());
}

TEST_F(MainWindow, NewAuctionWithNoTabOpensOneWithItsInstruction) {
    launch();
    click(require(view(), "New Auction"));
    settle();
    ASSERT_EQ(coordinator().observationTabs().size(), 1u);
    EXPECT_EQ(coordinator().selectedObservationID(), coordinator().observationTabs()[0]->id);
    // The instruction travels through the same error() text that failures use, so a filled error()
    // does not by itself mean that something went wrong.
    EXPECT_EQ(view().state().error(), std::string(NewAuction::openListingInstruction));
}

// Asks three times over one claimed record: Escape, then "Keep Running", then the window's own
// close request answered with "Quit Lotmark". Only the last may set quitRequested().
TEST_F(MainWindow, AnActiveRecordMakesQuitAndCloseAskAndOnlyQuitLotmarkQuits) {
    launch();
    const AuctionRecord record = claimedRecord();
    ASSERT_EQ(record.state, RecordState::claimed);

    key("q");
    // The alert object exists as soon as the key is handled, but it is mapped later; keys and
    // clicks meant for it have to wait for that.
    ASSERT_NE(delegate->alert(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return delegate->alert()->get_mapped(); }));
    EXPECT_TRUE(delegate->alert()->get_modal());
    EXPECT_EQ(delegate->alert()->get_transient_for(), &window());
    EXPECT_EQ(delegate->alert()->get_title().raw(), "Lotmark");
    focusWindow(*delegate->alert());
    key("Escape", {});
    // Accepts an alert that is either destroyed or merely hidden. For the same reason the later
    // waits test the pointer before they ask whether it is mapped.
    EXPECT_TRUE(waitUntil([&] { return !delegate->alert() || !delegate->alert()->get_mapped(); }));
    EXPECT_FALSE(delegate->quitRequested()) << "Escape keeps running";
    EXPECT_TRUE(window().get_mapped());

    // Real keys go to the focused window, so the main window needs the focus back before the
    // second Ctrl+Q.
    focusWindow(window());
    key("q");
    ASSERT_TRUE(waitUntil([&] { return delegate->alert() && delegate->alert()->get_mapped(); }));
    click(require(*delegate->alert(), keepRunningButton));
    settle();
    EXPECT_FALSE(delegate->quitRequested());
    EXPECT_TRUE(window().get_mapped()) << "the window stays while and after it asks";

    // The window's close request asks the same question.
    window().close();
    settle();
    ASSERT_TRUE(waitUntil([&] { return delegate->alert() && delegate->alert()->get_mapped(); }));
    EXPECT_TRUE(window().get_mapped());
    click(require(*delegate->alert(), quitButton));
    settle();
    EXPECT_TRUE(delegate->quitRequested());
}

TEST_F(MainWindow, CancelAuctionOnAClaimedRecordLeavesTheUnderwaySentence) {
    launch();
    const AuctionRecord record = claimedRecord();
    // Setting the record to cancel is what opens the confirmation; the flag is cleared once the
    // answer has been handled, which the wait after the click relies on.
    view().state().setCancelling(record);
    ASSERT_TRUE(waitUntil([&] { return view().confirmation() && view().confirmation()->get_mapped(); }));
    EXPECT_TRUE(view().confirmation()->get_modal());
    EXPECT_EQ(view().confirmation()->get_transient_for(), &window());
    EXPECT_EQ(view().confirmation()->get_title().raw(), "Lotmark");
    settle();
    Gtk::Widget& cancel = require(*view().confirmation(), "Cancel Auction");
    EXPECT_TRUE(cancel.has_css_class("destructive-action"));
    click(cancel);
    ASSERT_TRUE(waitUntil([&] { return !view().state().cancelling(); }));
    EXPECT_EQ(view().state().error(), "This action may already be underway. Check its status in History.");
    // The refusal leaves the ledger as it was: a claimed record is not cancelled, even though the
    // owner confirmed it.
    EXPECT_EQ(coordinator().record(record.id)->state, RecordState::claimed);
}

TEST_F(MainWindow, AfterARestartAClaimedRecordIsUnknownAndCtrlQQuitsAtOnce) {
    {
        // A claim on disk from an earlier run.
        ledger_test::LiveGrants grants;
        // The grant comes first because the ledger is opened at the grant's synchronized time. The
        // enclosing block then destroys this ledger before launch(), so the application opens the
        // file by itself.
        const auto grant = grants.grant(1, Date::now());
        std::filesystem::create_directories(folder.path() / "Queue");
        QueueLedger ledger(folder.path() / "Queue" / "queue.json", grant.synchronizedAt);
        grants.claimAtTarget(ledger, grants.admit(ledger, grant));
    }
    launch();
    const auto records = coordinator().ledger().snapshot().records;
    ASSERT_EQ(records.size(), 1u);
    // The start turns the stored claim into unknown. Unlike a claimed record, an unknown one does
    // not hold up quitting, so Ctrl+Q brings no alert.
    EXPECT_EQ(records[0].state, RecordState::unknown);
    key("q");
    EXPECT_EQ(delegate->alert(), nullptr);
    EXPECT_TRUE(delegate->quitRequested());
}

// The test mode in the window: its banner, and the Browser keys on a practice tab (real WebKit).
TEST_F(MainWindow, UnderQaRootCtrlRReloadsAndCtrlWClosesTheSelectedPracticeTab) {
    launch({"lotmark", "--qa-root"});
    Gtk::Label* banner = view().auctions().testBanner();
    ASSERT_NE(banner, nullptr);
    EXPECT_EQ(banner->get_text(), "Synthetic review profile \u00b7 real bidding disabled");
    EXPECT_TRUE(banner->get_mapped());

    // Held weakly so the test does not keep the tab alive itself: each lock() lasts only for its
    // expression, and the expired() check after Ctrl+W can then show that no owner is left.
    std::weak_ptr<AuctionTab> practice = coordinator().add();
    ASSERT_NE(practice.lock(), nullptr);
    practice.lock()->openFixture();
    ASSERT_TRUE(waitUntil([&] { return practice.lock()->ready(); }, 30.0)) << practice.lock()->notice();
    ASSERT_EQ(coordinator().selectedID(), std::optional<Uuid>(practice.lock()->id()));
    ASSERT_EQ(coordinator().selectedBrowser(), nullptr);
    // Taken before the key, since a reload is recognised by the generation rising above this
    // value.
    const auto generation = practice.lock()->generation();
    key("r");
    EXPECT_TRUE(waitUntil([&] { return practice.lock()->generation() > generation; }, 30.0)) << "Ctrl+R reloads it";

    key("w");
    EXPECT_TRUE(waitUntil([&] { return practice.expired(); })) << "closed, and held by nobody";
    EXPECT_TRUE(coordinator().tabs().empty()) << "a tab without a record goes from the list";
    EXPECT_FALSE(delegate->quitRequested()) << "Ctrl+W closed the tab, not the application";
    EXPECT_EQ(delegate->alert(), nullptr);
}

TEST_F(MainWindow, AboutShowsTheSettingsVersionLine) {
    launch();
    application->activate_action("about");
    settle();
    Gtk::AboutDialog* about = nullptr;
    // The dialog is looked for among the application's toplevel windows, as the action hands back
    // no pointer to it.
    for (Gtk::Window* each : Gtk::Window::list_toplevels())
        if (auto* found = dynamic_cast<Gtk::AboutDialog*>(each)) about = found;
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->get_version().raw(), SettingsModel::versionLine());
    about->hide();
}

// Data that cannot open: only the alert, titled "Lotmark", in words an owner can act on; OK
// ends the process with status 1.
TEST_F(MainWindow, AStartUpFailureShowsOnlyTheTitledAlert) {
    std::filesystem::create_directories(directory());
    // This is well-formed JSON, so the start fails on what the file holds, not on its syntax; the
    // damaged file in the next test fails on the syntax.
    ledger_test::writeFile(directory() / "events.json", "[1]");
    // Both launches that are meant to fail pass false here.
    launch({"lotmark"}, false);
    EXPECT_EQ(delegate->window(), nullptr);
    ASSERT_NE(delegate->alert(), nullptr);
    Gtk::MessageDialog& alert = *delegate->alert();
    ASSERT_TRUE(waitUntil([&] { return alert.get_mapped(); }));
    EXPECT_EQ(alert.get_title().raw(), "Lotmark");
    EXPECT_EQ(alert.property_text().get_value().raw(), std::string(PrototypeAppDelegate::startupFailureMessage));
    const std::string cause = alert.property_secondary_text().get_value().raw();
    EXPECT_FALSE(cause.empty());
    // The name of the internal error type must not leak into text meant for the owner.
    EXPECT_EQ(cause.find("SafetyError"), std::string::npos) << cause;
    focusWindow(alert);
    key("Return", {});
    EXPECT_TRUE(waitUntil([&] { return delegate->quitRequested(); }));
    EXPECT_EQ(delegate->exitStatus(), 1);
}

// A damaged file: the alert says so in a plain sentence that names the file and how to set
// that one file aside, then where the file breaks, in the app's words, not the JSON library's.
TEST_F(MainWindow, ADamagedFileIsNamedInAPlainSentenceBeforeWhereItBreaks) {
    std::filesystem::create_directories(directory());
    // Cut off after the colon and a space, where a value should follow, so the parser runs out of
    // text.
    ledger_test::writeFile(directory() / "events.json", "[{\"event\": ");
    launch({"lotmark"}, false);
    ASSERT_NE(delegate->alert(), nullptr);
    const std::string cause = delegate->alert()->property_secondary_text().get_value().raw();
    const std::string sentence =
        "The stored file " + (directory() / "events.json").string() + " is damaged and was left untouched.";
    // rfind with position 0 matches only at the very start, so this checks that the plain sentence
    // comes first and not merely that it occurs.
    EXPECT_EQ(cause.rfind(sentence, 0), 0u) << cause;
    EXPECT_NE(cause.find("rename events.json (for example to events.json.damaged) or move that one file out of the "
                         "folder " +
                         directory().string() + "."),
              std::string::npos)
        << cause;
    // The stored text is 11 characters on one line, so it ends at column 12, one past the last
    // character. The blank line keeps this detail apart from the advice before it.
    EXPECT_NE(cause.find("\n\n(It breaks at line 1, column 12, where the text ends.)"), std::string::npos) << cause;
    EXPECT_EQ(cause.find("json.exception"), std::string::npos) << cause;
}

}  // namespace
}  // namespace lotmark
