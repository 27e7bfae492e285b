#pragma once

// The owner's session: the built `lotmark` executable run as a child process (its real main,
// delegate and window; nothing of the test inside it), on a fresh data folder, in a network of
// the test's own where the marketplace's host names are a loopback HTTPS server that the test
// runs. The test drives the window only as an owner does, with real key presses and clicks
// (XTEST), and reads it only as an owner or a screen reader does: window titles, the AT-SPI tree
// and screenshots. The files the application leaves in its data folder may be read afterwards.
// tests/session/session_owner_gui_test.cpp shows every piece at work.
//
// How to use it:
//
//     session::OwnerSession owner;                  // namespace, Xvfb, bus, certificates, server
//     if (owner.skipped()) GTEST_SKIP() << owner.reason();   // not root, no namespaces
//     ASSERT_TRUE(owner.ready()) << owner.reason();
//     owner.serve([](const Request& request) { ... });        // the marketplace's pages
//     auto app = owner.launch();                    // waits for the main window
//     ASSERT_TRUE(app->shown()) << app->diagnostics();
//     app->press("t", {"Control_L"});               // a new tab
//     app->press("l", {"Control_L"});               // its address field
//     app->type("https://www.ebay.com/itm/123456789012\n");
//     const auto close = app->waitFor("button", "Close tab: 123456789012", 20);  // roles as GTK names them
//     ASSERT_TRUE(close) << app->diagnostics();
//     app->click(*close);
//     EXPECT_EQ(owner.server().count("POST", "/bid"), 0u);
//     app->press("q", {"Control_L"});
//     EXPECT_EQ(app->process().wait(30), 0) << app->process().outcome();
//
// Every wait runs the test's main loop, so the server answers while the test waits; a wait ends
// early once the application has ended. One OwnerSession per test process: the namespace cannot
// be left (ctest runs each test case in a process of its own).
#include "support/session/accessibility.hpp"
#include "support/session/launched_process.hpp"
#include "support/session/private_network.hpp"
#include "support/session/session_services.hpp"
#include "support/session/x_display.hpp"
#include "support/web/browser_test_support.hpp"
#include "support/web/loopback_http_server.hpp"

#include <functional>
#include <memory>

namespace lotmark::session {

using Request = testing::LoopbackHttpServer::Request;
using Response = testing::LoopbackHttpServer::Response;

class LaunchedApp;

class OwnerSession {
public:
    // The marketplace hosts that resolve to the server, and that its certificate names.
    static const std::vector<std::string>& marketplaceHosts();

    OwnerSession();
    ~OwnerSession();
    OwnerSession(const OwnerSession&) = delete;
    OwnerSession& operator=(const OwnerSession&) = delete;

    bool skipped() const { return skipped_; }
    bool ready() const { return reason_.empty(); }
    const std::string& reason() const { return reason_; }

    // The HTTPS server on 127.0.0.1:443: every request goes to `handler` (404 without one).
    testing::LoopbackHttpServer& server() { return *server_; }
    void serve(std::function<Response(const Request&)> handler) { handler_ = std::move(handler); }

    // HOME of the launched application; XDG_DATA_HOME, XDG_CONFIG_HOME and XDG_CACHE_HOME lie in it.
    std::filesystem::path home() const;
    // The application's data folder (queue.json, events.json).
    std::filesystem::path dataFolder() const;
    // Where screenshots and logs of a failure go (kept after the test).
    std::filesystem::path artifacts() const;

    // Starts `lotmark` with these arguments after the program name; with `window`, waits up to
    // 60 s for its main window (title "Lotmark", 1040 × 900).
    std::unique_ptr<LaunchedApp> launch(const std::vector<std::string>& arguments = {}, bool window = true);

    // Runs the main loop until `done` or `seconds` passed; whether `done` held.
    bool waitUntil(const std::function<bool()>& done, double seconds);
    void pause(double seconds);

    AccessibilityReader& accessibility() { return *accessibility_; }

private:
    testing::TempFolder scratch_;
    bool skipped_ = false;
    std::string reason_;
    std::unique_ptr<VirtualDisplay> display_;
    std::unique_ptr<SessionBus> bus_;
    std::unique_ptr<AccessibilityReader> accessibility_;
    std::unique_ptr<testing::LoopbackHttpServer> server_;
    std::function<Response(const Request&)> handler_;
};

// One launched copy of the application and what the owner sees of it.
class LaunchedApp {
public:
    LaunchedApp(OwnerSession& owner, const std::vector<std::string>& arguments);

    LaunchedProcess& process() { return process_; }
    bool running() { return process_.running(); }
    // Whether its main window showed; the window as the X server has it.
    bool shown() const { return window_.id != 0; }
    const ShownWindow& window() const { return window_; }
    bool waitForWindow(double seconds);

    // The AT-SPI tree of its windows.
    std::vector<Accessible> read();
    // Waits until `holds` is true of the tree; false when it never was or the process ended.
    bool waitForTree(const std::function<bool(const std::vector<Accessible>&)>& holds, double seconds);
    // Waits for a shown element with this role and name; a copy of it, or none.
    std::optional<Accessible> waitFor(std::string_view role, std::string_view name, double seconds);
    // Waits until no shown element has this role and name.
    bool waitForGone(std::string_view role, std::string_view name, double seconds);

    // Real input. Keys go to the main window (given the keyboard first).
    void press(std::string_view keysym, const std::vector<std::string_view>& modifiers = {});
    void type(std::string_view ascii);
    void click(const Accessible& element);
    void clickAt(int x, int y);

    Screenshot screenshot() { return capture(window_); }
    // Its standard error, its outcome and its tree as they are now, and a screenshot saved
    // under the session's artifacts: for a failure message.
    std::string diagnostics();

private:
    OwnerSession& owner_;
    LaunchedProcess process_;
    ShownWindow window_;
};

}  // namespace lotmark::session
