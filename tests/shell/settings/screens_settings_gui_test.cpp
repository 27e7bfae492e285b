// The Settings destination over a seeded folder, by real typing and clicks: saving the bid
// limit, a refused text, the update check against the default release host, the links and the
// details collapsed on every visit.
#include <gtest/gtest.h>

#include "shell/app/link_opener.hpp"
#include "shell/settings/settings_page.hpp"
#include "shell/support/screens_window.hpp"
#include "support/web/browser_test_support.hpp"
#include "support/web/widget_test_support.hpp"
#include "ui/brand.hpp"
#include "update/release_catalog_fetch.hpp"

namespace lotmark {
namespace {

using namespace lotmark::testing;
using screens_test::ScreensWindow;

class SettingsPageGui : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gtkReady()) GTEST_SKIP() << "needs a display";
        trapGtkWarnings();
        LinkOpener::setOpenerForTesting([this](const std::string& address) { opened.push_back(address); });
        // The update check's request is held until the test answers it.
        screens = std::make_unique<ScreensWindow>([this](PrototypeEnvironment& environment) {
            environment.fetchCatalog = [this](FetchCompletion done) { heldFetches.push_back(std::move(done)); };
        });
        screens->show();
        visit();
    }
    void TearDown() override {
        screens.reset();
        LinkOpener::setOpenerForTesting(nullptr);
    }

    void visit() {
        click(require(*screens->view, "Settings"));
        settle();
        ASSERT_NE(page(), nullptr);
    }
    SettingsPage* page() { return dynamic_cast<SettingsPage*>(screens->view->page()); }

    // Replaces the field's text by typing, then chooses Save.
    void typeAndSave(std::string_view text) {
        Gtk::Widget& field = require(*page(), "Bid limit in USD");
        click(field);
        settle();
        pressKey("a", {"Control_L"});
        pressKey("BackSpace");
        typeText(text);
        settle();
        click(require(*page(), "Save"));
        settle();
    }

    std::vector<std::string> opened;
    std::vector<FetchCompletion> heldFetches;
    std::unique_ptr<ScreensWindow> screens;
};

TEST_F(SettingsPageGui, SavingTheBidLimitAndARefusedText) {
    EXPECT_EQ(page()->bidLimit().get_text(), "300.00");
    EXPECT_EQ(page()->bidLimit().get_placeholder_text(), "100.00");
    EXPECT_EQ(page()->bidLimit().get_width(), SettingsPage::bidLimitWidth);
    EXPECT_EQ(page()->amounts().get_text(), "$60.50 of $300.00");
    EXPECT_FALSE(page()->notice().get_mapped()) << "no empty notice row";

    typeAndSave("250");
    EXPECT_EQ(page()->notice().get_text(), "Local cap saved. It covers this queue only.");
    EXPECT_EQ(page()->bidLimit().get_text(), "250.00");
    EXPECT_EQ(page()->amounts().get_text(), "$60.50 of $250.00");
    EXPECT_EQ(screens->queueFile().at("capCents"), 25000);

    // A refusal says what to enter and keeps what was typed.
    for (const char* typed : {"abc", "1000.01", "0"}) {
        SCOPED_TRACE(typed);
        typeAndSave(typed);
        EXPECT_EQ(page()->notice().get_text(), "Enter a bid limit from $0.01 to $1,000.");
        EXPECT_EQ(page()->bidLimit().get_text(), typed);
        EXPECT_EQ(page()->amounts().get_text(), "$60.50 of $250.00");
        EXPECT_EQ(screens->queueFile().at("capCents"), 25000);
    }

    // Below what is reserved: the ledger's sentence with the number.
    typeAndSave("50");
    EXPECT_EQ(page()->notice().get_text(),
              "Existing reservations total 6050 cents. The cap cannot be lowered below them.");
    EXPECT_EQ(page()->bidLimit().get_text(), "50");

    // Return in the field saves nothing.
    click(require(*page(), "Bid limit in USD"));
    pressKey("a", {"Control_L"});
    pressKey("BackSpace");
    typeText("999");
    pressKey("Return");
    settle();
    EXPECT_EQ(screens->coordinator->capInput(), "999");
    EXPECT_EQ(screens->queueFile().at("capCents"), 25000);
}

TEST_F(SettingsPageGui, CheckForUpdatesIsRelabelledAndInsensitiveUntilTheCheckEnds) {
    Gtk::Button& button = page()->updateButton();
    auto shows = [&](std::string_view label, bool sensitive) {
        return button.get_label().raw() == label && button.get_sensitive() == sensitive;
    };
    ASSERT_TRUE(shows("Check for Updates", true));
    EXPECT_FALSE(page()->updateMessage().get_mapped());

    click(button);
    EXPECT_TRUE(waitUntil([&] { return shows("Checking for Updates\u2026", false); }, 30))
        << button.get_label() << " " << button.get_sensitive();
    settle();
    ASSERT_EQ(heldFetches.size(), 1u);
    // While the request is open, clicking the button asks for nothing more.
    click(button);
    settle();
    EXPECT_EQ(heldFetches.size(), 1u);
    EXPECT_TRUE(shows("Checking for Updates\u2026", false));

    // The build's real request to the default release host, which never resolves, answers it.
    fetchProductionCatalog(std::move(heldFetches.front()));
    EXPECT_TRUE(waitUntil([&] { return shows("Check for Updates", true); }, 60))
        << button.get_label() << " " << button.get_sensitive();
    EXPECT_TRUE(waitUntil([&] { return page()->updateMessage().get_mapped(); }, 30));
    EXPECT_EQ(page()->updateMessage().get_text(), "Couldn\u2019t check for updates. Try again from Settings.");
}

TEST_F(SettingsPageGui, TheLinksReachTheOpenerWithTheirHttpsAddresses) {
    for (const char* name : {"Support", "Privacy", "Terms"}) click(require(*page(), name));
    settle();
    EXPECT_EQ(opened, (std::vector<std::string>{"https://lotmark.corvanta.invalid/support",
                                                "https://lotmark.corvanta.invalid/privacy",
                                                "https://lotmark.corvanta.invalid/terms"}));
    // Nothing but https is handed on.
    EXPECT_FALSE(LinkOpener::open("http://lotmark.corvanta.invalid/support", nullptr));
    EXPECT_FALSE(LinkOpener::open("file:///etc/passwd", nullptr));
    EXPECT_EQ(opened.size(), 3u);
    EXPECT_TRUE(findText(*page(), "Not endorsed by eBay"));
    EXPECT_TRUE(findText(*page(), "Version Development \u00b7 Build \u2014"));
}

TEST_F(SettingsPageGui, TheFieldBoxIsEdgedInInkWhileTheFieldHasFocus) {
    Gtk::Widget& box = *page()->bidLimit().get_parent();
    auto edge = [&](int x) {
        const Picture picture = render(box);
        return picture.at(x, picture.height / 2);
    };
    // At rest: a 1 px border, then the box's fill.
    EXPECT_TRUE(matches(edge(0), Brand::border().red, Brand::border().green, Brand::border().blue, 2))
        << describe(edge(0));
    EXPECT_TRUE(matches(edge(1), Brand::background().red, Brand::background().green, Brand::background().blue, 2))
        << describe(edge(1));
    click(page()->bidLimit());
    settle();
    ASSERT_TRUE(hasFocusWithin(page()->bidLimit()));
    for (int x : {0, 1})
        EXPECT_TRUE(matches(edge(x), Brand::accentInk().red, Brand::accentInk().green, Brand::accentInk().blue, 2))
            << x << ": " << describe(edge(x));
}

TEST_F(SettingsPageGui, TheDetailsAreCollapsedAfterARevisit) {
    Gtk::Expander& details = page()->details();
    EXPECT_FALSE(details.get_expanded());
    click(require(*page(), "Timing and safety details"));
    settle();
    ASSERT_TRUE(page()->details().get_expanded());
    EXPECT_TRUE(findText(*page(),
                         "Keep Lotmark running and the computer awake. Manual sleep or closing a laptop lid "
                         "interrupts pending actions."));

    click(require(*screens->view, "History"));
    settle();
    visit();
    EXPECT_FALSE(page()->details().get_expanded());
    EXPECT_EQ(findText(*page(),
                       "Keep Lotmark running and the computer awake. Manual sleep or closing a laptop lid "
                       "interrupts pending actions."),
              nullptr);
}

}  // namespace
}  // namespace lotmark
