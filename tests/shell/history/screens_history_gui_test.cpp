// The History destination over a seeded folder, driven by real clicks: the filter chips, the
// owner's result, removing a cancelled preparation and Clear History through its confirmation.
#include <gtest/gtest.h>

#include "shell/history/history_screen.hpp"
#include "shell/support/screens_window.hpp"
#include "support/web/browser_test_support.hpp"
#include "support/web/widget_test_support.hpp"
#include "ui/brand.hpp"

#include <gtkmm/messagedialog.h>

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

    // The shown rows' item lines, top to bottom.
    std::vector<std::string> items() {
        std::vector<std::string> shown;
        for (Gtk::Widget* row : history()->shownRows()) {
            for (const auto& seeded : everyItem())
                if (findText(*row, "Item " + seeded)) shown.push_back(seeded);
        }
        return shown;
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
        EXPECT_TRUE(hasState(history()->chip(*historyFilterFromRawValue(c.chip)), GTK_ACCESSIBLE_STATE_SELECTED, true));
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
    EXPECT_EQ(trash.get_tooltip_text(), "Remove this cancelled preparation record");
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

}  // namespace
}  // namespace lotmark
