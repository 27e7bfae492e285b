// Practice tabs of the test mode on fake views: which item a new tab takes, how the
// page's submission reports are judged, closing and removing a tab, and the countdown
// text the tick writes.
#include "coordinator/support/practice_harness.hpp"

#include "rules/fixture_destination.hpp"

#include "support/record_state_printer.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

namespace lotmark {
namespace {

using json::Json;
using practice_test::PracticeHarness;

// Compared as a whole string with browserNotice, so the wording and the number ten have to stay in
// step with the coordinator's own text and with the ten-tab loop in
// AddRefusesWhenTenSlotsAreInUse.
const std::string capacityMessage =
    "All 10 auction slots are in use. Close a browser tab or finish an auction to continue.";

// Counts from one: item(1) reads entry 0 and item(25) would read entry 24. Going through at()
// makes a number past the end throw instead of reading beyond the list.
std::string item(int n) { return FixtureDestination::items().at(n - 1); }
std::string urlOf(int n) { return FixtureDestination::url(item(n))->absoluteString(); }

// The item a tab was opened for.
std::string itemOf(const std::shared_ptr<AuctionTab>& tab) {
    // Reads the address text and not itemInput, so it also works on a tab that has loaded nothing
    // yet. The address must parse as a URL, because the result is dereferenced unchecked; one that
    // parses but names no practice item gives "?", which fails the comparison instead of throwing.
    return FixtureDestination::item(*Url::parse(tab->addressInput())).value_or("?");
}

// Returning the names as a set lets a test compare them for equality, which catches a field too
// many as well as a missing one, whatever order they were written in.
std::set<std::string> keys(const Json& object) {
    std::set<std::string> names;
    for (auto& [key, value] : object.items()) names.insert(key);
    return names;
}

// The fields expected in a logged event regardless of its kind. Tests add the event's own fields
// to a copy of this set before comparing.
const std::set<std::string> standardKeys = {"event", "wall", "appActive", "appHidden"};

TEST(PracticeTabs, AddTakesTheFirstItemNoTabHoldsAndSelectsTheNewTab) {
    PracticeHarness h;
    auto manual = h.coordinator->addObservation();
    ASSERT_NE(manual, nullptr);
    auto a = h.coordinator->add();
    auto b = h.coordinator->add();
    auto c = h.coordinator->add();
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(itemOf(a), item(1));
    EXPECT_EQ(itemOf(b), item(2));
    EXPECT_EQ(itemOf(c), item(3));

    // A manual tab is selected and an old notice is left standing so that the next add has
    // something to undo: it must select its own tab, clear the manual selection and empty the
    // notice.
    h.coordinator->setSelectedObservationID(manual->id);
    h.coordinator->setBrowserNotice("earlier");
    auto d = h.coordinator->add();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(itemOf(d), item(4));
    EXPECT_EQ(h.coordinator->selectedID(), d->id());
    EXPECT_FALSE(h.coordinator->selectedObservationID().has_value());
    EXPECT_EQ(h.coordinator->browserNotice(), "");
    EXPECT_EQ(h.coordinator->tabs().back(), d);

    // A closed tab that keeps its record still holds its item; one removed frees it.
    h.bind(a);
    // The record is what makes the two closes differ. Tab a has one and stays in the list as
    // closed, while b has none and is dropped, so the four practice tabs become three: a, c and d.
    h.registered(a);
    h.coordinator->closePractice(a);
    h.coordinator->closePractice(b);
    ASSERT_EQ(h.coordinator->tabs().size(), 3u);
    EXPECT_TRUE(a->closed());
    // Items 1, 3 and 4 are held at this point, so the gap at 2 is filled before the search goes on
    // to 5.
    EXPECT_EQ(itemOf(h.coordinator->add()), item(2));
    auto e = h.coordinator->add();
    EXPECT_EQ(itemOf(e), item(5));

    // A typed practice URL holds its item too, besides the item the tab shows.
    h.load(e);
    ASSERT_EQ(e->itemInput(), item(5));
    // The tab now shows item 5 while its address names item 7, and both count as held. With 1 to 4
    // also taken, the next two adds must give 6 and then 8.
    e->setAddressInput(urlOf(7));
    EXPECT_EQ(itemOf(h.coordinator->add()), item(6));
    EXPECT_EQ(itemOf(h.coordinator->add()), item(8));
}

TEST(PracticeTabs, AddRefusesWhenTenSlotsAreInUse) {
    PracticeHarness h;
    for (int n = 0; n < 10; ++n) ASSERT_NE(h.coordinator->add(), nullptr) << n;
    // Read after the tenth add, so it names the last tab opened. The refused eleventh add must
    // leave that selection alone.
    const auto selected = h.coordinator->selectedID();
    EXPECT_EQ(h.coordinator->add(), nullptr);
    EXPECT_EQ(h.coordinator->browserNotice(), capacityMessage);
    EXPECT_EQ(h.coordinator->tabs().size(), 10u);
    EXPECT_EQ(h.coordinator->selectedID(), selected);
}

TEST(PracticeTabs, AddRefusesWhenEveryItemIsTaken) {
    PracticeHarness h;
    // Each tab ends closed with a finished record: it holds its item and no slot.
    for (int n = 1; n <= 25; ++n) {
        auto tab = h.coordinator->add();
        ASSERT_NE(tab, nullptr) << n << ": " << h.coordinator->browserNotice();
        h.bind(tab);
        h.registered(tab);
        // Closing ends the registered record, which gives the slot back while the tab stays
        // listed. That is how the loop gets past ten tabs without meeting the slot limit.
        h.coordinator->closePractice(tab);
        ASSERT_TRUE(tab->closed());
    }
    // Zero slots in use rules out the capacity limit, so the refusal that follows can only come
    // from the items having run out, and it has its own notice.
    EXPECT_EQ(h.coordinator->capacityInUse(), 0);
    EXPECT_EQ(h.coordinator->add(), nullptr);
    EXPECT_EQ(h.coordinator->browserNotice(), "Remove a completed practice entry to make room.");
    EXPECT_EQ(h.coordinator->tabs().size(), 25u);
}

// A tab whose record has been claimed, and the report its page sends.
struct Reported {
    // The order matters: the tab is bound before a record is armed for it, and consume then
    // replaces the local copy with the claimed one. The change counter is connected last, so
    // changes made by the setup are not counted. The handler captures this, so a Reported must
    // stay where it was built.
    explicit Reported(bool consume = true) {
        tab = h.coordinator->add();
        h.bind(tab);
        record = h.armed(tab);
        if (consume) record = h.coordinator->ledger().consume(record.id);
        h.coordinator->sync();
        tab->changed().connect([this] { ++changes; });
    }
    // Builds a fresh report that agrees with the record, for a test to send as it is or to spoil
    // in one place. Authorization and page generation are dereferenced, so the record must already
    // have both.
    Json payload() const {
        return h.message(tab, "submission",
                         {{"fixtureURL", record.url},
                          {"authorization", record.authorization->string()},
                          {"cents", record.cents},
                          {"nativePageGeneration", *record.pageGeneration}});
    }
    PracticeHarness h;
    std::shared_ptr<AuctionTab> tab;
    // Placeholder values; the constructor body assigns the armed or claimed record before a test
    // reads them.
    AuctionRecord record{Uuid::random(), "", Uuid::random(), "", "", "", 0};
    int changes = 0;
};

// The rows share one tab and one claimed record. This works only because a rejection leaves both
// untouched: a row that was wrongly accepted would also upset the rows after it.
TEST(PracticeSubmission, AReportFailingAnyCheckIsLoggedAsRejectedAndChangesNothing) {
    struct Row {
        const char* name;
        // Edits the report in place. The record is passed along so that a row can derive its wrong
        // value from the right one, such as cents + 1.
        std::function<void(Json&, const AuctionRecord&)> change;
    };
    const Row rows[] = {
        {"fractional cents", [](Json& p, const AuctionRecord& r) { p["cents"] = static_cast<double>(r.cents) + 0.5; }},
        {"cents as a float", [](Json& p, const AuctionRecord& r) { p["cents"] = static_cast<double>(r.cents); }},
        {"cents as text", [](Json& p, const AuctionRecord& r) { p["cents"] = std::to_string(r.cents); }},
        {"other cents", [](Json& p, const AuctionRecord& r) { p["cents"] = r.cents + 1; }},
        {"no authorization", [](Json& p, const AuctionRecord&) { p.erase("authorization"); }},
        {"other authorization", [](Json& p, const AuctionRecord&) { p["authorization"] = Uuid::random().string(); }},
        {"lower-case authorization",
         [](Json& p, const AuctionRecord&) {
             // The row needs string() to write at least one upper-case letter, or the text would
             // not change and the report would be accepted. The cast to unsigned char is there
             // because tolower is undefined for negative char values.
             std::string text = p["authorization"].get<std::string>();
             for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
             p["authorization"] = text;
         }},
        {"wrong generation",
         [](Json& p, const AuctionRecord& r) { p["nativePageGeneration"] = *r.pageGeneration + 1; }},
        {"no generation", [](Json& p, const AuctionRecord&) { p.erase("nativePageGeneration"); }},
        {"fractional generation",
         [](Json& p, const AuctionRecord& r) {
             // With generation 3 this sends 3.5, which a check that converted the number to an
             // integer first would take for 3.
             p["nativePageGeneration"] = static_cast<double>(*r.pageGeneration) + 0.5;
         }},
        {"other nonce", [](Json& p, const AuctionRecord&) { p["nonce"] = "other"; }},
        {"nonce as a number", [](Json& p, const AuctionRecord&) { p["nonce"] = 1; }},
        {"other URL", [](Json& p, const AuctionRecord&) { p["fixtureURL"] = urlOf(9); }},
        {"no URL", [](Json& p, const AuctionRecord&) { p.erase("fixtureURL"); }},
        {"other item", [](Json& p, const AuctionRecord&) { p["item"] = item(9); }},
        {"not an object", [](Json& p, const AuctionRecord&) { p = Json::array({1}); }},
    };
    Reported r;
    // The whole ledger as text, taken before the first row. Comparing it after the last one
    // catches a change to any stored field, not just to the record's state.
    const std::string queue = r.h.coordinator->ledger().snapshot().toJson().dump();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Json payload = r.payload();
        row.change(payload, r.record);
        // Remembering the log length proves that the row added exactly one event, so back() below
        // is that event and not one left from an earlier row.
        const std::size_t mark = r.h.logged.size();
        r.h.coordinator->submission(r.tab->id(), payload);
        ASSERT_EQ(r.h.logged.size(), mark + 1);
        const Json& event = r.h.logged.back();
        EXPECT_EQ(event["event"], "rejectedEvent");
        EXPECT_EQ(event["tab"], r.tab->id().string());
        // The exact set of names shows that a rejection logs the tab id but copies nothing from
        // the refused report.
        std::set<std::string> expected = standardKeys;
        expected.insert("tab");
        EXPECT_EQ(keys(event), expected);
        EXPECT_EQ(r.tab->events, 0);
        EXPECT_EQ(r.changes, 0);
    }
    EXPECT_EQ(r.h.coordinator->ledger().snapshot().toJson().dump(), queue);

    // The untouched report is accepted, so each row above failed on its one change.
    r.h.coordinator->submission(r.tab->id(), r.payload());
    EXPECT_EQ(r.tab->events, 1);
    EXPECT_EQ(r.h.logged.back()["event"], "fixtureSubmission");
}

TEST(PracticeSubmission, AReportForAnUnconsumedRecordOrAnUnknownTabIsRejected) {
    // Passing false leaves the record armed but unclaimed. The report matches it in full, so the
    // record's state is the only reason left for the rejection.
    Reported r(false);
    r.h.coordinator->submission(r.tab->id(), r.payload());
    EXPECT_EQ(r.h.logged.back()["event"], "rejectedEvent");
    EXPECT_EQ(r.tab->events, 0);

    // The report is sent under an id that no tab has. The logged event must still carry that id,
    // exactly as it was passed in.
    const Uuid stranger = Uuid::random();
    r.h.coordinator->submission(stranger, r.payload());
    EXPECT_EQ(r.h.logged.back()["event"], "rejectedEvent");
    EXPECT_EQ(r.h.logged.back()["tab"], stranger.string());
    EXPECT_EQ(r.h.stored(r.record.id)->state, RecordState::armed);
}

TEST(PracticeSubmission, AnAcceptedReportWithoutAClickTimeCarriesThePayloadRecordAndTab) {
    Reported r;
    // Through the page: the tab sets the generation it shows.
    Json sent = r.payload();
    // A wrong generation sent by the page does no harm on this route: 99 must be replaced before
    // the check, and the event must show the record's generation. Passed straight to submission, a
    // wrong generation is rejected, as the table above shows.
    sent["nativePageGeneration"] = 99;
    sent["extra"] = "kept";
    r.h.post(r.tab, sent);
    ASSERT_EQ(r.tab->events, 1);
    EXPECT_EQ(r.changes, 1);
    const Json* event = r.h.last("fixtureSubmission");
    ASSERT_NE(event, nullptr);
    // The accepted event is the union of three sets: the names the page sent, including the
    // unknown "extra", the two ids added by the coordinator, and the standard fields.
    std::set<std::string> expected = keys(sent);
    expected.insert({"record", "tab"});
    expected.insert(standardKeys.begin(), standardKeys.end());
    EXPECT_EQ(keys(*event), expected);
    EXPECT_EQ((*event)["record"], r.record.id.string());
    EXPECT_EQ((*event)["tab"], r.tab->id().string());
    EXPECT_EQ((*event)["nativePageGeneration"], *r.record.pageGeneration);
    EXPECT_EQ((*event)["extra"], "kept");
    EXPECT_EQ((*event)["cents"], r.record.cents);
    // The record is the executor's to finish.
    EXPECT_EQ(r.h.stored(r.record.id)->state, RecordState::attempting);
}

TEST(PracticeSubmission, AClickTimeAddsItsLatenessAndDropsAPageSentSchedulerLatencyOfAnUntimedRecord) {
    Reported r;
    const double deadline = r.record.deadline->epochMilliseconds();
    Json sent = r.payload();
    // A click 12.5 ms past the deadline must be logged as a clickLateMs of 12.5, so the lateness
    // is click time minus deadline and keeps its fraction.
    sent["clickEpochMilliseconds"] = deadline + 12.5;
    // A value only the page claims. It must vanish from the event and not pass through as "extra"
    // does in the test before.
    sent["schedulerLateMs"] = 3;
    r.h.post(r.tab, sent);
    const Json* event = r.h.last("fixtureSubmission");
    ASSERT_NE(event, nullptr);
    EXPECT_DOUBLE_EQ((*event)["clickLateMs"].get<double>(), 12.5);
    EXPECT_FALSE(event->contains("schedulerLateMs"));
    EXPECT_FALSE(event->contains("nativeDispatchEpochMs"));
    EXPECT_FALSE(event->contains("browserActionLatencyMs"));
    EXPECT_FALSE(event->contains("preDispatchLateMs"));
    EXPECT_FALSE(event->contains("processIsFrontmost"));
}

TEST(PracticeClose, ATabWithoutARecordIsRemovedAndTheSelectionMovesToItsOpenNeighbour) {
    PracticeHarness h;
    auto manual = h.coordinator->addObservation();
    auto a = h.coordinator->add();
    auto b = h.coordinator->add();
    auto c = h.coordinator->add();
    // A keeps its record, closed: it is still the first remaining tab, but no open one.
    h.bind(a);
    h.registered(a);
    h.coordinator->closePractice(a);
    ASSERT_TRUE(a->closed());

    // Everything that can name tab b is pointed at it before the close: selection, draft and
    // selected auction. The manual selection is set as well, to show that closing a practice tab
    // leaves it alone.
    h.coordinator->setSelectedID(b->id());
    h.coordinator->setSelectedObservationID(manual->id);
    h.coordinator->setPracticeDraft(b->id());
    h.coordinator->setSelectedAuction(AuctionSelection::practice(b->id()));
    h.coordinator->closePractice(b);
    EXPECT_TRUE(b->closed());
    // Leaving the list is not enough; the view must also have been told to stop loading.
    EXPECT_NE(std::find(h.view(b).commands.begin(), h.view(b).commands.end(), "stop"), h.view(b).commands.end());
    EXPECT_EQ(h.coordinator->tabs(), (std::vector<std::shared_ptr<AuctionTab>>{a, c}));
    EXPECT_EQ(h.coordinator->selectedID(), c->id()) << "the open tab after it";
    EXPECT_EQ(h.coordinator->selectedObservationID(), manual->id);
    EXPECT_FALSE(h.coordinator->practiceDraft().has_value());
    EXPECT_FALSE(h.coordinator->selectedAuction().has_value());

    // Closing a tab that is not selected keeps the selection and what names other tabs.
    h.coordinator->setSelectedID(c->id());
    h.coordinator->setPracticeDraft(c->id());
    // Adding d selects it, so c has to be selected again before d is closed. Otherwise this would
    // repeat the case of closing the selected tab.
    auto d = h.coordinator->add();
    h.coordinator->setSelectedID(c->id());
    h.coordinator->closePractice(d);
    EXPECT_EQ(h.coordinator->tabs(), (std::vector<std::shared_ptr<AuctionTab>>{a, c}));
    EXPECT_EQ(h.coordinator->selectedID(), c->id());
    EXPECT_EQ(h.coordinator->practiceDraft(), c->id());

    // The last tab without a record: nothing is left to select.
    PracticeHarness single;
    auto only = single.coordinator->add();
    single.coordinator->closePractice(only);
    EXPECT_TRUE(single.coordinator->tabs().empty());
    EXPECT_FALSE(single.coordinator->selectedID().has_value());
}

TEST(PracticeClose, ATabWithARecordStaysClosedAndTheFirstOpenTabOrManualTabIsSelected) {
    PracticeHarness h;
    auto manual = h.coordinator->addObservation();
    auto a = h.coordinator->add();
    auto b = h.coordinator->add();
    h.bind(b);
    const AuctionRecord record = h.registered(b);
    h.coordinator->setSelectedID(b->id());
    // The closed tab keeps its place after a in the list, and its registered record ends invalid
    // because nothing had been sent. The selection goes back to a, the only tab still open.
    h.coordinator->closePractice(b);
    EXPECT_EQ(h.coordinator->tabs(), (std::vector<std::shared_ptr<AuctionTab>>{a, b}));
    EXPECT_TRUE(b->closed());
    EXPECT_EQ(h.stored(record.id)->state, RecordState::invalid);
    EXPECT_EQ(h.stored(record.id)->outcome, "The prepared browser tab closed.");
    EXPECT_EQ(h.coordinator->selectedID(), a->id());

    // No open tab is left: the first manual tab is selected.
    h.coordinator->setSelectedObservationID(std::nullopt);
    h.bind(a);
    h.registered(a);
    h.coordinator->setSelectedID(a->id());
    h.coordinator->closePractice(a);
    EXPECT_EQ(h.coordinator->tabs().size(), 2u);
    EXPECT_FALSE(h.coordinator->selectedID().has_value());
    EXPECT_EQ(h.coordinator->selectedObservationID(), manual->id);
}

TEST(PracticeClose, AnAttemptingRecordEndsUnknownWithItsMaximumHeld) {
    PracticeHarness h;
    auto tab = h.coordinator->add();
    h.bind(tab, 4200);
    const AuctionRecord armed = h.armed(tab);
    // The claim moves the record to attempting, after which a submission can no longer be ruled
    // out. Closing must therefore end it as unknown, not invalid, and keep the full 4200 cents
    // reserved.
    h.coordinator->ledger().consume(armed.id);
    h.coordinator->sync();
    h.coordinator->closePractice(tab);
    const auto after = h.stored(armed.id);
    EXPECT_EQ(after->state, RecordState::unknown);
    EXPECT_EQ(after->outcome, "The prepared browser tab closed. Submission may have occurred; no retry.");
    EXPECT_EQ(after->reservation, 4200);
    EXPECT_EQ(h.coordinator->tabs().size(), 1u);
    // The logged event and the stored record must tell the same story, so the message is compared
    // with the outcome and not with a second copy of the sentence.
    EXPECT_EQ(h.last("unknown")->value("message", ""), after->outcome);
}

TEST(PracticeRemove, ARecordTheLedgerRefusesKeepsTheTabWithTheSentence) {
    PracticeHarness h;
    auto tab = h.coordinator->add();
    h.bind(tab);
    const AuctionRecord armed = h.armed(tab);
    // An armed record is still pending, so the removal is refused. The missing History folder
    // shows that nothing was archived before the refusal.
    h.coordinator->remove(tab);
    EXPECT_EQ(tab->notice(), "Cancel a pending action first. UNKNOWN reservations cannot be removed.");
    EXPECT_EQ(h.coordinator->tabs().size(), 1u);
    EXPECT_EQ(h.stored(armed.id)->state, RecordState::armed);
    EXPECT_FALSE(std::filesystem::exists(h.folder / "History"));
}

TEST(PracticeRemove, AFinishedRecordIsArchivedAndLeavesWithItsTab) {
    PracticeHarness h;
    auto a = h.coordinator->add();
    auto b = h.coordinator->add();
    h.bind(b);
    const AuctionRecord record = h.registered(b);
    // Finishing the record first is what makes it removable, in contrast to the armed one above.
    // The archive file is named after the record id, and the selection passes to the remaining
    // tab.
    h.coordinator->finish(record.id, RecordState::invalid, "Done.");
    h.coordinator->setSelectedID(b->id());
    h.coordinator->remove(b);
    EXPECT_FALSE(h.stored(record.id).has_value());
    EXPECT_TRUE(std::filesystem::exists(h.folder / "History" / (record.id.string() + ".json")));
    EXPECT_EQ(h.coordinator->tabs(), (std::vector<std::shared_ptr<AuctionTab>>{a}));
    EXPECT_EQ(h.coordinator->selectedID(), a->id());
}

TEST(PracticeTick, ThePracticeTabShowsItsCountdown) {
    PracticeHarness h;
    auto tab = h.coordinator->add();
    h.bind(tab);
    const AuctionRecord armed = h.armed(tab, 15);
    // 4.27 seconds is shown as 4.3, so the text is not cut off to 4.2. Just past the deadline,
    // -0.1 must show as 0.0 and not as a negative time.
    h.toRemaining(armed.id, 4.27);
    h.coordinator->tick();
    EXPECT_EQ(tab->remaining(), "4.3s");
    h.toRemaining(armed.id, -0.1);
    h.coordinator->tick();
    EXPECT_EQ(tab->remaining(), "0.0s");
    h.runPosted();
}

TEST(PracticeTabs, CallbacksAfterTheCoordinatorIsGoneDoNothing) {
    PracticeHarness h;
    auto tab = h.coordinator->add();
    h.bind(tab);
    h.registered(tab);
    const std::size_t logged = h.logged.size();
    // The test's own pointer keeps the tab alive after the coordinator is destroyed, so its
    // callbacks can still be called. The log length was taken before the reset, so the destruction
    // must log nothing either.
    h.coordinator.reset();
    const Json payload = h.message(tab, "submission", {{"cents", 1250}});
    tab->onSubmission(tab->id(), payload);
    tab->onBrowserEvent(tab->id(), "hostReady", Json::object());
    tab->invalidateContext("After the end.");
    EXPECT_EQ(h.logged.size(), logged);
    EXPECT_EQ(tab->events, 0);
}

}  // namespace
}  // namespace lotmark
