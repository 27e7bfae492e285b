// The web layer against real WebKitGTK and a loopback HTTP server.
#include "browser/browser_profile.hpp"
#include "browser/webkit_web_view.hpp"
#include "platform/main_loop.hpp"
#include "support/web/browser_test_support.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace lotmark {
namespace {

using platform::runMainLoopUntil;
using testing::LoopbackHttpServer;
using testing::TempFolder;

// Runs the web layer on the real engine against a loopback server and compares what the delegate
// is told, recorded as short texts, with expected lists. A test makes a view that reports to the
// fixture's recorder, loads a page and turns the main loop until some condition holds, because the
// engine's answers come through that loop. Scripts run either in a private world or in the page's
// own. One test starts this same binary again as a child, so that a cookie is written by another
// process.
const std::string kWorld = "com.example.private-world";

// A stopped load reads "WebKitNetworkError 302 cancelled url": domain, code, then a word for each
// flag that is set.
std::string describe(const web::WebError& e) {
    return e.domain + " " + std::to_string(e.code) + (e.cancelled ? " cancelled" : "") + (e.urlLoading ? " url" : "");
}

// Records every event as a short text and answers as the test says.
struct Recorder : web::WebViewDelegate {
    std::vector<std::string> events;
    // Everything is allowed unless a test replaces the function, so a test spells out just what it
    // refuses.
    std::function<bool(const web::NavigationAction&)> allowAction = [](const web::NavigationAction&) { return true; };
    std::function<bool(const web::NavigationResponse&)> allowResponse = [](const web::NavigationResponse&) {
        return true;
    };
    // Left empty, it makes createPopup return null, which declines the popup.
    std::function<web::WebView*(const web::WebViewConfiguration&)> popup;
    bool confirmAnswer = false;

    void decideNavigation(const web::NavigationAction& a, web::Reply reply) override {
        // Recorded before the reply, because the reply may set off further events that belong
        // after this one.
        events.push_back(std::string(a.newWindow ? "new-window " : "action ") + a.url);
        reply(allowAction(a));
    }
    void decideResponse(const web::NavigationResponse& r, web::Reply reply) override {
        // A response without an HTTP status is written as a dash, so it cannot be taken for a
        // code.
        events.push_back("response " + (r.httpStatus ? std::to_string(*r.httpStatus) : std::string("-")) +
                         (r.mainFrame ? " main" : " sub"));
        reply(allowResponse(r));
    }
    void loadStarted() override { events.push_back("started"); }
    void loadCommitted() override { events.push_back("committed"); }
    void loadFinished() override { events.push_back("finished"); }
    void loadFailed(const web::WebError& e, bool committed) override {
        events.push_back(std::string(committed ? "failed-committed " : "failed ") + describe(e));
    }
    void processTerminated(web::ProcessTermination) override { events.push_back("terminated"); }
    web::WebView* createPopup(const web::NavigationAction& a, const web::WebViewConfiguration& c) override {
        events.push_back("popup " + a.url);
        // The pointer does not pass ownership; the test that builds the popup keeps it alive.
        return popup ? popup(c) : nullptr;
    }
    void windowCloseRequested() override { events.push_back("close"); }
    void scriptAlert(const std::string& m, web::Reply done) override {
        events.push_back("alert " + m);
        // An alert has no answer to give; the reply just lets the page's script go on.
        done(true);
    }
    void scriptConfirm(const std::string& m, web::Reply answer) override {
        events.push_back("confirm " + m);
        answer(confirmAnswer);
    }
    void downloadStarted(const std::string& url) override { events.push_back("download " + url); }
    bool mayAskForSignIn() override {
        events.push_back("sign-in");
        return signIn;
    }
    bool signIn = false;
    // Address and history changes are counted apart from the events, so the exact event lists need
    // not mention them.
    void uriChanged() override { ++uriChanges; }
    void backForwardChanged() override { ++historyChanges; }
    int uriChanges = 0;
    int historyChanges = 0;

    // Matches beginnings, so "failed" also finds "failed-committed" and an event can be found
    // without its details.
    bool has(const std::string& prefix) const {
        for (const auto& e : events)
            if (e.rfind(prefix, 0) == 0) return true;
        return false;
    }
    // Events up to the end of the load: a finish or a failure, plus a short grace in
    // which a stray "finished" after the failure would show up.
    void waitForEnd() {
        ASSERT_TRUE(runMainLoopUntil([&] { return has("finished") || has("failed"); }, 20));
        // The condition cannot come true, so the loop runs for its full time.
        runMainLoopUntil([] { return false; }, 0.3);
    }
};

class WebLayer : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(testing::gtkReady()) << "these tests need a display (xvfb-run)"; }

    std::unique_ptr<web::WebView> makeView(std::shared_ptr<web::NetworkSession> session = nullptr,
                                           std::vector<web::UserScript> scripts = {}) {
        web::WebViewConfiguration configuration;
        // Without a session from the caller, each view gets an ephemeral one of its own, so views
        // in different tests share no cookies.
        configuration.session = session ? session : web::openEphemeralSession();
        configuration.userScripts = std::move(scripts);
        auto view = web::createView(configuration);
        // The view is given a plain pointer to the fixture's recorder, which outlives the views
        // that tests hold as locals.
        view->setDelegate(&recorder);
        return view;
    }

    void loadAndWait(web::WebView& view, const std::string& url) {
        // Cleared first, or a "finished" left from an earlier load would end the wait at once.
        recorder.events.clear();
        view.load(url);
        recorder.waitForEnd();
    }

    // Does not judge a script error, since some tests want one; only a missing answer fails here.
    web::ScriptResult call(web::WebView& view, const std::string& body, const web::ScriptArguments& args = {},
                           const std::string& world = kWorld) {
        std::optional<web::ScriptResult> result;
        view.callAsyncJavaScript(body, args, world, [&](web::ScriptResult r) { result = std::move(r); });
        EXPECT_TRUE(runMainLoopUntil([&] { return result.has_value(); }, 20));
        return result.value_or(web::ScriptResult{});
    }

    // Runs `script` in the page's own world, as the page itself would.
    std::optional<web::Json> pageEvaluate(web::WebView& view, const std::string& script) {
        // The engine takes a C callback, which cannot capture, so the result travels through this
        // struct. It lives on the stack while the loop below waits.
        struct Box {
            bool done = false;
            std::optional<web::Json> value;
        } box;
        // The -1 marks a null-terminated script, and the first null after it names no world, which
        // selects the page's own.
        webkit_web_view_evaluate_javascript(
            web::webkitView(view), script.c_str(), -1, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* box = static_cast<Box*>(data);
                JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
                // JSON has no form for undefined, so such a result leaves the value empty. A
                // failed script gives a null pointer here and ends the same way.
                if (value && !jsc_value_is_undefined(value)) {
                    char* text = jsc_value_to_json(value, 0);
                    if (text) box->value = web::Json::parse(text);
                    g_free(text);
                }
                // The finish call hands over a reference, which is released here after the text
                // has been taken from it.
                if (value) g_object_unref(value);
                // Set on each path, failure included, so that a failing script does not keep the
                // wait below running to its limit.
                box->done = true;
            },
            &box);
        EXPECT_TRUE(runMainLoopUntil([&] { return box.done; }, 20));
        return box.value;
    }

    Recorder recorder;
    LoopbackHttpServer server;
};

TEST_F(WebLayer, ScriptCallsPassArgumentsAndReturnJsonOrErrors) {
    server.page("/", "<html><body>hello</body></html>");
    auto view = makeView();
    loadAndWait(*view, server.url("/"));

    struct Case {
        const char* name;
        std::string body;
        web::ScriptArguments args;
        std::optional<web::Json> value;
        bool error;
    };
    // 2.25 doubled is exactly 4.5 in binary, so the comparison needs no tolerance. Null inside a
    // result is kept, while a result of undefined means no value and no error. NaN and infinity
    // have no JSON form and arrive as null.
    const std::vector<Case> cases = {
        {"string and number arguments",
         "return [typeof s, s, typeof d, d * 2];",
         {{"s", std::string("héllo")}, {"d", 2.25}},
         web::Json::array({"string", "héllo", "number", 4.5}),
         false},
        {"an object",
         "return {a: 1, b: 'x', c: [true, null]};",
         {},
         web::Json::parse(R"({"a":1,"b":"x","c":[true,null]})"),
         false},
        {"a promise is awaited", "return await new Promise(r => setTimeout(() => r(7), 10));", {}, web::Json(7), false},
        {"undefined has no value", "return undefined;", {}, std::nullopt, false},
        {"an exception is an error", "throw new Error('boom');", {}, std::nullopt, true},
        {"a syntax error is an error", "return (;", {}, std::nullopt, true},
        {"a DOM node is an error", "return document.body;", {}, std::nullopt, true},
        {"non-finite numbers become null",
         "return [NaN, Infinity, 12.5];",
         {},
         web::Json::parse("[null,null,12.5]"),
         false},
    };
    // One view serves all the cases, so a script that threw must leave it fit for the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = call(*view, c.body, c.args);
        EXPECT_EQ(result.error.has_value(), c.error);
        EXPECT_EQ(result.value, c.value);
    }
}

TEST_F(WebLayer, NamedWorldAndPageWorldCannotSeeEachOther) {
    server.page("/", "<html><body><script>window.pageSecret = 'page';</script></body></html>");
    auto view = makeView();
    loadAndWait(*view, server.url("/"));

    EXPECT_EQ(call(*view, "return typeof window.pageSecret;").value, web::Json("undefined"));
    // Leaves one mark on the private world's global object and one on the document, to show which
    // of the two is shared.
    call(*view, "window.ours = 'private'; document.body.dataset.shared = 'dom'; return null;");
    EXPECT_EQ(pageEvaluate(*view, "typeof window.ours"), web::Json("undefined"));
    // The document itself is shared.
    EXPECT_EQ(pageEvaluate(*view, "document.body.dataset.shared"), web::Json("dom"));
    // The variable is still there in a later call, so the page's "undefined" comes from the
    // separation and not from a lost value.
    EXPECT_EQ(call(*view, "return window.ours;").value, web::Json("private"));
}

TEST_F(WebLayer, HandlerAndUserScriptLiveOnlyInTheirWorldAndTopFrame) {
    // The frame has the same origin as the page, so its silence cannot be put down to a foreign
    // origin.
    server.page("/frame", "<html><body>frame</body></html>");
    server.page("/",
                "<html><body><iframe src='/frame'></iframe><script>"
                "document.body.dataset.pageSees = typeof (window.webkit && window.webkit.messageHandlers &&"
                " window.webkit.messageHandlers.host);"
                "</script></body></html>");
    // The message says where the script ran, so a copy running in the frame would report "/frame"
    // and a false top.
    const std::string userScript =
        "window.webkit.messageHandlers.host.postMessage({from: location.pathname, top: window === window.top, n: 1});";
    auto view = makeView(nullptr, {{userScript, kWorld}});
    std::vector<web::Json> messages;
    // Registered before the load, because the user script posts as soon as the page is loaded and
    // needs the handler to be there.
    view->registerMessageHandler("host", kWorld,
                                 [&](std::optional<web::Json> body) { messages.push_back(body.value_or(nullptr)); });
    loadAndWait(*view, server.url("/"));
    runMainLoopUntil([&] { return !messages.empty(); }, 5);

    ASSERT_EQ(messages.size(), 1u) << "the user script runs in the top frame only";
    // The defaults are wrong on purpose: a missing member gives "" or false and fails the check
    // without throwing.
    EXPECT_EQ(messages[0].value("from", ""), "/");
    EXPECT_EQ(messages[0].value("top", false), true);
    // The page's script stored this while the page was loading, so the handler was out of its
    // sight then, and not merely later.
    EXPECT_EQ(pageEvaluate(*view, "document.body.dataset.pageSees"), web::Json("undefined"));
    // The page's world cannot post either.
    EXPECT_EQ(pageEvaluate(*view, "String(typeof window.webkit)"), web::Json("undefined"));
    // The counterpart to the two checks above: in its own world the handler does exist.
    EXPECT_EQ(call(*view, "return typeof window.webkit.messageHandlers.host.postMessage;").value,
              web::Json("function"));
}

// The cookie-writing half of the persistence test runs in a child process (a suite ending in
// "Child" is not listed among the tests).
class WebLayerChild : public WebLayer {};

// Whether the cookie store's file holds the cookie's value yet.
bool cookieStored(const std::filesystem::path& data) {
    // SQLite can hold fresh writes in its write-ahead log before they reach the main file, so both
    // are searched. A file not there yet reads as empty.
    for (const char* name : {"cookies.sqlite", "cookies.sqlite-wal"}) {
        std::ifstream file(data / name, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // Looks for the raw bytes of the value in "sid=kept", without opening the database while
        // the engine is writing to it.
        if (bytes.find("kept") != std::string::npos) return true;
    }
    return false;
}

TEST_F(WebLayerChild, CookieWriter) {
    const char* folder = std::getenv("LOTMARK_COOKIE_FOLDER");
    const char* url = std::getenv("LOTMARK_COOKIE_URL");
    // The macro checks both variables before either is used, since building a path or string from
    // a null pointer is undefined.
    ASSERT_TRUE(folder && url) << "only run as the child of the cookie test";
    const std::filesystem::path base = folder;
    // The parent later opens the same two folder names, so they have to stay in step.
    auto view = makeView(web::openPersistentSession(base / "data", base / "cache"));
    loadAndWait(*view, url);
    EXPECT_TRUE(recorder.has("finished"));
    // The network process writes the cookie store's file in its own time.
    EXPECT_TRUE(runMainLoopUntil([&] { return cookieStored(base / "data"); }, 20)) << "no cookie in the store's file";
}

TEST_F(WebLayer, PersistentSessionKeepsCookiesAcrossProcessesInPrivateFoldersAndEphemeralKeepsNone) {
    server.route("/set", [](const LoopbackHttpServer::Request&) {
        // Max-Age makes this a lasting cookie; without it the cookie would belong to the session
        // and not be meant for the disk.
        return LoopbackHttpServer::Response{
            200, "<html>set</html>", "text/html", {{"Set-Cookie", "sid=kept; Max-Age=3600; Path=/"}}};
    });
    server.page("/echo", "<html>echo</html>");
    TempFolder folder;

    // A second process writes the cookie, while this one serves it.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    // Restricts the child to the one writing test, so it does not run this test again and start
    // children without end.
    const std::string filter = "--gtest_filter=WebLayerChild.CookieWriter";
    const std::string folderEnv = "LOTMARK_COOKIE_FOLDER=" + folder.path().string();
    const std::string urlEnv = "LOTMARK_COOKIE_URL=" + server.url("/set");
    std::vector<std::string> environment;
    // The child gets the full current environment, which includes what it needs to reach the
    // display, plus the two variables.
    for (char** e = environ; *e; ++e) environment.emplace_back(*e);
    environment.push_back(folderEnv);
    environment.push_back(urlEnv);
    std::vector<char*> envp;
    // The pointers are taken after the last string is added: growing the vector moves its strings,
    // and a pointer taken earlier could then be stale.
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> argv{const_cast<char*>(self.c_str()), const_cast<char*>(filter.c_str()), nullptr};
    GPid pid = 0;
    GError* error = nullptr;
    // Leaving the child unreaped is what lets the watch below collect its exit status. The call
    // returns at once, so this process can go on serving the child's request.
    ASSERT_TRUE(
        g_spawn_async(nullptr, argv.data(), envp.data(), G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, &error));
    struct Exit {
        bool done = false;
        int status = -1;
    } child;
    // The watch reports through the main loop and writes into a local, which stays in scope while
    // the wait runs.
    g_child_watch_add(
        pid,
        [](GPid, gint status, gpointer data) {
            auto* child = static_cast<Exit*>(data);
            child->status = status;
            child->done = true;
        },
        &child);
    // The limit is higher than the 20 of the child's own waits, so a slow child can report its own
    // failure first. The store is reopened only after the child has ended.
    ASSERT_TRUE(runMainLoopUntil([&] { return child.done; }, 60));
    // The exit code has meaning only after a normal exit, so WIFEXITED is asked first; a child
    // killed by a signal fails there.
    ASSERT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << "child status " << child.status;

    struct stat info {};
    for (const char* sub : {"data", "cache"}) {
        ASSERT_EQ(::stat((folder.path() / sub).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u) << sub;
    }

    // The profile keeps its session in private folders named after its identifier.
    TempFolder profileFolder;
    {
        // No opener is passed, so this profile makes a real session with its folders on disk.
        BrowserProfile profile(profileFolder / "BrowserSession");
        // The empty name checks the identifier's own folder, the parent of the other two.
        for (const char* sub : {"", "data", "cache"}) {
            const auto path = profileFolder / "BrowserSession" / profile.identifier().string() / sub;
            ASSERT_EQ(::stat(path.c_str(), &info), 0) << path;
            EXPECT_EQ(info.st_mode & 0777, 0700u) << path;
        }
        EXPECT_FALSE(profile.store->isEphemeral());
    }

    auto persistent = makeView(web::openPersistentSession(folder / "data", folder / "cache"));
    loadAndWait(*persistent, server.url("/echo"));
    ASSERT_FALSE(server.requests().empty());
    // The count comes first because at() throws on a missing header; a missing cookie is then
    // compared as an empty text and fails readably.
    EXPECT_EQ(server.requests().back().headers.count("Cookie") ? server.requests().back().headers.at("Cookie") : "",
              "sid=kept");

    // Ephemeral sessions keep nothing, not even from each other.
    auto first = makeView(web::openEphemeralSession());
    // This session receives the cookie and stays open while the second asks, so sharing between
    // live sessions would show too.
    loadAndWait(*first, server.url("/set"));
    auto second = makeView(web::openEphemeralSession());
    loadAndWait(*second, server.url("/echo"));
    EXPECT_EQ(server.requests().back().headers.count("Cookie"), 0u);
}

TEST_F(WebLayer, LoadEventsAreNormalised) {
    server.page("/", "<html><body>ok</body></html>");
    server.route("/missing", [](const LoopbackHttpServer::Request&) {
        return LoopbackHttpServer::Response{404, "<html>gone</html>"};
    });
    server.page("/refused", "<html><body>refused</body></html>");
    const std::string refusedPort = "http://127.0.0.1:" + std::to_string(testing::closedPort()) + "/";

    struct Case {
        const char* name;
        std::string url;
        std::function<void(Recorder&)> arrange;
        std::vector<std::string> expected;
    };
    // The lists are complete and ordered. A 404 is a normal load with another status; a refused
    // connection has neither response nor commit, and 39 is GLib's code for it. Refusing the
    // action leaves only the question itself, while refusing the response comes after the start
    // and so ends in a failure.
    const std::vector<Case> cases = {
        {"a normal load",
         server.url("/"),
         nullptr,
         {"action " + server.url("/"), "started", "response 200 main", "committed", "finished"}},
        {"a 404 page loads like any other",
         server.url("/missing"),
         nullptr,
         {"action " + server.url("/missing"), "started", "response 404 main", "committed", "finished"}},
        {"connection refused fails without a finish",
         refusedPort,
         nullptr,
         {"action " + refusedPort, "started", "failed g-io-error-quark 39 url"}},
        {"a refused action loads nothing",
         server.url("/refused"),
         [](Recorder& r) {
             r.allowAction = [](const web::NavigationAction& a) { return a.url.find("refused") == std::string::npos; };
         },
         {"action " + server.url("/refused")}},
        {"a refused response fails as interrupted",
         server.url("/refused"),
         [](Recorder& r) { r.allowResponse = [](const web::NavigationResponse&) { return false; }; },
         {"action " + server.url("/refused"), "started", "response 200 main", "failed WebKitPolicyError 102"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder fresh;
        // Wipes the events and answers of the last case. The object stays the same, so the address
        // given to views remains good.
        recorder = fresh;
        if (c.arrange) c.arrange(recorder);
        auto view = makeView();
        recorder.events.clear();
        view->load(c.url);
        // A list of one means the action was refused: neither a finish nor a failure follows, and
        // waitForEnd would run to its limit.
        if (c.expected.size() == 1) {
            // Nothing but the decision happens: wait for it, then a little longer.
            ASSERT_TRUE(runMainLoopUntil([&] { return !recorder.events.empty(); }, 20));
            runMainLoopUntil([] { return false; }, 0.5);
        } else {
            recorder.waitForEnd();
        }
        EXPECT_EQ(recorder.events, c.expected);
    }
}

TEST_F(WebLayer, StopCancelsTheLoadWithoutAFinish) {
    // The server never answers /hang: the load stays open until stopped.
    server.route("/hang", [](const LoopbackHttpServer::Request&) {
        LoopbackHttpServer::Response response;
        response.hold = true;
        return response;
    });
    auto view = makeView();
    recorder.events.clear();
    view->load(server.url("/hang"));
    // Stopping waits for "started", so there is a load under way to cancel.
    ASSERT_TRUE(runMainLoopUntil([&] { return recorder.has("started"); }, 20));
    view->stopLoading();
    recorder.waitForEnd();
    // Checked before the exact text, so a load that ended some other way stops the test here.
    ASSERT_TRUE(recorder.has("failed"));
    EXPECT_TRUE(recorder.has("failed WebKitNetworkError 302 cancelled url"));
    // Meaningful because waitForEnd lingers after the failure, which gives a late finish time to
    // show up.
    EXPECT_FALSE(recorder.has("finished"));
}

TEST_F(WebLayer, DownloadsPopupsDialogsAndProcessEnd) {
    server.page("/file.bin", "binary");
    server.page("/", "<html><body><a id='d' href='/file.bin' download>get</a></body></html>");
    server.page("/popup", "<html><body>popup</body></html>");
    auto view = makeView();
    loadAndWait(*view, server.url("/"));

    // <a download>: the session cancels the download and tells the view.
    recorder.events.clear();
    call(*view, "document.getElementById('d').click(); return null;");
    ASSERT_TRUE(runMainLoopUntil([&] { return recorder.has("download"); }, 20));
    EXPECT_TRUE(recorder.has("download " + server.url("/file.bin")));

    // window.open: the delegate builds the popup from the configuration it is handed.
    std::unique_ptr<web::WebView> popup;
    Recorder popupEvents;
    // Assigned before the script calls window.open. The configuration is passed on as received,
    // since the engine expects the new view to be tied to its opener.
    recorder.popup = [&](const web::WebViewConfiguration& configuration) {
        popup = web::createView(configuration);
        popup->setDelegate(&popupEvents);
        // The test keeps ownership in the outer pointer; the engine side just borrows the view.
        return popup.get();
    };
    recorder.events.clear();
    call(*view, "window.open('" + server.url("/popup") + "'); return null;");
    // Watches the popup's own recorder, because the opener's is told of the request but not of the
    // popup's load.
    ASSERT_TRUE(runMainLoopUntil([&] { return popupEvents.has("finished"); }, 20));
    EXPECT_TRUE(recorder.has("popup " + server.url("/popup")));
    EXPECT_EQ(popup->uri(), server.url("/popup"));

    // alert and confirm wait for the delegate's answer.
    recorder.events.clear();
    recorder.confirmAnswer = true;
    auto answers = call(*view, "alert('hi'); return [confirm('sure?'), prompt('name?')];");
    // The prompt leaves no event: it is not put to the delegate, and the page receives null as if
    // the user had cancelled.
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"alert hi", "confirm sure?"}));
    EXPECT_EQ(answers.value, web::Json::parse("[true,null]"));
    // The opposite answer rules out a confirm that returns true whatever the delegate says.
    recorder.confirmAnswer = false;
    EXPECT_EQ(call(*view, "return confirm('again?');").value, web::Json(false));

    // A terminated process is reported, and a pending call ends with an error.
    recorder.events.clear();
    std::optional<web::ScriptResult> pending;
    // The promise never settles, so the call can end only through the loss of its process.
    view->callAsyncJavaScript("return await new Promise(() => {});", {}, kWorld,
                              [&](web::ScriptResult r) { pending = r; });
    view->terminateWebProcess();
    // The report and the failed call may come in either order, so the wait wants both.
    ASSERT_TRUE(runMainLoopUntil([&] { return recorder.has("terminated") && pending.has_value(); }, 20));
    EXPECT_TRUE(pending->error.has_value());
    // Done by hand because popupEvents is declared after the popup and would be destroyed first,
    // leaving the popup with a delegate that is gone.
    popup.reset();
}

// Counts the engine's emissions of one of the view's signals, seen before any handler runs.
class Emissions {
public:
    // An emission hook belongs to the signal, not to one view, so emissions from any web view in
    // the process are counted.
    explicit Emissions(const char* signal) : signal_(g_signal_lookup(signal, WEBKIT_TYPE_WEB_VIEW)) {
        // The plus sign turns the lambda into the plain function pointer GLib expects. The hook
        // stores the address of count_, so the object must not be moved while it is installed.
        hook_ = g_signal_add_emission_hook(
            signal_, 0,
            +[](GSignalInvocationHint*, guint, const GValue*, gpointer count) -> gboolean {
                ++*static_cast<int*>(count);
                // TRUE keeps the hook installed; FALSE would remove it after the first emission.
                return TRUE;
            },
            &count_, nullptr);
    }
    // Removed before count_ goes, so a later emission cannot write to a dead object.
    ~Emissions() { g_signal_remove_emission_hook(signal_, hook_); }
    int count() const { return count_; }

private:
    guint signal_;
    gulong hook_ = 0;
    int count_ = 0;
};

// Counts all top-level windows of the process, the test's own included, so only a difference
// between two counts says anything. The list belongs to GTK and is not released here.
guint windowCount() { return g_list_model_get_n_items(gtk_window_get_toplevels()); }

// What the engine would show in a window of its own, or run in a main loop of its own, is
// declined at once: the page's call goes on, no window appears, nothing is granted. A sign-in
// the delegate does not let the engine ask in the page is declined, and no credentials are sent.
TEST_F(WebLayer, WhatWouldOpenAWindowOfTheEngineIsDeclinedAtOnce) {
    server.page("/", "<html><body>page</body></html>");
    server.route("/protected", [](const LoopbackHttpServer::Request&) {
        return LoopbackHttpServer::Response{
            401, "<p>sign-in refused</p>", "text/html; charset=utf-8", {{"WWW-Authenticate", "Basic realm=\"shop\""}}};
    });
    auto view = makeView();
    // In a window of its own, as a page the owner sees: what is declined here is declined anywhere.
    GtkWidget* window = gtk_window_new();
    gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(web::webkitView(*view)));
    gtk_window_present(GTK_WINDOW(window));
    loadAndWait(*view, server.url("/"));
    // Builds a script that adds an input of the given type and clicks it. Asking for its rectangle
    // forces a layout first, so the input has a box when clicked. Returning 'asked' shows that the
    // click did not hold up the page.
    const auto chooser = [](const char* type) {
        return std::string("const input = document.createElement('input'); input.type = '") + type +
               "'; document.body.append(input); input.getBoundingClientRect(); input.click(); return 'asked';";
    };
    struct Row {
        const char* name;
        const char* signal;
        std::string script;
        const char* answer;
    };
    // Error 1 is the geolocation code for permission denied; a timeout would give 3, so the limit
    // of 3000 cannot pass for a refusal. For the sign-in, the page must see the server's own 401
    // and not a failed fetch.
    const Row rows[] = {
        {"file chooser", "run-file-chooser", chooser("file"), "asked"},
        {"colour chooser", "run-color-chooser", chooser("color"), "asked"},
        {"location", "permission-request",
         "return await new Promise((resolve) => navigator.geolocation.getCurrentPosition("
         "() => resolve('granted'), (error) => resolve('error ' + error.code), {timeout: 3000}));",
         "error 1"},
        {"sign-in", "authenticate",
         "return await fetch('/protected').then((response) => 'status ' + response.status, () => 'failed');",
         "status 401"},
        {"print", "print", "print(); return 'asked';", "asked"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Made anew for each row and before its script, so the count starts at zero and covers
        // that row alone.
        Emissions asked(row.signal);
        const guint windows = windowCount();
        EXPECT_EQ(call(*view, row.script).value, web::Json(row.answer));
        // Without this the row would prove little: no window also appears when the engine never
        // asks. The signal may come after the script has returned.
        EXPECT_TRUE(runMainLoopUntil([&] { return asked.count() > 0; }, 5)) << "the engine was not asked";
        // Leaves time for a window that would open a little late.
        runMainLoopUntil([] { return false; }, 0.2);
        EXPECT_EQ(windowCount(), windows) << "a window of the engine's own";
    }
    gtk_window_destroy(GTK_WINDOW(window));
    // One question over all five rows: the protected page asked once, and no other row led to a
    // sign-in.
    EXPECT_EQ(std::count(recorder.events.begin(), recorder.events.end(), "sign-in"), 1);
    // Header names ignore letter case, so the comparison does too. The requests of all rows are
    // searched, not just the protected one.
    for (const auto& request : server.requests())
        for (const auto& [header, value] : request.headers)
            EXPECT_NE(g_ascii_strcasecmp(header.c_str(), "Authorization"), 0) << request.path << ": " << value;
}

TEST_F(WebLayer, AnInertViewGoesNowhereAndEndsItsProcessOnlyWhenItHasItAlone) {
    server.page("/", "<html><body>opener</body></html>");
    server.page("/popup", "<html><body>popup</body></html>");
    server.page("/next", "<html><body>next</body></html>");
    auto view = makeView();
    loadAndWait(*view, server.url("/"));
    std::unique_ptr<web::WebView> popup;
    Recorder popupEvents;
    recorder.popup = [&](const web::WebViewConfiguration& configuration) {
        popup = web::createView(configuration);
        popup->setDelegate(&popupEvents);
        return popup.get();
    };
    call(*view, "window.open('" + server.url("/popup") + "'); return null;");
    ASSERT_TRUE(runMainLoopUntil([&] { return popupEvents.has("finished"); }, 20));

    // The popup shares its opener's process: that one stays, for both pages.
    popupEvents.events.clear();
    // Loading the popup has already moved the counters, so they start again from zero before the
    // view is made inert.
    popupEvents.uriChanges = popupEvents.historyChanges = 0;
    popup->makeInert();
    EXPECT_FALSE(webkit_settings_get_enable_back_forward_navigation_gestures(
        webkit_web_view_get_settings(web::webkitView(*popup))));
    // The opener still runs scripts, so making the popup inert did not end the process they share.
    EXPECT_EQ(call(*view, "return 1;").value, web::Json(1));
    // A fragment is a navigation too; the history and the window's close, which the engine asks
    // no policy for, are not told.
    EXPECT_EQ(call(*popup,
                   "location.href = '/next'; window.open('/next'); location.hash = 'x';"
                   " history.pushState({}, '', location.href); window.close(); return 2;")
                  .value,
              web::Json(2));
    // Nothing is expected to happen, so there is no event to wait for; the time allows an unwanted
    // one to arrive.
    runMainLoopUntil([] { return false; }, 0.5);
    EXPECT_TRUE(popupEvents.has("action " + server.url("/next")));  // its delegate is still told
    // The delegate allows this action, yet no load starts, so the refusal is the inert view's own
    // and overrides that answer.
    EXPECT_FALSE(popupEvents.has("started"));
    EXPECT_FALSE(popupEvents.has("popup"));
    EXPECT_EQ(popup->uri(), server.url("/popup"));
    EXPECT_FALSE(popupEvents.has("terminated"));
    EXPECT_FALSE(popupEvents.has("close"));
    EXPECT_EQ(popupEvents.historyChanges, 0);
    // Nor is an address the page gives itself by script.
    call(*popup, "history.pushState({}, '', '/pushed'); return null;");
    // The view's address does change, so the zero below means that the delegate was not told, not
    // that nothing happened.
    EXPECT_TRUE(runMainLoopUntil([&] { return popup->uri() == server.url("/pushed"); }, 5));
    EXPECT_EQ(popupEvents.uriChanges, 0);

    // Alone on its process, the view ends it, without a word to its delegate; a call
    // still out ends with an error.
    popup.reset();
    recorder.events.clear();
    std::optional<web::ScriptResult> pending;
    // Put out before the view turns inert, so that a call is pending when the process ends.
    view->callAsyncJavaScript("return await new Promise(() => {});", {}, kWorld,
                              [&](web::ScriptResult r) { pending = r; });
    view->makeInert();
    ASSERT_TRUE(runMainLoopUntil([&] { return pending.has_value(); }, 20));
    EXPECT_TRUE(pending->error.has_value());
    runMainLoopUntil([] { return false; }, 0.3);
    // An end asked for through terminateWebProcess is reported as "terminated"; one caused by
    // makeInert stays silent, so code that relies on that event will not hear of it.
    EXPECT_FALSE(recorder.has("terminated"));
}

}  // namespace
}  // namespace lotmark
