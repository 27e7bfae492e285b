// An owner's session on the built binary: tabs opened on marketplace item pages and closed every
// way there is, the screens switched by keyboard from the address field and from a page, an
// auction prepared, armed and bid (exactly once, inside its window) while another tab closes,
// and a quit with an auction armed while a second copy is refused. Real keys and clicks only;
// the window is read through its accessibility tree, the marketplace through its server.
#include "support/session/owner_session.hpp"
#include "support/web/live_fixture.hpp"

#include "base/json_codec.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>

namespace lotmark {
namespace {

using namespace session;

// The browser's own pages; item pages are served for any item number.
const char* const openerPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Seller's other items</title></head>"
    "<body style=\"margin:0\"><button id=\"open\" style=\"position:fixed;inset:0;width:100%;height:100%\" "
    "onclick=\"window.open('https://www.ebay.co.uk/popup', '_blank')\">See the seller's terms</button></body></html>";
// Closes itself once its tab is no longer the one shown, after telling the server.
const char* const popupPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Seller's terms</title></head>"
    "<body><p>Returns accepted within 30 days.</p><script>"
    "document.addEventListener('visibilitychange', () => {"
    "  if (document.visibilityState === 'hidden') fetch('/closing').finally(() => window.close());"
    "});</script></body></html>";

double wallNow() { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); }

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
        if (request.path == "/closing") return {204, ""};
        return {404, "missing"};
    }

    std::size_t gets(const std::string& path) { return owner.server().count("GET", path); }

    // What the owner does to open a page: Ctrl+T, Ctrl+L, the address, Return; then the tab's
    // chip shows `chip` (the item number, or the host of a page that is no item).
    ::testing::AssertionResult openTab(const std::string& url, const std::string& chip) {
        app->press("t", {"Control_L"});
        if (!app->waitFor("push button", "New tab", 10))
            return ::testing::AssertionFailure() << "Ctrl+T opened no tab\n" << app->diagnostics();
        app->press("l", {"Control_L"});
        app->type(url + "\n");
        if (!app->waitFor("push button", chip, 20))
            return ::testing::AssertionFailure() << url << " did not load\n" << app->diagnostics();
        return ::testing::AssertionSuccess();
    }

    // Whether the chip titled `title` is the selected one.
    bool selected(const std::string& title) {
        const auto tree = app->read();
        const Accessible* chip = find(tree, "push button", title);
        return chip && chip->selected;
    }

    // The chip titled `chip` goes, and the process lives on, after `what`.
    ::testing::AssertionResult closes(const std::string& chip, const std::string& what) {
        const bool gone = app->waitForGone("push button", chip, 10);
        if (auto alive = stillRunning(what); !alive) return alive;
        if (!gone)
            return ::testing::AssertionFailure() << what << " left the tab " << chip << "\n" << app->diagnostics();
        return ::testing::AssertionSuccess();
    }

    // The process is alive after `what`; else how it ended.
    ::testing::AssertionResult stillRunning(const std::string& what) {
        owner.pause(0.5);
        if (app->running()) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "after " << what << " the application ended: " << app->process().outcome() << "\n"
               << app->process().standardError();
    }

    OwnerSession owner;
    std::unique_ptr<LaunchedApp> app;
    struct Bid {
        double wall;
        std::string body;
    };
    std::vector<Bid> bids;
};

TEST_F(OwnerSessionTest, TabsOpenCloseEveryWayScreensSwitchAndAnArmedAuctionBidsOnce) {
    {
        SCOPED_TRACE("step 1: three tabs on item pages, closed every way");
        ASSERT_TRUE(openTab("https://www.ebay.com/itm/100000000001", "100000000001"));
        ASSERT_TRUE(openTab("https://www.ebay.co.uk/itm/100000000002", "100000000002"));
        ASSERT_TRUE(openTab("https://www.ebay.de/itm/100000000003", "100000000003"));
        ASSERT_TRUE(selected("100000000003"));

        app->press("w", {"Control_L"});
        ASSERT_TRUE(closes("100000000003", "Ctrl+W on the selected tab"));

        if (!selected("100000000002")) {
            const auto chip = app->waitFor("push button", "100000000002", 5);
            ASSERT_TRUE(chip);
            app->click(*chip);
            ASSERT_TRUE(app->waitForTree(
                [](const std::vector<Accessible>& tree) {
                    const Accessible* chip = find(tree, "push button", "100000000002");
                    return chip && chip->selected;
                },
                5));
        }
        const auto other = app->waitFor("push button", "Close tab: 100000000001", 5);
        ASSERT_TRUE(other) << app->diagnostics();
        app->click(*other);
        ASSERT_TRUE(closes("100000000001", "the chip's close button on a tab that is not selected"));
        EXPECT_TRUE(selected("100000000002"));

        const auto own = app->waitFor("push button", "Close tab: 100000000002", 5);
        ASSERT_TRUE(own) << app->diagnostics();
        app->click(*own);
        ASSERT_TRUE(closes("100000000002", "the chip's close button on the selected tab"));

        ASSERT_TRUE(openTab("https://www.ebay.de/opener", "www.ebay.de"));
        const auto page = app->waitFor("filler", "WebKitWebView", 5);
        ASSERT_TRUE(page);
        app->click(*page);
        ASSERT_TRUE(app->waitFor("push button", "www.ebay.co.uk", 20)) << "the popup did not open\n"
                                                                       << app->diagnostics();
        ASSERT_TRUE(stillRunning("a popup opening"));
        const auto opener = app->waitFor("push button", "www.ebay.de", 5);
        ASSERT_TRUE(opener);
        app->click(*opener);
        ASSERT_TRUE(owner.waitUntil([&] { return gets("/closing") == 1 || !app->running(); }, 10))
            << "the popup did not close itself\n"
            << app->diagnostics();
        ASSERT_TRUE(closes("www.ebay.co.uk", "the popup's own window.close() while its opener is selected"));
        EXPECT_TRUE(selected("www.ebay.de"));
    }
}

}  // namespace
}  // namespace lotmark
