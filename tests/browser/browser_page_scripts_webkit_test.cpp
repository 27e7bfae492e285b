// The page scripts in a real web view, on small loopback pages: what observation-binding.js
// binds and refuses, that its checks follow the page, that it never changes the page, and
// that final-click.js with the application's wrapper clicks once or not at all.
#include "browser/page_script_texts.hpp"
#include "platform/clocks.hpp"
#include "platform/main_loop.hpp"
#include "support/web/loopback_http_server.hpp"
#include "support/web/script_web_view.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

namespace lotmark {
namespace {

using json::Json;
using testing::LoopbackHttpServer;
using testing::ScriptWebView;

// Runs the page scripts in a real web view on loopback pages and checks their answers against what
// the page and the server saw. `open` serves and loads a document, `inspect` binds the final
// button in it, and `bindingArguments` turns that answer into the arguments for the verification
// scripts and for `click`. Binding leaves an object in the named script world of that document, so
// a check has to run in the same world, after an inspection and before the next load. Whether a
// click took effect is read from the POST requests the server counted.
const std::string world = "com.corvanta.lotmark.manual-inspection.v2";

std::string resourceText(const std::string& name) {
    std::ifstream file(std::string(LOTMARK_SOURCE_DIR) + "/resources/" + name, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string page(const std::string& body) {
    return "<!doctype html><html><head><meta charset=\"utf-8\"><title>Review and confirm your bid</title>"
           "<style>body{font:16px sans-serif;margin:20px}</style></head><body><h1>Review your bid</h1>" +
           body + "</body></html>";
}

class PageScripts : public ::testing::Test {
protected:
    // The handler looks pages up at request time, so `open` can add them while the server is
    // running.
    PageScripts()
        : server_([this](const LoopbackHttpServer::Request& request) {
              if (request.method == "POST")
                  return LoopbackHttpServer::Response{200, page("<p>Bid received</p>"), "text/html"};
              auto found = pages_.find(request.path);
              if (found == pages_.end()) return LoopbackHttpServer::Response{404, "missing", "text/html"};
              return LoopbackHttpServer::Response{200, found->second, "text/html; charset=utf-8"};
          }) {}

    // Serves `body` at a fresh path and loads it.
    void open(const std::string& body) {
        // A fresh number per load, starting with /page/1, keeps a URL from naming two documents
        // within a test.
        const std::string path = "/page/" + std::to_string(++serial_);
        pages_[path] = page(body);
        ASSERT_TRUE(view_.load(server_.url(path)));
    }

    // The two script texts take different arguments: by meaning none, at a point x and y in
    // viewport coordinates. A script error is recorded as a test failure and the value is still
    // returned.
    Json inspect(bool atPoint = false, double x = 0, double y = 0) {
        Json arguments = Json::object();
        if (atPoint) arguments = {{"x", x}, {"y", y}};
        auto answer = view_.call(PageScriptTexts::inspection(inspector_, atPoint), arguments, world);
        EXPECT_TRUE(answer.ok) << answer.error;
        return answer.value;
    }

    // The binding arguments the application passes, from a "bound" answer.
    Json bindingArguments(const Json& bound) {
        // The origin comes from the server and not from the answer, so it does not depend on what
        // the page reported. Missing fields become empty strings, but `bound` itself has to be an
        // object.
        return {{"origin", "http://127.0.0.1:" + std::to_string(server_.port())},
                {"url", bound.value("url", "")},
                {"nonce", bound.value("nonce", "")},
                {"documentID", bound.value("documentID", "")},
                {"frame", bound.value("frame", "")},
                {"mode", bound.value("mode", "")},
                {"context", bound.value("context", "")},
                {"action", bound.value("action", "")}};
    }

    Json inPage(const std::string& body) {
        // Without a world name the script runs beside the page's own scripts and sees their
        // globals, such as window.clicks; the binding kept in `world` is out of its reach.
        auto answer = view_.call(body);
        EXPECT_TRUE(answer.ok) << answer.error;
        return answer.value;
    }

    // The offsets place the permitted time around the present: -5000 and 5000 give ten seconds
    // with now in the middle, while -5000 and -1000 give a span that ended a second ago.
    Json click(const Json& bound, double earliestOffsetMs, double latestOffsetMs) {
        Json arguments = bindingArguments(bound);
        const double now = Date::now().epochMilliseconds();
        arguments["earliest"] = now + earliestOffsetMs;
        arguments["latest"] = now + latestOffsetMs;
        // These bounds on the page clock, zero to 1e12, are wide enough to exclude nothing here,
        // which leaves the wall clock pair to decide.
        arguments["performanceEarliest"] = 0.0;
        arguments["performanceLatest"] = 1e12;
        auto answer = view_.call(primitive_ + PageScriptTexts::clickWrapper(), arguments, world);
        EXPECT_TRUE(answer.ok) << answer.error;
        return answer.value;
    }

    // The condition stays false, so the main loop runs for the full time. Tests use it to give an
    // unwanted request the chance to arrive.
    void settle(double seconds = 0.3) {
        platform::runMainLoopUntil([] { return false; }, seconds);
    }

    // Declared before server_, whose handler reads it, so it is constructed first and destroyed
    // last of the two.
    std::map<std::string, std::string> pages_;
    int serial_ = 0;
    LoopbackHttpServer server_;
    ScriptWebView view_;
    std::string inspector_ = resourceText("observation-binding.js");
    std::string primitive_ = resourceText("final-click.js");
};

TEST_F(PageScripts, FindFinalBindsOnlyAnEnabledFinalButton) {
    struct Case {
        const char* name;
        const char* body;
        const char* status;
        const char* action;
    };
    // Two buttons for one action are an ambiguous control, while two buttons for different actions
    // are an ambiguous confirmation. A look-alike is refused when it stands alone and also spoils
    // a real button beside it. In the modal row the button behind the dialog is aria-hidden and
    // does not count, which leaves one candidate. The overlay in the covered row is almost
    // transparent, yet it takes the hit at the button's place, so looking visible is not enough.
    const Case cases[] = {
        {"confirm bid", "<form><button>Confirm bid</button></form>", "bound", "confirm-bid"},
        {"case, markup, whitespace", "<button>\n  <span>CONFIRM</span>  <b>Your</b>\tbid!  </button>", "bound",
         "confirm-bid"},
        {"place bid", "<button type=button>Place bid</button>", "bound", "place-bid"},
        {"modal over an aria-hidden page",
         "<div aria-hidden=\"true\"><button>Place bid</button></div><div role=dialog><button>Confirm "
         "bid</button></div>",
         "bound", "confirm-bid"},
        {"other label", "<button>Place your bid</button>", "no-confirmation", ""},
        {"no button at all", "<p>Nothing to confirm</p>", "no-confirmation", ""},
        {"submit input look-alike", "<form><input type=submit value=\"Confirm bid\"></form>",
         "unsupported-confirmation", ""},
        {"button role look-alike", "<div role=button tabindex=0>Confirm bid</div>", "unsupported-confirmation", ""},
        {"two buttons", "<button>Confirm bid</button><button>Confirm your bid</button>", "ambiguous-control", ""},
        {"button and look-alike", "<button>Confirm bid</button><span role=button>Confirm bid</span>",
         "ambiguous-control", ""},
        {"two actions", "<button>Confirm bid</button><button>Place bid</button>", "ambiguous-confirmation", ""},
        {"credential form", "<form><input type=password name=p><button>Confirm bid</button></form>", "credential-form",
         ""},
        {"disabled", "<button disabled>Confirm bid</button>", "disabled-control", ""},
        {"aria-disabled", "<button aria-disabled=\"true\">Confirm bid</button>", "disabled-control", ""},
        {"inert", "<div inert><button>Confirm bid</button></div>", "control-hidden", ""},
        {"not rendered", "<button style=\"display:none\">Confirm bid</button>", "control-hidden", ""},
        {"below the viewport", "<div style=\"height:3000px\"></div><button>Confirm bid</button>", "control-offscreen",
         ""},
        {"covered",
         "<button>Confirm bid</button><div style=\"position:fixed;inset:0;background:rgba(0,0,0,.01)\"></div>",
         "control-not-hittable", ""},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        open(item.body);
        Json answer = inspect();
        ASSERT_TRUE(answer.is_object());
        EXPECT_EQ(answer.value("status", ""), item.status);
        if (std::string(item.status) != "bound") continue;
        EXPECT_EQ(answer.value("action", ""), item.action);
        EXPECT_EQ(answer.value("mode", ""), "semantic");
        EXPECT_EQ(answer.value("context", ""), "bid-confirmation");
        EXPECT_EQ(answer.value("frame", ""), "main");
        EXPECT_EQ(answer.value("tag", ""), "BUTTON");
        EXPECT_EQ(answer.value("url", ""), view_.uri());
        EXPECT_EQ(answer.value("documentID", "").size(), 32u);
        EXPECT_FALSE(answer.value("nonce", "").empty());
    }
}

TEST_F(PageScripts, SelectBindsOnlyTheFinalButtonUnderThePoint) {
    open("<button id=other style=\"margin:40px\">Details</button><button id=final>Confirm bid</button>");
    auto centre = [&](const std::string& id) {
        // The rectangle is relative to the viewport, as the point for the inspection is: a button
        // with left 60 and width 80 has its centre at x 100.
        return inPage("const r = document.getElementById('" + id +
                      "').getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];");
    };
    Json final = centre("final"), other = centre("other");
    EXPECT_EQ(inspect(true, final[0], final[1]).value("status", ""), "bound");
    // A point on some other element is answered with unsupported-action, even though the page does
    // hold a final button.
    EXPECT_EQ(inspect(true, other[0], other[1]).value("status", ""), "unsupported-action");
    EXPECT_EQ(inspect(true, 990, 700).value("status", ""), "unsupported-action");
}

// After binding, a change of the page makes both checks fail with its code; an unchanged
// page passes both, and the resolver's answer carries the page clock.
TEST_F(PageScripts, ChecksFollowThePage) {
    struct Case {
        const char* name;
        const char* change;       // page-world script run after binding
        const char* argumentKey;  // binding argument to replace, or ""
        const char* argumentValue;
        const char* reason;  // "" when still valid
    };
    // The twin row shows that a binding follows the element itself: a clone with the same label in
    // the same place is still refused. In the second candidate row the bound button is untouched,
    // but the page as a whole has become ambiguous. The last three rows leave the page alone and
    // alter one argument, so the refusal comes from comparing that argument with what was bound.
    const Case cases[] = {
        {"unchanged", "", "", "", ""},
        {"disabled", "document.querySelector('button').disabled = true;", "", "", "disabled-control"},
        {"aria-disabled", "document.querySelector('button').setAttribute('aria-disabled', 'true');", "", "",
         "disabled-control"},
        {"label changed", "document.querySelector('button').textContent = 'Place your bid';", "", "",
         "control-changed"},
        {"removed", "document.querySelector('button').remove();", "", "", "control-detached"},
        {"replaced by a twin", "const b = document.querySelector('button'); b.replaceWith(b.cloneNode(true));", "", "",
         "control-detached"},
        {"second candidate",
         "document.body.append(Object.assign(document.createElement('button'), {textContent: 'Confirm bid'}));", "", "",
         "ambiguous-control"},
        {"covered",
         "const d = document.createElement('div'); d.style.cssText = 'position:fixed;inset:0'; "
         "document.body.append(d);",
         "", "", "control-not-hittable"},
        {"hidden", "document.querySelector('button').style.visibility = 'hidden';", "", "", "control-hidden"},
        {"other nonce", "", "nonce", "0123456789abcdef0123456789abcdef", "binding-mismatch"},
        {"other action", "", "action", "place-bid", "binding-mismatch"},
        {"other document", "", "documentID", "ffffffffffffffffffffffffffffffff", "document-changed"},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        open("<form method=post action=/bid><button>Confirm bid</button></form>");
        Json bound = inspect();
        ASSERT_EQ(bound.value("status", ""), "bound");
        if (*item.change) inPage(item.change);
        Json arguments = bindingArguments(bound);
        if (*item.argumentKey) arguments[item.argumentKey] = item.argumentValue;

        auto prepared = view_.call(PageScriptTexts::preparedVerification(), arguments, world);
        ASSERT_TRUE(prepared.ok) << prepared.error;
        auto own = view_.call(PageScriptTexts::controlVerification(), arguments, world);
        ASSERT_TRUE(own.ok) << own.error;
        const bool valid = std::string(item.reason).empty();
        // The fallback is the opposite of the expected result. For a valid row it is false, for a
        // refused row true, so an answer without the key fails either way.
        EXPECT_EQ(prepared.value.value("valid", !valid), valid);
        EXPECT_EQ(own.value.value("valid", !valid), valid);
        EXPECT_TRUE(prepared.value["performance"].is_number());
        EXPECT_GE(prepared.value.value("performance", -1.0), 0.0);
        if (valid) {
            EXPECT_TRUE(prepared.value["reason"].is_null());
        } else {
            EXPECT_EQ(prepared.value.value("reason", ""), item.reason);
            EXPECT_EQ(own.value.value("reason", ""), item.reason);
        }
    }
}

TEST_F(PageScripts, ChecksWithoutThePageObjectOrOnAnotherOriginFail) {
    open("<button>Confirm bid</button>");
    Json arguments = {{"origin", "http://127.0.0.1:" + std::to_string(server_.port())},
                      {"url", view_.uri()},
                      {"nonce", "n"},
                      {"documentID", std::string(32, 'a')},
                      {"frame", "main"},
                      {"mode", "semantic"},
                      {"context", "bid-confirmation"},
                      {"action", "confirm-bid"}};
    auto own = view_.call(PageScriptTexts::controlVerification(), arguments, world);
    // No inspection has run in this world since the load, so the page object is missing. The
    // comparison covers the whole answer, so additional keys would fail it.
    EXPECT_EQ(own.value, (Json{{"valid", false}, {"reason", "inspector-unavailable"}}));

    Json bound = inspect();
    Json elsewhere = bindingArguments(bound);
    // The host stays the same, but the scheme differs and the port is gone, which makes it another
    // origin.
    elsewhere["origin"] = "https://127.0.0.1";
    auto prepared = view_.call(PageScriptTexts::preparedVerification(), elsewhere, world);
    EXPECT_EQ(prepared.value.value("valid", true), false);
    // A wrong origin is refused without a code, so a caller has to go by `valid` and cannot take a
    // null reason for success.
    EXPECT_TRUE(prepared.value["reason"].is_null());
}

// Binding and every check only read the page: a page-world observer sees no mutation,
// and the page's own listeners see no event.
TEST_F(PageScripts, BindingAndChecksLeaveThePageUntouched) {
    // The page's script sets up the observer and the listeners while the page loads, thus before
    // the inspection. Capturing on document sees an event before handlers further down and does
    // not depend on bubbling, which focus lacks.
    open(
        "<form method=post action=/bid><button>Confirm bid</button></form>"
        "<script>window.changes = 0; window.events = 0;"
        "new MutationObserver(r => { window.changes += r.length; })"
        ".observe(document, {subtree: true, childList: true, attributes: true, characterData: true});"
        "for (const type of ['click', 'submit', 'focus', 'pointerdown', 'mousedown'])"
        " document.addEventListener(type, () => { window.events += 1; }, true);</script>");
    Json bound = inspect();
    ASSERT_EQ(bound.value("status", ""), "bound");
    Json arguments = bindingArguments(bound);
    EXPECT_TRUE(view_.call(PageScriptTexts::controlVerification(), arguments, world).value.value("valid", false));
    EXPECT_TRUE(view_.call(PageScriptTexts::preparedVerification(), arguments, world).value.value("valid", false));
    inspect();
    // The observer reports in a later microtask, so the script waits 50 milliseconds before
    // reading the counters.
    Json seen = inPage("await new Promise(r => setTimeout(r, 50)); return [window.changes, window.events];");
    EXPECT_EQ(seen, (Json{0, 0}));
    EXPECT_EQ(server_.count("POST", "/bid"), 0u);
}

TEST_F(PageScripts, ClickScriptSubmitsTheFormExactlyOnce) {
    // The button has no name, so the hidden field is the whole form data, and a click that really
    // submits the form sends amount=1500 as the body.
    open("<form method=post action=/bid><input type=hidden name=amount value=1500><button>Confirm bid</button></form>");
    Json bound = inspect();
    ASSERT_EQ(bound.value("status", ""), "bound");
    Json report = click(bound, -5000, 5000);
    // The fallbacks in these comparisons differ from the expected values, so a report that lacks a
    // key fails.
    EXPECT_EQ(report.value("didInvoke", false), true);
    EXPECT_TRUE(report["invokedAt"].is_number());
    EXPECT_TRUE(report["invokedPerformance"].is_number());
    EXPECT_EQ(report.value("preflightPassed", false), true);
    EXPECT_EQ(report.value("clickEventCount", 0), 1);
    EXPECT_EQ(report.value("formSubmitCount", 0), 1);
    EXPECT_EQ(report.value("formSubmitObserved", false), true);
    EXPECT_EQ(report.value("formMethod", ""), "POST");
    EXPECT_EQ(report.value("formActionHost", ""), "127.0.0.1");
    EXPECT_TRUE(platform::runMainLoopUntil([&] { return server_.count("POST", "/bid") == 1; }, 5));
    settle();
    EXPECT_EQ(server_.count("POST", "/bid"), 1u);
    EXPECT_EQ(server_.requests().back().body, "amount=1500");
}

TEST_F(PageScripts, ClickScriptOutsideItsWindowDoesNotClick) {
    open("<form method=post action=/bid><button>Confirm bid</button></form>");
    Json bound = inspect();
    Json report = click(bound, -5000, -1000);
    EXPECT_EQ(report.value("didInvoke", true), false);
    // The binding check itself passed, which pins the refusal on the time window alone.
    EXPECT_EQ(report.value("preflightPassed", false), true);
    EXPECT_TRUE(report["invokedAt"].is_null());
    EXPECT_EQ(report.value("clickEventCount", -1), 0);
    settle();
    EXPECT_EQ(server_.count("POST", "/bid"), 0u);
}

// A page that keeps its document after the click cannot get a second click out of it.
TEST_F(PageScripts, ControlIsNeverActivatedTwice) {
    // Cancelling the submit keeps the document and its button in place, so a second click would be
    // possible as far as the page goes. The page counts clicks for itself, independently of the
    // report.
    open(
        "<form method=post action=/bid onsubmit=\"event.preventDefault()\"><button>Confirm bid</button></form>"
        "<script>window.clicks = 0; document.addEventListener('click', () => { window.clicks += 1; });</script>");
    Json bound = inspect();
    EXPECT_EQ(click(bound, -5000, 5000).value("didInvoke", false), true);
    Json again = click(bound, -5000, 5000);
    EXPECT_EQ(again.value("didInvoke", true), false);
    EXPECT_EQ(again.value("refusal", ""), "control-used");
    EXPECT_EQ(inPage("return window.clicks;"), 1);
}

// A resolver that throws is caught by the wrapper: nothing is clicked, refusal "UNKNOWN".
TEST_F(PageScripts, ClickScriptReportsAFailingResolverAsUnknown) {
    open("<form method=post action=/bid><button>Confirm bid</button></form>");
    Json bound = inspect();
    ASSERT_EQ(bound.value("status", ""), "bound");
    Json arguments = bindingArguments(bound);
    const double now = Date::now().epochMilliseconds();
    arguments["earliest"] = now - 5000;
    arguments["latest"] = now + 5000;
    arguments["performanceEarliest"] = 0.0;
    arguments["performanceLatest"] = 1e12;
    // Another world, whose page object throws from verified().
    const std::string broken = "com.corvanta.lotmark.test.broken-inspector";
    // A script world has its own global object, so this one is seen by scripts run in `broken` and
    // leaves the page object in `world` alone.
    ASSERT_TRUE(
        view_.call("window.lotmarkObservation = {verified() { throw new Error('broken'); }};", Json::object(), broken)
            .ok);
    auto answer = view_.call(primitive_ + PageScriptTexts::clickWrapper(), arguments, broken);
    // The exception must stay inside the wrapper: the call succeeds and the failure appears in the
    // report.
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_EQ(answer.value.value("didInvoke", true), false);
    EXPECT_EQ(answer.value.value("refusal", ""), "UNKNOWN");
    EXPECT_EQ(answer.value.value("preflightPassed", true), false);
    settle();
    EXPECT_EQ(server_.count("POST", "/bid"), 0u);
}

// The primitive never clicks without its diagnostics in place, and a failure to remove
// them after the click does not turn the click's answer into an error.
TEST_F(PageScripts, FailingDiagnosticsNeitherClickUnobservedNorLoseTheClick) {
    struct Row {
        const char* name;
        double failInstall;
        double failRemove;
        bool clicked;
    };
    const Row rows[] = {
        {"installing fails", 1, 0, false},
        {"removing fails", 0, 1, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        open("<form method=post action=/bid><button>Confirm bid</button></form>");
        const std::size_t before = server_.count("POST", "/bid");
        // Calls the primitive without the application's wrapper, handing it four functions: a
        // check that passes, a lookup that returns the button, an install step and a remove step.
        // The last counts its calls before it may throw, so a failing removal is counted too.
        auto answer = view_.call(primitive_ +
                                     "let removals = 0;"
                                     "const control = document.querySelector('button');"
                                     "const clicked = makeFinalClick()(() => true, () => control,"
                                     " () => { if (failInstall) throw new TypeError('install'); },"
                                     " () => { removals += 1; if (failRemove) throw new TypeError('remove'); });"
                                     "return {clicked, removals};",
                                 {{"failInstall", row.failInstall}, {"failRemove", row.failRemove}}, world);
        ASSERT_TRUE(answer.ok) << answer.error;
        // Even after a failed install the remove step is expected to run once, and when that step
        // throws after the click the result still says clicked.
        EXPECT_EQ(answer.value, (Json{{"clicked", row.clicked}, {"removals", 1}}));
        // A click's POST may take a while on a loaded machine; a refused one is given the same time.
        platform::runMainLoopUntil([&] { return server_.count("POST", "/bid") > before; }, 5);
        settle();
        EXPECT_EQ(server_.count("POST", "/bid") - before, row.clicked ? 1u : 0u);
    }
}

}  // namespace
}  // namespace lotmark
