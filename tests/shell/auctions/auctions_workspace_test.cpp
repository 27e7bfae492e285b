// The workspace column's and the browser area's rules as tables, without a display.
#include "support/record_state_printer.hpp"

#include <gtest/gtest.h>

#include "base/url.hpp"
#include "shell/auctions/live_summary.hpp"
#include "shell/auctions/workspace_model.hpp"
#include "shell/browser/browser_address_field_model.hpp"
#include "shell/browser/browser_area_model.hpp"
#include "shell/browser/observation_view_model.hpp"
#include "shell/browser/tab_chip.hpp"

#include <clocale>

namespace lotmark {
namespace {

// The amount stays raw text, so a table can pass blanks or letters as they would be typed. Leaving
// out the date makes an open preview, and giving one makes a cancelled preview. The parsed address
// is dereferenced at once, so the item must be text that keeps it a valid URL.
AuctionPreview preview(const std::string& item, const std::string& amount, std::optional<Date> cancelled = {}) {
    AuctionPreview p(item, *Url::parse("https://www.ebay.com/itm/" + item));
    p.amount = amount;
    p.cancelledAt = cancelled;
    return p;
}

// Both amounts are whole cents and independent of each other: a settled record can have a maximum
// of 50 and still hold 1. The ids are random on each call, so a test that looks a record up again
// has to keep the record it made.
AuctionRecord record(const std::string& item, RecordState state, std::int64_t cents, std::int64_t reservation = 0) {
    AuctionRecord r(Uuid::random(), item, Uuid::random(), "https://www.ebay.com/itm/" + item, "", "", cents);
    r.state = state;
    r.reservation = reservation;
    return r;
}

TEST(Workspace, ListsKeepSourceOrderAndDropCancelledFreedAndEmptyRecords) {
    // Only the middle preview has a cancellation date. The other two must come back in the order
    // given, which is why the checks go by index.
    const auto previews = std::vector<AuctionPreview>{preview("300000001", "5"), preview("300000002", "", Date(10)),
                                                      preview("300000003", "7")};
    const auto open = WorkspaceModel::openPreviews(previews);
    // The size is asserted, not just expected, because the lines below index the list and would
    // read past the end of a shorter one.
    ASSERT_EQ(open.size(), 2u);
    EXPECT_EQ(open[0].item, "300000001");
    EXPECT_EQ(open[1].item, "300000003");

    auto accepted = record("4", RecordState::accepted, 900, 900);
    accepted.consumed = true;  // its one dispatch was claimed: it left its slot
    // One list feeds both filters. Records 1 (armed) and 3 (claimed) are in slots; 2 is rejected
    // and holds nothing, so neither list has it; 4 and 5 are out of their slots but hold 900 cents
    // and 1 cent.
    const std::vector<AuctionRecord> live = {
        record("1", RecordState::armed, 100), record("2", RecordState::rejected, 200, 0), accepted,
        record("3", RecordState::claimed, 300, 300), record("5", RecordState::settled, 50, 1)};
    const auto slots = WorkspaceModel::slotRecords(live);
    ASSERT_EQ(slots.size(), 2u);
    EXPECT_EQ(slots[0].item, "1");
    EXPECT_EQ(slots[1].item, "3");
    // Record 3 holds 300 cents as well, yet it is absent here because it still occupies a slot. A
    // record therefore shows up in one of the two lists at most, and its amount is not presented
    // twice.
    const auto held = WorkspaceModel::exposureRecords(live);
    ASSERT_EQ(held.size(), 2u) << "a record holding 0 cents is not listed";
    EXPECT_EQ(held[0].item, "4");
    EXPECT_EQ(held[1].item, "5");

    EXPECT_TRUE(WorkspaceModel::emptyStateShown(0));
    EXPECT_FALSE(WorkspaceModel::emptyStateShown(1));
}

TEST(Workspace, RowTextsAndSelection) {
    // Amounts in a comma locale still read with a point.
    const char* previous = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    struct Case {
        std::string amount;
        std::string detail;
    };
    // Blank text, letters, zero and a third decimal all count as no maximum. Twelve digits are
    // accepted and thirteen are not, which bounds the value before it is turned into cents. Spaces
    // around a number are ignored and the cents are padded to two places, so " 25 " reads
    // "$25.00".
    for (const Case& c : std::vector<Case>{{"", "Maximum not set"},
                                           {"  ", "Maximum not set"},
                                           {"abc", "Maximum not set"},
                                           {"0", "Maximum not set"},
                                           {"1.005", "Maximum not set"},
                                           {"1234567890123", "Maximum not set"},
                                           {"123456789012", "$123456789012.00"},
                                           {" 25 ", "$25.00"},
                                           {"25.5", "$25.50"},
                                           {"0.01", "$0.01"}}) {
        const auto row = WorkspaceModel::previewRow(preview("300000001", c.amount), std::nullopt);
        EXPECT_EQ(row.detail, c.detail) << "amount \"" << c.amount << "\"";
        EXPECT_EQ(row.status, "Preparing");
        // A preview row is keyed by its item number, while a record row further down is keyed by
        // the record's id. Selection follows the same split.
        EXPECT_EQ(row.key, "300000001");
        EXPECT_TRUE(row.hasMenu);
        EXPECT_EQ(row.menuItem, "Cancel preparation");
        EXPECT_EQ(row.menuLabel, "Actions for item 300000001");
        EXPECT_FALSE(row.selected);
    }
    EXPECT_TRUE(WorkspaceModel::previewRow(preview("300000001", ""), AuctionSelection::preview("300000001")).selected);
    EXPECT_FALSE(WorkspaceModel::previewRow(preview("300000001", ""), AuctionSelection::preview("300000002")).selected);

    // 1250 cents become "$12.50 USD". Record rows carry the currency suffix; the preview rows
    // above do not.
    const auto armed = record("400000001", RecordState::armed, 1250);
    const auto armedRow = WorkspaceModel::recordRow(armed, AuctionSelection::live(armed.id));
    EXPECT_EQ(armedRow.status, "Armed");
    EXPECT_EQ(armedRow.detail, "$12.50 USD");
    EXPECT_TRUE(armedRow.selected);
    EXPECT_TRUE(armedRow.hasMenu);
    EXPECT_EQ(armedRow.menuItem, "Cancel Auction");
    EXPECT_EQ(armedRow.key, armed.id.string());
    // From the claim onwards the four states share one status text and lose the menu, so the row
    // no longer offers a cancellation. The selection passed in names the armed record, and each
    // row built here has an id of its own, so none of them is selected.
    for (RecordState state :
         {RecordState::claimed, RecordState::attempting, RecordState::attempted, RecordState::unknown}) {
        const auto row =
            WorkspaceModel::recordRow(record("400000002", state, 100000), AuctionSelection::live(armed.id));
        EXPECT_EQ(row.status, "Executing") << state;
        // Thousands are not grouped: 100000 cents give "$1000.00 USD" with no separator, whatever
        // the locale would use.
        EXPECT_EQ(row.detail, "$1000.00 USD");
        EXPECT_FALSE(row.hasMenu) << state;
        EXPECT_FALSE(row.selected);
    }
    EXPECT_EQ(WorkspaceModel::dollars(10000), "$100.00 USD") << "the footer's default cap";
    // setlocale returns null when the comma locale is not installed. In that case the locale was
    // never changed and there is nothing to put back. Otherwise later tests in this process need
    // the point again.
    if (previous) std::setlocale(LC_NUMERIC, "C");
}

TEST(Workspace, StatusTintIgnoresCaseAndFallsBackToYellow) {
    using Tint = WorkspaceModel::Tint;
    struct Case {
        std::string text;
        WorkspaceModel::Tint tint;
    };
    // Case is folded but the text is matched whole and not trimmed: "armed " with its trailing
    // space drops to yellow. Yellow is also the answer for the empty string, so a new status word
    // stays yellow until it is given a tint. "Armed", "Preparing" and "Executing" are the texts
    // the row builders produce.
    for (const Case& c : std::vector<Case>{{"armed", Tint::green},
                                           {"Armed", Tint::green},
                                           {"WON", Tint::green},
                                           {"accepted", Tint::green},
                                           {"Ready", Tint::green},
                                           {"outbid", Tint::blue},
                                           {"Preparing", Tint::yellow},
                                           {"review", Tint::yellow},
                                           {"Cancelled", Tint::red},
                                           {"expired", Tint::red},
                                           {"rejected", Tint::red},
                                           {"REFUSED", Tint::red},
                                           {"Executing", Tint::yellow},
                                           {"", Tint::yellow},
                                           {"armed ", Tint::yellow}}) {
        EXPECT_EQ(WorkspaceModel::statusTint(c.text), c.tint) << "\"" << c.text << "\"";
    }
}

TEST(Workspace, DetailResolvesOnlyOpenPreviewsAndSlotRecords) {
    // The first two previews share one item number and only the second is open. A lookup that
    // stopped at the first match on the number would find the cancelled one, so the filter has to
    // come before the match.
    const auto previews = std::vector<AuctionPreview>{preview("300000001", "5", Date(3)), preview("300000001", "6"),
                                                      preview("300000002", "")};
    const auto armed = record("1", RecordState::armed, 100);
    const auto gone = record("2", RecordState::expired, 100);
    const std::vector<AuctionRecord> live = {armed, gone};
    using Kind = WorkspaceModel::Detail::Kind;

    // No selection, an unknown item, a record outside its slot and a practice selection all end in
    // the same kind, none. A stale selection therefore needs no special handling by the caller.
    EXPECT_EQ(WorkspaceModel::resolveDetail(std::nullopt, previews, live).kind, Kind::none);
    const auto shown = WorkspaceModel::resolveDetail(AuctionSelection::preview("300000001"), previews, live);
    // The kind is asserted first because the preview is dereferenced next, and it is only there
    // for this kind. The live case below does the same with the record.
    ASSERT_EQ(shown.kind, Kind::preview);
    EXPECT_EQ(shown.preview->amount, "6") << "the open one, not the cancelled one before it";
    EXPECT_EQ(WorkspaceModel::resolveDetail(AuctionSelection::preview("300000009"), previews, live).kind, Kind::none);
    const auto summary = WorkspaceModel::resolveDetail(AuctionSelection::live(armed.id), previews, live);
    ASSERT_EQ(summary.kind, Kind::live);
    EXPECT_EQ(summary.record->id, armed.id);
    EXPECT_EQ(WorkspaceModel::resolveDetail(AuctionSelection::live(gone.id), previews, live).kind, Kind::none)
        << "a record that left its slot";
    // The id is that of the armed record, which resolves as a live selection above. The kind of
    // the selection has to match too, not just the id.
    EXPECT_EQ(WorkspaceModel::resolveDetail(AuctionSelection::practice(armed.id), previews, live).kind, Kind::none);
}

TEST(Workspace, RowTapsSelectTheAuctionAndItsTab) {
    const Uuid tab = Uuid::random();
    // A preview tap is told its tab by the caller, and passes on an empty value when there is
    // none. A record tap takes no such argument, since the record carries its tab itself.
    const auto linked = WorkspaceModel::previewTap(preview("300000001", ""), tab);
    EXPECT_EQ(linked.selection, AuctionSelection::preview("300000001"));
    EXPECT_EQ(linked.observation, tab);
    EXPECT_FALSE(WorkspaceModel::previewTap(preview("300000001", ""), std::nullopt).observation)
        << "a preview without its tab keeps the browser selection";
    const auto r = record("1", RecordState::claimed, 100);
    const auto tap = WorkspaceModel::recordTap(r);
    EXPECT_EQ(tap.selection, AuctionSelection::live(r.id));
    EXPECT_EQ(tap.observation, r.tab);
}

TEST(Workspace, LiveSummaryLinesWithAndWithoutDeadlineAndActivity) {
    // 2026-03-08 01:59:30 UTC.
    const Date deadline = Date::fromEpochSeconds(1772935170);
    // The same record is used twice: first armed with a deadline, then claimed without one. Each
    // optional line can then be seen to come and go while the attempt line stays.
    auto r = record("1", RecordState::armed, 100);
    r.deadline = deadline;
    // The clock is set 125.4 seconds before the deadline. The fraction is dropped and 125 seconds
    // read as 2 minutes and 5 seconds.
    auto lines = LiveSummary::lines(r, true, deadline - 125.4, "UTC");
    EXPECT_EQ(lines.tag, "Armed");
    EXPECT_TRUE(lines.idleSymbol);
    EXPECT_EQ(lines.timer, "2:05");
    EXPECT_EQ(lines.estimated, "Estimated action time \u00b7 Mar 8, 2026, 01:59:30");
    EXPECT_EQ(lines.attempt, "One authorized attempt \u00b7 no automatic retry");
    // New York is still five hours behind UTC at this instant, as its clocks change later that
    // same day. 01:59:30 on the 8th is therefore 20:59:30 on the 7th, which shows that the date is
    // converted along with the time.
    EXPECT_EQ(LiveSummary::lines(r, false, deadline, "America/New_York").estimated,
              "Estimated action time \u00b7 Mar 7, 2026, 20:59:30");

    r.state = RecordState::claimed;
    // Without a deadline both the timer and the estimate are absent, not empty texts, so the
    // checks test the optionals themselves.
    r.deadline.reset();
    lines = LiveSummary::lines(r, false, deadline);
    EXPECT_EQ(lines.tag, "Executing");
    EXPECT_FALSE(lines.idleSymbol);
    EXPECT_FALSE(lines.timer);
    EXPECT_FALSE(lines.estimated);
    EXPECT_EQ(lines.attempt, "One authorized attempt \u00b7 no automatic retry");
}

TEST(Workspace, TimerCountsDownThenUp) {
    const Date deadline(1000);
    struct Case {
        double before;
        std::string text;
    };
    // The number is the seconds left, negative once the deadline has passed. Fractions are cut
    // towards zero on both sides: 59.9 gives "0:59" and -1.2 gives "0:01". No sign is shown, so 75
    // seconds late reads "1:15". Hours appear from 3600 on and the minutes are then padded: 36061
    // is 10 hours, 1 minute and 1 second.
    for (const Case& c : std::vector<Case>{{0, "0:00"},
                                           {0.7, "0:00"},
                                           {59.9, "0:59"},
                                           {60, "1:00"},
                                           {3599, "59:59"},
                                           {3600, "1:00:00"},
                                           {36061, "10:01:01"},
                                           {-1.2, "0:01"},
                                           {-75, "1:15"}}) {
        EXPECT_EQ(LiveSummary::timerText(deadline, deadline - c.before), c.text) << c.before;
    }
}

TEST(BrowserArea, ChipTitles) {
    struct Case {
        std::string item;
        std::optional<std::string> uri;
        std::string title;
    };
    for (const Case& c : std::vector<Case>{{"", std::nullopt, "New tab"},
                                           {"", "about:blank", "New tab"},
                                           {"", "not a url", "New tab"},
                                           {"", "https://www.ebay.com/sch/i.html?_nkw=x", "www.ebay.com"},
                                           {"", "http://127.0.0.1:18752/page", "127.0.0.1"},
                                           {"123456789012", "https://www.ebay.com/itm/123456789012", "123456789012"}}) {
        EXPECT_EQ(TabChip::manualTitle(c.item, c.uri), c.title);
    }
    // The title keeps the last three characters of the item, and a shorter item is used whole
    // instead of being padded or cut out of range.
    EXPECT_EQ(TabChip::practiceTitle("123456007"), "Practice 007");
    EXPECT_EQ(TabChip::practiceTitle("07"), "Practice 07");
    EXPECT_EQ(TabChip::closeLabel("www.ebay.com"), "Close tab: www.ebay.com");

    const Uuid a = Uuid::random(), b = Uuid::random();
    EXPECT_TRUE(TabChip::manualSelected(a, a));
    EXPECT_FALSE(TabChip::manualSelected(a, std::nullopt));
    // The arguments are the chip's own id, the manual selection and the practice selection. A
    // practice chip needs its id in the last place and nothing in the middle one, so two chips are
    // not highlighted together.
    EXPECT_TRUE(TabChip::practiceSelected(b, std::nullopt, b));
    EXPECT_FALSE(TabChip::practiceSelected(b, a, b)) << "a manual selection always wins";
}

TEST(BrowserArea, PaneVisibilitySelectedPracticeAndSlots) {
    const Uuid manual = Uuid::random(), practice = Uuid::random(), closed = Uuid::random();
    using Facts = BrowserAreaModel::TabFacts;
    // The flag beside the id says that the tab is closed. A closed tab stays hidden even while the
    // selection still names it, as the second check shows, so the pane does not depend on the
    // selection being cleared first.
    EXPECT_TRUE(BrowserAreaModel::manualPaneVisible(Facts{manual, false}, manual));
    EXPECT_FALSE(BrowserAreaModel::manualPaneVisible(Facts{manual, true}, manual));
    EXPECT_FALSE(BrowserAreaModel::manualPaneVisible(Facts{manual, false}, practice));
    EXPECT_TRUE(BrowserAreaModel::practicePaneVisible(Facts{practice, false}, std::nullopt, practice));
    EXPECT_FALSE(BrowserAreaModel::practicePaneVisible(Facts{practice, false}, manual, practice));
    EXPECT_FALSE(BrowserAreaModel::practicePaneVisible(Facts{practice, true}, std::nullopt, practice));

    // The closed tab is put first on purpose. The answer is an index into this same list, so the
    // practice tab has to come back as 1; counting open tabs only would give 0 and point at the
    // wrong entry.
    const std::vector<Facts> tabs = {Facts{closed, true}, Facts{practice, false}};
    EXPECT_EQ(BrowserAreaModel::selectedPractice(tabs, std::nullopt, practice), 1u);
    EXPECT_FALSE(BrowserAreaModel::selectedPractice(tabs, manual, practice));
    EXPECT_FALSE(BrowserAreaModel::selectedPractice(tabs, std::nullopt, closed)) << "a closed tab shows no toolbar";
    EXPECT_FALSE(BrowserAreaModel::selectedPractice(tabs, std::nullopt, std::nullopt));

    using Slot = BrowserAreaModel::AddressSlot;
    // Manual wins whenever both are present, for the address slot and for the watched id alike.
    // The two have to agree, or the address bar would belong to one tab while another is being
    // watched.
    EXPECT_EQ(BrowserAreaModel::addressSlot(true, true), Slot::manual);
    EXPECT_EQ(BrowserAreaModel::addressSlot(false, true), Slot::practice);
    EXPECT_EQ(BrowserAreaModel::addressSlot(false, false), Slot::none);
    EXPECT_EQ(BrowserAreaModel::watchedID(manual, practice), manual);
    EXPECT_EQ(BrowserAreaModel::watchedID(std::nullopt, practice), practice);
    EXPECT_TRUE(BrowserAreaModel::emptyStateShown(0));
    EXPECT_FALSE(BrowserAreaModel::emptyStateShown(1));

    const std::string practiceURL = "lotmark-fixture://prepared/item/123456789007";
    // The first call is the one that allows a reload, and each call after it changes a single
    // argument, so each refusal is down to that argument alone. The last address ends in the same
    // item number, which shows that a matching number on another site is not enough.
    EXPECT_TRUE(BrowserAreaModel::practiceReloads(false, true, practiceURL));
    EXPECT_FALSE(BrowserAreaModel::practiceReloads(true, true, practiceURL));
    EXPECT_FALSE(BrowserAreaModel::practiceReloads(false, false, practiceURL));
    EXPECT_FALSE(BrowserAreaModel::practiceReloads(false, true, std::nullopt));
    EXPECT_FALSE(BrowserAreaModel::practiceReloads(false, true, "https://www.ebay.com/itm/123456789007"))
        << "a page that navigated away from its practice URL";
}

TEST(BrowserArea, OptionsItems) {
    using Items = std::vector<std::string>;
    // Each flag adds its own entry independently of the other, and the practice entry comes first
    // when both are set. With neither flag the list is empty.
    EXPECT_EQ(BrowserAreaModel::optionsItems(false, false), Items{});
    EXPECT_EQ(BrowserAreaModel::optionsItems(false, true), Items{"Sign in to eBay"});
    EXPECT_EQ(BrowserAreaModel::optionsItems(true, false), Items{"Open practice auction"});
    // The extra parentheses are needed: the comma inside the braces would otherwise split the list
    // into two macro arguments. The single-entry lists above have no such comma.
    EXPECT_EQ(BrowserAreaModel::optionsItems(true, true), (Items{"Open practice auction", "Sign in to eBay"}));
}

TEST(BrowserArea, AddressFieldEventTable) {
    using Model = BrowserAddressFieldModel;
    using State = Model::State;
    using Event = Model::Event;
    using Effect = Model::Effect;
    // A state is, in order, the text in the field, the draft copied from it, the committed address
    // and whether the field is being edited. Of the two effect flags, submit and go set the first,
    // while submit and revert set the second.
    struct Case {
        const char* name;
        State before;
        Event event;
        State after;
        Effect effect;
    };
    const std::string typed = "typed";
    const std::string committed = "https://www.ebay.com/";
    // The last two cases differ only in the editing flag before the event. While it is set an
    // update leaves the typing alone; once it is clear the draft replaces the field's text.
    // Submit, revert, go and removal all clear the flag, so the field follows updates again
    // afterwards.
    const std::vector<Case> cases = {
        {"press", {"a", "a", "", false}, Event::press, {"a", "a", "", true}, {}},
        {"focus in", {"a", "a", "", false}, Event::focusIn, {"a", "a", "", true}, {}},
        {"focus out", {"a", "a", "", true}, Event::focusOut, {"a", "a", "", false}, {}},
        {"edit copies the text", {typed, "a", "", true}, Event::edited, {typed, typed, "", true}, {}},
        {"return submits",
         {typed, "a", committed, true},
         Event::submit,
         {typed, typed, committed, false},
         {true, true}},
        {"escape restores the committed address",
         {typed, typed, committed, true},
         Event::revert,
         {committed, committed, committed, false},
         {false, true}},
        {"escape without a commit keeps the typing",
         {typed, "old", "", true},
         Event::revert,
         {"old", "old", "", false},
         {false, true}},
        {"go", {typed, typed, "", true}, Event::go, {typed, typed, "", false}, {true, false}},
        {"removal", {typed, typed, "", true}, Event::removal, {typed, typed, "", false}, {}},
        {"a commit while typing keeps the text",
         {typed, committed, committed, true},
         Event::update,
         {typed, committed, committed, true},
         {}},
        {"the field follows when not editing",
         {typed, committed, committed, false},
         Event::update,
         {committed, committed, committed, false},
         {}},
    };
    for (const auto& c : cases) {
        // The model changes the state in place and returns only the effect, so it works on a copy
        // and the table's own entry stays as written. Both results are compared, since an event
        // can change the state without any effect.
        State state = c.before;
        const Effect effect = Model::apply(state, c.event);
        EXPECT_EQ(state, c.after) << c.name;
        EXPECT_EQ(effect, c.effect) << c.name;
    }
}

TEST(BrowserArea, OverlayStatesAndBanner) {
    using Shown = BrowserFailureOverlayModel::Shown;
    struct Case {
        std::string currentURL;
        bool loading;
        std::string errorText;
        bool ready;
        std::string errorKind;
        Shown shown;
    };
    // A failure needs an error text, a page that is not ready and a kind other than "website". A
    // 404 came from the site itself, so its page is left uncovered, and an error arriving after
    // the page is ready does not cover it either. The empty state needs no address, no loading and
    // no error.
    for (const Case& c : std::vector<Case>{{"", false, "", false, "", Shown::empty},
                                           {"", true, "", false, "", Shown::nothing},
                                           {"", false, "refused", false, "application", Shown::failure},
                                           {"http://a/", false, "timed out", false, "network", Shown::failure},
                                           {"http://a/", false, "404", false, "website", Shown::nothing},
                                           {"http://a/", false, "late", true, "network", Shown::nothing},
                                           {"http://a/", false, "", true, "", Shown::nothing}}) {
        EXPECT_EQ(BrowserFailureOverlayModel::shown(c.currentURL, c.loading, c.errorText, c.ready, c.errorKind),
                  c.shown)
            << c.errorText << "/" << c.errorKind;
    }
    EXPECT_EQ(ObservationAddressBarModel::bannerSymbol("website"), "globe");
    EXPECT_EQ(ObservationAddressBarModel::bannerSymbol("application"), "exclamationmark.triangle");
    EXPECT_FALSE(ObservationAddressBarModel::bannerShown(""));
}

}  // namespace
}  // namespace lotmark
