// The manual tab's callbacks on real WebKitGTK with loopback pages.
#include "browser/observation_tab.hpp"
#include "browser/webkit_web_view.hpp"
#include "platform/main_loop.hpp"
#include "support/web/browser_test_support.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/widget.h>
#include <gtkmm/window.h>

namespace lotmark {
namespace {

using json::Json;
using platform::runMainLoopUntil;
using testing::LoopbackHttpServer;
using testing::TempFolder;

// Drives an ObservationTab on real WebKitGTK against a loopback server and checks the events it
// reports and the fields it leaves behind. The tab's callbacks append audit names to `log` and
// preparation-loss messages to `lost`. A test starts a load or a script, spins the GTK main loop
// until the wanted name or field appears, and then reads ready, errorKind, currentURL and the
// like. Results arrive through that loop, so a check made before the wait would see old state.
// Tabs of one test share both vectors, so these are cleared before a new event is awaited by name.
const char* const kRefused = "This prototype supports web pages, not executable/file/fixture schemes or downloads.";

class ManualTabOnWebKit : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testing::gtkReady()) << "these tests need a display (xvfb-run)";
        profile = std::make_shared<BrowserProfile>(
            folder.path(), [](const std::filesystem::path&, const Uuid&) { return web::openEphemeralSession(); });
        server.page("/", "<html><body><p>home</p></body></html>");
        tab = makeTab();
    }

    void TearDown() override {
        // Stays null unless showInWindow ran. TearDown runs before the fixture's members are
        // destroyed, so the tab still exists while its widget leaves the window.
        if (window) gtk_window_destroy(window);
    }

    // Wires the callbacks before the caller can navigate, so the first load is recorded from its
    // first event. Tabs made later in the same test write to the same `log` and `lost`.
    std::shared_ptr<ObservationTab> makeTab() {
        auto made = ObservationTab::create(profile);
        made->audit = [this](const std::string& name, const Json&) { log.push_back(name); };
        made->onPreparationLost = [this](const Uuid&, const std::string& message) { lost.push_back(message); };
        return made;
    }

    // Puts the tab's view into a shown window, for the page's dialogs.
    void showInWindow() {
        window = GTK_WINDOW(gtk_window_new());
        gtk_window_set_default_size(window, 800, 600);
        gtk_window_set_child(window, tab->web().widget()->gobj());
        gtk_window_present(window);
        runMainLoopUntil([&] { return tab->web().isInWindow(); }, 5);
    }

    bool logged(const std::string& name) const { return std::find(log.begin(), log.end(), name) != log.end(); }

    // Returns after a success or a browser error alike, so callers check ready or errorKind
    // themselves. The URL must parse, because the result is dereferenced directly.
    void navigateAndWait(const std::string& url) {
        // An earlier load's manualLoaded left in the log would end the wait at once.
        log.clear();
        tab->navigate(*Url::parse(url));
        ASSERT_TRUE(runMainLoopUntil([&] { return logged("manualLoaded") || logged("manualBrowserError"); }, 20));
        // The condition stays false, so this is a plain 0.3 second pause that still serves the
        // main loop and lets events after the load arrive.
        runMainLoopUntil([] { return false; }, 0.3);
    }

    // Runs a script in the tab's world (a script call counts as a user gesture).
    void run(const std::string& body) {
        bool done = false;
        // The script's result is dropped, so `done` proves that the call was answered and not that
        // the script worked; tests look at the tab for its effect.
        tab->web().callAsyncJavaScript(body, {}, tab->world, [&](web::ScriptResult) { done = true; });
        ASSERT_TRUE(runMainLoopUntil([&] { return done; }, 20));
    }

    TempFolder folder;
    LoopbackHttpServer server;
    std::shared_ptr<BrowserProfile> profile;
    std::shared_ptr<ObservationTab> tab;
    GtkWindow* window = nullptr;
    std::vector<std::string> log;
    std::vector<std::string> lost;
};

TEST_F(ManualTabOnWebKit, ANormalLoadMakesAReadyRegistrablePage) {
    navigateAndWait(server.url("/"));
    EXPECT_TRUE(tab->ready);
    EXPECT_TRUE(tab->errorKind.empty());
    EXPECT_EQ(tab->currentURL, server.url("/"));
    EXPECT_EQ(tab->httpStatus, 200);
    // The first navigation of a new tab is generation 1. The renderer test below expects 2 after
    // one load and one ended process.
    EXPECT_EQ(tab->generation, 1);
    ASSERT_TRUE(tab->registrationURL());
    EXPECT_EQ(tab->registrationURL()->absoluteString(), server.url("/"));
    // The URL-change withdrawal runs on its own turn, so only the load's own events
    // have a fixed order.
    std::vector<std::string> loadEvents;
    for (const auto& name : log)
        if (name != "manualBindingInvalidated") loadEvents.push_back(name);
    EXPECT_EQ(loadEvents, (std::vector<std::string>{"manualResponse", "manualCommitted", "manualLoaded"}));
    EXPECT_GE(std::count(log.begin(), log.end(), "manualBindingInvalidated"), 2);
    runMainLoopUntil([] { return false; }, 0.2);
    EXPECT_FALSE(tab->loading);
}

TEST_F(ManualTabOnWebKit, FailuresGetTheirKindAndText) {
    server.route("/missing", [](const LoopbackHttpServer::Request&) {
        return LoopbackHttpServer::Response(404, "<html>gone</html>");
    });
    server.route("/file", [](const LoopbackHttpServer::Request&) {
        return LoopbackHttpServer::Response(200, "binary", "application/x-lotmark-binary");
    });
    struct Case {
        const char* name;
        std::string url;
        std::string errorKind;
        std::string errorText;
        bool ready;
    };
    // A 404 still yields a document, so that row expects ready together with an error kind; the
    // other two rows leave no page to use.
    const std::vector<Case> cases = {
        {"404", server.url("/missing"), "website",
         "The website returned HTTP 404. Its response is shown below. You can go back or reload manually.", true},
        {"connection refused", "http://127.0.0.1:" + std::to_string(testing::closedPort()) + "/", "network",
         "The page could not load (error 39). The URL is retained. Check connectivity, go back or choose Reload.",
         false},
        {"a response that needs a download", server.url("/file"), "application",
         "This response requires a download, which is not implemented in this prototype.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tab = makeTab();
        log.clear();
        tab->navigate(*Url::parse(c.url));
        ASSERT_TRUE(runMainLoopUntil([&] { return logged("manualLoaded") || logged("manualBrowserError"); }, 20));
        runMainLoopUntil([] { return false; }, 0.5);
        EXPECT_EQ(tab->errorKind, c.errorKind);
        EXPECT_EQ(tab->errorText, c.errorText);
        EXPECT_EQ(tab->ready, c.ready);
        // Even the 404 row, which is ready, gives no registration URL: being ready is not enough
        // to register a page.
        EXPECT_FALSE(tab->registrationURL());
    }
}

TEST_F(ManualTabOnWebKit, RefusedLinksAndDownloadsKeepTheDocument) {
    server.page("/links",
                "<html><body><a id='app' href='itms-apps://store/1'>app</a>"
                "<a id='get' href='/file.bin' download>get</a></body></html>");
    server.page("/file.bin", "binary");
    for (const char* id : {"app", "get"}) {
        SCOPED_TRACE(id);
        tab = makeTab();
        navigateAndWait(server.url("/links"));
        ASSERT_TRUE(tab->ready);
        // Cleared after the load, so the comparison below sees what the click alone caused, which
        // has to be exactly one message.
        lost.clear();
        run(std::string("document.getElementById('") + id + "').click(); return null;");
        ASSERT_TRUE(runMainLoopUntil([&] { return !tab->errorKind.empty(); }, 20));
        runMainLoopUntil([] { return false; }, 0.5);
        EXPECT_EQ(tab->errorKind, "application");
        EXPECT_EQ(tab->errorText, kRefused);
        EXPECT_EQ(tab->currentURL, server.url("/links")) << "the document stays";
        EXPECT_EQ(lost, std::vector<std::string>{kRefused});
    }
}

TEST_F(ManualTabOnWebKit, ANewLoadCancelsTheOldOneSilently) {
    server.route("/hang", [](const LoopbackHttpServer::Request&) {
        LoopbackHttpServer::Response response;
        // Holding the response keeps this load unfinished until another replaces it.
        response.hold = true;
        return response;
    });
    log.clear();
    tab->navigate(*Url::parse(server.url("/hang")));
    // The first load must have begun before the second starts, or there would be nothing to
    // cancel.
    ASSERT_TRUE(runMainLoopUntil([&] { return tab->generation == 1; }, 20));
    navigateAndWait(server.url("/"));
    EXPECT_TRUE(tab->ready);
    EXPECT_TRUE(tab->errorKind.empty());
    // navigateAndWait emptied the log just before the second navigation, so an error reported for
    // the cancelled load would show up here.
    EXPECT_FALSE(logged("manualBrowserError"));
}

TEST_F(ManualTabOnWebKit, PageWindowsOpenAsTabsThroughTheCoordinator) {
    server.page("/popup", "<html><body>popup</body></html>");
    std::shared_ptr<ObservationTab> opened;
    tab->createTab = [&](const web::WebViewConfiguration& configuration) {
        opened = ObservationTab::popup(profile, configuration);
        // The prefix tells the popup's events from the opener's in the shared log. A null popup is
        // passed on without wiring.
        if (opened) opened->audit = [this](const std::string& name, const Json&) { log.push_back("popup " + name); };
        return opened;
    };
    navigateAndWait(server.url("/"));
    run("window.open('" + server.url("/popup") + "'); window.open('itms-apps://x'); return null;");
    ASSERT_TRUE(runMainLoopUntil([&] { return logged("popup manualLoaded"); }, 20));
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->currentURL, server.url("/popup"));
    EXPECT_TRUE(tab->errorKind.empty()) << "a refused window opens nothing and fails nothing";

    int closes = 0;
    opened->closeRequested = [&] { ++closes; };
    bool done = false;
    opened->web().callAsyncJavaScript("window.close(); return null;", {}, opened->world,
                                      [&](web::ScriptResult) { done = true; });
    ASSERT_TRUE(runMainLoopUntil([&] { return closes == 1; }, 20));
}

// Answers the first message dialog on screen with `response`.
bool answerDialog(int response, std::string* message) {
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        // g_list_model_get_item returns a new reference, so each item is released below, also when
        // it is not a dialog.
        auto* object = static_cast<GObject*>(g_list_model_get_item(toplevels, i));
        const bool isDialog = GTK_IS_MESSAGE_DIALOG(object) && gtk_widget_get_visible(GTK_WIDGET(object));
        if (isDialog) {
            gchar* text = nullptr;
            g_object_get(object, "text", &text, nullptr);
            if (message && text) *message = text;
            g_free(text);
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            gtk_dialog_response(GTK_DIALOG(object), response);
            G_GNUC_END_IGNORE_DEPRECATIONS
        }
        g_object_unref(object);
        if (isDialog) return true;
    }
    // False lets runMainLoopUntil call this again as its condition until a dialog has appeared.
    return false;
}

TEST_F(ManualTabOnWebKit, AlertAndConfirmWaitForTheOwnersAnswer) {
    showInWindow();
    navigateAndWait(server.url("/"));
    std::optional<web::ScriptResult> result;
    // alert and confirm block the script, so its callback can run after the third answer at the
    // earliest.
    tab->web().callAsyncJavaScript("alert('note'); return [confirm('first?'), confirm('second?')];", {}, tab->world,
                                   [&](web::ScriptResult r) { result = r; });
    std::vector<std::string> titles;
    for (int response : {0, 0, 1}) {  // OK on the alert, OK on the first confirm, Cancel on the second
        std::string title;
        // The condition itself answers the dialog and ends the wait on its first success, so each
        // pass handles exactly one.
        ASSERT_TRUE(runMainLoopUntil([&] { return answerDialog(response, &title); }, 20));
        titles.push_back(title);
    }
    ASSERT_TRUE(runMainLoopUntil([&] { return result.has_value(); }, 20));
    EXPECT_EQ(titles, (std::vector<std::string>{"Website message", "Website confirmation", "Website confirmation"}));
    // Response 0 on the first confirm gives true, response 1 on the second gives false; the alert
    // adds nothing to the array.
    EXPECT_EQ(result->value, Json::parse("[true,false]"));
}

TEST_F(ManualTabOnWebKit, AnEndedWebProcessLeavesAReloadableTab) {
    navigateAndWait(server.url("/"));
    lost.clear();
    tab->web().terminateWebProcess();
    ASSERT_TRUE(runMainLoopUntil([&] { return tab->errorKind == "renderer"; }, 20));
    EXPECT_EQ(tab->generation, 2);
    EXPECT_FALSE(tab->ready);
    EXPECT_EQ(lost, std::vector<std::string>{
                        "The browser process stopped. Reload manually; previous control bindings cannot be restored."});
    // Without this the manualLoaded of the first load would satisfy the wait before the reload
    // finished.
    log.clear();
    tab->reload();
    ASSERT_TRUE(runMainLoopUntil([&] { return logged("manualLoaded"); }, 20));
    EXPECT_TRUE(tab->ready);
    EXPECT_TRUE(tab->errorKind.empty());
}

}  // namespace
}  // namespace lotmark
