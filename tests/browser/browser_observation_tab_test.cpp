// The manual tab's logic against the fake web view.
#include "browser/fixture_resources.hpp"
#include "browser/observation_tab.hpp"
#include "platform/main_loop.hpp"
#include "support/web/browser_test_support.hpp"
#include "support/web/fake_web_view.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace lotmark {
namespace {

using json::Json;
using testing::TempFolder;

const char* const kRefused = "This prototype supports web pages, not executable/file/fixture schemes or downloads.";
const char* const kDownload = "This response requires a download, which is not implemented in this prototype.";
const char* const kItemPage = "https://www.ebay.com/itm/123456789012";

void spin() {
    platform::runMainLoopUntil([] { return false; }, 0.01);
}

class ManualTab : public ::testing::Test {
protected:
    void SetUp() override { makeTab(); }

    void makeTab() {
        session = std::make_shared<web::FakeNetworkSession>();
        profile = std::make_shared<BrowserProfile>(
            folder.path(), [this](const std::filesystem::path&, const Uuid&) { return session; });
        tab = ObservationTab::create(profile);
        view = session->lastView();
        ASSERT_NE(view, nullptr);
        wire(*tab);
    }

    void wire(ObservationTab& t) {
        t.audit = [this](const std::string& name, const Json& fields) {
            log.push_back(name);
            events.push_back({name, fields});
        };
        t.onPreparationLost = [this](const Uuid& id, const std::string& message) {
            log.push_back("lost: " + message);
            lostTabs.push_back(id);
        };
    }

    // A committed and finished page.
    void loaded(const std::string& url) {
        view->started(url);
        EXPECT_EQ(view->decide(web::NavigationResponse{url, true, true, "text/html", 200}), true);
        view->committed();
        view->finished();
        clear();
    }

    void clear() {
        log.clear();
        events.clear();
        lostTabs.clear();
        view->commands.clear();
    }

    web::NavigationAction link(const std::string& url, bool gesture = true) {
        web::NavigationAction action;
        action.url = url;
        action.type = web::NavigationType::linkActivated;
        action.userGesture = gesture;
        return action;
    }

    TempFolder folder;
    std::shared_ptr<web::FakeNetworkSession> session;
    std::shared_ptr<BrowserProfile> profile;
    std::shared_ptr<ObservationTab> tab;
    web::FakeWebView* view = nullptr;
    std::vector<std::string> log;  // event names and lost preparations, in order
    std::vector<std::pair<std::string, Json>> events;
    std::vector<Uuid> lostTabs;
};

TEST_F(ManualTab, ANewTabLoadsNothingAndRunsNoPageCodeOfItsOwn) {
    EXPECT_EQ(tab->generation, 0);
    EXPECT_FALSE(tab->ready);
    EXPECT_EQ(tab->address, "https://www.ebay.com/");
    EXPECT_TRUE(view->commands.empty());
    EXPECT_TRUE(tab->inspector.has_value()) << "observation-binding.js from the Resources copy";
    EXPECT_EQ(tab->world, "com.corvanta.lotmark.manual-inspection.v2");
    const auto& configuration = view->configuration();
    EXPECT_EQ(configuration.session, profile->store);
    EXPECT_TRUE(configuration.userScripts.empty());
    EXPECT_EQ(configuration.context, nullptr);
    EXPECT_FALSE(configuration.javascriptCanOpenWindowsAutomatically);
    EXPECT_FALSE(configuration.developerExtras);
    EXPECT_TRUE(view->handlers.empty());
}

TEST_F(ManualTab, AnAlteredInspectionScriptOnlyDisablesInspection) {
    TempFolder bundle;
    std::filesystem::create_directories(bundle / "Resources");
    std::ofstream(bundle / "Resources" / "observation-binding.js") << "window.altered = true;\n";
    FixtureResources::setBundleForTesting(bundle.path());
    makeTab();
    FixtureResources::setBundleForTesting(std::nullopt);
    EXPECT_FALSE(tab->inspector.has_value());
    tab->open();
    EXPECT_EQ(view->commands.back(), "load https://www.ebay.com/");
}

TEST_F(ManualTab, AClosedTabIgnoresNavigation) {
    tab->close();
    clear();
    const std::vector<std::pair<const char*, std::function<void()>>> operations = {
        {"navigate", [&] { tab->navigate(*Url::parse(kItemPage)); }},
        {"open", [&] { tab->open(); }},
        {"reload", [&] { tab->reload(); }},
    };
    for (const auto& [name, operation] : operations) {
        SCOPED_TRACE(name);
        operation();
        EXPECT_TRUE(view->commands.empty());
        EXPECT_TRUE(log.empty());
    }
}

TEST_F(ManualTab, RefusedAddressesFailInOrderWithoutLoading) {
    struct Case {
        const char* name;
        std::function<void()> act;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"navigate to a file URL", [&] { tab->navigate(*Url::parse("file:///etc/passwd")); },
         "This URL scheme is unavailable in the manual browser."},
        {"open a fixture address",
         [&] {
             tab->address = "lotmark-fixture://prepared/item/123456789012";
             tab->open();
         },
         "This address is not a supported web URL. Use HTTP or HTTPS; executable, file and fixture schemes are "
         "unavailable."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clear();
        c.act();
        EXPECT_TRUE(view->commands.empty());
        EXPECT_EQ(tab->errorKind, "application");
        EXPECT_EQ(tab->errorText, c.text);
        EXPECT_FALSE(tab->ready);
        EXPECT_EQ(tab->notice, c.text);
        EXPECT_EQ(log, (std::vector<std::string>{"lost: " + c.text, "manualBindingInvalidated", "manualBrowserError"}));
        EXPECT_EQ(lostTabs, std::vector<Uuid>{tab->id});
        EXPECT_EQ(events.back().second, (Json{{"tab", tab->id.string()}, {"generation", 0}}))
            << "status 0 is filtered out";
    }
}

TEST_F(ManualTab, NavigateWithdrawsTheBindingThenLoads) {
    tab->control = ObservedControl{
        tab->id,      0, "n", kItemPage, "123456789012", std::string(32, 'd'), "main", "semantic", "bid-confirmation",
        "confirm-bid"};
    const auto revision = tab->inspectionRevision;
    tab->navigate(*Url::parse(kItemPage));
    EXPECT_EQ(view->commands, (std::vector<std::string>{"stop", std::string("load ") + kItemPage}));
    EXPECT_EQ(tab->address, kItemPage);
    EXPECT_FALSE(tab->control.has_value());
    EXPECT_NE(tab->inspectionRevision, revision);
    EXPECT_EQ(log, (std::vector<std::string>{"lost: Navigation requested. Previous bindings need re-preparation.",
                                             "manualBindingInvalidated"}));
}

TEST_F(ManualTab, ReloadChoosesWhatToLoad) {
    // No page yet: the typed address.
    tab->reload();
    EXPECT_EQ(view->commands, (std::vector<std::string>{"stop", "load https://www.ebay.com/"}));

    // After a failure, with another address typed: that address, not the failed page.
    loaded(kItemPage);
    view->failed(web::WebError{"g-io-error-quark", 39, "refused", true}, false);
    tab->address = "https://www.ebay.de/";
    view->commands.clear();
    tab->reload();
    EXPECT_EQ(view->commands, (std::vector<std::string>{"stop", "load https://www.ebay.de/"}));

    // Otherwise a plain reload of the page after withdrawing the binding.
    loaded(kItemPage);
    tab->reload();
    EXPECT_EQ(view->commands, (std::vector<std::string>{"stop", "reload"}));
    EXPECT_EQ(log.front(), "lost: Navigation requested. Previous bindings need re-preparation.");
}

TEST_F(ManualTab, AnUnansweredNavigationTimesOut) {
    tab->requestTimeoutSeconds = 0.01;
    tab->navigate(*Url::parse(kItemPage));
    view->started(kItemPage);
    platform::runMainLoopUntil([&] { return !tab->errorKind.empty(); }, 2);
    EXPECT_EQ(tab->errorKind, "network");
    EXPECT_EQ(tab->errorText,
              "The page could not load (error 24). The URL is retained. Check connectivity, go back or choose Reload.");
    EXPECT_EQ(view->commands.back(), "stop");

    // A navigation that commits in time keeps its page.
    makeTab();
    tab->requestTimeoutSeconds = 0.01;
    tab->navigate(*Url::parse(kItemPage));
    loaded(kItemPage);
    platform::runMainLoopUntil([] { return false; }, 0.05);
    EXPECT_TRUE(tab->errorKind.empty());
    EXPECT_TRUE(tab->ready);
}

TEST_F(ManualTab, ClosingTwiceCountsTwice) {
    tab->close();
    tab->close();
    EXPECT_EQ(tab->generation, 2);
    EXPECT_TRUE(tab->closed);
    EXPECT_EQ(lostTabs.size(), 2u);
    EXPECT_EQ(tab->notice, "Tab closed. Prepare a new binding after reopening.");
}

// A change of address the page reported just before the close is copied on a later turn; by
// then the tab is closed and takes nothing in.
TEST_F(ManualTab, APageChangeReportedBeforeTheCloseIsNotCopiedIntoTheClosedTab) {
    loaded(kItemPage);
    view->uri_ = std::string(kItemPage) + "?pushed";
    view->delegate()->uriChanged();
    tab->close();
    clear();
    spin();
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(tab->currentURL, kItemPage);
}

struct FakeField : AddressField {
    bool inWindow = false;
    int focused = 0;
    bool isInWindow() const override { return inWindow; }
    void focusAndSelectAll() override { ++focused; }
};

TEST_F(ManualTab, FocusRetriesOnceAndOnlyForTheLatestRequest) {
    auto field = std::make_shared<FakeField>();
    tab->addressField = field;
    field->inWindow = true;
    tab->focusAddress();
    EXPECT_EQ(field->focused, 1) << "at once when the field is in a window";

    field->inWindow = false;
    tab->focusAddress();
    tab->focusAddress();
    field->inWindow = true;
    spin();
    EXPECT_EQ(field->focused, 2) << "only the later deferred attempt focuses";

    field->inWindow = false;
    tab->focusAddress();
    spin();
    field->inWindow = true;
    spin();
    EXPECT_EQ(field->focused, 2) << "no second retry";
}

TEST_F(ManualTab, RegistrationUrlOnlyForAReadyUnfailedCurrentPage) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool present;
    };
    const std::vector<Case> cases = {
        {"a loaded page", [] {}, true},
        {"from the start of a navigation", [&] { view->started("https://www.ebay.com/itm/223456789012"); }, false},
        {"after a failure",
         [&] {
             view->failed(web::WebError{"g-io-error-quark", 39, "", true}, true);
         },
         false},
        {"on a 404 page",
         [&] {
             view->started(kItemPage);
             view->decide(web::NavigationResponse{kItemPage, true, true, "text/html", 404});
             view->committed();
             view->finished();
         },
         false},
        {"after close", [&] { tab->close(); }, false},
        {"while the URL has not caught up", [&] { view->uri_ = "https://www.ebay.com/itm/323456789012"; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeTab();
        loaded(kItemPage);
        c.arrange();
        EXPECT_EQ(tab->registrationURL().has_value(), c.present);
        if (c.present) {
            EXPECT_EQ(tab->registrationURL()->absoluteString(), kItemPage);
        }
    }
}

TEST_F(ManualTab, PopupsNeverCarryPracticeCode) {
    web::WebViewConfiguration base = view->configuration();
    auto scripted = base;
    scripted.userScripts.push_back({"window.x = 1;", "w"});
    auto practice = base;
    auto context = std::make_shared<web::FakeWebContext>();
    context->registerUriScheme("lotmark-fixture", [](const web::SchemeRequest&) {
        return web::SchemeFailure{1, "no"};
    });
    practice.context = context;
    EXPECT_EQ(ObservationTab::popup(profile, scripted), nullptr);
    EXPECT_EQ(ObservationTab::popup(profile, practice), nullptr);
    auto popup = ObservationTab::popup(profile, base);
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(&popup->web(), session->lastView());
}

TEST_F(ManualTab, EventsCarryOnlyFilteredFieldsPlusTabAndGeneration) {
    tab->generation = 3;
    tab->emit("custom",
              Json{{"url", "https://secret/"}, {"message", "free"}, {"item", "123456789012"}, {"tab", "spoof"}});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].second, (Json{{"item", "123456789012"}, {"tab", tab->id.string()}, {"generation", 3}}));
}

TEST_F(ManualTab, UrlChangesAreCopiedOnALaterTurn) {
    loaded(kItemPage);
    view->changeUri("https://www.ebay.com/itm/987654321098#x");
    EXPECT_EQ(tab->currentURL, kItemPage) << "deferred";
    spin();
    EXPECT_EQ(tab->currentURL, "https://www.ebay.com/itm/987654321098#x");
    EXPECT_EQ(tab->item, "987654321098");
    EXPECT_EQ(log.front(), "lost: URL changed. Re-preparation is needed for any prior binding.");

    // A change reported to a tab that is gone does nothing.
    view->changeUri("https://www.ebay.com/");
    tab.reset();
    spin();
}

// ---- web-view callbacks ----

TEST_F(ManualTab, NavigationActionDecisions) {
    struct Case {
        const char* name;
        web::NavigationAction action;
        bool closed;
        std::optional<bool> decision;
        std::string errorText;  // empty: no failure
    };
    auto resubmission = link("https://www.ebay.com/bid", false);
    resubmission.type = web::NavigationType::formResubmitted;
    auto opened = link("javascript:alert(1)", false);
    opened.newWindow = true;
    const std::vector<Case> cases = {
        {"a marketplace link", link(kItemPage), false, true, ""},
        {"a data frame", link("data:text/html,hi", false), false, true, ""},
        {"an inline frame with raw spaces, quotes and brackets",
         link("data:text/html,<p class=\"x\">hi there</p>", false), false, true, ""},
        {"a blob frame, scheme in capitals", link("BLOB:https://www.ebay.com/1f2e", false), false, true, ""},
        {"a refused scheme without a gesture is a frame's: silent", link("itms-apps://x", false), false, false, ""},
        {"a refused scheme the owner clicked", link("file:///etc/passwd"), false, false, kRefused},
        {"a refused scheme opening a window", opened, false, false, kRefused},
        {"no URL", link("", false), false, false, ""},
        {"on a closed tab, refused like any main-frame action", link(kItemPage), true, false, kRefused},
        {"a resubmission outside a window", resubmission, false, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeTab();
        loaded(kItemPage);
        if (c.closed) tab->close();
        clear();
        EXPECT_EQ(view->decide(c.action), c.decision);
        EXPECT_EQ(tab->errorText, c.errorText);
        EXPECT_EQ(tab->applicationDenied, !c.errorText.empty());
        EXPECT_TRUE(view->alerts.empty());
        if (!c.errorText.empty()) {
            EXPECT_EQ(log, (std::vector<std::string>{"manualBindingInvalidated", std::string("lost: ") + kRefused,
                                                     "manualBindingInvalidated", "manualBrowserError"}));
            // The engine's later report of that load raises no network failure.
            view->failed(web::WebError{"WebKitPolicyError", 102, "interrupted"}, false);
            EXPECT_EQ(tab->errorKind, "application");
        } else if (!c.closed) {
            EXPECT_TRUE(lostTabs.empty());
            EXPECT_TRUE(tab->ready);
        }
    }
}

TEST_F(ManualTab, FormResubmissionAsksTheOwner) {
    auto resubmission = link("https://www.ebay.com/bid", false);
    resubmission.type = web::NavigationType::formResubmitted;
    struct Case {
        const char* name;
        int button;
        bool closeFirst;
        bool allowed;
    };
    for (const auto& c : std::vector<Case>{{"Resubmit", 1, false, true},
                                           {"Cancel", 0, false, false},
                                           {"dismissed", -1, false, false},
                                           {"Resubmit after close", 1, true, false}}) {
        SCOPED_TRACE(c.name);
        makeTab();
        view->inWindow = true;
        EXPECT_EQ(view->decide(resubmission), std::nullopt) << "waits for the owner";
        ASSERT_EQ(view->alerts.size(), 1u);
        EXPECT_EQ(view->alerts[0].request.message, "Resubmit this website form?");
        EXPECT_EQ(view->alerts[0].request.detail,
                  "This can repeat a manual website action. Lotmark will not retry it automatically.");
        EXPECT_EQ(view->alerts[0].request.buttons, (std::vector<std::string>{"Cancel", "Resubmit"}));
        if (c.closeFirst) tab->close();
        view->answerAlert(c.button);
        EXPECT_EQ(view->lastDecision(), c.allowed);
    }
    // A tab gone before the answer: the navigation is cancelled.
    makeTab();
    view->inWindow = true;
    std::optional<bool> answer;
    view->delegate()->decideNavigation(resubmission, web::Reply([&](bool v) { answer = v; }, true));
    auto alert = std::move(view->alerts.at(0).done);
    tab.reset();
    alert(1);
    EXPECT_EQ(answer, false);
}

TEST_F(ManualTab, ResponseDecisions) {
    struct Case {
        const char* name;
        web::NavigationResponse response;
        bool allowed;
        std::string errorKind;
        std::optional<int> httpStatus;
        std::vector<std::string> log;
    };
    const std::vector<Case> cases = {
        {"a main page", {kItemPage, true, true, "text/html", 200}, true, "", 200, {"manualResponse"}},
        {"a 404 page is shown with a website failure",
         {kItemPage, true, true, "text/html", 404},
         true,
         "website",
         404,
         {"manualResponse"}},
        {"a main download",
         {kItemPage, true, false, "application/zip", 200},
         false,
         "application",
         std::nullopt,
         {std::string("lost: ") + kDownload, "manualBindingInvalidated", "manualBrowserError"}},
        {"a frame's download", {kItemPage, false, false, "application/zip", 200}, false, "", std::nullopt, {}},
        {"a frame's page", {"https://ads.example/", false, true, "text/html", 200}, true, "", std::nullopt, {}},
        {"a main blob page",
         {"blob:https://www.ebay.com/1", true, true, "text/html", std::nullopt},
         false,
         "application",
         std::nullopt,
         {"manualBindingInvalidated", std::string("lost: ") + kRefused, "manualBindingInvalidated",
          "manualBrowserError"}},
        {"about:blank has no status",
         {"about:blank", true, true, "text/html", std::nullopt},
         true,
         "",
         std::nullopt,
         {"manualResponse"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeTab();
        view->started(c.response.url);
        clear();
        EXPECT_EQ(view->decide(c.response), c.allowed);
        EXPECT_EQ(tab->errorKind, c.errorKind);
        EXPECT_EQ(tab->httpStatus, c.httpStatus);
        EXPECT_EQ(log, c.log);
        if (c.errorKind == "website") {
            EXPECT_EQ(
                tab->errorText,
                "The website returned HTTP 404. Its response is shown below. You can go back or reload manually.");
            EXPECT_EQ(tab->errorCode, 404);
            EXPECT_EQ(events[0].second["httpStatus"], 404);
            view->committed();
            EXPECT_TRUE(tab->ready);
            EXPECT_FALSE(tab->registrationURL());
        }
        if (!c.allowed && c.response.mainFrame) {
            const auto text = tab->errorText;
            view->failed(web::WebError{"WebKitPolicyError", 102, "interrupted"}, false);
            EXPECT_EQ(tab->errorText, text) << "the interrupted load keeps the refusal's text";
        }
    }
    // A closed tab refuses every response, with the download text for the main frame.
    makeTab();
    tab->close();
    EXPECT_EQ(view->decide(web::NavigationResponse{kItemPage, true, true, "text/html", 200}), false);
    EXPECT_EQ(tab->errorText, kDownload);
}

TEST_F(ManualTab, ALoadMovesThePageState) {
    tab->control = ObservedControl{};
    view->started(kItemPage);
    EXPECT_EQ(tab->generation, 1);
    EXPECT_FALSE(tab->ready);
    EXPECT_FALSE(tab->control);
    EXPECT_EQ(log, (std::vector<std::string>{"lost: Document changed. Any prior control needs re-preparation.",
                                             "manualBindingInvalidated"}));
    view->decide(web::NavigationResponse{kItemPage, true, true, "text/html", 200});
    clear();
    tab->addressEditing = true;
    tab->address = "typing";
    view->committed();
    EXPECT_TRUE(tab->ready);
    EXPECT_EQ(tab->currentURL, kItemPage);
    EXPECT_EQ(tab->item, "123456789012");
    EXPECT_EQ(tab->address, "typing") << "the owner's typing is kept";
    tab->addressEditing = false;
    view->finished();
    EXPECT_EQ(tab->address, kItemPage);
    EXPECT_FALSE(tab->loading);
    EXPECT_EQ(log, (std::vector<std::string>{"lost: URL changed. Re-preparation is needed for any prior binding.",
                                             "manualBindingInvalidated", "manualCommitted", "manualLoaded"}));
    EXPECT_TRUE(tab->registrationURL());
    for (const auto& [name, fields] : events) EXPECT_EQ(fields["generation"], 1) << name;
}

TEST_F(ManualTab, LoadFailures) {
    struct Case {
        const char* name;
        web::WebError error;
        std::string errorKind;
        std::string errorText;
    };
    const std::vector<Case> cases = {
        {"cancelled", {"WebKitNetworkError", 302, "", true, true}, "", ""},
        {"connection refused",
         {"g-io-error-quark", 39, "", true},
         "network",
         "The page could not load (error 39). The URL is retained. Check connectivity, go back or choose Reload."},
        {"a TLS failure",
         {"g-tls-error-quark", 4, "", true, false, true},
         "transport",
         "Transport security requires a secure connection. Use HTTPS; transport protections remain enabled."},
        {"an engine error",
         {"WebKitPolicyError", 102, ""},
         "network",
         "The page could not load (error 102). The URL is retained. Check connectivity, go back or choose Reload."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeTab();
        view->started(kItemPage);
        clear();
        view->failed(c.error, false);
        EXPECT_EQ(tab->errorKind, c.errorKind);
        EXPECT_EQ(tab->errorText, c.errorText);
        EXPECT_FALSE(tab->ready);
        EXPECT_EQ(tab->errorCode, c.errorKind.empty() ? std::nullopt : std::optional<int>(c.error.code));
        EXPECT_EQ(lostTabs.size(), c.errorKind.empty() ? 0u : 1u);
    }
}

TEST_F(ManualTab, AnEndedWebProcessLeavesAReloadableTab) {
    loaded(kItemPage);
    tab->control = ObservedControl{};
    view->terminated();
    EXPECT_EQ(tab->generation, 2);
    EXPECT_FALSE(tab->ready);
    EXPECT_FALSE(tab->control);
    EXPECT_EQ(tab->errorKind, "renderer");
    EXPECT_EQ(log.front(),
              "lost: The browser process stopped. Reload manually; previous control bindings cannot be restored.");
    EXPECT_TRUE(view->commands.empty()) << "nothing reloads by itself";
    tab->reload();
    EXPECT_EQ(view->commands, (std::vector<std::string>{"stop", "reload"}));
}

TEST_F(ManualTab, NewWindows) {
    std::shared_ptr<ObservationTab> opened;
    int asked = 0;
    tab->createTab = [&](const web::WebViewConfiguration& configuration) {
        ++asked;
        return opened = ObservationTab::popup(profile, configuration);
    };
    auto action = link("https://www.ebay.com/help");
    action.newWindow = true;
    auto* delegate = view->delegate();

    auto* created = delegate->createPopup(action, view->configuration());
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(created, &opened->web());
    EXPECT_EQ(asked, 1);

    auto refused = action;
    refused.url = "file:///etc/passwd";
    EXPECT_EQ(delegate->createPopup(refused, view->configuration()), nullptr);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(tab->errorKind.empty()) << "no failure";

    tab->createTab = [](const web::WebViewConfiguration&) { return std::shared_ptr<ObservationTab>(); };
    EXPECT_EQ(delegate->createPopup(action, view->configuration()), nullptr);
    EXPECT_EQ(tab->notice, "Close a browser tab before opening this new window.");

    // A tab that nobody keeps is no window either.
    tab->createTab = [&](const web::WebViewConfiguration& configuration) {
        return ObservationTab::popup(profile, configuration);
    };
    EXPECT_EQ(delegate->createPopup(action, view->configuration()), nullptr);

    tab->close();
    tab->createTab = [&](const web::WebViewConfiguration&) { return opened; };
    EXPECT_EQ(delegate->createPopup(action, view->configuration()), nullptr);

    int closes = 0;
    tab->closeRequested = [&] { ++closes; };
    delegate->windowCloseRequested();
    EXPECT_EQ(closes, 1);
}

TEST_F(ManualTab, PageDialogsAndDownloads) {
    auto* delegate = view->delegate();
    // Outside a window: an alert completes at once, a confirm answers false.
    std::optional<bool> alerted, confirmed;
    delegate->scriptAlert("hi", web::Reply([&](bool v) { alerted = v; }, false));
    delegate->scriptConfirm("sure?", web::Reply([&](bool v) { confirmed = v; }, true));
    EXPECT_TRUE(alerted.has_value());
    EXPECT_EQ(confirmed, false);
    EXPECT_TRUE(view->alerts.empty());
    EXPECT_FALSE(delegate->mayAskForSignIn());

    // In a window: the owner answers.
    view->inWindow = true;
    EXPECT_TRUE(delegate->mayAskForSignIn());
    alerted.reset();
    delegate->scriptAlert("hi", web::Reply([&](bool v) { alerted = v; }, false));
    EXPECT_FALSE(alerted.has_value());
    EXPECT_EQ(view->alerts.back().request.message, "Website message");
    EXPECT_EQ(view->alerts.back().request.detail, "hi");
    EXPECT_EQ(view->alerts.back().request.buttons, std::vector<std::string>{"OK"});
    view->answerAlert(0);
    EXPECT_TRUE(alerted.has_value());
    for (const auto& [button, answer] : std::vector<std::pair<int, bool>>{{0, true}, {1, false}, {-1, false}}) {
        confirmed.reset();
        delegate->scriptConfirm("sure?", web::Reply([&](bool v) { confirmed = v; }, true));
        EXPECT_EQ(view->alerts.back().request.message, "Website confirmation");
        EXPECT_EQ(view->alerts.back().request.buttons, (std::vector<std::string>{"OK", "Cancel"}));
        view->answerAlert(button);
        EXPECT_EQ(confirmed, answer) << button;
    }

    // In the window but not shown to the owner (a pane behind another tab): nothing is asked,
    // a form resubmission included.
    bool shown = false;
    tab->shownToOwner = [&] { return shown; };
    const size_t asked = view->alerts.size();
    alerted.reset();
    confirmed.reset();
    delegate->scriptAlert("hi", web::Reply([&](bool v) { alerted = v; }, false));
    delegate->scriptConfirm("sure?", web::Reply([&](bool v) { confirmed = v; }, true));
    auto resubmission = link("https://www.ebay.com/bid", false);
    resubmission.type = web::NavigationType::formResubmitted;
    EXPECT_EQ(view->decide(resubmission), false);
    EXPECT_TRUE(alerted.has_value());
    EXPECT_EQ(confirmed, false);
    EXPECT_EQ(view->alerts.size(), asked);
    EXPECT_FALSE(delegate->mayAskForSignIn());
    shown = true;
    delegate->scriptConfirm("sure?", web::Reply([&](bool v) { confirmed = v; }, true));
    EXPECT_EQ(view->alerts.size(), asked + 1) << "shown again, it asks";
    EXPECT_TRUE(delegate->mayAskForSignIn());
    tab->close();
    EXPECT_FALSE(delegate->mayAskForSignIn()) << "a closed tab";
}

// The engine names no frame for a download (the layer has already cancelled it). The
// navigation that led to it decides: the owner's click, a new window or the tab's own
// load fail the tab as a refused main-frame navigation does; a frame that starts one by
// itself withdraws nothing, so an armed preparation on the page survives it.
TEST_F(ManualTab, DownloadsAreJudgedByTheNavigationThatLedToThem) {
    const std::string file = "https://www.ebay.com/file.zip";
    struct Row {
        const char* name;
        std::function<void()> lead;
        bool failsTheTab;
    };
    const Row rows[] = {
        {"a frame's download without a gesture", [&] { view->decide(link(file, false)); }, false},
        {"no navigation led to it", [] {}, false},
        {"the owner's gesture was for another address",
         [&] {
             view->decide(link(kItemPage, true));
             view->decide(link(file, false));
         },
         false},
        {"after a user gesture", [&] { view->decide(link(file, true)); }, true},
        {"a new window",
         [&] {
             auto action = link(file, false);
             action.newWindow = true;
             view->decide(action);
         },
         true},
        {"the tab's own main-frame load",
         [&] {
             tab->navigate(*Url::parse(file));
             web::NavigationAction action;
             action.url = file;
             view->decide(action);
         },
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        makeTab();
        loaded(kItemPage);
        row.lead();
        ObservedControl control{
            tab->id,    tab->generation,    "nonce",      kItemPage, "123456789012", std::string(32, 'd'), "main",
            "semantic", "bid-confirmation", "confirm-bid"};
        tab->control = control;
        clear();
        view->delegate()->downloadStarted(file);
        if (row.failsTheTab) {
            EXPECT_EQ(tab->errorKind, "application");
            EXPECT_EQ(tab->errorText, kRefused);
            EXPECT_TRUE(tab->applicationDenied);
            EXPECT_FALSE(tab->control.has_value());
            EXPECT_EQ(lostTabs.size(), 1u);
        } else {
            EXPECT_EQ(tab->errorKind, "");
            EXPECT_FALSE(tab->applicationDenied);
            EXPECT_EQ(tab->control, control);
            EXPECT_TRUE(log.empty());
        }
    }
}

}  // namespace
}  // namespace lotmark
