// The History destination over a seeded folder, driven by real clicks: the filter chips, the
// owner's result, removing a cancelled preparation and Clear History through its confirmation;
// the recycling list's rows and model against the listing copied whole after each result and
// event, what a change rebinds, and what assistive technology is told of the list, its rows, the
// chosen filter and the recorded result; the list by real keys, row by row and out by Tab.
#include <gtest/gtest.h>

#include "coordinator/prototype_test_probe.hpp"
#include "shell/history/history_screen.hpp"
#include "shell/support/screens_ledger.hpp"
#include "shell/support/screens_window.hpp"
#include "support/scoped_write_fault.hpp"
#include "support/web/browser_test_support.hpp"
#include "support/web/widget_test_support.hpp"
#include "ui/brand.hpp"
#include "ui/view_support.hpp"

#include <gtkmm/messagedialog.h>

#include <tuple>

namespace lotmark {
namespace {

using namespace lotmark::testing;
using screens_test::ScreensWindow;

class HistoryScreenGui : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gtkReady()) GTEST_SKIP() << "needs a display";
        trapGtkWarnings();
        screens = std::make_unique<ScreensWindow>();
        screens->show();
        click(require(*screens->view, "History"));
        settle();
        ASSERT_NE(history(), nullptr);
    }
    void TearDown() override { screens.reset(); }

    HistoryScreen* history() { return dynamic_cast<HistoryScreen*>(screens->view->page()); }

    // The listed rows' items, top to bottom (rows far below the view have no widget).
    std::vector<std::string> items() {
        std::vector<std::string> shown;
        for (const auto& item : history()->items()) {
            const std::string text = item->record() ? item->record()->itemText : item->preview()->itemText;
            for (const auto& seeded : everyItem())
                if (text == "Item " + seeded) shown.push_back(seeded);
        }
        return shown;
    }
    // Each row as its widgets show it, top to bottom.
    std::vector<std::string> shownLines() {
        std::vector<std::string> lines;
        for (Gtk::Widget* widget : history()->shownRows()) {
            if (auto* row = dynamic_cast<HistoryRecordRow*>(widget)) {
                std::string bar;
                for (const char* colour : {"green", "blue", "yellow", "red"})
                    if (row->bar().has_css_class(std::string("lotmark-bar-") + colour)) bar += colour;
                lines.push_back(
                    row->item().get_text() + " | " + row->outcome().get_text() + " | " + row->maximum().get_text() +
                    " | " + (row->deadline().get_visible() ? row->deadline().get_text().raw() : "-") + " | " + bar +
                    " | " + (row->buttons().get_visible() ? "buttons" : "-") + (row->won().get_active() ? " won" : "") +
                    (row->outbid().get_active() ? " outbid" : ""));
            } else if (auto* preview = dynamic_cast<HistoryPreviewRow*>(widget)) {
                lines.push_back(preview->item().get_text() + " | " + preview->date().get_text());
            }
        }
        return lines;
    }
    // The same rows from the listing as it is made from a whole copy of the records.
    std::vector<std::string> expectedLines(HistoryFilter filter) {
        const Prototype& model = *screens->coordinator;
        const auto listing =
            HistoryModel::listWith(model.liveRecords(), model.events().facts(), model.previews(), filter);
        static const char* const bars[] = {"green", "blue", "yellow", "red"};
        std::vector<std::string> lines;
        for (const auto& row : listing.records)
            lines.push_back(row.itemText + " | " + row.outcomeText + " | " + row.maximumText + " | " +
                            row.deadlineText().value_or("-") + " | " + bars[static_cast<int>(row.bar)] + " | " +
                            (row.manualOutcomeAllowed ? "buttons" : "-") + (row.wonSelected ? " won" : "") +
                            (row.outbidSelected ? " outbid" : ""));
        for (const auto& row : listing.cancelledPreviews)
            lines.push_back(row.itemText + " | " + row.dateText().value_or(""));
        return lines;
    }
    // The model the list shows.
    Glib::RefPtr<Gio::ListModel> listModel() {
        auto model = std::dynamic_pointer_cast<Gio::ListModel>(history()->list().get_model());
        EXPECT_TRUE(model);
        return model;
    }
    // The items of the model the list shows, top to bottom, as expectedLines() writes rows.
    std::vector<std::string> modelLines() {
        const auto model = listModel();
        static const char* const bars[] = {"green", "blue", "yellow", "red"};
        std::vector<std::string> lines;
        for (guint i = 0; i < model->get_n_items(); ++i) {
            const auto item = std::dynamic_pointer_cast<HistoryItem>(model->get_object(i));
            if (!item) {
                lines.push_back("not an item");
            } else if (const auto& row = item->record()) {
                lines.push_back(row->itemText + " | " + row->outcomeText + " | " + row->maximumText + " | " +
                                row->deadlineText().value_or("-") + " | " + bars[static_cast<int>(row->bar)] + " | " +
                                (row->manualOutcomeAllowed ? "buttons" : "-") + (row->wonSelected ? " won" : "") +
                                (row->outbidSelected ? " outbid" : ""));
            } else {
                lines.push_back(item->preview()->itemText + " | " + item->preview()->dateText().value_or(""));
            }
        }
        return lines;
    }
    // Counts the list model's changes.
    std::shared_ptr<int> countModelChanges() {
        auto changes = std::make_shared<int>(0);
        listModel()->signal_items_changed().connect([changes](guint, guint, guint) { ++*changes; });
        return changes;
    }
    // One event of a record's click, logged as a live click logs it, with the change it publishes.
    void logClick(const AuctionRecord& record, json::Json fields, const std::optional<Uuid>& authorization = {}) {
        fields["recordID"] = record.id.string();
        fields["authorizationID"] = (authorization ? *authorization : record.live()->id).string();
        const std::string name = fields.value("event", std::string());
        fields.erase("event");
        screens->coordinator->log(name, std::move(fields));
        screens->coordinator->changed().emit();
        settle();
    }
    std::vector<std::string> everyItem() {
        const auto& s = screens->seed;
        std::vector<std::string> all;
        for (const AuctionRecord* r : {&s.cancelled, &s.interrupted, &s.expired, &s.absent, &s.rejected, &s.notPlaced,
                                       &s.gated, &s.outbid, &s.won, &s.settled, &s.accepted, &s.unknown})
            all.push_back(r->item);
        for (const auto& p : s.cancelledPreviews) all.push_back(p.item);
        return all;
    }
    void chip(const char* name) {
        Gtk::Widget* bar = require(*history(), "All").get_parent();
        click(require(*bar, name));
        settle();
    }

    std::unique_ptr<ScreensWindow> screens;
};

TEST_F(HistoryScreenGui, FilterChipsSwitchTheRows) {
    const auto& s = screens->seed;
    // Most recently admitted first, then the cancelled previews, most recently saved first.
    EXPECT_EQ(items(), (std::vector<std::string>{s.unknown.item, s.accepted.item, s.settled.item, s.won.item,
                                                 s.outbid.item, s.gated.item, s.notPlaced.item, s.rejected.item,
                                                 s.absent.item, s.expired.item, s.interrupted.item, s.cancelled.item,
                                                 s.cancelledPreviews[1].item, s.cancelledPreviews[0].item}));
    EXPECT_TRUE(findText(*history(), "Outbid · No bid placed")) << "the gate event read from the audit log";

    struct Case {
        const char* chip;
        std::vector<std::string> items;
    };
    const std::vector<Case> cases = {
        {"Won", {s.won.item}},
        {"Outbid", {s.outbid.item, s.gated.item}},
        {"Review",
         {s.unknown.item, s.accepted.item, s.settled.item, s.notPlaced.item, s.rejected.item, s.absent.item,
          s.expired.item, s.interrupted.item}},
        {"Cancelled", {s.cancelled.item, s.cancelledPreviews[1].item, s.cancelledPreviews[0].item}},
    };
    for (const Case& c : cases) {
        chip(c.chip);
        EXPECT_EQ(items(), c.items) << c.chip;
        EXPECT_TRUE(hasState(history()->chip(*historyFilterFromRawValue(c.chip)), GTK_ACCESSIBLE_STATE_CHECKED, true));
        EXPECT_FALSE(history()->emptyState().get_visible()) << c.chip;
    }
    EXPECT_EQ(screens->view->state().historyFilter(), HistoryFilter::cancelled);
}

TEST_F(HistoryScreenGui, WonOnASettledRecordRelabelsTintsAndMovesItAndIsSaved) {
    const AuctionRecord& settled = screens->seed.settled;
    chip("Review");
    HistoryRecordRow* row = history()->recordRow(settled.id);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->outcome().get_text(), "Accepted · outcome unknown");
    EXPECT_FALSE(hasState(row->won(), GTK_ACCESSIBLE_STATE_SELECTED, true));
    // Neither the gated record nor an unknown one offers the result.
    EXPECT_FALSE(history()->recordRow(screens->seed.unknown.id)->won().get_mapped());

    click(require(*row, "Won"));
    settle();
    EXPECT_EQ(screens->view->state().error(), "");
    EXPECT_EQ(history()->recordRow(settled.id), nullptr) << "left the Review filter";
    EXPECT_EQ(screens->storedRecord(settled.id).at("manualHistoryOutcome"), "won");

    chip("Won");
    row = history()->recordRow(settled.id);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->outcome().get_text(), "Won");
    EXPECT_TRUE(hasState(row->won(), GTK_ACCESSIBLE_STATE_SELECTED, true));
    EXPECT_FALSE(hasState(row->outbid(), GTK_ACCESSIBLE_STATE_SELECTED, true));
    EXPECT_TRUE(row->won().has_css_class("lotmark-won-selected"));
    // The tint: the label is drawn in the brand's green.
    const Gdk::RGBA colour = row->won().get_child()->get_style_context()->get_color();
    EXPECT_NEAR(colour.get_red(), Brand::green().red, 0.01);
    EXPECT_NEAR(colour.get_green(), Brand::green().green, 0.01);
    EXPECT_NEAR(colour.get_blue(), Brand::green().blue, 0.01);
}

TEST_F(HistoryScreenGui, TheTrashButtonRemovesACancelledPreview) {
    const AuctionPreview removed = screens->seed.cancelledPreviews[1];
    chip("Cancelled");
    Gtk::Widget& trash = require(*history(), "Remove cancelled item " + removed.item + " from History");
    // The help text is spoken once, as the description: the hover text is not a plain tooltip,
    // which a screen reader would read out again.
    EXPECT_EQ(viewSupport::helpText(trash), "Remove this cancelled preparation record");
    EXPECT_TRUE(trash.get_has_tooltip());
    EXPECT_EQ(trash.get_tooltip_text(), "");
    char* mismatch = gtk_test_accessible_check_property(GTK_ACCESSIBLE(trash.gobj()), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                                                        "Remove this cancelled preparation record");
    EXPECT_EQ(mismatch, nullptr) << mismatch;
    g_free(mismatch);
    click(trash);
    settle();
    EXPECT_EQ(history()->previewRow(removed.id()), nullptr);
    EXPECT_EQ(find(*history(), "Remove cancelled item " + removed.item + " from History"), nullptr);
    EXPECT_NE(history()->previewRow(screens->seed.cancelledPreviews[0].id()), nullptr);
    for (const auto& preview : screens->coordinator->previews()) EXPECT_NE(preview.item, removed.item);
    EXPECT_EQ(screens->view->state().error(), "");
}

TEST_F(HistoryScreenGui, ClearHistoryThroughItsConfirmationHidesTheClearedRows) {
    Gtk::Widget& clear = require(*history(), "Clear History");
    EXPECT_TRUE(clear.get_sensitive());
    EXPECT_TRUE(clear.has_css_class("destructive-action"));
    click(clear);
    settle();
    Gtk::MessageDialog* dialog = screens->view->confirmation();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(waitUntil([&] { return dialog->get_mapped(); }));
    EXPECT_EQ(dialog->get_title().raw(), "Lotmark");
    settle();
    Gtk::Widget& confirm = require(*dialog, "Clear History");
    click(confirm);
    ASSERT_TRUE(waitUntil([&] { return !screens->view->state().clearingHistory(); }));
    settle();

    // Only the two records that still hold their amounts stay.
    const auto& s = screens->seed;
    EXPECT_EQ(items(), (std::vector<std::string>{s.unknown.item, s.accepted.item}));
    EXPECT_FALSE(clear.get_sensitive()) << "nothing left to clear";
    EXPECT_EQ(screens->view->state().error(), "");
    chip("Cancelled");
    EXPECT_TRUE(history()->emptyState().get_visible());
    EXPECT_TRUE(findText(*history(), "No matching auctions"));
}

// Every filter, then a cleared History: the rows the list binds show what the listing copied
// whole gives, in its order.
TEST_F(HistoryScreenGui, TheListsRowsShowWhatTheWholeListingGives) {
    const auto check = [&](const char* when) {
        for (const HistoryFilter filter : allHistoryFilters) {
            chip(std::string(rawValue(filter)).c_str());
            const auto expected = expectedLines(filter);
            EXPECT_EQ(shownLines(), expected) << when << ", " << rawValue(filter);
            EXPECT_EQ(history()->itemCount(), expected.size()) << when << ", " << rawValue(filter);
            EXPECT_EQ(history()->emptyState().get_visible(), expected.empty()) << when << ", " << rawValue(filter);
        }
    };
    check("seeded");
    EXPECT_EQ(expectedLines(HistoryFilter::all).size(), 14u) << "every outcome and both cancelled previews";
    screens->coordinator->clearHistory();
    settle();
    check("cleared");
    EXPECT_EQ(expectedLines(HistoryFilter::all).size(), 2u);
}

// The owner's result on one record replaces that row's item alone: one bind, every other row
// keeps its widget. Leaving History keeps the screen; coming back binds nothing anew.
TEST_F(HistoryScreenGui, OneChangedRecordRebindsItsRowOnly) {
    HistoryScreen* screen = history();
    const std::vector<Gtk::Widget*> before = screen->shownRows();
    ASSERT_EQ(before.size(), 14u);
    const int binds = screen->bindCount();
    const AuctionRecord& settled = screens->seed.settled;
    HistoryRecordRow* row = screen->recordRow(settled.id);
    ASSERT_NE(row, nullptr);
    click(require(*row, "Won"));
    settle();
    EXPECT_EQ(screen->bindCount(), binds + 1);
    EXPECT_EQ(screen->recordRow(settled.id)->outcome().get_text(), "Won");
    const std::vector<Gtk::Widget*> after = screen->shownRows();
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
        if (after[i] != screen->recordRow(settled.id)) {
            EXPECT_EQ(after[i], before[i]) << "row " << i;
        }
    }
    EXPECT_EQ(shownLines(), expectedLines(HistoryFilter::all));
    // The changed row keeps its widget too: the list model was not touched.
    EXPECT_EQ(after, before);

    // The focus inside History goes to the shown destination's button when it hides.
    screen->chip(HistoryFilter::won).grab_focus();
    screens->go(Destination::auctions);
    EXPECT_EQ(screens->view->page(), nullptr);
    EXPECT_FALSE(screen->get_mapped());
    EXPECT_TRUE(hasFocusWithin(require(*screens->view, "Auctions")));
    screens->go(Destination::history);
    EXPECT_EQ(history(), screen) << "built once";
    EXPECT_EQ(screen->bindCount(), binds + 1);
    EXPECT_EQ(screen->shownRows(), after);
}

// After each owner's result, whichever way the screen takes it in (the record re-read alone in
// place or out of the filter, with another change the ledger took unseen by the screen or not),
// the model the list shows holds exactly the listing.
TEST_F(HistoryScreenGui, TheListModelHoldsTheListingAfterEachOwnerResult) {
    const auto& s = screens->seed;
    struct Case {
        const char* name;
        HistoryFilter filter;
        const AuctionRecord* pressed;
        AuctionResult result;
        // A change the ledger takes just before the press, unseen by the screen.
        const AuctionRecord* other = nullptr;
        AuctionResult otherResult = AuctionResult::won;
    };
    const Case cases[] = {
        {"in place", HistoryFilter::all, &s.settled, AuctionResult::won},
        {"out of the filter", HistoryFilter::review, &s.accepted, AuctionResult::outbid},
        {"another change first: out of the filter and into it", HistoryFilter::outbid, &s.accepted, AuctionResult::won, &s.settled,
         AuctionResult::outbid},
        {"another change first, in place", HistoryFilter::all, &s.settled, AuctionResult::won, &s.accepted, AuctionResult::outbid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chip(std::string(rawValue(c.filter)).c_str());
        ASSERT_EQ(modelLines(), expectedLines(c.filter));
        HistoryRecordRow* row = history()->recordRow(c.pressed->id);
        ASSERT_NE(row, nullptr);
        if (c.other) screens->coordinator->ledger().setManualHistoryOutcome(c.other->id, c.otherResult);
        click(c.result == AuctionResult::won ? row->won() : row->outbid());
        settle();
        EXPECT_EQ(screens->view->state().error(), "");
        EXPECT_EQ(screens->storedRecord(c.pressed->id).at("manualHistoryOutcome"),
                  c.result == AuctionResult::won ? "won" : "outbid");
        EXPECT_EQ(modelLines(), expectedLines(c.filter));
        EXPECT_EQ(items().size(), expectedLines(c.filter).size());
    }
}

// A logged event re-reads only the records whose events told something new: one that names no
// listed record, or tells nothing new of one, leaves the list model and every row as they were;
// one that changes a record's outcome replaces its row in place, or takes it out of the filter or
// into it.
TEST_F(HistoryScreenGui, AnEventReReadsOnlyTheRecordsItTellsOf) {
    const auto& s = screens->seed;
    const auto changes = countModelChanges();
    const int binds = history()->bindCount();
    const auto rows = history()->shownRows();
    screens->coordinator->log("engineStart", {{"record", s.unknown.id.string()}});
    screens->coordinator->changed().emit();
    settle();
    logClick(s.unknown, {{"event", "liveClickInvocationEvidence"}, {"didInvoke", true}}, Uuid::random());
    AuctionRecord unlisted = s.unknown;
    unlisted.id = Uuid::random();
    logClick(unlisted, {{"event", "liveClickInvocationEvidence"}, {"didInvoke", true}});
    logClick(s.gated, {{"event", "liveDispatchGate"},
                       {"phase", "final-control-revalidation"},
                       {"invocationResult", "no-invocation"},
                       {"refusalReason", "disabled-control"}});
    EXPECT_EQ(*changes, 0);
    EXPECT_EQ(history()->bindCount(), binds);
    EXPECT_EQ(history()->shownRows(), rows);
    EXPECT_EQ(modelLines(), expectedLines(HistoryFilter::all));

    struct Case {
        const char* name;
        HistoryFilter filter;
        const AuctionRecord* record;
        json::Json event;
        const char* outcome;  // null: no longer listed
        bool modelChanges;
    };
    const Case cases[] = {
        {"in place",
         HistoryFilter::review,
         &s.unknown,
         {{"event", "liveClickInvocationEvidence"}, {"clickEventObserved", true}},
         "Attempted · acceptance unconfirmed",
         false},
        {"out of the filter",
         HistoryFilter::outbid,
         &s.gated,
         {{"event", "liveClickInvocationEvidence"}, {"didInvoke", true}},
         nullptr,
         true},
        {"into the filter",
         HistoryFilter::outbid,
         &s.notPlaced,
         {{"event", "liveDispatchGate"},
          {"phase", "final-control-revalidation"},
          {"invocationResult", "no-invocation"},
          {"refusalReason", "disabled-control"}},
         "Outbid · No bid placed",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chip(std::string(rawValue(c.filter)).c_str());
        const int before = *changes;
        logClick(*c.record, c.event);
        EXPECT_EQ(*changes > before, c.modelChanges);
        HistoryRecordRow* row = history()->recordRow(c.record->id);
        if (c.outcome) {
            ASSERT_NE(row, nullptr);
            EXPECT_EQ(row->outcome().get_text(), c.outcome);
        } else {
            EXPECT_EQ(row, nullptr);
        }
        EXPECT_EQ(modelLines(), expectedLines(c.filter));
    }
}

// Whoever makes a change, History re-reads the records it names and no others, and walks the
// listing for none: events of listed records, a live admission, its claim and its result made on
// the coordinator's ledger outside History, the owner's press and another view's result. A screen
// that re-read every record whose events ever told something, or every record on a change it did
// not make, fails the counts.
TEST_F(HistoryScreenGui, EachEventAndLedgerChangeReReadsTheRecordsItNamesAlone) {
    const auto& s = screens->seed;
    // The coordinator's tick would end a record admitted behind its back: the changes here are
    // the only ones.
    Prototype::TestProbe::setExecutionStopped(*screens->coordinator, true);
    settle();
    QueueLedger& ledger = screens->coordinator->ledger();
    screens_test::ScreensLedger made(ledger);
    const ledger_test::LiveGrants grants;
    const auto changes = countModelChanges();
    const json::Json invoked = {{"event", "liveClickInvocationEvidence"}, {"didInvoke", true}};
    const auto publish = [&] {
        screens->coordinator->sync();
        settle();
    };
    std::optional<AuctionRecord> admitted;
    struct Step {
        const char* name;
        std::function<void()> make;
        int rereads;
        bool modelChanges;
    };
    const Step steps[] = {
        {"an event telling something new of a listed record",
         [&] { logClick(s.unknown, {{"event", "liveClickInvocationEvidence"}, {"clickEventObserved", true}}); }, 1,
         false},
        {"another listed record's event", [&] { logClick(s.settled, invoked); }, 1, false},
        {"the same event again, which tells nothing new", [&] { logClick(s.settled, invoked); }, 0, false},
        {"an event of an unlisted record",
         [&] {
             AuctionRecord other = s.unknown;
             other.id = Uuid::random();
             logClick(other, invoked);
         },
         0, false},
        {"an admission outside History",
         [&] {
             admitted = made.armed(40);
             publish();
         },
         1, false},
        {"its claim",
         [&] {
             grants.claimAtTarget(ledger, *admitted);
             publish();
         },
         1, false},
        {"its result, which lists it",
         [&] {
             ledger.resolveLive(admitted->id, std::nullopt, true, {}, screens_test::ScreensLedger::later(),
                                std::nullopt);
             publish();
         },
         1, true},
        {"the owner's press",
         [&] {
             click(history()->recordRow(s.settled.id)->won());
             settle();
         },
         1, false},
        {"another view's result on a listed record",
         [&] {
             ledger.setManualHistoryOutcome(s.accepted.id, AuctionResult::outbid);
             publish();
         },
         1, false},
        {"the cap",
         [&] {
             ledger.setCap(31000);
             publish();
         },
         0, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const int rereads = history()->rereadCount();
        const int walks = history()->walkCount();
        const int modelChanges = *changes;
        step.make();
        EXPECT_EQ(history()->rereadCount() - rereads, step.rereads);
        EXPECT_EQ(history()->walkCount(), walks);
        EXPECT_EQ(*changes > modelChanges, step.modelChanges);
        EXPECT_EQ(modelLines(), expectedLines(HistoryFilter::all));
    }
    ASSERT_FALSE(history()->items().empty());
    EXPECT_EQ(history()->items().front()->record()->record.id, admitted->id) << "the newest record comes first";
}

// Where the keyboard focus is in the list: the listed row whose widgets hold it (-1 outside the
// list, -2 in it but on no row) and whether the row itself holds it, not one of its buttons.
struct ListFocus {
    int row = -1;
    bool onRow = false;
    bool operator==(const ListFocus&) const = default;
};
std::ostream& operator<<(std::ostream& out, const ListFocus& at) {
    return out << "row " << at.row << (at.onRow ? " itself" : " (inside)");
}

class HistoryKeys : public HistoryScreenGui {
protected:
    GtkWidget* focus() { return gtk_root_get_focus(GTK_ROOT(screens->window->gobj())); }
    Gtk::Widget* rowWidget(std::size_t i) {
        const auto& item = history()->items().at(i);
        if (item->record()) return history()->recordRow(item->record()->record.id);
        return history()->previewRow(item->preview()->preview.id());
    }
    ListFocus listFocus() {
        GtkWidget* at = focus();
        if (!at || !gtk_widget_is_ancestor(at, GTK_WIDGET(history()->list().gobj()))) return {};
        for (std::size_t i = 0; i < history()->items().size(); ++i) {
            Gtk::Widget* row = rowWidget(i);
            if (!row) continue;
            GtkWidget* slot = GTK_WIDGET(row->get_parent()->gobj());
            if (at == slot || gtk_widget_is_ancestor(at, slot)) return {static_cast<int>(i), at == slot};
        }
        return {-2, false};
    }
    // Presses the key and waits for the focus to be on `row` itself.
    void expectKeyTo(const char* key, int row, const std::vector<std::string_view>& modifiers = {}) {
        pressKey(key, modifiers);
        const ListFocus want{row, true};
        EXPECT_TRUE(waitUntil([&] { return listFocus() == want; }, 3)) << key << ": " << listFocus() << ", not " << want;
    }
    // What a row offers besides itself.
    std::string kind(std::size_t i) {
        const auto& item = history()->items().at(i);
        if (item->preview()) return "preview";
        return item->record()->manualOutcomeAllowed ? "buttons" : "none";
    }
    int firstOfKind(const std::string& wanted) {
        for (std::size_t i = 0; i < history()->items().size(); ++i)
            if (kind(i) == wanted) return static_cast<int>(i);
        return -1;
    }
};

// Down, Up, Page Down, Page Up, End and Home move the focus row by row over every row, whether
// it has "Won" and "Outbid", a trash button or nothing, from the row or from one of its buttons,
// and stop at the ends; the row itself takes the focus, read as its item and outcome.
TEST_F(HistoryKeys, TheArrowKeysWalkEveryRowWithOrWithoutButtons) {
    const int last = static_cast<int>(history()->items().size()) - 1;
    ASSERT_GE(firstOfKind("buttons"), 1);
    ASSERT_GE(firstOfKind("none"), 0);
    ASSERT_GE(firstOfKind("preview"), 1);
    history()->chip(HistoryFilter::cancelled).grab_focus();
    expectKeyTo("Tab", 0);
    for (int row = 1; row <= last; ++row) {
        SCOPED_TRACE(kind(static_cast<std::size_t>(row)));
        expectKeyTo("Down", row);
    }
    expectKeyTo("Down", last);
    for (int row = last - 1; row >= 0; --row) {
        SCOPED_TRACE(kind(static_cast<std::size_t>(row)));
        expectKeyTo("Up", row);
    }
    expectKeyTo("Up", 0);
    expectKeyTo("End", last);
    expectKeyTo("Home", 0);
    EXPECT_TRUE(hasLabel(*Glib::wrap(focus()), history()->items()[0]->record()->itemText + ", " +
                                                   history()->items()[0]->record()->outcomeText));
    pressKey("Page_Down");
    EXPECT_TRUE(waitUntil([&] { return listFocus().onRow && listFocus().row > 1; }, 3)) << listFocus();
    expectKeyTo("Page_Up", 0);

    // From a row's button the keys go on from its row.
    const int buttons = firstOfKind("buttons");
    HistoryRecordRow* row = dynamic_cast<HistoryRecordRow*>(rowWidget(static_cast<std::size_t>(buttons)));
    ASSERT_NE(row, nullptr);
    row->outbid().grab_focus();
    settle();
    ASSERT_EQ(focus(), GTK_WIDGET(row->outbid().gobj()));
    expectKeyTo("Down", buttons + 1);
    row->won().grab_focus();
    settle();
    expectKeyTo("Up", buttons - 1);
    expectKeyTo("Down", buttons);
}

// The list is one stop of the Tab chain: Tab from a row reaches its buttons, then leaves the list;
// Shift+Tab from a row leaves it backwards for the filter bar, and the list is entered again on
// the row it was left from.
TEST_F(HistoryKeys, TabFromARowReachesItsButtonsAndThenLeavesTheList) {
    const auto& s = screens->seed;
    history()->chip(HistoryFilter::cancelled).grab_focus();
    expectKeyTo("Tab", 0);
    ASSERT_EQ(kind(0), "none");
    pressKey("Tab");
    EXPECT_TRUE(waitUntil([&] { return listFocus().row == -1 && focus(); }, 3)) << "a row without buttons: " << listFocus();

    for (const AuctionRecord* record : {&s.accepted, &s.settled}) {
        SCOPED_TRACE(record->item);
        int at = -1;
        for (std::size_t i = 0; i < history()->items().size(); ++i)
            if (history()->items()[i]->record() && history()->items()[i]->record()->record.id == record->id)
                at = static_cast<int>(i);
        ASSERT_GE(at, 0);
        // Entered again on the row last left.
        history()->chip(HistoryFilter::cancelled).grab_focus();
        pressKey("Tab");
        EXPECT_TRUE(waitUntil([&] { return listFocus().onRow; }, 3)) << listFocus();
        expectKeyTo("Home", 0);
        for (int row = 1; row <= at; ++row) expectKeyTo("Down", row);
        HistoryRecordRow* row = history()->recordRow(record->id);
        ASSERT_NE(row, nullptr);
        pressKey("Tab");
        EXPECT_TRUE(waitUntil([&] { return focus() == GTK_WIDGET(row->won().gobj()); }, 3)) << listFocus();
        pressKey("Tab");
        EXPECT_TRUE(waitUntil([&] { return focus() == GTK_WIDGET(row->outbid().gobj()); }, 3)) << listFocus();
        pressKey("Tab");
        EXPECT_TRUE(waitUntil([&] { return listFocus().row == -1 && focus(); }, 3)) << listFocus();
        // Back in, on the row left: its last button, then the row, then out to the filters.
        pressKey("Tab", {"Shift_L"});
        EXPECT_TRUE(waitUntil([&] { return focus() == GTK_WIDGET(row->outbid().gobj()); }, 3)) << listFocus();
        pressKey("Tab", {"Shift_L"});
        EXPECT_TRUE(waitUntil([&] { return focus() == GTK_WIDGET(row->won().gobj()); }, 3)) << listFocus();
        expectKeyTo("Tab", at, {"Shift_L"});
        pressKey("Tab", {"Shift_L"});
        EXPECT_TRUE(waitUntil([&] { return focus() == GTK_WIDGET(history()->chip(HistoryFilter::cancelled).gobj()); }, 3))
            << listFocus();
    }
}

// The filter chips are one choice of five: each reads as a radio button, and the one pressed, by
// Space or a click, reads as checked while the others do not.
TEST_F(HistoryScreenGui, AFilterPressedReadsAsTheCheckedOne) {
    const auto checkedOnly = [&](HistoryFilter chosen) {
        for (HistoryFilter filter : allHistoryFilters) {
            Gtk::Button& chip = history()->chip(filter);
            EXPECT_EQ(gtk_accessible_get_accessible_role(GTK_ACCESSIBLE(chip.gobj())), GTK_ACCESSIBLE_ROLE_RADIO);
            if (!hasState(chip, GTK_ACCESSIBLE_STATE_CHECKED, filter == chosen)) return false;
        }
        return true;
    };
    EXPECT_TRUE(checkedOnly(HistoryFilter::all));
    history()->chip(HistoryFilter::won).grab_focus();
    pressKey("space");
    EXPECT_TRUE(waitUntil([&] { return checkedOnly(HistoryFilter::won); }, 3));
    EXPECT_TRUE(history()->chip(HistoryFilter::won).has_css_class("lotmark-chosen"));
    EXPECT_FALSE(history()->chip(HistoryFilter::all).has_css_class("lotmark-chosen"));
    EXPECT_FALSE(gtk_test_accessible_has_state(GTK_ACCESSIBLE(history()->chip(HistoryFilter::won).gobj()),
                                               GTK_ACCESSIBLE_STATE_PRESSED))
        << "the choice is told once, as checked";
    chip("Review");
    EXPECT_TRUE(waitUntil([&] { return checkedOnly(HistoryFilter::review); }, 3));
}

// "Won" and "Outbid" keep their visible names, tell assistive technology the row's item, and
// the recorded one says so in its name (a toggle's pressed state goes unspoken) and reads as
// pressed and selected; the other says nothing about selection.
TEST_F(HistoryScreenGui, TheResultButtonsNameTheirItemAndTheRecordedOne) {
    const auto& s = screens->seed;
    struct Case {
        const AuctionRecord* record;
        bool won, outbid;
    };
    for (const Case& c : {Case{&s.won, true, false}, Case{&s.outbid, false, true}, Case{&s.settled, false, false}}) {
        HistoryRecordRow* row = history()->recordRow(c.record->id);
        ASSERT_NE(row, nullptr) << c.record->item;
        for (auto [button, name, recorded] :
             {std::tuple{&row->won(), "Won", c.won}, std::tuple{&row->outbid(), "Outbid", c.outbid}}) {
            SCOPED_TRACE(c.record->item + " " + name);
            EXPECT_TRUE(hasLabel(*button, recorded ? std::string(name) + ", recorded" : name));
            EXPECT_EQ(button->get_label(), name);
            char* mismatch =
                gtk_test_accessible_check_property(GTK_ACCESSIBLE(button->gobj()), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                                                   ("Item " + c.record->item).c_str());
            EXPECT_EQ(mismatch, nullptr) << mismatch;
            g_free(mismatch);
            EXPECT_TRUE(hasState(*button, GTK_ACCESSIBLE_STATE_PRESSED, recorded));
            EXPECT_EQ(gtk_test_accessible_has_state(GTK_ACCESSIBLE(button->gobj()), GTK_ACCESSIBLE_STATE_SELECTED),
                      recorded);
            if (recorded) {
                EXPECT_TRUE(hasState(*button, GTK_ACCESSIBLE_STATE_SELECTED, true));
            }
        }
    }
    // A click on the recorded result leaves it recorded; "Outbid" then moves the mark over.
    click(require(*history()->recordRow(s.won.id), "Won, recorded"));
    settle();
    EXPECT_TRUE(hasState(history()->recordRow(s.won.id)->won(), GTK_ACCESSIBLE_STATE_PRESSED, true));
    EXPECT_EQ(screens->storedRecord(s.won.id).at("manualHistoryOutcome"), "won");
    click(require(*history()->recordRow(s.settled.id), "Outbid"));
    settle();
    HistoryRecordRow* settled = history()->recordRow(s.settled.id);
    EXPECT_TRUE(hasLabel(settled->outbid(), "Outbid, recorded"));
    EXPECT_TRUE(hasLabel(settled->won(), "Won"));
}

// Entering the list, a screen reader speaks its name, which says how many it lists; it finds no
// items of its own to count (it would count only the rows built). It meets rows named for their
// item and outcome, nothing without a name of its own (GTK names those by their type), and no
// row that says it is not selected.
TEST_F(HistoryScreenGui, TheListAndItsRowsAreNamedAndSayNothingOfSelection) {
    Gtk::Widget* found = nullptr;
    const std::function<void(Gtk::Widget&)> findList = [&](Gtk::Widget& widget) {
        if (!found && GTK_IS_LIST_VIEW(widget.gobj())) found = &widget;
        for (Gtk::Widget* child = widget.get_first_child(); child; child = child->get_next_sibling()) findList(*child);
    };
    findList(*history());
    ASSERT_NE(found, nullptr);
    Gtk::Widget& list = *found;
    const auto named = [&](const std::string& counted) { return hasLabel(list, "Finished auctions, " + counted); };
    EXPECT_TRUE(named("12 auctions and 2 cancelled preparations"));
    EXPECT_FALSE(gtk_test_accessible_has_property(GTK_ACCESSIBLE(list.gobj()), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION))
        << "the count is spoken once, in the name";
    int frames = 0;
    for (Gtk::Widget* row = list.get_first_child(); row; row = row->get_next_sibling()) {
        if (!row->get_visible()) continue;
        ++frames;
        EXPECT_NE(gtk_accessible_get_accessible_role(GTK_ACCESSIBLE(row->gobj())), GTK_ACCESSIBLE_ROLE_LIST_ITEM)
            << "the list's own rows are not its items";
    }
    EXPECT_GT(frames, 0);

    const std::function<void(Gtk::Widget&)> walk = [&](Gtk::Widget& widget) {
        if (isAccessibleHidden(widget)) return;
        auto* accessible = GTK_ACCESSIBLE(widget.gobj());
        const GtkAccessibleRole role = gtk_accessible_get_accessible_role(accessible);
        if (role == GTK_ACCESSIBLE_ROLE_LIST || role == GTK_ACCESSIBLE_ROLE_LIST_ITEM ||
            role == GTK_ACCESSIBLE_ROLE_BUTTON) {
            EXPECT_TRUE(gtk_test_accessible_has_property(accessible, GTK_ACCESSIBLE_PROPERTY_LABEL))
                << G_OBJECT_TYPE_NAME(widget.gobj()) << " has no name of its own";
        }
        if (role == GTK_ACCESSIBLE_ROLE_LIST_ITEM) {
            EXPECT_FALSE(gtk_test_accessible_has_state(accessible, GTK_ACCESSIBLE_STATE_SELECTED))
                << "a row that cannot be selected";
        }
        for (Gtk::Widget* child = widget.get_first_child(); child; child = child->get_next_sibling()) walk(*child);
    };
    walk(*history());
    HistoryRecordRow* won = history()->recordRow(screens->seed.won.id);
    ASSERT_NE(won, nullptr);
    EXPECT_TRUE(hasLabel(*won->get_parent(), "Item " + screens->seed.won.item + ", Won"));

    chip("Won");
    EXPECT_TRUE(named("1 auction"));
    chip("Cancelled");
    EXPECT_TRUE(named("1 auction and 2 cancelled preparations"));
}

// A failing write under Clear History, confirmed through the main view: the owner is shown the
// sentence with the error's own text, and the saved records keep every row. (The ledger's
// memory holds the refused change, as after any failed write, and it is latched.)
TEST_F(HistoryScreenGui, AFailingClearShowsItsSentenceAndKeepsTheSavedHistory) {
    const auto& s = screens->seed;
    {
        const testing::ScopedWriteFault fault([](fileio::WriteStep step, const std::filesystem::path& target) {
            return step == fileio::WriteStep::write && target.filename() != Prototype::eventsFileName ? ENOSPC : 0;
        });
        click(require(*history(), "Clear History"));
        settle();
        Gtk::MessageDialog* dialog = screens->view->confirmation();
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(waitUntil([&] { return dialog->get_mapped(); }));
        settle();
        click(require(*dialog, "Clear History"));
        ASSERT_TRUE(waitUntil([&] { return !screens->view->state().clearingHistory(); }));
        settle();
    }
    const std::string error = screens->view->state().error();
    const std::string prefix = "History could not be cleared. Your saved records remain. (";
    ASSERT_GT(error.size(), prefix.size() + 1) << error;
    EXPECT_EQ(error.substr(0, prefix.size()), prefix);
    EXPECT_EQ(error.back(), ')');
    EXPECT_EQ(history()->errorLine().get_text().raw(), error);
    EXPECT_TRUE(history()->errorLine().get_mapped());
    EXPECT_TRUE(screens->coordinator->ledger().storageFault());
    for (const AuctionRecord* record : {&s.settled, &s.won, &s.cancelled, &s.expired})
        EXPECT_FALSE(screens->storedRecord(record->id).contains("historyClearedAt")) << record->item;
}

}  // namespace
}  // namespace lotmark
