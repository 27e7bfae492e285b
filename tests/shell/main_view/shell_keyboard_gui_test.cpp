// The main window by keyboard, with real key presses and clicks: no key reaches a page the owner
// cannot see, whatever hid it, wherever the focus was and however fast the keys come; the test
// mode's actions exist only in the test mode, a row's only where it offers them; Tab leaves the
// page at either end. (The built window, read as a screen reader reads it: tests/session/.)
#include <gtest/gtest.h>

#include "browser/auction_tab.hpp"
#include "browser/observation_tab.hpp"
#include "coordinator/prototype.hpp"
#include "shell/auctions/auction_workspace.hpp"
#include "shell/auctions/auctions_screen.hpp"
#include "shell/auctions/live_exposure_review.hpp"
#include "shell/browser/browser_failure_overlay.hpp"
#include "shell/browser/managed_browser_view.hpp"
#include "shell/browser/managed_browser_window.hpp"
#include "shell/browser/observation_address_bar.hpp"
#include "shell/browser/observation_pane.hpp"
#include "shell/history/history_screen.hpp"
#include "shell/main_view/product_view.hpp"
#include "shell/support/app_fixture.hpp"
#include "shell/support/screens_seeder.hpp"
#include "shell/support/screens_window.hpp"
#include "support/web/browser_test_support.hpp"
#include "support/web/loopback_http_server.hpp"
#include "support/web/widget_test_support.hpp"
#include "support/web/x_input.hpp"

#include <gtkmm/image.h>
#include <gtkmm/label.h>

#include <functional>
#include <memory>
#include <string>

// After gtkmm: Xlib's macros (None, True, Status) clash with names in its headers.
#include <X11/Xlib.h>

namespace lotmark {
namespace {

using namespace lotmark::testing;

// A form that counts the keys (modifiers aside) and the submissions it gets.
const std::string formHTML = R"html(<!doctype html><html><body style="margin:0">
<form id="bid" onsubmit="event.preventDefault(); document.body.dataset.submits=String(Number(document.body.dataset.submits||0)+1)">
<input id="first" style="position:fixed;left:0;top:0;width:100%;height:40%">
<button id="last" type="submit" style="position:fixed;left:0;top:50%;width:100%;height:40%">Bid</button>
</form>
<script>addEventListener("keydown", (event) => {
  if (["Control", "Shift", "Alt", "Meta"].includes(event.key)) return;
  document.body.dataset.keys = String(Number(document.body.dataset.keys || 0) + 1);
}, true);</script>
</body></html>)html";

class KeyboardWindow : public shell_test::AppTest {
public:
    using AppTest::view;

protected:
    void SetUp() override {
        AppTest::SetUp();
        if (IsSkipped()) return;
        server.page("/form", formHTML);
        server.page("/other", formHTML);
    }

    ManagedBrowserView& area() { return view().auctions().browser(); }
    Gtk::Window& window() { return *delegate->window(); }

    // A tab opened with "New Tab" and loaded with `path` from its address field.
    std::shared_ptr<ObservationTab> openPage(const std::string& path) {
        const auto before = coordinator().observationTabs().size();
        click(require(area(), "New Tab"));
        EXPECT_TRUE(waitUntil([&] { return coordinator().observationTabs().size() == before + 1; }));
        settle();
        auto tab = coordinator().observationTabs().back();
        if (path.empty()) return tab;
        click(area().addressBar()->field());
        pressKey("a", {"Control_L"});
        typeText(server.url(path));
        pressKey("Return");
        EXPECT_TRUE(waitUntil([&] { return server.count("GET", path) > 0 && tab->ready && !tab->loading; }, 20));
        settle();
        return tab;
    }

    // The page's answer to `body`, as JSON text.
    std::string evaluate(web::WebView& web, const std::string& body) {
        std::optional<std::string> result;
        web.callAsyncJavaScript(body, {}, "lotmark-test", [&](web::ScriptResult answer) {
            result = answer.value ? json::dump(*answer.value) : std::string("undefined");
        });
        EXPECT_TRUE(waitUntil([&] { return result.has_value(); }, 10));
        return result.value_or("");
    }

    // A real click at the centre of the page's element.
    void clickElement(web::WebView& web, const std::string& selector) {
        const std::string element = "document.querySelector('" + selector + "').getBoundingClientRect()";
        const double x = std::stod(evaluate(web, "const r = " + element + "; return r.left + r.width / 2;"));
        const double y = std::stod(evaluate(web, "const r = " + element + "; return r.top + r.height / 2;"));
        const ScreenRect page = screenBounds(*web.widget());
        clickAt(page.x + x, page.y + y);
        settle();
    }

    bool focusInPage(ObservationTab& tab) { return hasFocusWithin(*tab.web().widget()); }

    LoopbackHttpServer server;
};

// Whether the widget is a control that shows: it and every view around it take the focus (a
// hidden view does not).
bool onShownControl(Gtk::Widget* widget) {
    if (!widget || !widget->get_mapped()) return false;
    for (Gtk::Widget* each = widget; each; each = each->get_parent())
        if (!each->get_can_focus() || !each->get_can_target()) return false;
    return true;
}

// Keys sent one after another without waiting for the window, as a quick owner types them.
Display* display() {
    static Display* connection = XOpenDisplay(nullptr);
    return connection;
}
void chord(std::string_view key, const std::vector<std::string_view>& modifiers = {}) {
    ASSERT_TRUE(xinput::pressKey(display(), key, modifiers, [] { XFlush(display()); })) << key;
}
void typeAtOnce(const std::vector<std::string>& keys) {
    for (const auto& key : keys) chord(key);
}

const std::vector<std::string> returnSpaceAndText = {"Return", "space", "1", "2", "period", "5", "0"};

// ---- no key reaches a hidden page ----

enum class Focused { addressField, page };

struct HidingCase {
    const char* name;
    Focused focus;
    // Hides the focused tab's page, by the owner's own means.
    std::function<void(KeyboardWindow&)> hide;
    // Where the focus goes: the shown destination's sidebar button, or (with a second tab, which
    // the hiding selects) that tab's page.
    const char* focusTo;
    bool twoTabs = false;
};

class HiddenPages : public KeyboardWindow, public ::testing::WithParamInterface<HidingCase> {};

TEST_P(HiddenPages, KeysTypedRightAfterTheHidingReachNeitherTheFieldNorThePage) {
    const HidingCase& c = GetParam();
    launch();
    std::shared_ptr<ObservationTab> other = c.twoTabs ? openPage("/other") : nullptr;
    auto tab = openPage("/form");
    ASSERT_EQ(coordinator().selectedObservationID(), tab->id);
    const auto generation = tab->generation;
    const auto loads = server.count("GET", "/form");
    if (c.focus == Focused::page) {
        clickElement(tab->web(), "#first");
        ASSERT_TRUE(focusInPage(*tab));
    } else {
        click(area().addressBar()->field());
        ASSERT_TRUE(hasFocusWithin(area().addressBar()->field()));
    }
    const std::string address = area().addressBar()->field().get_text().raw();

    c.hide(*this);
    typeAtOnce(returnSpaceAndText);
    settle();

    EXPECT_FALSE(focusInPage(*tab)) << "the focus left the hidden page";
    EXPECT_TRUE(onShownControl(window().get_focus())) << "the focus went to a control on screen";
    if (other) {
        EXPECT_TRUE(focusInPage(*other)) << "the focus went to the selected tab's page";
    } else {
        EXPECT_TRUE(hasFocusWithin(require(view(), c.focusTo))) << "the focus went to " << c.focusTo;
    }
    EXPECT_EQ(evaluate(tab->web(), "return document.body.dataset.keys || '0';"), "\"0\"") << "the page got keys";
    EXPECT_EQ(evaluate(tab->web(), "return document.body.dataset.submits || '0';"), "\"0\"");
    EXPECT_EQ(evaluate(tab->web(), "return document.getElementById('first').value;"), "\"\"");
    EXPECT_EQ(server.count("GET", "/form"), loads) << "a load started in the hidden tab";
    EXPECT_EQ(tab->generation, generation);
    if (auto* bar = area().addressBar(); bar && bar->tab() == tab) {
        EXPECT_EQ(bar->field().get_text().raw(), address);
    }
    if (other) {
        EXPECT_EQ(server.count("GET", "/other"), 1u) << "the shown tab did not load either";
    }
}

const HidingCase hidingCases[] = {
    {"CtrlTwoFromTheAddressField", Focused::addressField, [](KeyboardWindow&) { chord("2", {"Control_L"}); },
     "History"},
    {"CtrlTwoFromThePage", Focused::page, [](KeyboardWindow&) { chord("2", {"Control_L"}); }, "History"},
    {"CtrlCommaFromTheAddressField", Focused::addressField, [](KeyboardWindow&) { chord("comma", {"Control_L"}); },
     "Settings"},
    {"CtrlCommaFromThePage", Focused::page, [](KeyboardWindow&) { chord("comma", {"Control_L"}); }, "Settings"},
    // A screen reader's activation of a sidebar button moves no focus by itself; the button
    // acts a moment later.
    {"HistoryActivatedAsAScreenReaderDoesFromThePage", Focused::page,
     [](KeyboardWindow& test) {
         gtk_widget_activate(require(test.view(), "History").gobj());
         ASSERT_TRUE(waitUntil([&] { return test.view().state().section() == Destination::history; }));
     },
     "History"},
    {"PreviousTabFromThePage", Focused::page,
     [](KeyboardWindow&) {
         chord("bracketleft", {"Control_L", "Shift_L"});
     },
     "the other page", true},
    {"PreviousTabFromTheAddressField", Focused::addressField,
     [](KeyboardWindow&) {
         chord("bracketleft", {"Control_L", "Shift_L"});
     },
     "the other page", true},
};

INSTANTIATE_TEST_SUITE_P(Hiding, HiddenPages, ::testing::ValuesIn(hidingCases),
                         [](const ::testing::TestParamInfo<HidingCase>& info) { return std::string(info.param.name); });

// Whatever puts the focus back into a hidden page, by the page's own call or otherwise, its keys
// go nowhere.
TEST_F(KeyboardWindow, AHiddenPageThatTakesTheFocusBackGetsNoKey) {
    launch();
    auto tab = openPage("/form");
    key("2");
    ASSERT_EQ(view().state().section(), Destination::history);

    evaluate(tab->web(), "window.focus(); document.getElementById('first').focus(); return true;");
    settle();
    typeAtOnce(returnSpaceAndText);
    settle();
    EXPECT_FALSE(focusInPage(*tab));

    // Even one set into it directly.
    window().set_focus(*tab->web().widget());
    evaluate(tab->web(), "document.getElementById('first').focus(); return true;");
    typeAtOnce(returnSpaceAndText);
    settle();
    EXPECT_EQ(evaluate(tab->web(), "return document.body.dataset.keys || '0';"), "\"0\"");
    EXPECT_EQ(evaluate(tab->web(), "return document.body.dataset.submits || '0';"), "\"0\"");
    EXPECT_EQ(evaluate(tab->web(), "return document.getElementById('first').value;"), "\"\"");
}

// History's rows take the keys that walk them, with or without buttons, while a page waits
// behind: none reaches the page, nor after the page calls for the focus.
TEST_F(KeyboardWindow, KeysOnHistorysRowsReachNoHiddenPage) {
    launch();
    screens_test::seedScreens(coordinator());
    auto tab = openPage("/form");
    clickElement(tab->web(), "#first");
    ASSERT_TRUE(focusInPage(*tab));
    key("2");
    auto* history = dynamic_cast<HistoryScreen*>(view().page());
    ASSERT_NE(history, nullptr);
    ASSERT_GT(history->items().size(), 3u);
    const auto onRow = [&] {
        Gtk::Widget* focus = window().get_focus();
        return focus && focus->get_parent() && focus->get_parent()->get_parent() == &history->list();
    };
    history->chip(HistoryFilter::cancelled).grab_focus();
    chord("Tab");
    ASSERT_TRUE(waitUntil(onRow, 3));
    typeAtOnce({"Down", "Down", "Tab", "Down", "End", "Page_Up", "Up", "Home", "Down", "Return", "space", "1"});
    settle();
    EXPECT_TRUE(onRow()) << "the keys moved within the list";
    EXPECT_FALSE(focusInPage(*tab));
    evaluate(tab->web(), "window.focus(); document.getElementById('first').focus(); return true;");
    settle();
    typeAtOnce({"Down", "Up", "End", "Home", "Return", "space", "1"});
    settle();
    EXPECT_FALSE(focusInPage(*tab));
    EXPECT_EQ(evaluate(tab->web(), "return document.body.dataset.keys || '0';"), "\"0\"") << "the page got keys";
    EXPECT_EQ(evaluate(tab->web(), "return document.body.dataset.submits || '0';"), "\"0\"");
    EXPECT_EQ(evaluate(tab->web(), "return document.getElementById('first').value;"), "\"\"");
}

// A load that fails from the page leaves "Page unavailable" over it: the focus goes to its controls.
TEST_F(KeyboardWindow, TheFocusLeavesAPageThatTheFailureOverlayCovers) {
    launch();
    auto tab = openPage("/form");
    clickElement(tab->web(), "#first");
    ASSERT_TRUE(focusInPage(*tab));
    const std::string nowhere = "http://127.0.0.1:" + std::to_string(closedPort()) + "/";
    evaluate(tab->web(), "setTimeout(() => { location.href = '" + nowhere + "'; }, 0); return true;");
    ASSERT_TRUE(waitUntil([&] { return area().failureOverlay() && area().failureOverlay()->covers(); }, 20));
    settle();
    EXPECT_FALSE(focusInPage(*tab));
    EXPECT_TRUE(hasFocusWithin(*area().failureOverlay())) << "the overlay's first control has the focus";
}

// The practice page of the test mode: an amount, its review and its confirmation.
TEST_F(KeyboardWindow, UnderQaRootAHiddenPracticePageReportsNoSubmission) {
    launch({"lotmark", "--qa-root"});
    ASSERT_TRUE(gtk_widget_activate_action(GTK_WIDGET(area().gobj()), "browser.practice", nullptr));
    ASSERT_EQ(coordinator().tabs().size(), 1u);
    const auto practice = coordinator().tabs().front();
    ASSERT_TRUE(waitUntil([&] { return practice->ready(); }, 30.0)) << practice->notice();
    settle();
    clickElement(practice->web(), "#bid-amount");
    ASSERT_TRUE(hasFocusWithin(*practice->web().widget()));

    chord("2", {"Control_L"});
    typeAtOnce({"1", "2", "period", "5", "0", "Tab", "space", "Tab", "space", "Return"});
    settle();
    EXPECT_EQ(evaluate(practice->web(), "return document.documentElement.hasAttribute('data-submitted');"), "false");
    EXPECT_EQ(evaluate(practice->web(), "return document.getElementById('bid-amount').value;"), "\"\"");
}

// ---- the test mode's actions ----

TEST_F(KeyboardWindow, AnOrdinaryRunOffersNoPracticeActionAndAddRefusesSilently) {
    launch();
    EXPECT_FALSE(gtk_widget_activate_action(GTK_WIDGET(area().gobj()), "browser.practice", nullptr));
    EXPECT_EQ(area().practiceToolbar(), nullptr);
    EXPECT_EQ(coordinator().add(), nullptr);
    settle();
    EXPECT_TRUE(coordinator().tabs().empty());
    EXPECT_EQ(coordinator().browserNotice(), "");
}

// ---- Tab and Shift+Tab ----

TEST_F(KeyboardWindow, TabLeavesThePageAtBothEnds) {
    launch();
    auto tab = openPage("/form");
    // The page takes the click's focus in its own time too: a key sent before it has would start
    // from the page's beginning, not from the clicked element.
    const auto activeIs = [&](const char* id) {
        return waitUntil(
            [&] { return evaluate(tab->web(), "return document.activeElement.id;") == '"' + std::string(id) + '"'; });
    };
    clickElement(tab->web(), "#first");
    ASSERT_TRUE(focusInPage(*tab));
    ASSERT_TRUE(activeIs("first"));
    // The web process answers that the page has no element before or after its own time: on a
    // loaded machine that can take more than the frames settle() waits for.
    key("Tab", {"Shift_L"});
    EXPECT_TRUE(waitUntil([&] { return !focusInPage(*tab); })) << "Shift+Tab from the page's first element";
    EXPECT_TRUE(hasFocusWithin(*area().addressBar())) << "the address bar comes before the page";

    clickElement(tab->web(), "#last");
    ASSERT_TRUE(focusInPage(*tab));
    ASSERT_TRUE(activeIs("last"));
    key("Tab", {});
    EXPECT_TRUE(waitUntil([&] { return !focusInPage(*tab); })) << "Tab from the page's last element";
    EXPECT_NE(window().get_focus(), nullptr);
}

// A practice pane as a manual one: Tab from the toolbar enters the page at its first element in
// the same press (the view itself holds the focus, not WebKit's helper inside it), and Shift+Tab
// from there goes back to the toolbar.
TEST_F(KeyboardWindow, UnderQaRootTabEntersThePracticePageAndShiftTabLeavesIt) {
    launch({"lotmark", "--qa-root"});
    ASSERT_TRUE(gtk_widget_activate_action(GTK_WIDGET(area().gobj()), "browser.practice", nullptr));
    ASSERT_EQ(coordinator().tabs().size(), 1u);
    const auto practice = coordinator().tabs().front();
    ASSERT_TRUE(waitUntil([&] { return practice->ready(); }, 30.0)) << practice->notice();
    settle();
    ASSERT_NE(area().practiceToolbar(), nullptr);
    // Focused without a click: clicking Reload would start a load the Tab could then meet.
    ASSERT_TRUE(require(*area().practiceToolbar(), "Reload").grab_focus());
    settle();
    ASSERT_TRUE(hasFocusWithin(*area().practiceToolbar()));
    const auto active = [&] { return evaluate(practice->web(), "return document.activeElement.tagName;"); };
    key("Tab", {});
    EXPECT_TRUE(waitUntil([&] { return window().get_focus() == practice->web().widget() && active() != "\"BODY\""; }))
        << "the page's first element takes the Tab that enters it; now " << active();
    key("Tab", {"Shift_L"});
    EXPECT_TRUE(waitUntil([&] { return hasFocusWithin(*area().practiceToolbar()); })) << "Shift+Tab leaves the page";
}

// ---- a row's actions ----

class SeededWindow : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gtkReady()) GTEST_SKIP() << "needs a display";
        trapGtkWarnings();
        screens = std::make_unique<screens_test::ScreensWindow>();
        screens->show();
    }
    void TearDown() override { screens.reset(); }

    AuctionWorkspace& workspace() { return screens->view->auctions().workspace(); }

    std::unique_ptr<screens_test::ScreensWindow> screens;
};

// A finding the row's menu does not show is not offered: nothing reaches the ledger and no
// sentence of a storage failure shows.
TEST_F(SeededWindow, AnAcceptedExposureRowOffersNoFindingOfNoBid) {
    Gtk::Box* slot = workspace().exposureSlot(screens->seed.accepted.id.string());
    ASSERT_NE(slot, nullptr);
    auto* accepted = dynamic_cast<LiveExposureReview*>(slot->get_first_child());
    ASSERT_NE(accepted, nullptr);
    for (const char* finding : {"exposure.rejected", "exposure.absent"}) {
        SCOPED_TRACE(finding);
        // What assistive technology would invoke: the action by its name.
        gtk_widget_activate_action(GTK_WIDGET(accepted->gobj()), finding, nullptr);
        settle();
        EXPECT_FALSE(accepted->errorLine().get_mapped()) << accepted->errorLine().get_text();
        EXPECT_EQ(screens->storedRecord(screens->seed.accepted.id).at("state"), "accepted");
    }
    // The row whose menu shows still offers them.
    Gtk::Box* unknownSlot = workspace().exposureSlot(screens->seed.unknown.id.string());
    ASSERT_NE(unknownSlot, nullptr);
    EXPECT_TRUE(
        gtk_widget_activate_action(GTK_WIDGET(unknownSlot->get_first_child()->gobj()), "exposure.absent", nullptr));
    settle();
    EXPECT_EQ(screens->storedRecord(screens->seed.unknown.id).at("state"), "rejected");
}

}  // namespace
}  // namespace lotmark
