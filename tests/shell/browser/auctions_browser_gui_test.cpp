// The Auctions screen's working area in the main window, on a real coordinator with real tabs on
// pages of an in-process HTTP server on 127.0.0.1, driven by real clicks and key presses.
#include <gtest/gtest.h>

#include "browser/observation_tab.hpp"
#include "coordinator/prototype.hpp"
#include "ledger/queue_ledger.hpp"
#include "preparation/compact_preparation_view.hpp"
#include "shell/app/prototype_app_delegate.hpp"
#include "shell/auctions/auction_workspace.hpp"
#include "shell/auctions/auctions_screen.hpp"
#include "shell/auctions/live_summary_view.hpp"
#include "shell/browser/browser_failure_overlay.hpp"
#include "shell/browser/managed_browser_view.hpp"
#include "shell/browser/managed_browser_window.hpp"
#include "shell/browser/observation_address_bar.hpp"
#include "shell/browser/observation_pane.hpp"
#include "shell/browser/tab_chip_view.hpp"
#include "shell/main_view/product_view.hpp"
#include "shell/support/app_fixture.hpp"
#include "support/ledger_support.hpp"
#include "support/web/browser_test_support.hpp"
#include "support/web/fullscreen_manager.hpp"
#include "support/web/loopback_http_server.hpp"
#include "support/web/widget_test_support.hpp"

#include <gtkmm/adjustment.h>
#include <gtkmm/application.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/messagedialog.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>

namespace lotmark {
namespace {

using namespace lotmark::testing;

// A page that numbers its own load, counts clicks anywhere in it and reports its visibility.
const std::string pageHTML = R"html(<!doctype html><html><body style="margin:0">
<div id="target" style="position:fixed;inset:0" onclick="document.body.dataset.clicks=String(Number(document.body.dataset.clicks||0)+1)">page</div>
<script>document.body.dataset.nonce=String(Math.random());</script></body></html>)html";

// A page that asks for full screen at every click, as a video player does.
const std::string fullscreenHTML = R"html(<!doctype html><html><body style="margin:0">
<div style="position:fixed;inset:0" onclick="if(!document.fullscreenElement)document.documentElement.requestFullscreen()">
video</div></body></html>)html";

// Gives the tests a local page server and helpers that open tabs by clicking, load pages and ask a
// page about itself. Each test calls launch itself, because some must write files or choose launch
// arguments first.
class WorkingArea : public shell_test::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        // A skip in the base set-up returns only from that function, so it has to be checked again
        // here.
        if (IsSkipped()) return;
        for (const char* path : {"/a", "/b", "/c", "/d"}) server.page(path, pageHTML);
        server.page("/full", fullscreenHTML);
    }

    AuctionWorkspace& workspace() { return view().auctions().workspace(); }
    ManagedBrowserView& area() { return view().auctions().browser(); }

    // A tab opened by a click on "New Tab", then loaded with `path` through its address field.
    std::shared_ptr<ObservationTab> openTab(const std::string& path) {
        // The count is taken before the click, so the wait below looks for exactly one more tab.
        // At the slot limit no tab is added and this helper would fail; the limit test clicks the
        // button itself.
        const auto before = coordinator().observationTabs().size();
        click(require(area(), "New Tab"));
        EXPECT_TRUE(waitUntil([&] { return coordinator().observationTabs().size() == before + 1; }));
        settle();
        // A new tab is added at the end of the list, so the last one is the tab just opened.
        auto tab = coordinator().observationTabs().back();
        // An empty path leaves a tab that has loaded nothing, which is enough for tests of chips,
        // selection and slots.
        if (!path.empty()) load(tab, path);
        return tab;
    }

    void load(const std::shared_ptr<ObservationTab>& tab, const std::string& path) {
        // The same path may have been served before, so the wait compares with this count and not
        // with zero.
        const auto served = server.count("GET", path);
        tab->address = server.url(path);
        tab->open();
        // All three conditions are needed: the tab may not be loading yet right after the call,
        // and a served request does not mean the page has finished.
        EXPECT_TRUE(waitUntil([&] { return server.count("GET", path) > served && tab->ready && !tab->loading; }, 20));
        settle();
    }

    // Runs a script in the tab's page (in a world of the test's own) and returns its JSON text.
    std::string evaluate(ObservationTab& tab, const std::string& body) {
        std::optional<std::string> result;
        tab.web().callAsyncJavaScript(body, {}, "lotmark-test", [&](web::ScriptResult answer) {
            result = answer.value ? json::dump(*answer.value) : std::string("undefined");
        });
        EXPECT_TRUE(waitUntil([&] { return result.has_value(); }, 10));
        // After a timeout the expectation above has failed and the caller gets an empty string.
        return result.value_or("");
    }

    // The page draws this number once per load, so an equal value later proves that the same
    // document is still running.
    std::string nonce(ObservationTab& tab) { return evaluate(tab, "return document.body.dataset.nonce;"); }
    // The counter does not exist before the first click, hence the fallback to '0'.
    std::string clicks(ObservationTab& tab) { return evaluate(tab, "return document.body.dataset.clicks || '0';"); }

    LoopbackHttpServer server;
};

TEST_F(WorkingArea, SwitchingTabsAndDestinationsNeverReloadsNorHidesAPage) {
    launch();
    EXPECT_TRUE(area().emptyState().get_mapped()) << "no tab: the empty state";
    auto first = openTab("/a");
    auto second = openTab("/b");
    EXPECT_FALSE(area().emptyState().get_mapped());
    // Both numbers are read before any switching, as the reference for the checks at the end.
    const std::string firstNonce = nonce(*first), secondNonce = nonce(*second);
    Gtk::Widget* firstPage = first->web().widget();
    // The parent widget is kept because moving a page to another container could disturb it even
    // if it were not requested again.
    Gtk::Widget* firstParent = firstPage->get_parent();
    ASSERT_NE(firstParent, nullptr);

    // Opening the second tab selected it, so this click is a real change of selection.
    click(area().chip(first->id)->titleButton());
    settle();
    EXPECT_EQ(coordinator().selectedObservationID(), first->id);
    EXPECT_TRUE(hasState(area().chip(first->id)->titleButton(), GTK_ACCESSIBLE_STATE_SELECTED, true));
    EXPECT_EQ(area().addressBar()->tab(), first);
    click(area().chip(second->id)->titleButton());
    settle();
    // Without a second argument the key helper presses Ctrl with the key: Ctrl+2 shows History and
    // Ctrl+1 returns to Auctions.
    key("2");
    key("1");
    click(area().chip(first->id)->titleButton());
    settle();

    // The single request is the one made when the tab was opened; the switches added none.
    EXPECT_EQ(server.count("GET", "/a"), 1u);
    EXPECT_EQ(server.count("GET", "/b"), 1u);
    EXPECT_EQ(nonce(*first), firstNonce);
    EXPECT_EQ(nonce(*second), secondNonce);
    EXPECT_EQ(firstPage->get_parent(), firstParent) << "the page is never re-parented";
    // The hidden page stays mapped and visible to itself.
    ObservationPane* hidden = area().pane(second->id);
    ASSERT_NE(hidden, nullptr);
    EXPECT_TRUE(second->web().widget()->get_mapped());
    // A pane that cannot be a target lets pointer events pass, and hiding it from accessibility
    // keeps it from being read. Together these hide the page without unmapping it.
    EXPECT_FALSE(hidden->get_can_target());
    EXPECT_TRUE(isAccessibleHidden(*hidden));
    // The page must not learn that it is behind another tab, or its own scripts could slow down or
    // pause.
    EXPECT_EQ(evaluate(*second, "return document.visibilityState;"), "\"visible\"");
}

TEST_F(WorkingArea, AClickReachesOnlyTheShownPageAndTabNeverEntersAHiddenOne) {
    launch();
    auto hiddenTab = openTab("/a");
    auto shownTab = openTab("/b");
    ASSERT_EQ(coordinator().selectedObservationID(), shownTab->id);
    // The newest tab is the shown one, and both pages fill the same area, so a click that went to
    // the wrong page would raise the other counter.
    click(*shownTab->web().widget());
    settle();
    // The page handles the click in its own time, so the count is polled instead of read once.
    EXPECT_TRUE(waitUntil([&] { return clicks(*shownTab) == "\"1\""; }));
    EXPECT_EQ(clicks(*hiddenTab), "\"0\"");

    focusWindow(*delegate->window());
    // Focus is checked after every press, since it could enter the hidden pane and leave it again
    // before the last one.
    for (int i = 0; i < 30; ++i) {
        key("Tab", {});
        EXPECT_FALSE(hasFocusWithin(*area().pane(hiddenTab->id))) << "after " << i + 1 << " Tab presses";
    }
}

TEST_F(WorkingArea, AChipCloseButtonClosesItsTabAndSelectsTheFirstRemaining) {
    launch();
    auto first = openTab("");
    auto second = openTab("");
    // The pointer is weak so that the test does not keep the tab alive and expiry shows that the
    // application let go of it.
    std::weak_ptr<ObservationTab> third = openTab("");
    // The id is copied now because the tab cannot be asked for it after closing.
    const Uuid thirdID = third.lock()->id;
    EXPECT_EQ(area().chip(thirdID)->title(), "New tab");
    // The close button's label names its tab, so several close buttons can be told apart when read
    // aloud.
    EXPECT_TRUE(hasLabel(area().chip(thirdID)->closeButton(), "Close tab: New tab"));
    click(area().chip(thirdID)->closeButton());
    settle();
    EXPECT_TRUE(waitUntil([&] { return third.expired(); }));
    ASSERT_EQ(coordinator().observationTabs().size(), 2u);
    // The first tab is selected, not the second one next to the closed chip.
    EXPECT_EQ(coordinator().selectedObservationID(), first->id);
    // Looking up a closed tab's chip or pane gives null.
    EXPECT_EQ(area().chip(thirdID), nullptr);
    EXPECT_EQ(area().pane(thirdID), nullptr);
    EXPECT_EQ(area().addressBar()->tab(), first);
    EXPECT_NE(area().chip(second->id), nullptr);
}

// Every way of closing a loaded tab, with the panes as the application's only holders of the
// tabs (the test keeps none): the window stays up, the closed tab goes entirely, and the page
// of the tab left open keeps running without a reload.
TEST_F(WorkingArea, ClosingALoadedTabAnyWayLeavesTheWindowRunningAndTheTabGone) {
    // A closing action receives only the id, so that no case holds the tab it is closing.
    struct Case {
        const char* name;
        bool only;  // the tab closed is the only one
        bool selected;
        std::function<void(const Uuid& closing)> close;
    };
    auto closeButton = [this](const Uuid& closing) { click(area().chip(closing)->closeButton()); };
    // The cases for the only tab must come last: the first of them removes the tab kept beside the
    // others, and it is not opened again.
    const Case cases[] = {
        {"the chip's close button on a tab that is not selected", false, false, closeButton},
        {"the chip's close button on the selected tab", false, true, closeButton},
        {"removal of a tab that is not selected", false, false,
         [this](const Uuid& closing) {
             // The return ends the loop as soon as the tab is removed, so the walk does not go on
             // over a changed list.
             for (const auto& tab : coordinator().observationTabs())
                 if (tab->id == closing) return coordinator().removeObservation(tab);
         }},
        {"Ctrl+W on the only tab", true, true, [this](const Uuid&) { key("w"); }},
        {"Close Tab on the only tab", true, true, [this](const Uuid&) { application->activate_action("close-tab"); }},
    };
    launch();
    // One tab stays open beside each closed one until the cases of the only tab.
    std::weak_ptr<ObservationTab> kept = openTab("/a");
    // This number is compared after each closing, so one reload of the kept page in any round
    // would show.
    const std::string keptNonce = nonce(*kept.lock());
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        // This runs once, at the first case for the only tab. In the next one the kept tab has
        // already expired and the step is skipped.
        if (each.only && !kept.expired()) {
            coordinator().removeObservation(kept.lock());
            EXPECT_TRUE(waitUntil([&] { return kept.expired(); }));
        }
        // Each round opens a fresh tab to close, while "/a" is loaded just once for the whole
        // test.
        std::weak_ptr<ObservationTab> closing = openTab("/b");
        // The kept tab is locked only when the closing one is not to be selected. The cases for
        // the only tab set selected to true, because by then that lock would give null.
        coordinator().setSelectedObservationID(each.selected ? closing.lock()->id : kept.lock()->id);
        settle();
        // The id outlives the tab and is used for the lookups after it has gone.
        const Uuid closingID = closing.lock()->id;
        // The owner's focus is in the selected page.
        click(*coordinator().selectedBrowser()->web().widget());

        each.close(closingID);
        settle();
        // The expired pointer proves that no pane, handler or list still holds the tab, which is
        // more than its chip disappearing.
        EXPECT_TRUE(waitUntil([&] { return closing.expired(); })) << "nothing but the application held the tab";
        EXPECT_EQ(area().chip(closingID), nullptr);
        EXPECT_EQ(area().pane(closingID), nullptr);
        // Closing a tab must not end the application, not even when it was the last one.
        EXPECT_FALSE(delegate->quitRequested());
        if (each.only) {
            EXPECT_TRUE(coordinator().observationTabs().empty());
            EXPECT_TRUE(area().emptyState().get_mapped());
            // There is no kept tab left to compare with, so the remaining checks are skipped.
            continue;
        }
        ASSERT_EQ(coordinator().observationTabs().size(), 1u);
        // Whether or not the closed tab was selected, the kept one is selected afterwards.
        EXPECT_EQ(coordinator().selectedObservationID(), kept.lock()->id);
        EXPECT_EQ(nonce(*kept.lock()), keptNonce) << "the other page runs on, never reloaded";
        EXPECT_EQ(server.count("GET", "/a"), 1u);
    }
}

// A page's window, opened by a click in its opener, that closes itself while its opener is the
// selected tab.
TEST_F(WorkingArea, APopupThatClosesItselfWhileItsOpenerIsSelectedGoesAndTheOpenerRunsOn) {
    // The link covers the whole page, so a click anywhere on the page widget opens the new window.
    server.page("/opener", R"html(<!doctype html><html><body style="margin:0">
<a href="/popup" target="_blank" style="position:fixed;inset:0;display:block">open</a>
<script>document.body.dataset.nonce=String(Math.random());</script></body></html>)html");
    // It closes itself on a later turn, when told: no script call of the test's is then out.
    server.page("/popup", R"html(<!doctype html><html><body>popup<script>
addEventListener('message', (event) => { if (event.data === 'close') window.close(); });</script></body></html>)html");
    launch();
    // The opener and the popup are held weakly, so the test cannot hide a tab that the application
    // fails to release.
    std::weak_ptr<ObservationTab> opener = openTab("/opener");
    const std::string openerNonce = nonce(*opener.lock());
    click(*opener.lock()->web().widget());
    ASSERT_TRUE(waitUntil([&] { return coordinator().observationTabs().size() == 2; }, 10));
    std::weak_ptr<ObservationTab> popup = coordinator().observationTabs().back();
    // The popup must have finished loading, so that its message listener is in place before the
    // message is sent.
    ASSERT_TRUE(waitUntil([&] { return popup.lock()->ready && !popup.lock()->loading; }, 20));
    EXPECT_EQ(coordinator().selectedObservationID(), popup.lock()->id) << "a page's window opens selected";
    settle();
    // The id is taken while the popup still exists, for the pane lookup after it has closed.
    const Uuid popupID = popup.lock()->id;
    // The popup has to be in the background when it closes, so the opener is selected again first.
    click(area().chip(opener.lock()->id)->titleButton());
    settle();
    ASSERT_EQ(coordinator().selectedObservationID(), opener.lock()->id);

    // The script only posts the message and returns, and the window closes when the page handles
    // it later.
    evaluate(*popup.lock(), "window.postMessage('close', '*'); return null;");
    EXPECT_TRUE(waitUntil([&] { return popup.expired(); }, 10)) << "the page's own close removed its tab";
    settle();
    EXPECT_EQ(area().pane(popupID), nullptr);
    ASSERT_EQ(coordinator().observationTabs().size(), 1u);
    // Removing a tab in the background leaves the selection where it was.
    EXPECT_EQ(coordinator().selectedObservationID(), opener.lock()->id);
    EXPECT_EQ(nonce(*opener.lock()), openerNonce) << "the opener runs on, never reloaded";
    EXPECT_FALSE(delegate->quitRequested());
}

// A page that asks the owner when told (a message from the test's world, handled on the page's
// own later task) and submits its form only on a confirmed answer.
const std::string askingHTML = R"html(<!doctype html><html><body>
<form method="post" action="/sent"><input name="bid" value="1"></form>
<script>addEventListener('message', (event) => {
  if (event.data !== 'ask') return;
  const ok = confirm('Send this bid now?');
  alert('Asked');
  document.body.dataset.answer = String(ok);
  document.body.dataset.asked = String(Number(document.body.dataset.asked || 0) + 1);
  if (ok) document.forms[0].submit();
});</script></body></html>)html";

// The page's dialog the application shows, once mapped.
Gtk::MessageDialog* shownDialog(const std::string& text) {
    // The match is on the primary text, which tells a confirmation from a plain message. Dialogs
    // that exist but are not mapped are passed over.
    for (Gtk::Window* each : Gtk::Window::list_toplevels())
        if (auto* dialog = dynamic_cast<Gtk::MessageDialog*>(each);
            dialog && dialog->get_mapped() && dialog->property_text().get_value().raw() == text)
            return dialog;
    // Null is a normal answer, as callers poll this until the dialog appears.
    return nullptr;
}

// Accepts every kind of dialog, not only message dialogs, so that "no dialog" really covers them
// all.
bool anyDialogShown() {
    for (Gtk::Window* each : Gtk::Window::list_toplevels())
        if (dynamic_cast<Gtk::Dialog*>(each) && each->get_mapped()) return true;
    return false;
}

// Searches depth first and returns the first button whose label matches exactly, or null if there
// is none under the root.
Gtk::Button* buttonLabelled(Gtk::Widget& root, const std::string& text) {
    if (auto* button = dynamic_cast<Gtk::Button*>(&root); button && button->get_label().raw() == text) return button;
    for (Gtk::Widget* child = root.get_first_child(); child; child = child->get_next_sibling())
        if (Gtk::Button* found = buttonLabelled(*child, text)) return found;
    return nullptr;
}

// A page the owner cannot see (behind another tab, or on the Auctions screen behind History)
// asks nothing: its confirm answers false, its alert completes, no dialog appears and nothing
// is submitted. The same page shown asks with the application's title, and OK submits once.
TEST_F(WorkingArea, APageAsksTheOwnerOnlyWhileItIsShown) {
    server.page("/ask", askingHTML);
    server.page("/sent", "<!doctype html><title>Sent</title>sent");
    launch();
    // Opening the second tab selects it, so the asking page starts out hidden.
    auto asking = openTab("/ask");
    auto other = openTab("/b");
    // Not awaited: the call's answer may come only once the page's question is answered.
    auto ask = [&] {
        // The page's handler can be stuck in its question until the owner answers, so the result
        // is dropped and the tests watch the page's counter or the dialog instead.
        asking->web().callAsyncJavaScript("window.postMessage('ask', '*');", {}, "lotmark-test",
                                          [](web::ScriptResult) {});
    };
    // The page raises this counter only after both its confirm and its alert have returned, so a
    // higher count means that neither is still waiting.
    auto asked = [&] { return evaluate(*asking, "return document.body.dataset.asked || '0';"); };

    struct Case {
        const char* name;
        std::function<void()> hide;
    };
    // The second case selects the asking tab first, so that the hidden screen is the only reason
    // the owner cannot see the page.
    const Case cases[] = {
        {"behind another tab", [&] { click(area().chip(other->id)->titleButton()); }},
        {"on the Auctions screen behind History",
         [&] {
             click(area().chip(asking->id)->titleButton());
             settle();
             key("2");
         }},
    };
    // The page stays loaded across the cases, so its counter adds up: "1" after the first case and
    // "2" after the second.
    int times = 0;
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        each.hide();
        settle();
        ask();
        ++times;
        EXPECT_TRUE(waitUntil([&] { return asked() == "\"" + std::to_string(times) + "\""; }, 10))
            << "answered without the owner";
        // The page stores its answer as text, so it comes back quoted.
        EXPECT_EQ(evaluate(*asking, "return document.body.dataset.answer;"), "\"false\"");
        EXPECT_FALSE(anyDialogShown());
    }
    // The second case left the asking tab selected, so going back to Auctions is enough to show
    // it.
    key("1");
    settle();
    // Checked before the shown page asks, since that submission would raise the same count.
    EXPECT_EQ(server.count("POST", "/sent"), 0u) << "nothing submitted while hidden";

    ASSERT_EQ(coordinator().selectedObservationID(), asking->id);
    ask();
    Gtk::MessageDialog* confirmation = nullptr;
    // The pointer is assigned inside the wait, so it is set when the wait succeeds.
    ASSERT_TRUE(waitUntil([&] { return (confirmation = shownDialog("Website confirmation")) != nullptr; }, 10));
    EXPECT_EQ(confirmation->get_title().raw(), "Lotmark");
    EXPECT_EQ(confirmation->property_secondary_text().get_value().raw(), "Send this bid now?");
    // Belonging to the main window and being modal keep the question in front of it until it is
    // answered.
    EXPECT_EQ(confirmation->get_transient_for(), delegate->window());
    EXPECT_TRUE(confirmation->get_modal());
    Gtk::Button* ok = buttonLabelled(*confirmation, "OK");
    ASSERT_NE(ok, nullptr);
    // This makes the page's confirm return true, and the page goes straight on to its alert.
    click(*ok);
    Gtk::MessageDialog* message = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (message = shownDialog("Website message")) != nullptr; }, 10));
    EXPECT_EQ(message->get_title().raw(), "Lotmark");
    EXPECT_EQ(message->property_secondary_text().get_value().raw(), "Asked");
    ok = buttonLabelled(*message, "OK");
    ASSERT_NE(ok, nullptr);
    // The form is submitted only after the alert returns, so this second dialog has to be closed
    // before a POST can arrive.
    click(*ok);
    EXPECT_TRUE(waitUntil([&] { return server.count("POST", "/sent") == 1; }, 10)) << "OK submits";
    // The count is read again after things have settled, to catch a second submission that follows
    // the first.
    settle();
    EXPECT_EQ(server.count("POST", "/sent"), 1u);
}

// The page's view is read by its page (its address until it has a title, then the title as it
// changes), and no symbol in the browser area is read beside its control's label.
TEST_F(WorkingArea, ThePageIsReadByItsTitleOrAddressAndNoSymbolIsRead) {
    launch();
    auto tab = openTab("/a");
    Gtk::Widget& page = *tab->web().widget();
    // The test page has no title element, so the address is what can be read until a script sets a
    // title.
    EXPECT_TRUE(hasLabel(page, server.url("/a"))) << "no title yet: the address";
    // The widget's type name would tell the owner nothing about the page.
    EXPECT_FALSE(hasLabel(page, G_OBJECT_TYPE_NAME(page.gobj())));
    // Sets the title without a new load, so the label has to follow the change by itself.
    evaluate(*tab, "document.title = 'Lot 7 \u00b7 watch'; return null;");
    EXPECT_TRUE(waitUntil([&] { return hasLabel(page, "Lot 7 \u00b7 watch"); })) << "the title, as it changes";

    Gtk::Widget& reload = require(*area().addressBar(), "Reload");
    ASSERT_NE(reload.get_first_child(), nullptr);
    std::vector<Gtk::Widget*> images;
    // The lambda calls itself for each child, which is why it is held in a std::function and
    // captured by reference.
    std::function<void(Gtk::Widget&)> collect = [&](Gtk::Widget& widget) {
        if (dynamic_cast<Gtk::Image*>(&widget)) images.push_back(&widget);
        for (Gtk::Widget* child = widget.get_first_child(); child; child = child->get_next_sibling()) collect(*child);
    };
    collect(reload);
    // Guards the check further down: if the walk found no image even here, the loop over the
    // images would pass without testing anything.
    ASSERT_FALSE(images.empty()) << "the Reload button shows its symbol";
    // The collector appends, so the list is emptied before the wider search.
    images.clear();
    collect(area());
    for (Gtk::Widget* image : images)
        EXPECT_TRUE(isAccessibleHidden(*image)) << "a symbol read beside its control's label";
}

TEST_F(WorkingArea, TheStripScrollsToAFarChipOnlyWhenTheSelectionChanges) {
    launch();
    std::vector<std::shared_ptr<ObservationTab>> tabs;
    // Nine tabs stay below the limit of ten and still have to overflow the strip, which the
    // assertion below confirms.
    for (int i = 0; i < 9; ++i) tabs.push_back(openTab(""));
    auto adjustment = area().strip().get_hadjustment();
    ASSERT_GT(adjustment->get_upper(), adjustment->get_page_size()) << "the chips overflow the strip";
    // The chip's left edge is translated into the strip's coordinates, and both edges must lie
    // inside it with half a pixel allowed for rounding. For a strip 600 wide and a chip 120 wide,
    // x may run from -0.5 to 480.5.
    auto inView = [&](const std::shared_ptr<ObservationTab>& tab) {
        double x = 0, y = 0;
        TabChipView* chip = area().chip(tab->id);
        return chip->translate_coordinates(area().strip(), 0, 0, x, y) && x >= -0.5 &&
               x + chip->get_width() <= area().strip().get_width() + 0.5;
    };
    // Opening the tabs left the last one selected, so this makes the strip scroll back to its
    // start.
    coordinator().setSelectedObservationID(tabs.front()->id);
    EXPECT_TRUE(waitUntil([&] { return inView(tabs.front()); }));
    EXPECT_FALSE(inView(tabs.back()));
    // The position with the first chip in view, against which the scroll to the last chip is
    // measured.
    const double start = adjustment->get_value();
    coordinator().setSelectedObservationID(tabs.back()->id);
    EXPECT_TRUE(waitUntil([&] { return inView(tabs.back()); }));
    EXPECT_GT(adjustment->get_value(), start);
    // Moved by hand, the strip stays where it is while the selection does not change.
    adjustment->set_value(0);
    // Selecting the tab that is already selected must not scroll, although its chip is out of view
    // at position 0.
    coordinator().setSelectedObservationID(tabs.back()->id);
    settle();
    EXPECT_EQ(adjustment->get_value(), 0);
}

TEST_F(WorkingArea, TheAddressFieldEditsSubmitsRevertsAndReportsARefusal) {
    launch();
    auto tab = openTab("/a");
    ObservationAddressBar* bar = area().addressBar();
    ASSERT_NE(bar, nullptr);
    BrowserAddressField& field = bar->field();
    EXPECT_EQ(field.get_text().raw(), server.url("/a"));

    // A click in the field starts editing, shown by the tab's flag and by the style class.
    click(field);
    settle();
    EXPECT_TRUE(tab->addressEditing);
    EXPECT_TRUE(field.has_css_class("lotmark-address-editing"));
    // Ctrl+A selects the old address, so that the typed text replaces it instead of being added to
    // it.
    key("a");
    typeText("typed");
    settle();
    // The tab's address follows the field at each edit, so it holds unfinished text while the
    // owner types.
    EXPECT_EQ(tab->address, field.get_text().raw());
    // Copied so that the field can be compared after the page has changed underneath.
    const std::string typed = field.get_text();
    // A page commits while the owner types.
    tab->navigate(*Url::parse(server.url("/b")));
    EXPECT_TRUE(waitUntil([&] { return tab->currentURL == server.url("/b") && !tab->loading; }, 20));
    settle();
    EXPECT_EQ(field.get_text().raw(), typed) << "a commit never replaces the typed text";

    // Escape restores the address of the page now loaded, "/b", not "/a", which was in the field
    // when editing began.
    key("Escape", {});
    EXPECT_EQ(field.get_text().raw(), server.url("/b"));
    EXPECT_EQ(tab->address, server.url("/b"));
    EXPECT_FALSE(tab->addressEditing);
    EXPECT_TRUE(hasFocusWithin(*tab->web().widget())) << "Escape focuses the page";

    click(field);
    key("a");
    typeText(server.url("/c"));
    key("Return", {});
    // Nothing has asked for "/c" before, so one request means that Return opened the typed
    // address.
    EXPECT_TRUE(waitUntil([&] { return server.count("GET", "/c") == 1; }, 20));
    EXPECT_FALSE(tab->addressEditing);
    EXPECT_TRUE(hasFocusWithin(*tab->web().widget()));

    click(field);
    key("a");
    // A file address must be refused before any page loads.
    typeText("file:///etc/passwd");
    key("Return", {});
    settle();
    const std::string refusal =
        "This address is not a supported web URL. Use HTTP or HTTPS; executable, file and fixture schemes are "
        "unavailable.";
    const std::string scheme = "This URL scheme is unavailable in the manual browser.";
    // Asserted because an empty text could not show that the banner and the overlay carry the
    // message.
    ASSERT_FALSE(tab->errorText.empty());
    // Either of the two refusal sentences is accepted, and the checks below use the one that was
    // actually set.
    EXPECT_TRUE(tab->errorText == refusal || tab->errorText == scheme) << tab->errorText;
    EXPECT_NE(findText(*bar, tab->errorText), nullptr) << "the banner";
    ASSERT_NE(area().failureOverlay(), nullptr);
    // The refusal appears twice, in the address bar's banner and over the page area, with the same
    // text.
    EXPECT_EQ(area().failureOverlay()->shown(), BrowserFailureOverlayModel::Shown::failure);
    EXPECT_NE(findText(*area().failureOverlay(), "Page unavailable"), nullptr);
    EXPECT_NE(findText(*area().failureOverlay(), tab->errorText), nullptr);

    // Another tab selected while the owner edits: the field goes, and its tab stops editing.
    auto other = openTab("");
    click(area().chip(tab->id)->titleButton());
    settle();
    // The address bar is fetched again because the selection has changed since the earlier pointer
    // was taken.
    click(area().addressBar()->field());
    settle();
    ASSERT_TRUE(tab->addressEditing);
    click(area().chip(other->id)->titleButton());
    settle();
    // If the flag stayed set, a hidden tab would go on as if its owner were still typing.
    EXPECT_FALSE(tab->addressEditing);
    EXPECT_EQ(area().addressBar()->tab(), other);
    // The tab refers to its field weakly, and only the selected tab has one.
    EXPECT_EQ(tab->addressField.lock(), nullptr) << "the old field's registration is cleared";
    EXPECT_NE(other->addressField.lock(), nullptr);
}

TEST_F(WorkingArea, StopInvalidatesWithItsSentence) {
    server.route("/slow", [](const LoopbackHttpServer::Request&) {
        LoopbackHttpServer::Response response;
        // The held response never completes, which keeps the tab loading until the test presses
        // Stop.
        response.hold = true;
        return response;
    });
    launch();
    auto tab = openTab("");
    tab->address = server.url("/slow");
    tab->open();
    // The Stop button is looked up only once loading has started, since at rest the bar offers
    // Reload.
    EXPECT_TRUE(waitUntil([&] { return tab->loading; }, 10));
    settle();
    click(require(*area().addressBar(), "Stop loading"));
    settle();
    EXPECT_FALSE(tab->loading);
    // The notice tells the owner that stopping does not reload and that anything prepared on the
    // page has to be prepared again.
    EXPECT_EQ(tab->notice, "Loading stopped. Re-prepare any prior binding; reload only when you choose.");
    // The button has changed back, so the owner can reload from the same place.
    EXPECT_NE(find(*area().addressBar(), "Reload"), nullptr);
}

TEST_F(WorkingArea, BrowserKeysReachTheTabFromThePageAndFromTheField) {
    launch();
    auto tab = openTab("/a");
    // A second page in the same tab gives it a history, which the Ctrl+[ step at the end needs.
    load(tab, "/b");
    BrowserAddressField& field = area().addressBar()->field();

    // The click puts the focus in the page, so the shortcut has to work although the page sees
    // keys too.
    click(*tab->web().widget());
    settle();
    key("r");
    // The first request came from the load above, so this reload is the second and the one from
    // the field the third.
    EXPECT_TRUE(waitUntil([&] { return server.count("GET", "/b") == 2 && !tab->loading; }, 20))
        << "Ctrl+R from the page";
    click(field);
    settle();
    key("r");
    EXPECT_TRUE(waitUntil([&] { return server.count("GET", "/b") == 3 && !tab->loading; }, 20))
        << "Ctrl+R from the field";

    click(*tab->web().widget());
    settle();
    key("l");
    // Pressed with the focus in the page, Ctrl+L has to take the focus away from it.
    EXPECT_TRUE(hasFocusWithin(field));
    int start = 0, end = 0;
    EXPECT_TRUE(field.get_selection_bounds(start, end));
    // Both sides count characters, so the selection covers the text exactly when the two numbers
    // are equal.
    EXPECT_EQ(end - start, static_cast<int>(field.get_text().size())) << "Ctrl+L selects the whole address";

    // This is the GDK name of the [ key.
    key("bracketleft");
    EXPECT_TRUE(waitUntil([&] { return tab->currentURL == server.url("/a") && !tab->loading; }, 20)) << "Ctrl+[";
    // Going back may or may not ask the server again, so only the first request is required.
    EXPECT_EQ(server.count("GET", "/a") >= 1, true);
}

TEST_F(WorkingArea, NewAuctionWithNoTabLeavesTheNewFieldFocusedWithItsTextSelected) {
    launch();
    ASSERT_TRUE(coordinator().observationTabs().empty());
    // With no tab the open listing rule applies: it opens a tab, focuses its address field and
    // leaves the instruction as the view's error.
    click(require(view().auctions(), "New Auction"));
    settle();
    ASSERT_EQ(coordinator().observationTabs().size(), 1u);
    ASSERT_NE(area().addressBar(), nullptr);
    BrowserAddressField& field = area().addressBar()->field();
    // The owner can type or paste the listing's address at once, without clicking into the field.
    EXPECT_TRUE(hasFocusWithin(field));
    int start = 0, end = 0;
    EXPECT_TRUE(field.get_selection_bounds(start, end));
    EXPECT_EQ(end - start, static_cast<int>(field.get_text().size()));
    EXPECT_EQ(view().state().error(), "Open the prepared listing in the browser, then choose New Auction.");
}

TEST_F(WorkingArea, NewTabAtTheSlotLimitAddsNothingAndShowsTheCapacityMessage) {
    launch();
    // Ten tabs without a page take every slot, so an empty tab counts towards the limit as well.
    for (int i = 0; i < 10; ++i) openTab("");
    const auto selected = coordinator().selectedObservationID();
    // Clicked directly because the openTab helper expects one more tab to appear.
    click(require(area(), "New Tab"));
    settle();
    EXPECT_EQ(coordinator().observationTabs().size(), 10u);
    // A refused new tab must not disturb the tab the owner is on.
    EXPECT_EQ(coordinator().selectedObservationID(), selected);
    EXPECT_TRUE(area().notice().get_mapped());
    EXPECT_EQ(area().notice().get_text().raw(),
              "All 10 auction slots are in use. Close a browser tab or finish an auction to continue.");
}

// A saved open preview, written before the coordinator starts.
void writePreview(const std::filesystem::path& directory, const std::string& item, const std::string& amount) {
    // The directory has to exist before the file is written, as this runs before the application
    // starts.
    std::filesystem::create_directories(directory);
    AuctionPreview preview(item, *Url::parse("https://www.ebay.com/itm/" + item));
    preview.amount = amount;
    // The file holds a list of previews, here with a single entry.
    json::Json document = json::Json::array();
    document.push_back(preview.toJson());
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before the launch that reads it.
    std::ofstream(directory / Prototype::previewsFileName) << json::dump(document);
}

TEST_F(WorkingArea, APreviewRowSelectsItsCardAndAFailedCancelKeepsIt) {
    // Has to come before launch, because the saved previews are read when the coordinator starts.
    writePreview(directory(), "123456789012", "25");
    launch();
    ASSERT_EQ(workspace().rows().size(), 1u);
    WorkspaceRow* row = workspace().rows().front();
    EXPECT_EQ(row->row().status, "Preparing");
    // The saved amount "25" is shown as dollars with two decimals.
    EXPECT_EQ(row->row().detail, "$25.00");
    EXPECT_FALSE(workspace().emptyState().get_mapped());
    EXPECT_EQ(workspace().footerAmount().get_text(), "$100.00 USD");
    // A restored preview is listed but not selected, so its card waits for a click.
    EXPECT_EQ(workspace().preparation(), nullptr);

    click(row->button());
    settle();
    EXPECT_EQ(coordinator().selectedAuction(), AuctionSelection::preview("123456789012"));
    ASSERT_NE(workspace().preparation(), nullptr) << "the card shows";
    EXPECT_TRUE(hasState(row->button(), GTK_ACCESSIBLE_STATE_SELECTED, true));
    CompactPreparationView* card = workspace().preparation();
    // Any change makes the workspace update; the equal pointer below shows that the card was kept
    // and not built again, which would lose what the owner had typed.
    coordinator().setNotice("any change");
    settle();
    EXPECT_EQ(workspace().preparation(), card) << "the same item keeps its card";

    // The previews file can no longer be replaced: the cancellation fails and changes nothing.
    std::filesystem::remove(directory() / Prototype::previewsFileName);
    // A directory under the file's name makes the save fail, since a file cannot replace a
    // directory.
    std::filesystem::create_directory(directory() / Prototype::previewsFileName);
    require(workspace(), "Actions for item 123456789012");
    // The menu item is reached through its action (a popover item is not an X-reachable control).
    ASSERT_TRUE(gtk_widget_activate_action(GTK_WIDGET(row->gobj()), "row.act", "s", "123456789012"));
    settle();
    EXPECT_FALSE(view().state().error().empty());
    // The error is not only stored in the state but also visible on the screen.
    EXPECT_NE(findText(view().auctions(), view().state().error()), nullptr);
    // The row and its card stay because the cancellation was not saved; dropping them would let
    // the preview come back at the next start.
    EXPECT_EQ(workspace().rows().size(), 1u);
    EXPECT_NE(workspace().preparation(), nullptr);

    // Removes the empty directory, so the same action can now write its file and succeed.
    std::filesystem::remove(directory() / Prototype::previewsFileName);
    ASSERT_TRUE(gtk_widget_activate_action(GTK_WIDGET(row->gobj()), "row.act", "s", "123456789012"));
    settle();
    EXPECT_TRUE(workspace().rows().empty()) << "cancelled: the row goes";
    EXPECT_EQ(workspace().preparation(), nullptr) << "and the card";
    EXPECT_TRUE(workspace().emptyState().get_mapped());
}

TEST_F(WorkingArea, AClaimedRecordShowsExecutingAndARunningTimer) {
    launch();
    ledger_test::LiveGrants grants;
    // The grant starts from the current time, so that the record is still live when the workspace
    // shows it.
    const auto admitted = grants.admit(coordinator().ledger(), grants.grant(1, Date::now()));
    grants.claimAtTarget(coordinator().ledger(), admitted);
    // The ledger was changed directly, so the coordinator has to be told to read it again before a
    // row can appear.
    coordinator().sync();
    settle();
    WorkspaceRow* row = workspace().row(admitted.id.string());
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->row().status, "Executing");
    EXPECT_FALSE(row->menu().get_visible()) << "no actions while executing";
    click(row->button());
    settle();
    LiveSummaryView* summary = workspace().liveSummary();
    ASSERT_NE(summary, nullptr);
    EXPECT_NE(findText(*summary, "Executing"), nullptr);
    EXPECT_NE(findText(*summary, "One authorized attempt \u00b7 no automatic retry"), nullptr);
    // Selecting the auction also brings forward the tab it was admitted for.
    EXPECT_EQ(coordinator().selectedObservationID(), admitted.tab);
    const std::string first = summary->timerText();
    EXPECT_FALSE(first.empty());
    // The text has to change twice, once here and once below, so that a single late update does
    // not pass for a running timer.
    EXPECT_TRUE(waitUntil([&] { return summary->timerText() != first; }, 3)) << "the timer runs";
    const std::string second = summary->timerText();
    EXPECT_TRUE(waitUntil([&] { return summary->timerText() != second; }, 3));
}

TEST_F(WorkingArea, SignInActsOnlyOnTheTabItWasBuiltForWhileThatTabIsOpen) {
    launch();
    EXPECT_TRUE(area().optionsItems().empty()) << "no test mode, no manual tab: an empty menu";
    auto kept = openTab("/a");
    // Held weakly, so that the test does not keep the tab open after its removal.
    std::weak_ptr<ObservationTab> gone = openTab("/b");
    EXPECT_EQ(area().optionsItems(), (std::vector<std::string>{"Sign in to eBay"}));
    // The id is saved as text while the tab still exists, just as an open menu would keep it.
    const std::string goneID = gone.lock()->id.string();
    coordinator().removeObservation(gone.lock());
    settle();
    EXPECT_TRUE(waitUntil([&] { return gone.expired(); })) << "the closed tab is gone";
    coordinator().setSelectedObservationID(kept->id);
    settle();
    // Taken after the remaining tab is selected; signing in would change this address.
    const std::string address = kept->address;
    // The popover's item is reached through its action, with the id the menu was built with.
    ASSERT_TRUE(gtk_widget_activate_action(GTK_WIDGET(area().gobj()), "browser.signin", "s", goneID.c_str()));
    settle();
    EXPECT_EQ(kept->address, address) << "a removed tab's item does nothing, and never to another tab";
}

// Test mode: the launch arguments carry "--qa-root" and the item page lies on the local test
// server's fixed port (a "cannot listen" there is another test run's server: rerun later).
TEST_F(WorkingArea, TestModeNewAuctionSelectsThePreparingRowWithItsCardAndCancelRemovesBoth) {
    // Declared outside the try block so that the server lives until the end of the test.
    std::unique_ptr<LoopbackHttpServer> itemServer;
    try {
        // The constructor throws when the port is taken, and the test is then skipped instead of
        // failed.
        itemServer = std::make_unique<LoopbackHttpServer>(18752);
    } catch (const std::exception& error) {
        GTEST_SKIP() << "127.0.0.1:18752 is taken: " << error.what();
    }
    itemServer->page("/itm/123456789012", pageHTML);
    // The first argument is the program's name, as on a real command line.
    launch({"lotmark", "--qa-root"});
    auto tab = openTab("");
    tab->address = itemServer->url("/itm/123456789012");
    tab->open();
    ASSERT_TRUE(waitUntil([&] { return tab->ready && !tab->loading; }, 20));
    // A practice page counts as an item page only with an associated item; without this New
    // Auction would ask for a listing instead.
    tab->qaAssociate("123456789012");
    settle();
    ASSERT_EQ(tab->associatedItem, "123456789012");

    click(require(view().auctions(), "New Auction"));
    settle();
    // No error means that the preview was accepted.
    EXPECT_EQ(view().state().error(), "");
    ASSERT_EQ(workspace().rows().size(), 1u);
    WorkspaceRow* row = workspace().rows().front();
    EXPECT_EQ(row->row().status, "Preparing");
    // A preview added by the button is selected at once and shows its card, unlike a saved one
    // after a start.
    EXPECT_TRUE(row->row().selected);
    EXPECT_NE(workspace().preparation(), nullptr);

    // The menu item is reached through its action (a popover item is not an X-reachable control).
    ASSERT_TRUE(gtk_widget_activate_action(GTK_WIDGET(row->gobj()), "row.act", "s", "123456789012"));
    settle();
    EXPECT_TRUE(workspace().rows().empty());
    EXPECT_EQ(workspace().preparation(), nullptr);
}

TEST_F(WorkingArea, TestModeOpenPracticeAuctionShowsThePracticeChipToolbarAndPane) {
    launch({"lotmark", "--qa-root"});
    // No manual tab is open, so the menu has no sign-in entry yet.
    ASSERT_EQ(area().optionsItems(), (std::vector<std::string>{"Open practice auction"}));
    // Reached through its action, as the options menu's popover items are.
    ASSERT_TRUE(gtk_widget_activate_action(GTK_WIDGET(area().gobj()), "browser.practice", nullptr));
    settle();
    // Practice tabs are kept in a list of their own, apart from the observation tabs.
    ASSERT_EQ(coordinator().tabs().size(), 1u);
    const auto practice = coordinator().tabs().front();
    TabChipView* chip = area().chip(practice->id());
    ASSERT_NE(chip, nullptr);
    EXPECT_TRUE(chip->get_mapped());
    // The chip shows the last three characters of the item, so 123456789 would read "Practice
    // 789". The input must have at least three, since the subtraction is unsigned.
    EXPECT_EQ(chip->title(), "Practice " + practice->itemInput().substr(practice->itemInput().size() - 3));
    EXPECT_TRUE(chip->selected());
    ASSERT_NE(area().practiceToolbar(), nullptr);
    EXPECT_TRUE(area().practiceToolbar()->get_mapped());
    ASSERT_NE(area().practicePane(practice->id()), nullptr);
    EXPECT_TRUE(area().practicePane(practice->id())->shown());

    // A manual tab takes over; the practice pane hides but stays mapped.
    auto manual = openTab("");
    // Opening a manual tab selects it, which takes the practice pane and its toolbar out of view.
    EXPECT_FALSE(area().practicePane(practice->id())->shown());
    EXPECT_TRUE(area().practicePane(practice->id())->get_mapped());
    EXPECT_FALSE(area().practiceToolbar()->get_mapped());
    click(chip->titleButton());
    settle();
    // With a practice tab selected, no observation tab is: the coordinator's optional id is empty.
    EXPECT_FALSE(coordinator().selectedObservationID());
    EXPECT_TRUE(area().practicePane(practice->id())->shown());
    EXPECT_FALSE(area().pane(manual->id)->shown());
}

// Test mode: closing the selected practice tab selects its neighbour, the chip after it or
// else the one before it, with its pane and toolbar; closing the last tab shows the empty state.
TEST_F(WorkingArea, TestModeClosingTheSelectedPracticeTabSelectsItsNeighbourOrShowsTheEmptyState) {
    launch({"lotmark", "--qa-root"});
    auto openPractice = [&] {
        EXPECT_TRUE(gtk_widget_activate_action(GTK_WIDGET(area().gobj()), "browser.practice", nullptr));
        settle();
        // The newest practice tab is at the end of the list.
        return coordinator().tabs().back();
    };
    // The three are initialised from left to right, so the chips stand in the order first, second,
    // third.
    const auto first = openPractice(), second = openPractice(), third = openPractice();
    // Checks everything that makes a practice tab the shown one. A failed assertion leaves only
    // this lambda, so the test goes on, and the trace names the tab concerned.
    auto shows = [&](const std::shared_ptr<AuctionTab>& tab) {
        SCOPED_TRACE(tab->itemInput());
        EXPECT_FALSE(coordinator().selectedObservationID());
        EXPECT_EQ(coordinator().selectedID(), tab->id());
        ASSERT_NE(area().chip(tab->id()), nullptr);
        EXPECT_TRUE(area().chip(tab->id())->selected());
        ASSERT_NE(area().practicePane(tab->id()), nullptr);
        EXPECT_TRUE(area().practicePane(tab->id())->shown());
        ASSERT_NE(area().practiceToolbar(), nullptr);
        EXPECT_TRUE(area().practiceToolbar()->get_mapped());
        EXPECT_FALSE(area().emptyState().get_mapped());
    };
    auto close = [&](const std::shared_ptr<AuctionTab>& tab) {
        click(area().chip(tab->id())->closeButton());
        settle();
    };
    // Opening the third tab selected it, so the middle one is chosen by hand to have a neighbour
    // on each side.
    click(area().chip(second->id())->titleButton());
    settle();
    shows(second);
    close(second);
    shows(third);  // the chip after it
    close(third);
    shows(first);  // none after it: the one before
    close(first);
    EXPECT_TRUE(area().emptyState().get_mapped());
    // The toolbar still exists once the last tab is closed and is only taken off the screen.
    EXPECT_FALSE(area().practiceToolbar()->get_mapped());
}

// A page in full screen, with an executing auction's countdown in the workspace: the countdown
// stays on screen, and Escape or F11 leave full screen wherever the focus is, the page's full
// screen with it.
class PageFullscreen : public WorkingArea {
protected:
    void SetUp() override {
        WorkingArea::SetUp();
        // The set-up above may have skipped the test, and launching after that would be pointless.
        if (IsSkipped()) return;
        // Entering and leaving full screen needs a window manager to answer the request, so
        // without one the test is skipped.
        if (!manager) GTEST_SKIP() << "no display for the full-screen manager";
        launch();
        const auto admitted = grants.admit(coordinator().ledger(), grants.grant(1, Date::now()));
        // Claiming the auction makes it executing, which is what gives the summary a countdown.
        grants.claimAtTarget(coordinator().ledger(), admitted);
        coordinator().sync();
        settle();
        // The summary with the countdown is shown only for the selected auction.
        click(workspace().row(admitted.id.string())->button());
        settle();
        // Opened after the auction is selected, so the full-screen page ends up as the shown tab.
        tab = openTab("/full");
    }

    Gtk::Window& window() { return *delegate->window(); }
    // A boolean comes back as bare JSON, so the comparison has no inner quotes.
    bool pageFullscreen() { return evaluate(*tab, "return document.fullscreenElement !== null;") == "true"; }

    // The countdown's label shows a running time, on the window's area.
    bool countdownShown() {
        // The summary is missing when no live auction is selected, and this then answers false.
        LiveSummaryView* summary = workspace().liveSummary();
        if (!summary || !summary->get_mapped()) return false;
        Gtk::Widget* timer = findText(*summary, summary->timerText());
        // A mapped label could still have no room, so its width on the screen is checked too.
        return timer && timer->get_mapped() && screenBounds(*timer).width > 0;
    }

    void enterFullscreen() {
        // Browsers grant full screen only on a user's own action, so the request is started by a
        // real click.
        click(*tab->web().widget());
        ASSERT_TRUE(waitUntil([&] { return window().is_fullscreen(); }, 10)) << "the page asked for full screen";
        // The window and the page each have their own full-screen state and change at different
        // moments, so each is awaited.
        EXPECT_TRUE(waitUntil([&] { return pageFullscreen(); }, 10));
        EXPECT_TRUE(countdownShown()) << "full screen hides no countdown";
    }

    // Leaving counts only when both states are off. If the page kept its own, its next click would
    // not ask again, since it asks only while nothing is in full screen.
    void expectLeft(const std::string& way) {
        EXPECT_TRUE(waitUntil([&] { return !window().is_fullscreen(); }, 10)) << way;
        EXPECT_TRUE(waitUntil([&] { return !pageFullscreen(); }, 10)) << way << ": the page left it too";
        EXPECT_TRUE(countdownShown()) << way;
    }

    // Created with the fixture, so it is already running when the set-up checks it.
    testing::FullscreenManager manager;
    ledger_test::LiveGrants grants;
    std::shared_ptr<ObservationTab> tab;
};

TEST_F(PageFullscreen, EscapeOrF11LeaveItWhereverTheFocusIs) {
    struct Way {
        const char* name;
        std::function<void()> moveFocus;
        const char* key;
    };
    // The focus starts in the page after the click that entered full screen; the second and third
    // ways move it to the address field and to the sidebar.
    const std::vector<Way> ways = {
        {"Escape in the page", [] {}, "Escape"},
        {"F11 in the address field", [&] { click(area().addressBar()->field()); }, "F11"},
        {"Escape on the sidebar", [&] { click(require(view(), "Auctions")); }, "Escape"},
    };
    // Each round enters full screen again, so it also shows that the previous way left nothing
    // behind.
    for (const Way& way : ways) {
        enterFullscreen();
        way.moveFocus();
        settle();
        pressKey(way.key);
        settle();
        expectLeft(way.name);
    }
}

TEST_F(PageFullscreen, HidingThePageLeavesIt) {
    enterFullscreen();
    key("2");
    // Only the window is checked here, because the countdown is on the Auctions screen and cannot
    // be seen from History.
    EXPECT_TRUE(waitUntil([&] { return !window().is_fullscreen(); }, 10)) << "History shown";
    key("1");
    // Back on Auctions, the page's state and the countdown can be checked together, and returning
    // must not bring full screen back.
    expectLeft("back on Auctions");

    auto other = openTab("/a");
    // Opening the other tab selected it, so the full-screen page is brought forward before the
    // second round.
    click(area().chip(tab->id)->titleButton());
    settle();
    enterFullscreen();
    click(area().chip(other->id)->titleButton());
    settle();
    expectLeft("another tab shown");
}

}  // namespace
}  // namespace lotmark
