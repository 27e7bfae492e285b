// The built window by keyboard and as a screen reader reads it: keys typed after Ctrl+2,
// Ctrl+comma or a tab switch reach no hidden page; Tab leaves a page and passes one the overlay
// covers; a row comes before its menu; what the accessibility tree says of the controls (History's
// chosen filter among them), and that it offers no action of the test mode. Real keys and clicks;
// the window read through its accessibility tree, the pages through what they ask of the server.
#include "support/session/owner_session.hpp"
#include "support/web/live_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

namespace lotmark {
namespace {

using namespace session;
using ::testing::AssertionFailure;
using ::testing::AssertionResult;
using ::testing::AssertionSuccess;

// An item page with a bid field on top and its button below. It tells the server of every key
// it gets (modifiers aside), and of a submission by its POST.
const char* const itemPage = R"html(<!doctype html><html><head><meta charset="utf-8"><title>Item</title></head>
<body style="margin:0"><form method="post" action="/bid">
<input name="amount" style="position:fixed;left:0;top:0;width:100%;height:40%">
<button type="submit" style="position:fixed;left:0;top:50%;width:100%;height:40%">Bid</button></form>
<script>addEventListener("keydown", (event) => {
  if (!["Control", "Shift", "Alt", "Meta"].includes(event.key)) fetch("/key" + location.pathname);
}, true);</script></body></html>)html";

// An item whose page is a bid confirmation, for a preview.
const std::string previewItem = "100000000003";

// An item page of two elements in the page's focus order; it tells the server which takes the
// focus.
const std::string focusItem = "100000000004";
const char* const focusPage = R"html(<!doctype html><html><head><meta charset="utf-8"><title>Item</title></head>
<body><input id="first" aria-label="First"><button id="second">Second</button>
<script>for (const element of document.querySelectorAll("#first, #second"))
  element.addEventListener("focus", () => fetch("/focus/" + element.id));</script></body></html>)html";
const std::size_t focusPageElements = 2;
// Both pages' title, by which the page's view is read.
const char* const pageName = "Item";

class KeyboardSession : public ::testing::Test {
protected:
    void SetUp() override {
        if (owner.skipped()) GTEST_SKIP() << owner.reason();
        ASSERT_TRUE(owner.ready()) << owner.reason();
        owner.serve([](const Request& request) -> Response {
            if (request.path == "/itm/" + previewItem) return {200, testing::bidConfirmationPage(previewItem)};
            if (request.path == "/itm/" + focusItem) return {200, focusPage};
            if (request.path.rfind("/focus/", 0) == 0) return {204, ""};
            if (request.path.rfind("/itm/", 0) == 0) return {200, itemPage};
            if (request.path.rfind("/key/", 0) == 0 || request.path == "/bid") return {204, ""};
            return {404, "missing"};
        });
        app = owner.launch();
        ASSERT_TRUE(app->shown()) << app->diagnostics();
    }

    std::size_t count(const std::string& method, const std::string& path) { return owner.server().count(method, path); }

    // Ctrl+T, Ctrl+L and the item's address; its page loaded and its chip titled with the item.
    AssertionResult openItem(const std::string& item) {
        const std::string path = "/itm/" + item;
        const std::size_t before = count("GET", path);
        app->press("t", {"Control_L"});
        if (!app->waitFor("button", "New tab", 10)) return AssertionFailure() << "no tab\n" << app->diagnostics();
        app->press("l", {"Control_L"});
        app->type("https://www.ebay.com" + path + "\n");
        if (!owner.waitUntil([&] { return count("GET", path) > before || !app->running(); }, 20) ||
            !app->waitFor("button", item, 20))
            return AssertionFailure() << path << " did not load\n" << app->diagnostics();
        return AssertionSuccess();
    }

    // Waits until the element has the keyboard focus (a menu's button is read inside the menu,
    // under the same name).
    AssertionResult focused(std::string_view role, std::string_view name) {
        const bool done = app->waitForTree(
            [&](const std::vector<Accessible>& tree) {
                return std::any_of(tree.begin(), tree.end(), [&](const Accessible& element) {
                    return (role.empty() || element.role == role) && element.name == name && element.focused;
                });
            },
            5);
        if (!done) return AssertionFailure() << role << " \"" << name << "\" has no focus\n" << app->diagnostics();
        return AssertionSuccess();
    }

    // The element that holds the keyboard focus now, if the tree shows one: the last one marked
    // (a menu's button is marked with the button inside it).
    std::optional<Accessible> focus() {
        std::optional<Accessible> found;
        for (const auto& element : app->read())
            if (element.focused) found = element;
        return found;
    }

    // How many times the focus page's elements took the focus.
    std::size_t pageFocusCount() { return count("GET", "/focus/first") + count("GET", "/focus/second"); }

    // The page's elements in the order they took the focus (an element the page focuses again
    // as the view itself takes the focus counts once).
    std::vector<std::string> pageFocus() {
        std::vector<std::string> order;
        for (const auto& request : owner.server().requests())
            if (request.path.rfind("/focus/", 0) == 0 && (order.empty() || order.back() != request.path.substr(7)))
                order.push_back(request.path.substr(7));
        return order;
    }

    // Presses the key, then waits for the focus to move: to another element of the window, or
    // (inside the page) to another of the page's elements, which the page tells the server.
    // Where the focus went; none when it stayed.
    std::optional<Accessible> step(std::string_view key, const std::vector<std::string_view>& modifiers,
                                   const std::optional<Accessible>& from) {
        const std::size_t reports = pageFocusCount();
        app->press(key, modifiers);
        std::optional<Accessible> now;
        const bool moved = owner.waitUntil(
            [&] {
                now = focus();
                const bool elsewhere = now && (!from || now->role != from->role || now->name != from->name ||
                                               now->x != from->x || now->y != from->y);
                return elsewhere || pageFocusCount() > reports || !app->running();
            },
            5);
        return moved ? now : std::nullopt;
    }

    // Clicks into the bid field of the page shown.
    AssertionResult clickIntoPage() {
        const auto page = app->waitFor("widget", pageName, 5);
        if (!page) return AssertionFailure() << "no page shows\n" << app->diagnostics();
        app->clickAt(page->centreX(), page->y + page->height / 5);
        return focused("widget", pageName);
    }

    // Return, Space and an amount, then time for the page to tell the server.
    void typeIntoWhatHasTheFocus() {
        app->press("Return");
        app->press("space");
        app->type("12.50");
        owner.pause(1.0);
    }

    OwnerSession owner;
    std::unique_ptr<LaunchedApp> app;
};

TEST_F(KeyboardSession, KeysTypedAfterCtrlTwoCtrlCommaOrATabSwitchReachNoHiddenPage) {
    const std::string first = "100000000001", second = "100000000002";
    ASSERT_TRUE(openItem(first));
    const std::string firstPage = "/itm/" + first, secondPage = "/itm/" + second;
    const std::size_t loads = count("GET", firstPage);
    {
        SCOPED_TRACE("Ctrl+2 from the address field");
        app->press("l", {"Control_L"});
        ASSERT_TRUE(focused("text box", "Browser address"));
        app->press("2", {"Control_L"});
        EXPECT_TRUE(focused("button", "History")) << "the focus follows the screen shown";
        typeIntoWhatHasTheFocus();
        EXPECT_EQ(count("GET", firstPage), loads) << "Return in the hidden address field loaded the page";
        app->press("1", {"Control_L"});
    }
    {
        SCOPED_TRACE("Ctrl+comma from the page");
        ASSERT_TRUE(clickIntoPage());
        app->press("comma", {"Control_L"});
        EXPECT_TRUE(focused("button", "Settings"));
        typeIntoWhatHasTheFocus();
        EXPECT_EQ(count("GET", "/key" + firstPage), 0u) << "the hidden page got keys";
        EXPECT_EQ(count("POST", "/bid"), 0u) << "the hidden page submitted its form";
        app->press("1", {"Control_L"});
    }
    {
        SCOPED_TRACE("Ctrl+Shift+[ from the page of another tab");
        ASSERT_TRUE(openItem(second));
        ASSERT_TRUE(clickIntoPage());
        app->press("bracketleft", {"Control_L", "Shift_L"});
        ASSERT_TRUE(app->waitForTree(
            [&](const std::vector<Accessible>& tree) {
                const Accessible* chip = find(tree, "button", first);
                return chip && chip->selected;
            },
            5))
            << app->diagnostics();
        EXPECT_TRUE(focused("widget", pageName)) << "the focus goes to the page of the tab shown";
        typeIntoWhatHasTheFocus();
        EXPECT_EQ(count("GET", "/key" + secondPage), 0u) << "the hidden page got keys";
        EXPECT_GT(count("GET", "/key" + firstPage), 0u) << "the page shown gets them";
    }
    EXPECT_EQ(count("GET", firstPage), loads);
    EXPECT_EQ(count("GET", secondPage), 1u);
    EXPECT_TRUE(app->running()) << app->process().outcome();
}

// What the tree says of the window's controls, Tab past an "Open a page" overlay, and a row
// before its menu.
TEST_F(KeyboardSession, TheAccessibilityTreeNamesEveryControlAndTabReachesEachInOrder) {
    // Each screen: its sidebar button marked, the hidden Auctions screen out of the tree, no symbol
    // read on its own and no action of the test mode.
    const std::pair<const char*, const char*> screens[] = {
        {"", "Auctions"}, {"2", "History"}, {"comma", "Settings"}, {"1", "Auctions"}};
    for (const auto& [key, screen] : screens) {
        SCOPED_TRACE(screen);
        if (*key) app->press(key, {"Control_L"});
        ASSERT_TRUE(app->waitForTree(
            [&](const std::vector<Accessible>& tree) {
                const Accessible* button = find(tree, "button", screen);
                return button && button->checked;
            },
            10))
            << app->diagnostics();
        const auto tree = app->read();
        EXPECT_EQ(find(tree, "button", "New Tab") != nullptr, std::string(screen) == "Auctions");
        for (const char* other : {"Auctions", "History", "Settings"}) {
            const Accessible* button = find(tree, "button", other);
            ASSERT_NE(button, nullptr) << other;
            EXPECT_EQ(button->checked, other == std::string(screen)) << other;
        }
        for (const auto& element : tree) {
            EXPECT_FALSE(element.role == "image" &&
                         (element.name.empty() || element.name.find("Gtk") != std::string::npos))
                << "a symbol is read on its own: " << element.role << " \"" << element.name << "\"";
            const bool practice = std::any_of(element.actions.begin(), element.actions.end(), [](const auto& action) {
                return action.find("practice") != std::string::npos;
            });
            EXPECT_FALSE(practice) << element.role << " \"" << element.name << "\" offers the test mode's action";
        }
    }
    {
        SCOPED_TRACE("History's filters: one choice of five, the one pressed read as checked");
        app->press("2", {"Control_L"});
        const auto won = app->waitFor("radio", "Won", 10);
        ASSERT_TRUE(won) << app->diagnostics();
        app->click(*won);
        EXPECT_TRUE(app->waitForTree(
            [&](const std::vector<Accessible>& tree) {
                for (const char* filter : {"All", "Won", "Outbid", "Review", "Cancelled"}) {
                    const Accessible* chip = find(tree, "radio", filter);
                    if (!chip || chip->checked != (std::string(filter) == "Won")) return false;
                }
                return true;
            },
            5))
            << app->diagnostics();
        app->press("1", {"Control_L"});
    }
    {
        SCOPED_TRACE("Settings: the bid limit, then its Save; a button's text read once");
        app->press("comma", {"Control_L"});
        const auto field = app->waitFor("text box", "Bid limit in USD", 10);
        ASSERT_TRUE(field) << app->diagnostics();
        app->click(*field);
        ASSERT_TRUE(focused("text box", "Bid limit in USD"));
        app->press("Tab");
        EXPECT_TRUE(focused("button", "Save")) << "the field comes before the Save it saves";
        app->press("Tab", {"Shift_L"});
        EXPECT_TRUE(focused("text box", "Bid limit in USD"));
        const auto tree = app->read();
        for (std::size_t i = 0; i + 1 < tree.size(); ++i) {
            if (tree[i].role != "button" || tree[i].window != "Lotmark") continue;
            const Accessible& next = tree[i + 1];
            if (tree[i].name == "Save" || tree[i].name == "Support" || tree[i].name == "Check for Updates")
                EXPECT_FALSE(next.depth > tree[i].depth && next.role == "label")
                    << "\"" << tree[i].name << "\" is read again from its label \"" << next.name << "\"";
        }
        app->press("1", {"Control_L"});
    }
    {
        SCOPED_TRACE("an empty tab: the address bar, then the overlay's button");
        app->press("t", {"Control_L"});
        ASSERT_TRUE(app->waitFor("button", "Open eBay", 10)) << app->diagnostics();
        const auto tree = app->read();
        const std::pair<const char*, const char*> helped[] = {
            {"Back", "Back \u00b7 Ctrl+["}, {"Forward", "Forward \u00b7 Ctrl+]"}, {"Reload", "Reload \u00b7 Ctrl+R"}};
        for (const auto& [name, help] : helped) {
            const Accessible* button = find(tree, "button", name);
            ASSERT_NE(button, nullptr) << name;
            EXPECT_EQ(button->description, help);
        }
        EXPECT_TRUE(find(tree, "button", "Go"));
        EXPECT_TRUE(find(tree, "", "Browser options"));
        EXPECT_TRUE(find(tree, "button", "Close tab: New tab"));
        app->press("l", {"Control_L"});
        ASSERT_TRUE(focused("text box", "Browser address"));
        app->press("Tab");
        app->press("Tab");
        ASSERT_TRUE(focused("button", "Go"));
        app->press("Tab");
        EXPECT_TRUE(focused("button", "Open eBay")) << "the covered page takes no focus";
        app->press("Tab", {"Shift_L"});
        EXPECT_TRUE(focused("button", "Go"));
    }
    {
        SCOPED_TRACE("a preview's row, then its menu");
        const std::string item = previewItem;
        app->press("l", {"Control_L"});
        app->type("https://www.ebay.com/itm/" + item + "\n");
        ASSERT_TRUE(app->waitFor("button", item, 20)) << app->diagnostics();
        // Loaded: Reload is back in the place of Stop.
        ASSERT_TRUE(app->waitForTree(
            [](const std::vector<Accessible>& tree) {
                return find(tree, "button", "Reload") && !find(tree, "button", "Stop loading");
            },
            20))
            << app->diagnostics();
        const auto add = app->waitFor("button", "New Auction", 5);
        ASSERT_TRUE(add) << app->diagnostics();
        app->click(*add);
        ASSERT_TRUE(app->waitFor("", "Actions for item " + item, 10)) << app->diagnostics();
        const std::string label = item + ", Preparing";
        std::optional<Accessible> row = app->waitFor("button", label, 2);
        EXPECT_TRUE(row) << "the row reads its item, then its status\n" << app->diagnostics();
        // Else the button of that item in the workspace column, left of the tab's chip.
        for (const auto& element : app->read())
            if (!row && element.role == "button" && element.name == item && element.x < 440) row = element;
        ASSERT_TRUE(row) << app->diagnostics();
        app->click(*row);
        ASSERT_TRUE(focused("button", row->name));
        app->press("Tab");
        EXPECT_TRUE(focused("", "Actions for item " + item)) << "the row comes before its menu";
    }
    EXPECT_TRUE(app->running()) << app->process().outcome();
}

// Tab through Settings: each control that takes the focus is told its name and description
// with the focus and not again after it (a screen reader speaks a focused control's changed
// description once more), the described links as well as the plain buttons.
TEST_F(KeyboardSession, AControlThatTakesTheFocusIsNotToldItsNameOrDescriptionAgain) {
    session::AccessibilityReader& reader = owner.accessibility();
    reader.listen();
    app->press("comma", {"Control_L"});
    const auto field = app->waitFor("text box", "Bid limit in USD", 10);
    ASSERT_TRUE(field) << app->diagnostics();
    app->click(*field);
    ASSERT_TRUE(focused("text box", "Bid limit in USD"));
    std::vector<std::string> walked;
    for (int press = 0; press < 9; ++press) {
        const std::size_t before = reader.events().size();
        app->press("Tab");
        std::size_t at = 0;
        const auto took = [&] {
            for (std::size_t i = before; i < reader.events().size(); ++i) {
                const auto& event = reader.events()[i];
                if (event.member == "StateChanged" && event.kind == "focused" && event.detail == 1) at = i + 1;
            }
            return at > 0;
        };
        ASSERT_TRUE(owner.waitUntil([&] { return took() || !app->running(); }, 5) && at > 0)
            << "Tab " << press + 1 << " moved no focus\n"
            << app->diagnostics();
        const std::string sender = reader.events()[at - 1].sender, path = reader.events()[at - 1].path;
        walked.push_back(reader.sync(sender, path));
        for (std::size_t i = at; i < reader.events().size(); ++i) {
            const auto& event = reader.events()[i];
            if (event.sender == sender && event.path == path && event.member == "PropertyChange" &&
                (event.kind == "accessible-name" || event.kind == "accessible-description"))
                ADD_FAILURE() << "\"" << walked.back() << "\" is told its " << event.kind << " \"" << event.value
                              << "\" again after it took the focus";
        }
    }
    for (const char* link : {"Save", "Support", "Privacy", "Terms"})
        EXPECT_NE(std::find(walked.begin(), walked.end(), link), walked.end()) << link << " never took the focus";
    EXPECT_TRUE(app->running()) << app->process().outcome();
}

}  // namespace
}  // namespace lotmark

namespace lotmark {
namespace {

using session::Accessible;

// Tab round the window with no tab open makes no stop on the empty tab strip; Shift+Tab from the
// sidebar's first button enters a loaded page at its last element, goes through the page and
// leaves it for the window's own controls, one press each; one Tab enters it again at its first.
TEST_F(KeyboardSession, TabMakesNoStopOnTheEmptyStripAndShiftTabGoesThroughAPageAndOut) {
    const auto auctions = app->waitFor("button", "Auctions", 10);
    ASSERT_TRUE(auctions) << app->diagnostics();
    {
        SCOPED_TRACE("Tab round the window, no tab open");
        app->click(*auctions);
        ASSERT_TRUE(focused("button", "Auctions"));
        std::optional<Accessible> at = focus();
        std::vector<std::string> stops;
        for (int press = 0; press < 40 && !(at->role == "button" && at->name == "Auctions" && press > 0); ++press) {
            at = step("Tab", {}, at);
            ASSERT_TRUE(at) << "Tab after " << ::testing::PrintToString(stops) << " moved no focus\n"
                            << app->diagnostics();
            stops.push_back(at->role + " \"" + at->name + "\"");
            EXPECT_NE(at->role, "scroll pane") << "a stop on the empty tab strip";
            EXPECT_FALSE(at->name.empty()) << "a stop without a name: " << at->role;
        }
        EXPECT_EQ(stops.back(), "button \"Auctions\"") << ::testing::PrintToString(stops);
    }
    {
        SCOPED_TRACE("Shift+Tab from the sidebar through a loaded page");
        ASSERT_TRUE(openItem(focusItem));
        app->click(*auctions);
        ASSERT_TRUE(focused("button", "Auctions"));
        auto inPage = [](const std::optional<Accessible>& element) {
            return element && element->role == "widget" && element->name == pageName;
        };
        // One press for each of the page's elements, last first; the press after them leaves it.
        const std::vector<std::string> order = {"second", "first"};
        ASSERT_EQ(order.size(), focusPageElements);
        for (std::size_t press = 1; press <= focusPageElements; ++press) {
            app->press("Tab", {"Shift_L"});
            const std::vector<std::string> expected(order.begin(), order.begin() + press);
            EXPECT_TRUE(owner.waitUntil([&] { return pageFocus() == expected && inPage(focus()); }, 5))
                << "Shift+Tab " << press << ": " << ::testing::PrintToString(pageFocus()) << "\n"
                << app->diagnostics();
        }
        app->press("Tab", {"Shift_L"});
        std::optional<Accessible> at;
        EXPECT_TRUE(owner.waitUntil(
            [&] {
                at = focus();
                return at && !inPage(at);
            },
            5))
            << "the press after the page's first element leaves it\n"
            << app->diagnostics();
        EXPECT_EQ(pageFocus(), order);
        // And forward again, one press: into the page at its first element.
        const std::size_t firsts = count("GET", "/focus/first");
        app->press("Tab");
        EXPECT_TRUE(owner.waitUntil([&] { return count("GET", "/focus/first") > firsts && inPage(focus()); }, 5))
            << "one Tab reaches the page's first element\n"
            << app->diagnostics();
    }
    EXPECT_TRUE(app->running()) << app->process().outcome();
}

}  // namespace
}  // namespace lotmark
