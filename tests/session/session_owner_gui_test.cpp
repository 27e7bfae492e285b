// An owner's session on the built binary: tabs opened on marketplace item pages and closed every
// way there is, the screens switched by keyboard from the address field and from a page, an
// auction prepared, armed and bid (exactly once, inside its window), another bid while a tab
// closes, and a quit with an auction armed while a second copy is refused. Real keys and clicks
// only; the window is read through its accessibility tree, the marketplace through its server,
// and the data folder only after the fact.
#include "support/session/owner_session.hpp"
#include "support/web/live_fixture.hpp"

#include "base/date.hpp"
#include "base/json_codec.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <strings.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>
#include <utility>

namespace lotmark {
namespace {

using namespace session;
using ::testing::AssertionFailure;
using ::testing::AssertionResult;
using ::testing::AssertionSuccess;

// A page that opens a popup on a click anywhere.
const char* const openerPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Seller's other items</title></head>"
    "<body style=\"margin:0\"><button style=\"position:fixed;inset:0;width:100%;height:100%\" "
    "onclick=\"window.open('https://www.ebay.co.uk/popup', '_blank')\">See the seller's terms</button></body></html>";
// A popup that closes itself once the server says so (the test, when the owner has selected its
// opener): a hidden pane stays mapped, so the page cannot tell by itself that it is not shown.
const char* const popupPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Seller's terms</title></head>"
    "<body><p>Returns accepted within 30 days.</p><script>"
    "function poll() { fetch('/may-close').then(r => r.status === 200 ? window.close() : setTimeout(poll, 100),"
    " () => setTimeout(poll, 100)); }"
    "poll();</script></body></html>";

// A page that asks the engine for what the test names (the server's answer to its poll) and
// tells the server what it got.
const char* const askingPage =
    R"html(<!doctype html><html><head><meta charset="utf-8"><title>Seller's notes</title></head>
<body><p>Shipping in two days.</p><script>
const report = (name, outcome) => fetch("/asked/" + name + "?" + encodeURIComponent(outcome));
function choose(type) {
  const input = document.createElement("input");
  input.type = type;
  input.onchange = () => report(type, "chosen");
  document.body.append(input);
  try { input.showPicker(); } catch (error) { input.click(); }
  return "asked";
}
const asks = {
  notification: () => Notification.requestPermission(),
  location: () => new Promise((resolve) => navigator.geolocation.getCurrentPosition(
    () => resolve("granted"), (error) => resolve("error-" + error.code))),
  camera: () => navigator.mediaDevices ?
    navigator.mediaDevices.getUserMedia({video: true}).then(() => "granted", () => "refused") : "refused",
  file: () => choose("file"),
  colour: () => choose("color"),
  "sign-in": () => new Promise((resolve) => {
    const frame = document.createElement("iframe");
    frame.onload = () => resolve("loaded");
    frame.src = "/protected";
    document.body.append(frame);
  }),
  print: () => { print(); return "returned"; },
};
async function poll() {
  try {
    const next = await fetch("/next");
    if (next.status === 200) {
      const name = await next.text();
      Promise.resolve().then(asks[name]).then((outcome) => report(name, String(outcome)));
    }
  } catch (error) {}
  setTimeout(poll, 100);
}
poll();
</script></body></html>)html";

const char* const invalidMaximum = "Enter a valid USD maximum from $0.01 to $1,000, matching your prepared bid.";

double wallNow() { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); }

// The date at `key` of a stored record, or of its live authorization, in seconds since 1970
// (stored: since 2001); 0 when there is none.
double storedDate(const json::Json& record, const char* key, bool live = false) {
    const json::Json* holder = &record;
    if (live) holder = record.contains("live") ? &record["live"] : nullptr;
    if (!holder || !holder->is_object() || !holder->contains(key) || !(*holder)[key].is_number()) return 0;
    return (*holder)[key].get<double>() + Date::referenceToEpochSeconds;
}

json::Json readJson(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    try {
        return json::parse(text.str());
    } catch (...) {
        return {};
    }
}

class OwnerSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (owner.skipped()) GTEST_SKIP() << owner.reason();
        ASSERT_TRUE(owner.ready()) << owner.reason();
        owner.serve([this](const Request& request) { return serve(request); });
        app = owner.launch();
        ASSERT_TRUE(app->shown()) << app->diagnostics();
    }

    Response serve(const Request& request) {
        if (request.method == "POST" && request.path == "/bid") {
            bids.push_back({wallNow(), request.body});
            return {200, "<p>Bid received</p>"};
        }
        if (request.path.rfind("/itm/", 0) == 0) return {200, testing::bidConfirmationPage(request.path.substr(5))};
        if (request.path == "/opener") return {200, openerPage};
        if (request.path == "/popup") return {200, popupPage};
        if (request.path == "/may-close") return {popupMayClose ? 200 : 204, ""};
        if (request.path == "/asks") return {200, askingPage};
        if (request.path == "/next") return {nextAsk.empty() ? 204 : 200, std::exchange(nextAsk, ""), "text/plain"};
        if (request.path.rfind("/asked/", 0) == 0) return {204, ""};
        if (request.path == "/protected")
            return {401,
                    "<p>Sign-in required</p>",
                    "text/html; charset=utf-8",
                    {{"WWW-Authenticate", "Basic realm=\"seller\""}}};
        return {404, "missing"};
    }

    std::size_t gets(const std::string& path) { return owner.server().count("GET", path); }

    // ---- what the owner does ----

    // Ctrl+T, then the address as below.
    AssertionResult openTab(const std::string& url, const std::string& chip) {
        app->press("t", {"Control_L"});
        if (!app->waitFor("button", "New tab", 10))
            return AssertionFailure() << "Ctrl+T opened no tab\n" << app->diagnostics();
        return navigate(url, chip);
    }

    // Ctrl+L, the address and Return in the selected tab; the page is served and the tab's chip
    // then shows `chip` (the item number, or the host of a page that is no item).
    AssertionResult navigate(const std::string& url, const std::string& chip) {
        const std::string path = url.substr(url.find('/', url.find("//") + 2));
        const std::size_t before = gets(path);
        app->press("l", {"Control_L"});
        app->type(url + "\n");
        if (!owner.waitUntil([&] { return gets(path) > before || !app->running(); }, 20) ||
            !app->waitFor("button", chip, 20))
            return AssertionFailure() << url << " did not load\n" << app->diagnostics();
        return AssertionSuccess();
    }

    // Clicks the shown control with this role and name.
    AssertionResult press(std::string_view role, std::string_view name) {
        const auto control = app->waitFor(role, name, 10);
        if (!control) return AssertionFailure() << "no " << role << " \"" << name << "\" shows\n" << app->diagnostics();
        app->click(*control);
        return AssertionSuccess();
    }

    // Clicks into the field, selects what it holds and types `text` over it.
    AssertionResult fill(std::string_view name, const std::string& text) {
        const auto field = app->waitFor("text box", name, 10);
        if (!field) return AssertionFailure() << "no field \"" << name << "\" shows\n" << app->diagnostics();
        app->click(*field);
        app->press("a", {"Control_L"});
        app->type(text);
        return AssertionSuccess();
    }

    AssertionResult shown(std::string_view role, std::string_view name, double seconds = 10) {
        if (app->waitFor(role, name, seconds)) return AssertionSuccess();
        return AssertionFailure() << "no " << role << " \"" << name << "\" shows\n" << app->diagnostics();
    }

    // Waits until the element with this role and name has the keyboard focus.
    AssertionResult focused(std::string_view role, std::string_view name) {
        const bool done = app->waitForTree(
            [&](const std::vector<Accessible>& tree) {
                const Accessible* element = find(tree, role, name);
                return element && element->focused;
            },
            5);
        if (!done) return AssertionFailure() << name << " has no focus\n" << app->diagnostics();
        return AssertionSuccess();
    }

    // Waits until the sidebar marks `screen` ("Auctions", "History", "Settings") as the one shown.
    AssertionResult shows(std::string_view screen) {
        const bool done = app->waitForTree(
            [&](const std::vector<Accessible>& tree) {
                for (const char* each : {"Auctions", "History", "Settings"}) {
                    const Accessible* button = find(tree, "button", each);
                    if (!button || button->checked != (screen == each)) return false;
                }
                return true;
            },
            5);
        if (!done) return AssertionFailure() << screen << " is not shown\n" << app->diagnostics();
        return AssertionSuccess();
    }

    // Whether the chip titled `title` is the selected one.
    bool selected(const std::string& title) {
        const auto tree = app->read();
        const Accessible* chip = find(tree, "button", title);
        return chip && chip->selected;
    }
    // Clicks the chip's title and waits until its tab is the selected one.
    AssertionResult select(const std::string& title) {
        if (auto clicked = press("button", title); !clicked) return clicked;
        const bool done = app->waitForTree(
            [&](const std::vector<Accessible>& tree) {
                const Accessible* now = find(tree, "button", title);
                return now && now->selected;
            },
            5);
        if (!done) return AssertionFailure() << "the tab " << title << " was not selected\n" << app->diagnostics();
        return AssertionSuccess();
    }

    // The chip titled `chip` goes, and the process lives on, after `what`.
    AssertionResult closes(const std::string& chip, const std::string& what) {
        const bool gone = app->waitForGone("button", chip, 10);
        if (auto alive = stillRunning(what); !alive) return alive;
        if (!gone) return AssertionFailure() << what << " left the tab " << chip << "\n" << app->diagnostics();
        return AssertionSuccess();
    }

    // The process is alive after `what`; else how it ended.
    AssertionResult stillRunning(const std::string& what) {
        owner.pause(0.3);
        if (app->running()) return AssertionSuccess();
        return AssertionFailure() << "after " << what << " the application ended: " << app->process().outcome() << "\n"
                                  << app->process().standardError();
    }

    // ---- an auction ----

    // The record of `item` in the owner's queue.json, as it is on disk now (empty when none).
    json::Json record(const std::string& item) {
        const json::Json queue = readJson(owner.dataFolder() / "queue.json");
        if (queue.is_object() && queue.contains("records") && queue["records"].is_array())
            for (const auto& each : queue["records"])
                if (each.is_object() && each.value("item", "") == item) return each;
        return json::Json::object();
    }
    std::string state(const std::string& item) { return record(item).value("state", ""); }

    // New Auction on the selected tab's item page; the maximum and the time left typed into the
    // card ("Seconds" left blank when `seconds` is empty), first with `badMaximum` when given;
    // synchronized, reviewed and authorized. The record is armed.
    AssertionResult arm(const std::string& item, const std::string& minutes, const std::string& seconds,
                        const std::string& badMaximum = "") {
        if (auto done = press("button", "New Auction"); !done) return done;
        if (auto done = shown("label", "Prepare auction"); !done) return done;
        if (auto done = shown("label", "Item " + item); !done) return done;
        const auto countdown = [&]() -> AssertionResult {
            if (auto done = fill("Hours", "0"); !done) return done;
            if (auto done = fill("Minutes", minutes); !done) return done;
            if (!seconds.empty())
                if (auto done = fill("Seconds", seconds); !done) return done;
            return AssertionSuccess();
        };
        if (!badMaximum.empty()) {
            if (auto done = fill("Maximum bid in USD", badMaximum); !done) return done;
            if (auto done = countdown(); !done) return done;
            if (auto done = press("button", "Synchronize and review"); !done) return done;
            if (auto done = shown("label", invalidMaximum); !done) return done;
            if (!state(item).empty()) return AssertionFailure() << "a refused maximum reached the queue";
            // The typed countdown stays; the maximum is typed again.
            if (auto done = fill("Maximum bid in USD", "15.00"); !done) return done;
        } else {
            if (auto done = fill("Maximum bid in USD", "15.00"); !done) return done;
            if (auto done = countdown(); !done) return done;
        }
        if (auto done = press("button", "Synchronize and review"); !done) return done;
        if (auto done = shown("label", "Review and authorize"); !done) return done;
        if (auto done = press("button", "Authorize $15.00 USD"); !done) return done;
        if (!owner.waitUntil([&] { return state(item) == "armed" || !app->running(); }, 10))
            return AssertionFailure() << "the auction of " << item << " was not armed (" << state(item) << ")\n"
                                      << app->diagnostics();
        return shown("label", "Armed");
    }

    enum class Ending { bid, late, fault };

    // Waits, without touching the window, until the armed auction of `item` has run. A bid: the
    // server got exactly one POST of its maximum, no earlier than the target and within the
    // window's end (plus delivery), and the record holds the invocation, inside the window, with
    // its amount still held. Late: a loaded machine made the try miss its window; it sent
    // nothing and released its amount. Anything else is a fault, which `why` explains.
    Ending runs(const std::string& item, std::string& why) {
        const std::size_t before = bids.size();
        const json::Json armed = record(item);
        const double target = storedDate(armed, "target", true);
        const double expires = storedDate(armed, "expires", true);
        const auto settled = [&] {
            const std::string now = state(item);
            return now != "armed" && now != "claimed" && now != "attempting" && now != "attempted";
        };
        owner.waitUntil([&] { return settled() || !app->running(); }, target - wallNow() + 10);
        owner.pause(1.0);  // the click's POST, and a second one if there were one, come by now
        const json::Json after = record(item);
        std::ostringstream text;
        text << "state " << after.value("state", "") << " (" << after.value("outcome", "") << "), reservation "
             << after.value("reservation", -1LL) << ", invoked at " << std::fixed << storedDate(after, "invokedAt")
             << "; " << bids.size() - before << " POSTs; target " << std::fixed << target << ", expires " << expires;
        for (std::size_t i = before; i < bids.size(); ++i) text << "; POST at " << bids[i].wall;
        why = text.str();
        if (!app->running()) return Ending::fault;
        const bool invoked = after.contains("invokedAt");
        const long long reservation = after.value("reservation", -1LL);
        if (bids.size() == before && !invoked && reservation == 0) {
            const std::string now = after.value("state", "");
            if (now == "expired") return Ending::late;
            if (now == "invalid" && (lateGate(after.value("id", "")) || wallNow() > expires)) return Ending::late;
            return Ending::fault;
        }
        if (bids.size() != before + 1 || bids.back().body != "amount=1500") return Ending::fault;
        const double arrived = bids.back().wall;
        const double invokedAt = storedDate(after, "invokedAt");
        // The page's submission reaches the server a moment after the click.
        const double delivery = 1.0;
        if (!(arrived >= target && arrived <= expires + delivery)) return Ending::fault;
        if (!(invokedAt >= target && invokedAt <= expires)) return Ending::fault;
        if (after.value("state", "") != "unknown" || reservation != 1500) return Ending::fault;
        return Ending::bid;
    }

    // Whether the click's gate found the window too short for record `id` (events.json).
    bool lateGate(const std::string& id) {
        const json::Json events = readJson(owner.dataFolder() / "events.json");
        if (!events.is_array()) return false;
        for (const auto& event : events)
            if (event.is_object() && event.value("event", "") == "liveDispatchGate" &&
                event.value("recordID", "") == id && event.value("phase", "") == "execution-window")
                return true;
        return false;
    }

    // Tries with fresh auctions until one bid (three tries): each try opens a new tab on a new
    // item (`prepare` may do more around it) and arms it. Returns the item that bid.
    std::string bidOnce(const std::function<AssertionResult(const std::string& item, int attempt)>& prepare) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            const std::string item = std::to_string(200000000000 + ++items);
            SCOPED_TRACE("try " + std::to_string(attempt) + " on item " + item);
            const AssertionResult prepared = prepare(item, attempt);
            EXPECT_TRUE(prepared);
            if (!prepared) return "";
            std::string why;
            switch (runs(item, why)) {
            case Ending::bid: return item;
            case Ending::late:
                std::cout << "try " << attempt << " ended late: " << why << std::endl;
                // Its tab goes, as the owner would close it, so the tries leave the slots free.
                EXPECT_TRUE(press("button", "Close tab: " + item));
                EXPECT_TRUE(closes(item, "closing the tab of an auction that ended late"));
                continue;
            case Ending::fault: ADD_FAILURE() << why << "\n" << app->diagnostics(); return "";
            }
        }
        ADD_FAILURE() << "every try ended late";
        return "";
    }

    // Tab 1's page, hidden behind tab 2, asks for everything that would show a window of the
    // engine's own, print last: each is answered at once, nothing shows but the app's window,
    // nothing is granted or sent, and the owner's keys still reach the window.
    void askEverythingFromAHiddenPage() {
        ASSERT_TRUE(openTab("https://www.ebay.de/asks", "www.ebay.de"));
        ASSERT_TRUE(openTab("https://www.ebay.com/itm/100000000005", "100000000005"));
        ASSERT_TRUE(selected("100000000005"));
        const auto onlyTheMainWindow = [&]() -> AssertionResult {
            owner.pause(0.3);  // a window the engine opens is mapped by now
            const auto windows = shownWindows(app->process().pid());
            if (windows.size() == 1 && windows[0].id == app->window().id) return AssertionSuccess();
            AssertionResult failure = AssertionFailure();
            for (const auto& each : windows) failure << "a window \"" << each.name << "\" shows\n";
            return failure << app->diagnostics();
        };
        struct Row {
            const char* ask;
            const char* answer;
        };
        // A chooser needs the owner's click in the page, which a hidden page never gets; print is last.
        const Row rows[] = {{"notification", "denied"}, {"location", "error-1"}, {"camera", "refused"},
                            {"file", "asked"},          {"colour", "asked"},     {"sign-in", "loaded"},
                            {"print", "returned"}};
        for (const auto& row : rows) {
            SCOPED_TRACE(row.ask);
            const std::string path = std::string("/asked/") + row.ask;
            nextAsk = row.ask;
            // A row left unanswered leaves the rows after it to run.
            EXPECT_TRUE(owner.waitUntil([&] { return gets(path) > 0; }, 10)) << "the page got no answer\n"
                                                                             << app->diagnostics();
            for (const auto& request : owner.server().requests())
                if (request.path == path) {
                    EXPECT_EQ(request.query, row.answer);
                }
            EXPECT_TRUE(onlyTheMainWindow());
            ASSERT_TRUE(stillRunning(row.ask));
        }
        for (const auto& request : owner.server().requests()) {
            EXPECT_NE(request.query, "chosen") << request.path;
            EXPECT_NE(request.method, "POST") << request.path;
            for (const auto& [header, value] : request.headers)
                EXPECT_NE(strcasecmp(header.c_str(), "Authorization"), 0) << request.path;
        }
        EXPECT_TRUE(selected("100000000005"));
        app->press("2", {"Control_L"});
        ASSERT_TRUE(shows("History")) << "the owner's keys reach the window";
        app->press("1", {"Control_L"});
        ASSERT_TRUE(shows("Auctions"));
    }

    OwnerSession owner;
    std::unique_ptr<LaunchedApp> app;
    struct Bid {
        double wall;
        std::string body;
    };
    std::vector<Bid> bids;
    bool popupMayClose = false;
    std::string nextAsk;  // what the asking page asks for next
    int items = 0;
};

TEST_F(OwnerSessionTest, TabsOpenCloseEveryWayScreensSwitchAndAnArmedAuctionBidsOnce) {
    const auto started = std::chrono::steady_clock::now();
    const auto lap = [&](const char* step) {
        std::cout << step << " done at "
                  << std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() << " s"
                  << std::endl;
    };
    {
        SCOPED_TRACE("step 1: three tabs on item pages, closed every way");
        ASSERT_TRUE(openTab("https://www.ebay.com/itm/100000000001", "100000000001"));
        ASSERT_TRUE(openTab("https://www.ebay.co.uk/itm/100000000002", "100000000002"));
        ASSERT_TRUE(openTab("https://www.ebay.de/itm/100000000003", "100000000003"));
        ASSERT_TRUE(selected("100000000003"));

        app->press("w", {"Control_L"});
        ASSERT_TRUE(closes("100000000003", "Ctrl+W on the selected tab"));

        if (!selected("100000000002")) ASSERT_TRUE(select("100000000002"));
        ASSERT_TRUE(press("button", "Close tab: 100000000001"));
        ASSERT_TRUE(closes("100000000001", "the chip's close button on a tab that is not selected"));
        EXPECT_TRUE(selected("100000000002"));

        ASSERT_TRUE(press("button", "Close tab: 100000000002"));
        ASSERT_TRUE(closes("100000000002", "the chip's close button on the selected tab"));

        ASSERT_TRUE(openTab("https://www.ebay.de/opener", "www.ebay.de"));
        ASSERT_TRUE(press("widget", "Seller's other items"));
        ASSERT_TRUE(shown("button", "www.ebay.co.uk", 20)) << "the popup did not open";
        ASSERT_TRUE(stillRunning("a popup opening"));
        ASSERT_TRUE(select("www.ebay.de"));
        popupMayClose = true;
        ASSERT_TRUE(closes("www.ebay.co.uk", "the popup's own window.close() while its opener is selected"));
        EXPECT_TRUE(selected("www.ebay.de"));
    }
    lap("step 1");
    {
        SCOPED_TRACE("step 2: Ctrl+1, Ctrl+2 and Ctrl+comma from the address field and from the page");
        ASSERT_TRUE(navigate("https://www.ebay.com/itm/100000000004", "100000000004"));
        const std::size_t loads = gets("/itm/100000000004");
        for (const bool inPage : {false, true}) {
            for (const auto& [key, screen] : {std::pair{"2", "History"}, std::pair{"comma", "Settings"}}) {
                SCOPED_TRACE(std::string(inPage ? "focus in the page, Ctrl+" : "focus in the address field, Ctrl+") +
                             key);
                if (inPage) {
                    const auto page = app->waitFor("widget", "Review and confirm your bid", 5);
                    ASSERT_TRUE(page) << app->diagnostics();
                    // Below the item page's few lines: nothing there to press.
                    app->clickAt(page->centreX(), page->y + page->height * 3 / 4);
                    ASSERT_TRUE(focused("widget", "Review and confirm your bid"));
                } else {
                    app->press("l", {"Control_L"});
                    ASSERT_TRUE(focused("text box", "Browser address"));
                }
                app->press(key, {"Control_L"});
                ASSERT_TRUE(shows(screen));
                app->press("1", {"Control_L"});
                ASSERT_TRUE(shows("Auctions"));
                ASSERT_TRUE(shown("button", "100000000004"));
                ASSERT_TRUE(stillRunning(std::string("Ctrl+") + key + " and Ctrl+1"));
            }
        }
        EXPECT_EQ(gets("/itm/100000000004"), loads) << "switching screens reloaded the page";
    }
    lap("step 2");
    {
        SCOPED_TRACE("step 3: an auction with a bad and then a good bid limit, reviewed, armed, bid once");
        const std::string item = bidOnce([&](const std::string& item, int attempt) -> AssertionResult {
            if (auto opened = openTab("https://www.ebay.com/itm/" + item, item); !opened) return opened;
            return arm(item, "0", "25", attempt == 0 ? "1500.00" : "");
        });
        ASSERT_FALSE(item.empty());
        app->press("2", {"Control_L"});
        ASSERT_TRUE(shows("History"));
        ASSERT_TRUE(shown("label", "Item " + item));
        ASSERT_TRUE(shown("label", "Attempted · acceptance unconfirmed"));
        app->press("1", {"Control_L"});
        ASSERT_TRUE(shows("Auctions"));
    }
    lap("step 3");
    {
        SCOPED_TRACE("step 4: with an auction armed, another tab closes; the armed one still bids once");
        const std::string item = bidOnce([&](const std::string& item, int) -> AssertionResult {
            const std::string other = std::to_string(300000000000 + items);
            if (auto opened = openTab("https://www.ebay.co.uk/itm/" + other, other); !opened) return opened;
            if (auto opened = openTab("https://www.ebay.com/itm/" + item, item); !opened) return opened;
            if (auto armed = arm(item, "0", "25"); !armed) return armed;
            if (auto clicked = press("button", "Close tab: " + other); !clicked) return clicked;
            return closes(other, "closing another tab while an auction is armed");
        });
        ASSERT_FALSE(item.empty());
    }
    lap("step 4");
    {
        SCOPED_TRACE("step 5: a quit with an auction armed asks first; a second copy is refused");
        const std::string item = std::to_string(400000000001);
        ASSERT_TRUE(openTab("https://www.ebay.com/itm/" + item, item));
        ASSERT_TRUE(arm(item, "5", ""));
        const std::size_t posts = bids.size();

        auto second = owner.launch({}, false);
        std::optional<Accessible> refusal;
        owner.waitUntil(
            [&] {
                if (!second->running()) return true;
                const auto tree = second->read();
                if (const Accessible* text = find(tree, "label", "This local queue is already open.")) refusal = *text;
                return refusal.has_value();
            },
            60);
        ASSERT_TRUE(refusal) << "the second copy did not say so\n" << second->diagnostics();
        // Each dialog button is read once, by its text.
        const auto ok = second->waitFor("button", "OK", 10);
        ASSERT_TRUE(ok) << second->diagnostics();
        second->click(*ok);
        EXPECT_EQ(second->process().wait(30), 1) << second->process().outcome();
        EXPECT_EQ(second->process().signal(), std::nullopt);
        ASSERT_TRUE(stillRunning("a second copy on the same data"));
        EXPECT_EQ(state(item), "armed");

        app->press("q", {"Control_L"});
        ASSERT_TRUE(shown("label", "Auctions are still active"));
        ASSERT_TRUE(press("button", "Keep Running"));
        ASSERT_TRUE(app->waitForGone("label", "Auctions are still active", 10)) << app->diagnostics();
        ASSERT_TRUE(stillRunning("Keep Running"));
        EXPECT_EQ(state(item), "armed");

        app->press("q", {"Control_L"});
        ASSERT_TRUE(shown("label", "Auctions are still active"));
        ASSERT_TRUE(press("button", "Quit Lotmark"));
        const auto status = app->process().wait(30);
        ASSERT_TRUE(status) << "Quit Lotmark did not end the process\n" << app->diagnostics();
        EXPECT_EQ(app->process().signal(), std::nullopt) << app->process().outcome();
        EXPECT_EQ(*status, 0) << app->process().outcome() << "\n" << app->process().standardError();
        EXPECT_EQ(bids.size(), posts) << "the auction armed at the quit bid";
        EXPECT_EQ(bids.size(), 2u) << "one bid for each of the two auctions that ran";
    }
    lap("step 5");
}

// A page behind another tab asks for everything that would show a window of the engine's own:
// each is declined at once, nothing shows but the main window, nothing is granted or sent. Its
// print() returns at once, the owner's keys still reach the window, and a SIGTERM then ends the
// application in order.
TEST_F(OwnerSessionTest, AHiddenPageAsksNothingOfTheOwnerAndItsPrintHoldsOffNoQuit) {
    ASSERT_NO_FATAL_FAILURE(askEverythingFromAHiddenPage());
    const auto terminated = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(app->process().pid(), SIGTERM), 0);
    const auto status = app->process().wait(30);
    std::cout << "SIGTERM to exit: "
              << std::chrono::duration<double>(std::chrono::steady_clock::now() - terminated).count() << " s"
              << std::endl;
    ASSERT_TRUE(status) << "SIGTERM did not end the application\n" << app->diagnostics();
    EXPECT_EQ(app->process().signal(), std::nullopt) << app->process().outcome();
    EXPECT_EQ(*status, 0) << app->process().outcome() << "\n" << app->process().standardError();
}

// Ctrl+Q while the hidden page asks to print again: with no auction armed the app quits in order.
TEST_F(OwnerSessionTest, CtrlQQuitsInOrderWhileAHiddenPageAsksToPrint) {
    ASSERT_NO_FATAL_FAILURE(askEverythingFromAHiddenPage());
    nextAsk = "print";
    app->press("q", {"Control_L"});
    const auto status = app->process().wait(30);
    ASSERT_TRUE(status) << "Ctrl+Q did not end the application\n" << app->diagnostics();
    EXPECT_EQ(app->process().signal(), std::nullopt) << app->process().outcome();
    EXPECT_EQ(*status, 0) << app->process().outcome() << "\n" << app->process().standardError();
}

}  // namespace
}  // namespace lotmark
