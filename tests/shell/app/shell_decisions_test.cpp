// The shell's decisions that need no display: the launch refusal, the Browser key routing, the quit
// guard and the main view's texts.
#include "support/record_state_printer.hpp"

#include <gtest/gtest.h>

#include "base/file_io.hpp"
#include "shell/app/launch_arguments.hpp"
#include "shell/app/prototype_app_delegate.hpp"
#include "shell/app/quit_guard.hpp"
#include "shell/browser/browser_key_router.hpp"
#include "shell/main_view/product_view_state.hpp"
#include "shell/support/screens_coordinator.hpp"
#include "support/web/browser_test_support.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace lotmark {
namespace {

// ---- launch refusal ----

TEST(ShellLaunch, RefusesEveryArgumentThatBeginsWithTheTestPrefix) {
    // Each row gives a full argument list, program path first, and whether it must be refused. The
    // rows sit on both sides of the match: the whole of "--qa-" has to be there, in lower case and
    // at the very start, so "--qa", "--QA-root" and " --qa-root" pass while a bare "--qa-" is
    // refused.
    struct Case {
        std::vector<const char*> argv;
        bool refused;
    };
    const std::vector<Case> cases = {
        {{"/usr/bin/lotmark"}, false},
        {{"/usr/bin/lotmark", "--qa-root"}, true},
        {{"/usr/bin/lotmark", "--qa-"}, true},
        {{"/usr/bin/lotmark", "--qa-small-window"}, true},
        {{"/usr/bin/lotmark", "--QA-root"}, false},
        {{"/usr/bin/lotmark", "a--qa-"}, false},
        {{"/usr/bin/lotmark", "--qa"}, false},
        {{"/usr/bin/lotmark", " --qa-root"}, false},
        {{"--qa-lotmark"}, true},  // the program path counts too
        {{"/usr/bin/lotmark", "--verbose", "x", "--qa-x"}, true},
        {{}, false},
    };
    for (const auto& c : cases) {
        std::string shown;
        // Brackets around each argument make a leading space or an empty list visible in the
        // failure message.
        for (const char* a : c.argv) shown += std::string("[") + a + "]";
        // The vector has no null pointer after its last element, unlike the argv handed to main,
        // so the check must stop at the count. The last row passes a count of 0, for which nothing
        // may be read at all.
        EXPECT_EQ(LaunchArguments::refusesTestMode(static_cast<int>(c.argv.size()), c.argv.data()), c.refused) << shown;
    }
    EXPECT_EQ(LaunchArguments::refusalLine, "This application does not support QA launches.\n");
}

TEST(ShellLaunch, DataDirectoryIsStandardizedAndLinksResolvedWithoutCreatingIt) {
    namespace fs = std::filesystem;
    // Everything happens inside a temporary folder, with "link" pointing to "real", so the same
    // directory can be reached by two spellings.
    testing::TempFolder folder;
    const fs::path real = folder / "real";
    fs::create_directories(real / "share");
    fs::create_directory_symlink(real, folder / "link");

    // One path combines a link, a "." and a "..", and ends in directories that do not exist yet.
    // Resolving it means following "link" to "real", dropping ".", cancelling "x" against ".." and
    // keeping "com.example/Queue" as written.
    const fs::path given = folder.path() / "link" / "." / "share" / "x" / ".." / "com.example" / "Queue";
    const fs::path resolved = LaunchArguments::resolvedDataDirectory(given);
    // The expected value takes the canonical form of "real" alone, because fs::canonical fails on
    // a path that does not exist. It also covers a temporary folder that itself lies behind a
    // link.
    EXPECT_EQ(resolved, fs::canonical(real) / "share" / "com.example" / "Queue");
    // Neither the missing tail nor the "x" that ".." cancels may appear on disk as a side effect
    // of resolving.
    EXPECT_FALSE(fs::exists(real / "share" / "com.example"));
    EXPECT_FALSE(fs::exists(real / "share" / "x"));

    // An existing directory reached through a link is handed over in its resolved form.
    fs::create_directories(real / "share" / "com.example" / "Queue");
    EXPECT_EQ(LaunchArguments::resolvedDataDirectory(folder.path() / "link" / "share" / "com.example" / "Queue"),
              fs::canonical(real / "share" / "com.example" / "Queue"));
}

// The start-up alert's text for data that cannot open: a damaged stored file in a plain
// sentence that names it, says it was left untouched, how to set that one file aside and that
// nothing is deleted, then in the app's words where the text breaks (line, column, what stands
// there) or the rule it breaks, never the JSON library's; a file that breaks its own rules
// keeps its sentence.
TEST(ShellLaunch, TheStartUpAlertNamesADamagedFileAndHowToSetItAside) {
    struct Case {
        const char* file;
        const char* bytes;
        const char* detail;  // null: it breaks its own rules
    };
    const Case cases[] = {
        {"queue.json", "{\"capCents\": ", "It breaks at line 1, column 14, where the text ends."},
        {"queue.json", "{\"capCents\": 1,\n\"records\": [tru]}", "It breaks at line 2, column 16, at \u201C]\u201D."},
        {"queue.json", "{\"capCents\":10000,\"records\":[],\"records\":[]}",
         "The key \"records\" appears twice in one object."},
        {"queue.json", "{\"capCents\":10000}", "Missing key \"records\"."},
        {"events.json", "[{\"event\": ", "It breaks at line 1, column 12, where the text ends."},
        // Read on from the events before it: still counted from the start of the file.
        {"events.json", "[\n  {\"a\": 1},\n  {\"event\": x}\n]", "It breaks at line 3, column 13, at \u201Cx\u201D."},
        {"events.json", "[1]", nullptr},
        // A character that shows nothing between quotes is named by its code point.
        {"events.json", "[\n  {\"a\": 1},\n\xEF\xBB\xBF  {\"a\": 2}\n]",
         "It breaks at line 3, column 1, at the invisible character U+FEFF."},
        {"queue.json", "{\"capCents\": 1,\xE2\x80\x8B\"records\": []}",
         "It breaks at line 1, column 16, at the invisible character U+200B."},
        {"queue.json", "{\"capCents\": \x01}", "It breaks at line 1, column 14, at the control character U+0001."},
        {"queue.json", "{\"capCents\": \xC3\xA9}", "It breaks at line 1, column 14, at \u201C\xC3\xA9\u201D."},
    };
    // Every case gets its own harness and so its own data folder; a damaged file from one row
    // cannot affect the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.bytes);
        screens_test::ScreensCoordinator harness;
        const auto file = harness.folder.path() / c.file;
        // The damaged file has to be in place before open(), since opening is what reads it and
        // fails.
        fileio::atomicWrite(file, c.bytes);
        // The text stays empty if open() does not throw. Both the prefix check and the full
        // comparison below then fail, so a damaged file that is accepted without complaint is
        // caught too.
        std::string text;
        try {
            harness.open();
        } catch (const std::exception& error) {
            // The exception is caught by reference to its base class, so its real type is still
            // there for the function that chooses the wording.
            text = PrototypeAppDelegate::startupFailureText(error);
        }
        // This is the prefix the JSON library puts on its own messages; finding it would mean that
        // raw library text had reached the user.
        EXPECT_EQ(text.find("json.exception"), std::string::npos) << text;
        // The bytes are compared after the failed open, which backs up the alert's claim that the
        // file was left untouched.
        EXPECT_EQ(*fileio::readFileIfPresent(file), c.bytes);
        if (!c.detail) {
            // Searching backwards from position 0 can only match at the very start, so this is a
            // "starts with" test. What follows the sentence is left open, because the wording
            // after it depends on the rule that was broken.
            EXPECT_EQ(
                text.rfind("The stored file " + file.string() + " breaks its own rules and was left untouched.", 0), 0u)
                << text;
            continue;
        }
        const std::string name = c.file;
        // The whole alert is compared, not fragments. The full path names the damaged file, the
        // bare name shows how to rename it, and the folder path tells the user where to move it
        // from. The detail comes last, in parentheses after a blank line.
        const std::string expected = "The stored file " + file.string() +
                                     " is damaged and was left untouched. To start without it, quit Lotmark, then "
                                     "rename " +
                                     name + " (for example to " + name +
                                     ".damaged) or move that one file out of the folder " +
                                     harness.folder.path().string() +
                                     ". The other files stay as they are. Nothing is deleted, so you can put the "
                                     "file back.\n\n(" +
                                     c.detail + ")";
        EXPECT_EQ(text, expected);
        EXPECT_EQ(text.find("move the folder"), std::string::npos) << "the whole folder is not to be moved: " << text;
    }
}

// ---- Browser keys ----

class RecordingTarget : public BrowserKeyTarget {
public:
    // Stands for whether there is a coordinator to act on. It starts as true so that only the
    // tests about its absence need to set it.
    bool model = true;
    // Names of the actions called, in order. Comparing the whole list shows that the right action
    // ran, that it ran once, and that nothing else ran with it.
    std::vector<std::string> calls;
    bool hasModel() const override { return model; }
    void focusAddress() override { calls.push_back("focusAddress"); }
    void newBrowserTab() override { calls.push_back("newBrowserTab"); }
    void closeBrowserTab() override { calls.push_back("closeBrowserTab"); }
    void browserBack() override { calls.push_back("browserBack"); }
    void browserForward() override { calls.push_back("browserForward"); }
    void browserReload() override { calls.push_back("browserReload"); }
    void browserStop() override { calls.push_back("browserStop"); }
    void nextTab() override { calls.push_back("nextTab"); }
    void previousTab() override { calls.push_back("previousTab"); }
    // Recorded as "inspect", shorter than the method's name; the expectations below use that
    // spelling.
    void inspectUnderPointer() override { calls.push_back("inspect"); }
};

// Builds a press with Ctrl held, which the router reads from the command flag. The repeat and
// otherModifier fields keep their defaults, so a test that needs them sets them afterwards.
BrowserKeyPress ctrl(char32_t key, bool shift = false) {
    BrowserKeyPress press;
    press.command = true;
    press.shift = shift;
    press.key = key;
    return press;
}

TEST(ShellKeys, TheTableOfCtrlKeysWithAndWithoutShift) {
    struct Case {
        char32_t key;
        bool shift;
        bool handled;
        const char* action;  // "" for none
    };
    // Both characters of each bracket key are listed with and without Shift, because a keyboard
    // layout may report Shift+[ as either "[" or "{". Shift alone therefore decides between moving
    // through the page's history and switching tabs, whichever character arrives.
    const std::vector<Case> cases = {
        {U'l', false, true, "focusAddress"},
        {U't', false, true, "newBrowserTab"},
        {U'w', false, true, "closeBrowserTab"},
        {U'r', false, true, "browserReload"},
        {U'.', false, true, "browserStop"},
        {U'[', false, true, "browserBack"},
        {U'{', false, true, "browserBack"},
        {U']', false, true, "browserForward"},
        {U'}', false, true, "browserForward"},
        {U'[', true, true, "previousTab"},
        {U'{', true, true, "previousTab"},
        {U']', true, true, "nextTab"},
        {U'}', true, true, "nextTab"},
        {U'i', true, true, "inspect"},
        // Shift with any other key is declined, so the page and the field keep it.
        {U't', true, false, ""},
        {U'w', true, false, ""},
        {U'l', true, false, ""},
        {U'r', true, false, ""},
        {U'.', true, false, ""},
        {U'>', true, false, ""},
        // Keys outside the table.
        {U'i', false, false, ""},
        {U'c', false, false, ""},
        {U'q', false, false, ""},
        {U'1', false, false, ""},
        {U'a', true, false, ""},
    };
    for (const auto& c : cases) {
        RecordingTarget target;
        // The return value says whether the press was consumed. It is checked apart from the
        // recorded calls, since a press could be consumed without acting or act without being
        // consumed.
        const bool handled = routeBrowserKey(ctrl(c.key, c.shift), target);
        // The cast to char loses nothing here because all keys in the table are ASCII.
        const std::string label = std::string(1, static_cast<char>(c.key)) + (c.shift ? " shift" : "");
        EXPECT_EQ(handled, c.handled) << label;
        // An empty action name means the key must leave no call behind, not merely return false.
        if (*c.action) {
            EXPECT_EQ(target.calls, std::vector<std::string>{c.action}) << label;
        } else {
            EXPECT_TRUE(target.calls.empty()) << label;
        }
    }
}

TEST(ShellKeys, DeclinedWithoutCtrlWithAnotherModifierWithoutAKeyOrWithoutAModel) {
    struct Case {
        const char* name;
        BrowserKeyPress press;
        bool model;
    };
    // Only the key is set, so this press differs from the handled Ctrl+T in the missing Ctrl
    // alone.
    BrowserKeyPress plainT;
    plainT.key = U't';
    BrowserKeyPress ctrlAltT = ctrl(U't');
    ctrlAltT.otherModifier = true;
    BrowserKeyPress ctrlAltShiftBracket = ctrl(U']', true);
    ctrlAltShiftBracket.otherModifier = true;
    BrowserKeyPress ctrlAltShiftI = ctrl(U'i', true);
    ctrlAltShiftI.otherModifier = true;
    BrowserKeyPress shiftBracket;
    shiftBracket.shift = true;
    shiftBracket.key = U']';
    // The character passed here does not matter: it is removed on the next line, leaving Ctrl held
    // with no character, as for a key that produces none.
    BrowserKeyPress ctrlNoKey = ctrl(U'x');
    ctrlNoKey.key.reset();
    const std::vector<Case> cases = {
        {"t without Ctrl", plainT, true},
        {"Ctrl+Alt+T", ctrlAltT, true},
        {"Ctrl+Alt+Shift+]", ctrlAltShiftBracket, true},
        {"Ctrl+Alt+Shift+I", ctrlAltShiftI, true},
        {"Shift+] without Ctrl", shiftBracket, true},
        {"Ctrl with a key without a character", ctrlNoKey, true},
        {"Ctrl+T without a coordinator", ctrl(U't'), false},
        {"Ctrl+Shift+I without a coordinator", ctrl(U'i', true), false},
    };
    for (const auto& c : cases) {
        RecordingTarget target;
        // The last two rows are presses that the table above handles; taking the model away is the
        // only reason they are declined.
        target.model = c.model;
        EXPECT_FALSE(routeBrowserKey(c.press, target)) << c.name;
        EXPECT_TRUE(target.calls.empty()) << c.name;
    }
}

// Joins the tracker to the router: the tracker decides whether a press is a repeat, and the router
// decides what a repeat may do.
TEST(ShellKeys, AHeldCtrlShiftIInspectsOnceAndConsumesItsRepeats) {
    RecordingTarget target;
    KeyRepeatTracker tracker;
    const unsigned keycodeI = 31;
    int consumed = 0;
    for (int i = 0; i < 5; ++i) {
        BrowserKeyPress press = ctrl(U'i', true);
        // The first press of a key returns false and each further one returns true until it is
        // released. Over five rounds the repeat flag is therefore false once and true four times.
        press.repeat = tracker.press(keycodeI);
        // Repeats have to count as handled even though they do nothing. If they were declined, the
        // held shortcut would pass on to the page.
        consumed += routeBrowserKey(press, target) ? 1 : 0;
    }
    // Without the release, the next press of this key would still count as a repeat and would not
    // inspect.
    tracker.release(keycodeI);
    EXPECT_EQ(consumed, 5);
    EXPECT_EQ(target.calls, std::vector<std::string>{"inspect"});

    // Released and pressed again: a new inspection.
    BrowserKeyPress again = ctrl(U'i', true);
    again.repeat = tracker.press(keycodeI);
    EXPECT_TRUE(routeBrowserKey(again, target));
    EXPECT_EQ(target.calls.size(), 2u);

    // A repeat of any other shortcut still acts (only the inspection ignores repeats).
    RecordingTarget tabs;
    // The repeat flag is set by hand here, as only the router's treatment of it matters.
    BrowserKeyPress held = ctrl(U']', true);
    held.repeat = true;
    EXPECT_TRUE(routeBrowserKey(held, tabs));
    EXPECT_EQ(tabs.calls, std::vector<std::string>{"nextTab"});
}

// Keys are tracked separately: 11 is new while 10 is still held. Clearing matters because a key
// let go after focus has left may never report its release here, and its next real press would
// then be taken for a repeat.
TEST(ShellKeys, RepeatTrackerForgetsEverythingWhenFocusLeaves) {
    KeyRepeatTracker tracker;
    EXPECT_FALSE(tracker.press(10));
    EXPECT_TRUE(tracker.press(10));
    EXPECT_FALSE(tracker.press(11));
    tracker.clear();
    EXPECT_FALSE(tracker.press(10));
    EXPECT_FALSE(tracker.press(11));
}

// ---- quit guard ----

QueueSnapshot snapshotWith(std::vector<RecordState> states) {
    // Makes one record per given state, in the given order. The records share an item number and
    // differ in their random identifiers and their state, so the state is what a test varies.
    QueueSnapshot snapshot;
    for (const auto& state : states) {
        AuctionRecord record(Uuid::random(), "123456789", Uuid::random(), "https://www.ebay.com/itm/123456789", "", "",
                             100);
        record.state = state;
        snapshot.records.push_back(record);
    }
    return snapshot;
}

TEST(ShellQuitGuard, AsksOnlyWhileARecordIsActive) {
    using enum RecordState;
    // The states are listed by hand, so a newly added state is not covered until it is put here
    // and, if it counts as active, in the condition below.
    const std::vector<RecordState> all = {ready,    armed,   attempting, claimed,   attempted, unknown,     accepted,
                                          executed, settled, rejected,   cancelled, expired,   interrupted, invalid};
    for (const auto& state : all) {
        const bool active = state == armed || state == claimed || state == attempted || state == attempting;
        // A fresh guard is needed for each state, because one that has already asked would answer
        // alreadyAsking whatever the records say.
        QuitGuard guard;
        // The state under test sits between two inactive records, so a guard that looked only at
        // the first or last record would fail.
        auto snapshot = snapshotWith({executed, state, cancelled});
        EXPECT_EQ(guard.request(&snapshot), active ? QuitGuard::Request::ask : QuitGuard::Request::quitNow) << state;
    }
    QuitGuard guard;
    auto empty = snapshotWith({});
    EXPECT_EQ(guard.request(&empty), QuitGuard::Request::quitNow);
    // No coordinator (start-up failed): never asks.
    EXPECT_EQ(guard.request(nullptr), QuitGuard::Request::quitNow);
}

TEST(ShellQuitGuard, OnlyQuitLotmarkQuitsAndOneAlertAtATime) {
    // The armed record is what makes the guard ask; the unknown one beside it would not do so
    // alone.
    auto snapshot = snapshotWith({RecordState::unknown, RecordState::armed});
    struct Case {
        QuitGuard::Answer answer;
        bool quits;
    };
    for (const auto& c : {Case{QuitGuard::Answer::keepRunning, false}, Case{QuitGuard::Answer::quit, true},
                          Case{QuitGuard::Answer::dismissed, false}}) {
        QuitGuard guard;
        ASSERT_EQ(guard.request(&snapshot), QuitGuard::Request::ask);
        EXPECT_TRUE(guard.asking());
        // A second quit while the alert is up shows no second alert and does not quit.
        EXPECT_EQ(guard.request(&snapshot), QuitGuard::Request::alreadyAsking);
        // Even with no records left, the open alert decides the reply: the guard must look at its
        // asking state before it looks at the snapshot, or this request would return quitNow
        // behind the alert.
        auto none = snapshotWith({});
        EXPECT_EQ(guard.request(&none), QuitGuard::Request::alreadyAsking);
        // The answer's return value is the decision to quit. Closing the alert without choosing
        // counts as staying, and each of the three answers ends the asking state.
        EXPECT_EQ(guard.answer(c.answer), c.quits);
        EXPECT_FALSE(guard.asking());
        EXPECT_EQ(guard.request(&snapshot), QuitGuard::Request::ask);  // the next quit asks again
    }
    EXPECT_EQ(QuitGuard::message, "Auctions are still active");
    EXPECT_EQ(QuitGuard::keepRunningButton, "Keep Running");
    EXPECT_EQ(QuitGuard::quitButton, "Quit Lotmark");
}

// ---- main view texts and state ----

TEST(ShellTexts, SlotBadgeAndNotices) {
    EXPECT_EQ(AuctionsScreenTexts::slotBadge(0, 10), "0 / 10 slots used");
    EXPECT_EQ(AuctionsScreenTexts::slotBadge(12, 10), "12 / 10 slots used");  // never capped
    // A count of one has its own singular sentence; from two on, the number is put into the plural
    // one.
    EXPECT_EQ(AuctionsScreenTexts::disarmedNotice(1),
              "An auction was disarmed after its prepared page changed. See History.");
    EXPECT_EQ(AuctionsScreenTexts::disarmedNotice(2),
              "2 auctions were disarmed after their prepared pages changed. See History.");
    // Zero and negative counts give no notice at all rather than an empty text.
    EXPECT_EQ(AuctionsScreenTexts::disarmedNotice(0), std::nullopt);
    EXPECT_EQ(AuctionsScreenTexts::disarmedNotice(-1), std::nullopt);
    // Either flag alone is enough to show the notice; it stays hidden only when both are false.
    EXPECT_FALSE(AuctionsScreenTexts::attentionShown(false, false));
    EXPECT_TRUE(AuctionsScreenTexts::attentionShown(true, false));
    EXPECT_TRUE(AuctionsScreenTexts::attentionShown(false, true));
    EXPECT_TRUE(AuctionsScreenTexts::attentionShown(true, true));
    EXPECT_EQ(AuctionsScreenTexts::attentionNotice, "Needs attention \u00b7 scheduled actions are paused");
}

TEST(ShellTexts, CancelAndClearLeaveTheirSentences) {
    const std::string underway = "This action may already be underway. Check its status in History.";
    EXPECT_EQ(MainViewConfirmations::errorAfterCancel(RecordState::cancelled), "");
    EXPECT_EQ(MainViewConfirmations::errorAfterCancel(RecordState::claimed), underway);
    // Only a record that really ended as cancelled leaves no error. One that is still armed after
    // the cancel, or has no state to report, gets the same cautious sentence as a claimed one.
    EXPECT_EQ(MainViewConfirmations::errorAfterCancel(RecordState::armed), underway);
    EXPECT_EQ(MainViewConfirmations::errorAfterCancel(std::nullopt), underway);
    // No value means that clearing succeeded, and the empty result stands for no error. A
    // failure's reason is added in parentheses after the fixed sentence.
    EXPECT_EQ(MainViewConfirmations::errorAfterClear(std::nullopt), "");
    EXPECT_EQ(MainViewConfirmations::errorAfterClear(std::string("disk full")),
              "History could not be cleared. Your saved records remain. (disk full)");
    EXPECT_EQ(
        MainViewConfirmations::cancelMessage,
        "This cancels Lotmark\u2019s pending instruction. It cannot undo a bid or purchase already made on eBay.");
}

TEST(ShellViewState, DestinationsAndFiltersByRawValue) {
    ASSERT_EQ(allDestinations.size(), 3u);
    EXPECT_EQ(destinationFromRawValue("Auctions"), Destination::auctions);
    EXPECT_EQ(destinationFromRawValue("History"), Destination::history);
    EXPECT_EQ(destinationFromRawValue("Settings"), Destination::settings);
    // Names must match exactly, including case, so lower-case "settings" is not accepted and
    // yields no destination.
    EXPECT_EQ(destinationFromRawValue("settings"), std::nullopt);
    EXPECT_EQ(destinationFromRawValue(""), std::nullopt);
    EXPECT_EQ(info(Destination::settings).accelerator, "<Control>comma");
    const std::vector<std::string> filters = {"All", "Won", "Outbid", "Review", "Cancelled"};
    // Checks the round trip from name to filter and back, and also that the names stand in the
    // same order as allHistoryFilters. The assertion comes first because the lines after it
    // dereference the result.
    for (std::size_t i = 0; i < filters.size(); ++i) {
        auto filter = historyFilterFromRawValue(filters[i]);
        ASSERT_TRUE(filter) << filters[i];
        EXPECT_EQ(rawValue(*filter), filters[i]);
        EXPECT_EQ(*filter, allHistoryFilters[i]);
    }
    EXPECT_EQ(historyFilterFromRawValue("won"), std::nullopt);

    ProductViewState state;
    EXPECT_EQ(state.section(), Destination::auctions);
    EXPECT_EQ(state.historyFilter(), HistoryFilter::all);
    EXPECT_FALSE(state.cancelling());
    EXPECT_FALSE(state.clearingHistory());
    EXPECT_EQ(state.error(), "");
    EXPECT_FALSE(state.manualIdentity());
    int published = 0;
    // Connected only after the defaults have been read, so the count covers just the two
    // assignments that follow: one sets the error to the value it already has, the other changes
    // the section.
    state.changed().connect([&] { ++published; });
    state.setError("");  // every assignment publishes, even an unchanged value
    state.setSection(Destination::history);
    EXPECT_EQ(published, 2);
}

}  // namespace
}  // namespace lotmark

#include "shell/browser/inspection_target.hpp"

namespace lotmark {
namespace {

// ---- Ctrl+Shift+I: what it binds ----

TEST(ShellInspection, BindsOnlyThePreviewsOwnTabWhileItIsShownOnTheAuctionsScreen) {
    // Two distinct tabs: the previewed item is shown in tabA, while tabB serves as a selected tab
    // that belongs to no preview.
    const Uuid tabA = Uuid::random();
    const Uuid tabB = Uuid::random();
    const std::vector<AuctionPreview> previews = {
        AuctionPreview("123456789012", *Url::parse("https://www.ebay.com/itm/123456789012")),
        AuctionPreview("223456789012", *Url::parse("https://www.ebay.com/itm/223456789012")),
    };
    // Plays the part of the lookup from preview to tab. Only the first preview has one, so the
    // second is saved but cannot be bound.
    const auto tabOf = [&](const AuctionPreview& preview) -> std::optional<Uuid> {
        if (preview.item == "123456789012") return tabA;
        return std::nullopt;  // its tab no longer shows the item
    };
    struct Case {
        const char* name;
        bool auctionsShown;
        std::optional<AuctionSelection> selection;
        std::optional<Uuid> selectedTab;
        bool binds;
    };
    // The first row meets every condition, and each later row breaks the binding in one way:
    // screen hidden, wrong or missing selected tab, preview without a tab, item not among the
    // previews, or a selection that is not a preview.
    const std::vector<Case> cases = {
        {"preview on its selected tab", true, AuctionSelection::preview("123456789012"), tabA, true},
        {"the same behind History (mend)", false, AuctionSelection::preview("123456789012"), tabA, false},
        {"another tab selected", true, AuctionSelection::preview("123456789012"), tabB, false},
        {"no tab selected", true, AuctionSelection::preview("123456789012"), std::nullopt, false},
        {"preview without a tab", true, AuctionSelection::preview("223456789012"), tabA, false},
        {"preview not saved", true, AuctionSelection::preview("999999999999"), tabA, false},
        {"a live record shown", true, AuctionSelection::live(Uuid::random()), tabA, false},
        {"nothing shown", true, std::nullopt, tabA, false},
    };
    for (const auto& c : cases) {
        InspectionTarget::Inputs inputs;
        inputs.auctionsShown = c.auctionsShown;
        inputs.selectedAuction = c.selection;
        // Passed as a pointer, so the list has to outlive the inputs; here it is declared outside
        // the loop.
        inputs.previews = &previews;
        inputs.tabOf = tabOf;
        // The selected tab's identifier goes in here and is matched against what tabOf returns for
        // the selected preview.
        inputs.selectedObservationID = c.selectedTab;
        const auto target = InspectionTarget::find(inputs);
        EXPECT_EQ(target.has_value(), c.binds) << c.name;
        // A binding must carry both the item and its tab. The check on the result keeps the cases
        // without a target from dereferencing an empty value.
        if (target) {
            EXPECT_EQ(target->item, "123456789012");
            EXPECT_EQ(target->tab, tabA);
        }
    }
}

}  // namespace
}  // namespace lotmark
