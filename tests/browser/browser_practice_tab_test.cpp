// The practice tab against the fake view: its construction, navigation decisions,
// invalidation rule, "host" messages and the practice checks.
#include "browser/auction_tab.hpp"
#include "browser/fixture_resources.hpp"
#include "platform/main_loop.hpp"
#include "support/web/fake_web_view.hpp"
#include "support/web/practice_resources.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace lotmark {
namespace {

namespace fs = std::filesystem;
using json::Json;

// kURL ends in this item, and message() sends both. The tab drops a binding whose item differs
// from its own, so change the two constants together.
const std::string kItem = "123456789007";
const std::string kURL = "lotmark-fixture://prepared/item/123456789007";
// The nonce stands for one loaded document. The tab takes whatever text "ready" brings, since a
// later test has it accept "another", so the 32 characters are not a format the tab enforces.
const std::string kNonce = "0123456789abcdef0123456789abcdef";

std::string readFile(const fs::path& path) { return practice_test::PracticeResources::read(path); }

// One onBrowserEvent call, kept in arrival order so that tests can check which report came first.
struct Event {
    std::string name;
    Json fields;
};

// Tests drive the fake view as a browser engine would and then compare what the tab reported
// through its three callbacks. Those reports pile up in invalidations, submissions and events
// until clearLogs() empties them, so a test clears them once its setup is done.
class PracticeTab : public ::testing::Test {
protected:
    // Makes a fresh tab at generation 0 and may be called repeatedly within one test, where id,
    // session and context stay the same. The logs are not emptied here, so loops over cases call
    // clearLogs() or go through buildReady().
    void build(const std::string& item = kItem) {
        tab = std::make_unique<AuctionTab>(id, item,
                                           AuctionTabEnvironment{
                                               [this] { return session; },
                                               [this] { return context; },
                                           });
        // Each callback also checks the tab id it is given, so a report under a wrong id fails
        // whichever test happens to cause it.
        tab->onInvalidation = [this](const Uuid& tabId, const std::string& reason) {
            EXPECT_EQ(tabId, id);
            invalidations.push_back(reason);
        };
        tab->onSubmission = [this](const Uuid& tabId, const Json& payload) {
            EXPECT_EQ(tabId, id);
            submissions.push_back(payload);
        };
        tab->onBrowserEvent = [this](const Uuid& tabId, const std::string& name, const Json& fields) {
            EXPECT_EQ(tabId, id);
            events.push_back({name, fields});
        };
        // Constructing the tab creates the view, so it can only be fetched afterwards. Each
        // build() replaces this pointer, and tests must read view again instead of keeping an
        // older copy.
        view = session->lastView();
        ASSERT_NE(view, nullptr);
    }

    // A loaded practice page that announced itself with kNonce.
    void buildReady() {
        // The order matters: the load starts generation 1 and forgets any nonce, so a "ready"
        // posted before it would be lost. The tab then holds kNonce with no binding, and clearing
        // the logs removes the reports caused by the setup itself.
        build();
        view->loadPage(kURL);
        post(message("ready"));
        ASSERT_TRUE(tab->ready());
        clearLogs();
    }

    // Goes one step beyond buildReady(): the tab is still at generation 1 but now holds a
    // "confirm" binding, for 1250 cents unless told otherwise. Tests about losing or replacing a
    // binding start here.
    void buildBound(std::int64_t cents = 1250) {
        buildReady();
        post(message("binding", {{"control", "confirm"}, {"cents", cents}}));
        ASSERT_TRUE(tab->binding());
        clearLogs();
    }

    // Builds a message the tab would accept as far as type, address, item and nonce go. Keys in
    // extra overwrite these defaults, so {"nonce", "stale"} spoils just the nonce and {"type", 1}
    // replaces even the type. A key cannot be removed this way.
    static Json message(const std::string& type, Json extra = Json::object()) {
        Json body = {{"type", type}, {"url", kURL}, {"item", kItem}, {"nonce", kNonce}};
        for (auto& [key, value] : extra.items()) body[key] = value;
        return body;
    }

    // The name must equal that of the handler the tab registers. An empty optional stands for a
    // page that posted undefined.
    void post(std::optional<Json> body) { view->postMessage("host", std::move(body)); }

    void clearLogs() {
        invalidations.clear();
        submissions.clear();
        events.clear();
    }

    std::vector<std::string> eventNames() const {
        std::vector<std::string> names;
        for (auto& event : events) names.push_back(event.name);
        return names;
    }

    // Copies the binding into a record, so matches() accepts it until the page context or the
    // record changes. The authorization is added because perform() refuses a record without one.
    AuctionRecord recordFor(const ControlBinding& binding) const {
        AuctionRecord record(Uuid::random(), binding.item, binding.tab, binding.url, binding.nonce, binding.control,
                             binding.cents, binding.generation);
        record.authorization = Uuid::random();
        return record;
    }

    // Members are destroyed in reverse order, so the tab goes before the context, the session and
    // these resource files that it works with.
    practice_test::PracticeResources resources;
    Uuid id = Uuid::random();
    std::shared_ptr<web::FakeNetworkSession> session = std::make_shared<web::FakeNetworkSession>(true);
    std::shared_ptr<web::FakeWebContext> context = std::make_shared<web::FakeWebContext>();
    std::unique_ptr<AuctionTab> tab;
    // Not owned here; it points at the view of the latest build().
    web::FakeWebView* view = nullptr;
    std::vector<std::string> invalidations;
    std::vector<Json> submissions;
    std::vector<Event> events;
};

TEST_F(PracticeTab, BuildsAPrivateEphemeralViewWithOnePageScriptAndTheHandlerInItsWorld) {
    build();
    EXPECT_TRUE(tab->environmentValid());
    // A listed item typed as a bare number is expanded to its full practice URL.
    EXPECT_EQ(tab->addressInput(), kURL);
    EXPECT_EQ(tab->generation(), 0);
    EXPECT_EQ(tab->remaining(), "\u2014");
    EXPECT_EQ(tab->notice(), "Open and manually prepare an allowed local fixture.");
    EXPECT_TRUE(view->commands.empty()) << "nothing loads before openFixture";

    const auto& configuration = view->configuration();
    EXPECT_TRUE(configuration.session->isEphemeral());
    EXPECT_EQ(configuration.context, context);
    EXPECT_TRUE(context->hasUriScheme("lotmark-fixture"));
    // Script and handler must share one world: names defined in one script world are not visible
    // from another, so page code in a different world does not see the script's objects or this
    // handler.
    ASSERT_EQ(configuration.userScripts.size(), 1u);
    EXPECT_EQ(configuration.userScripts[0].world, "com.corvanta.lotmark.prepared-binding.v1");
    // Both files run inside one immediately called function, final-click.js first, so their
    // top-level declarations stay local to it. The newline ends the last line of the first file
    // before the second begins.
    EXPECT_EQ(configuration.userScripts[0].source, "(()=>{" + readFile(resources.file("final-click.js")) + "\n" +
                                                       readFile(resources.file("host-binding.js")) + "})()");
    ASSERT_EQ(view->handlers.size(), 1u);
    EXPECT_EQ(view->handlers[0].name, "host");
    EXPECT_EQ(view->handlers[0].world, "com.corvanta.lotmark.prepared-binding.v1");
}

// The constructor does not reject an unknown item; the refusal comes only when it is opened. That
// refusal counts as an invalidation, so the generation goes from 0 to 1, and the reason reported
// differs from the notice shown to the user.
TEST_F(PracticeTab, AnItemOutsideTheListIsKeptAsTypedAndRefusedOnOpen) {
    build("123456789026");
    EXPECT_EQ(tab->addressInput(), "123456789026");
    tab->openFixture();
    EXPECT_TRUE(view->commands.empty());
    EXPECT_EQ(invalidations, std::vector<std::string>{"Destination blocked or local fixture resources unavailable."});
    EXPECT_EQ(tab->notice(), "Only the three packaged nontransactional fixture URLs are allowed.");
    EXPECT_EQ(tab->generation(), 1);
}

TEST_F(PracticeTab, OpenFixtureLoadsOnlyAPracticeDestinationOnAnOpenTab) {
    struct Case {
        const char* address;
        bool close;
        const char* expectedLoad;  // null: refused
    };
    // Addresses are compared as typed: a leading space is not trimmed and a fragment is not cut
    // off. The last case repeats the first address on a closed tab, so closing is the only
    // difference between them.
    const Case cases[] = {
        {"123456789007", false, "lotmark-fixture://prepared/item/123456789007"},
        {"lotmark-fixture://prepared/item/123456789025", false, "lotmark-fixture://prepared/item/123456789025"},
        {" 123456789007", false, nullptr},
        {"lotmark-fixture://prepared/item/123456789007#x", false, nullptr},
        {"https://www.ebay.com/itm/123456789007", false, nullptr},
        {"123456789007", true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        build();
        // The logs live across the loop, so without this the refusal of one case would still be
        // there when the next is checked.
        clearLogs();
        tab->setAddressInput(c.address);
        // Closing comes after clearLogs(), and the check below expects exactly one invalidation,
        // so setClosed() must not report one of its own.
        if (c.close) tab->setClosed();
        tab->openFixture();
        if (c.expectedLoad) {
            EXPECT_EQ(view->commands, std::vector<std::string>{std::string("load ") + c.expectedLoad});
            EXPECT_TRUE(invalidations.empty());
        } else {
            EXPECT_TRUE(view->commands.empty());
            EXPECT_EQ(invalidations,
                      std::vector<std::string>{"Destination blocked or local fixture resources unavailable."});
        }
    }
}

TEST_F(PracticeTab, AnAlteredResourceInvalidatesTheEnvironmentAndNothingOpens) {
    for (const char* name : {"host-binding.js", "final-click.js", "prepared.html"}) {
        SCOPED_TRACE(name);
        // The file has to change before build(), because environmentValid() is read straight after
        // construction. Any one altered file is enough to make it false.
        resources.alter(name);
        build();
        EXPECT_FALSE(tab->environmentValid());
        tab->openFixture();
        EXPECT_TRUE(view->commands.empty());
        EXPECT_EQ(tab->notice(), "Only the three packaged nontransactional fixture URLs are allowed.");
        // Nothing the page could still say counts, and a practice URL is cancelled.
        EXPECT_EQ(view->decide(web::NavigationAction{kURL}), false);
        // The address is set by hand because nothing was loaded. The "ready" message then agrees
        // with the view's URL, which leaves the invalid environment as the reason it is dropped.
        view->uri_ = kURL;
        post(message("ready"));
        EXPECT_FALSE(tab->ready());
        // Without this the next round would run with two altered files and no longer show that its
        // own file matters.
        resources.restore(name);
    }
}

TEST_F(PracticeTab, TheSchemeServesTheVerifiedPageForPracticeURLsAndFailsEverythingElse) {
    build();
    const std::string page = readFile(resources.file("prepared.html"));
    // The same page is served for different listed items; the item is found only in the address.
    for (const char* url :
         {"lotmark-fixture://prepared/item/123456789001", "lotmark-fixture://prepared/item/123456789025"}) {
        auto answer = context->request(url, view);
        // A refused request must still be answered, with a SchemeFailure, so the optional has to
        // be filled in both groups.
        ASSERT_TRUE(answer);
        auto* response = std::get_if<web::SchemeResponse>(&*answer);
        ASSERT_NE(response, nullptr) << url;
        EXPECT_EQ(response->body, page);
        EXPECT_EQ(response->contentType, "text/html; charset=utf-8");
    }
    // These differ from a served address by an unlisted item, a query, a trailing slash, a missing
    // item path and another host. The match is on the whole URL, not on a prefix.
    for (const char* url :
         {"lotmark-fixture://prepared/item/123456789026", "lotmark-fixture://prepared/item/123456789001?x=1",
          "lotmark-fixture://prepared/item/123456789001/", "lotmark-fixture://prepared/",
          "lotmark-fixture://other/item/123456789001"}) {
        auto answer = context->request(url, view);
        ASSERT_TRUE(answer);
        EXPECT_TRUE(std::holds_alternative<web::SchemeFailure>(*answer)) << url;
    }
    // The page is judged again at every request.
    resources.alter("prepared.html");
    // The tab was built while the page was intact, so the check made at construction cannot be
    // what fails this request.
    auto answer = context->request(kURL, view);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(std::holds_alternative<web::SchemeFailure>(*answer));
}

TEST_F(PracticeTab, NavigationActionsOtherThanAPracticeURLAreCancelledAndInvalidate) {
    struct Case {
        const char* url;
        bool allowed;
    };
    // The second case is not the tab's own item and is still allowed: navigation is judged by the
    // list of practice URLs, while messages are held to the item. Blank, data and empty addresses
    // get no exception.
    const Case cases[] = {
        {"lotmark-fixture://prepared/item/123456789007", true},
        {"lotmark-fixture://prepared/item/123456789001", true},
        {"lotmark-fixture://prepared/item/123456789007#top", false},
        {"lotmark-fixture://prepared/item/123456789000", false},
        {"https://www.ebay.com/itm/123456789007", false},
        {"about:blank", false},
        {"data:text/html,<p>x</p>", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        build();
        clearLogs();
        // A refusal does more than return false: it sends one invalidation and one
        // contextInvalidated event and changes the notice, whereas an allowed action leaves no
        // invalidation.
        EXPECT_EQ(view->decide(web::NavigationAction{c.url}), c.allowed);
        if (c.allowed) {
            EXPECT_TRUE(invalidations.empty());
        } else {
            EXPECT_EQ(invalidations,
                      std::vector<std::string>{"A non-allowlisted or subframe destination was blocked."});
            EXPECT_EQ(tab->notice(), "Navigation blocked. Only bundled fixture destinations are permitted.");
            EXPECT_EQ(eventNames(), std::vector<std::string>{"contextInvalidated"});
        }
    }
    build();
    // kURL was allowed on an open tab above, so here the closed state alone cancels it.
    tab->setClosed();
    EXPECT_EQ(view->decide(web::NavigationAction{kURL}), false);
}

TEST_F(PracticeTab, OnlyAMainFramePracticeHTMLResponseIsAllowed) {
    struct Case {
        const char* url;
        bool mainFrame;
        const char* mime;
        bool allowed;
    };
    // The MIME type must be exactly "text/html", so the form with a charset is refused although
    // the scheme handler sends that as its content type. An empty query, a bare "?" at the end, is
    // already a different URL.
    const Case cases[] = {
        {"lotmark-fixture://prepared/item/123456789007", true, "text/html", true},
        {"lotmark-fixture://prepared/item/123456789007", false, "text/html", false},
        {"lotmark-fixture://prepared/item/123456789007", true, "text/plain", false},
        {"lotmark-fixture://prepared/item/123456789007", true, "text/html; charset=utf-8", false},
        {"lotmark-fixture://prepared/item/123456789007?", true, "text/html", false},
        {"https://www.ebay.com/itm/123456789007", true, "text/html", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.url) + " " + c.mime);
        build();
        clearLogs();
        web::NavigationResponse response;
        response.url = c.url;
        response.mainFrame = c.mainFrame;
        response.mimeType = c.mime;
        EXPECT_EQ(view->decide(response), c.allowed);
        EXPECT_EQ(invalidations, c.allowed
                                     ? std::vector<std::string>{}
                                     : std::vector<std::string>{"The browser response was not an allowed fixture."});
    }
}

TEST_F(PracticeTab, EveryLoadStartsANewGenerationAndTheCommitReportsTheAddress) {
    build();
    tab->openFixture();
    // openFixture() only asks the view to load; the start of the navigation raises the generation
    // from 0 to 1. The contextInvalidated event already carries the new number, and committedURL
    // follows with the same one.
    view->started(kURL);
    EXPECT_EQ(tab->generation(), 1);
    view->committed();
    EXPECT_EQ(tab->currentURL(), kURL);
    EXPECT_EQ(tab->itemInput(), kItem);
    EXPECT_EQ(tab->addressInput(), kURL);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "contextInvalidated");
    EXPECT_EQ(events[0].fields,
              (Json{{"generation", 1}, {"reason", "The prepared browser document navigated or reloaded."}}));
    EXPECT_EQ(events[1].name, "committedURL");
    EXPECT_EQ(events[1].fields, (Json{{"url", kURL}, {"item", kItem}, {"generation", 1}}));

    tab->reload();
    EXPECT_EQ(view->commands.back(), "reload");
}

TEST_F(PracticeTab, FailuresEndTheContextWithTheirReason) {
    struct Case {
        const char* name;
        // Each trigger plays one engine callback on a bound tab, so the shared checks below can
        // show that binding, readiness and nonce all go together.
        std::function<void(web::FakeWebView&)> trigger;
        const char* reason;
        const char* notice;  // null: unchanged
        bool closes;
    };
    const Case cases[] = {
        {"provisional failure",
         [](web::FakeWebView& v) {
             v.failed(web::WebError{"WebKitNetworkError", 399, "failed"}, false);
         },
         "The fixture could not load.", "Fixture unavailable; nothing can be armed.", false},
        {"process terminated", [](web::FakeWebView& v) { v.terminated(); },
         "The WebKit content process terminated. No automatic reload or replay.", nullptr, true},
        {"new window",
         [](web::FakeWebView& v) {
             // The target is an allowed practice URL, so it is refused for asking for a new
             // window. The null return means no view is created for it.
             web::NavigationAction action{kURL};
             action.newWindow = true;
             EXPECT_EQ(v.delegate()->createPopup(action, v.configuration()), nullptr);
         },
         "Automatic new windows are blocked. Add a tab explicitly.", nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        buildBound();
        // Taken after buildBound(), since binding sets a notice of its own that must survive the
        // cases with a null notice.
        const std::string noticeBefore = tab->notice();
        c.trigger(*view);
        EXPECT_EQ(invalidations, std::vector<std::string>{c.reason});
        EXPECT_FALSE(tab->binding());
        EXPECT_FALSE(tab->ready());
        EXPECT_FALSE(tab->documentNonce());
        // buildBound() leaves the tab at generation 1, and one failure adds exactly one.
        EXPECT_EQ(tab->generation(), 2);
        EXPECT_EQ(tab->notice(), c.notice ? c.notice : noticeBefore);
        EXPECT_EQ(tab->closed(), c.closes);
    }
    // A failure after commit is not the provisional one.
    buildBound();
    view->failed(web::WebError{"WebKitNetworkError", 399, "failed"}, true);
    EXPECT_TRUE(invalidations.empty());
}

TEST_F(PracticeTab, ATerminatedTabStaysClosedAndRefusesEverything) {
    buildBound();
    // The record must be made first, because termination clears the binding it is copied from.
    auto record = recordFor(*tab->binding());
    view->terminated();
    // The invalidation is reported before the termination, which is why the second event already
    // shows generation 2.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].name, "browserProcessTerminated");
    EXPECT_EQ(events[1].fields, (Json{{"generation", 2}}));
    clearLogs();

    tab->reload();
    tab->openFixture();
    EXPECT_TRUE(view->commands.empty());
    post(message("ready"));
    EXPECT_FALSE(tab->ready());
    // Brings the record up to the tab's current generation, so the mismatch cannot be blamed on an
    // old number: the tab no longer has a ready page.
    record.pageGeneration = tab->generation();
    EXPECT_FALSE(tab->matches(record));
}

TEST_F(PracticeTab, AURLChangeWithoutANavigationInvalidatesOnlyABoundTab) {
    buildReady();
    view->changeUri(kURL + "#moved");
    // The tab learns of an address change through the main loop, not within changeUri(), so the
    // test has to let the loop run before looking.
    ASSERT_TRUE(platform::runMainLoopUntil([&] { return tab->currentURL() != kURL; }, 5));
    // With the fragment the address is no longer a practice URL, so no item can be taken from it.
    // The ready state stays, as there was no binding to lose.
    EXPECT_EQ(tab->itemInput(), "");
    EXPECT_TRUE(invalidations.empty());
    EXPECT_TRUE(tab->ready());

    buildBound();
    view->changeUri(kURL + "#moved");
    // Same change, but with a binding: the tab now invalidates. Waiting for the reason instead of
    // the address makes sure the invalidation itself has arrived.
    ASSERT_TRUE(platform::runMainLoopUntil([&] { return !invalidations.empty(); }, 5));
    EXPECT_EQ(invalidations, std::vector<std::string>{"The tab URL changed, including same-document navigation."});
    EXPECT_FALSE(tab->binding());
    EXPECT_EQ(tab->currentURL(), kURL + "#moved");
}

TEST_F(PracticeTab, ReadyAndBindingSetTheirStateAndReport) {
    build();
    view->loadPage(kURL);
    clearLogs();
    post(message("ready"));
    EXPECT_TRUE(tab->ready());
    EXPECT_EQ(tab->documentNonce(), kNonce);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "hostReady");
    EXPECT_EQ(events[0].fields, (Json{{"nonce", kNonce}, {"url", kURL}, {"generation", 1}}));

    post(message("binding", {{"control", "confirm"}, {"cents", 1250}}));
    ASSERT_TRUE(tab->binding());
    // Tab id and generation are not in the message. The tab fills them in itself, while control
    // and cents come from the page.
    const auto& binding = *tab->binding();
    EXPECT_EQ(binding.tab, id);
    EXPECT_EQ(binding.url, kURL);
    EXPECT_EQ(binding.nonce, kNonce);
    EXPECT_EQ(binding.item, kItem);
    EXPECT_EQ(binding.control, "confirm");
    EXPECT_EQ(binding.cents, 1250);
    EXPECT_EQ(binding.generation, 1);
    EXPECT_EQ(tab->notice(), "Confirm the maximum and register this prepared tab.");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].name, "controlBound");
    EXPECT_EQ(events[1].fields, (Json{{"nonce", kNonce}, {"generation", 1}, {"control", "confirm"}}));

    // A later binding replaces it while no record is registered; a new "ready" replaces the nonce.
    post(message("binding", {{"control", "confirm"}, {"cents", 990}}));
    EXPECT_EQ(tab->binding()->cents, 990);
    post(message("ready", {{"nonce", "another"}}));
    EXPECT_EQ(tab->documentNonce(), "another");
    // A second "ready" swaps the nonce within the same generation, so the two must be compared
    // separately.
    EXPECT_EQ(tab->generation(), 1);
}

TEST_F(PracticeTab, ForeignMalformedOrStaleMessagesAreDroppedWithoutATrace) {
    struct Case {
        const char* name;
        std::optional<Json> body;
    };
    // The padding alone is as long as the limit, so the whole message is over it however short the
    // other fields are.
    const std::string large(AuctionTab::maxMessageBytes, 'x');
    // Most binding cases change one thing in a message that would otherwise be accepted, so that
    // one thing is what gets it dropped. Cents must be a whole JSON number: 12.5 is not rounded
    // and "1250" is not converted. The stale cases show that the nonce is also checked for
    // submissions, timings and invocations.
    const std::vector<Case> cases = {
        {"undefined", std::nullopt},
        {"not an object", Json::array({"binding"})},
        {"empty", Json::object()},
        {"type not a string", message("binding", {{"type", 1}, {"control", "confirm"}, {"cents", 1}})},
        {"url with a fragment", message("binding", {{"url", kURL + "#"}, {"control", "confirm"}, {"cents", 1}})},
        {"url missing",
         [] {
             // Removed afterwards because message() always sets the URL.
             auto b = message("binding", {{"control", "confirm"}, {"cents", 1}});
             b.erase("url");
             return b;
         }()},
        {"other item", message("binding", {{"item", "123456789001"}, {"control", "confirm"}, {"cents", 1}})},
        {"nonce not a string", message("binding", {{"nonce", 7}, {"control", "confirm"}, {"cents", 1}})},
        {"stale nonce", message("binding", {{"nonce", "stale"}, {"control", "confirm"}, {"cents", 1}})},
        {"control not exactly confirm", message("binding", {{"control", "Confirm"}, {"cents", 1}})},
        {"cents fractional", message("binding", {{"control", "confirm"}, {"cents", 12.5}})},
        {"cents as text", message("binding", {{"control", "confirm"}, {"cents", "1250"}})},
        {"cents missing", message("binding", {{"control", "confirm"}})},
        {"oversized", message("binding", {{"control", "confirm"}, {"cents", 1}, {"pad", large}})},
        {"stale submission", message("submission", {{"nonce", "stale"}})},
        {"stale timing", message("actionTiming", {{"nonce", "stale"}})},
        {"stale invocation", message("actionInvoked", {{"nonce", "stale"}})},
        {"unknown type", message("click")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rebuilt per case, so a message wrongly accepted in one case cannot affect the next.
        buildReady();
        const auto generation = tab->generation();
        const std::string notice = tab->notice();
        post(c.body);
        EXPECT_FALSE(tab->binding());
        EXPECT_EQ(tab->documentNonce(), kNonce);
        EXPECT_EQ(tab->generation(), generation);
        EXPECT_EQ(tab->notice(), notice);
        EXPECT_TRUE(events.empty());
        EXPECT_TRUE(submissions.empty());
        EXPECT_TRUE(invalidations.empty());
    }
}

TEST_F(PracticeTab, BindingsAreRefusedBeforeReadyAfterInvalidationAndWhileARecordIsRegistered) {
    build();
    view->loadPage(kURL);
    // No nonce has been announced yet, so there is nothing this message could match.
    post(message("binding", {{"control", "confirm"}, {"cents", 1}}));
    EXPECT_FALSE(tab->binding()) << "before any ready";

    post(message("ready"));
    view->loadPage(kURL);  // a reload: new generation, the old nonce is gone
    post(message("binding", {{"control", "confirm"}, {"cents", 1}}));
    EXPECT_FALSE(tab->binding()) << "old nonce after invalidation";

    buildBound();
    // From here the amount is fixed: the message for 2 cents is dropped, the binding stays at 1250
    // and no controlBound event is sent.
    tab->setRecord(recordFor(*tab->binding()));
    post(message("binding", {{"control", "confirm"}, {"cents", 2}}));
    EXPECT_EQ(tab->binding()->cents, 1250) << "while a record is registered";
    EXPECT_TRUE(events.empty());
}

TEST_F(PracticeTab, PageReportsReachTheCoordinatorWithTheTabsGeneration) {
    buildBound();
    // The page claims generation 99 and the tab overwrites it with its own, 1. The other fields
    // checked here arrive as the page sent them.
    post(message("submission", {{"fixtureURL", kURL}, {"cents", 1250}, {"nativePageGeneration", 99}}));
    ASSERT_EQ(submissions.size(), 1u);
    EXPECT_EQ(submissions[0]["nativePageGeneration"], 1);
    EXPECT_EQ(submissions[0]["fixtureURL"], kURL);
    EXPECT_EQ(submissions[0]["nonce"], kNonce);

    // These two reports are forwarded whole, type and nonce included; only the event name is the
    // tab's own.
    const Json timing = message("actionTiming", {{"preflightEpochMs", 1.5}});
    const Json invoked = message("actionInvoked", {{"clickEventCount", 1}});
    post(timing);
    post(invoked);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "browserActionTiming");
    EXPECT_EQ(events[0].fields, timing);
    EXPECT_EQ(events[1].name, "nativeControlInvoked");
    EXPECT_EQ(events[1].fields, invoked);
}

TEST_F(PracticeTab, MatchesNeedsTheSameTabGenerationNonceAndURL) {
    struct Case {
        const char* name;
        std::function<void(AuctionRecord&)> change;
    };
    // Each case spoils one field of a matching record. The older generation is 1 - 1 = 0, and a
    // missing one does not count as a wildcard. The item is compared as well as the four things in
    // the test's name.
    const Case cases[] = {
        {"other tab", [](AuctionRecord& r) { r.tab = Uuid::random(); }},
        {"no page generation", [](AuctionRecord& r) { r.pageGeneration.reset(); }},
        {"older generation", [](AuctionRecord& r) { r.pageGeneration = *r.pageGeneration - 1; }},
        {"other document", [](AuctionRecord& r) { r.document = "feedfacefeedfacefeedfacefeedface"; }},
        {"other URL", [](AuctionRecord& r) { r.url = "lotmark-fixture://prepared/item/123456789001"; }},
        {"other item", [](AuctionRecord& r) { r.item = "123456789001"; }},
    };
    // One tab serves all cases, since each changes its own copy of the record.
    buildBound();
    const auto record = recordFor(*tab->binding());
    EXPECT_TRUE(tab->matches(record));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto changed = record;
        c.change(changed);
        EXPECT_FALSE(tab->matches(changed));
    }
    // matches does not look at the binding, only at the page context.
    tab->invalidateContext("gone");
    auto later = record;
    // Invalidation moved the tab to generation 2. Copying that number leaves the lost ready state
    // as what makes the match fail.
    later.pageGeneration = tab->generation();
    EXPECT_FALSE(tab->matches(later)) << "not ready after invalidation";
}

TEST_F(PracticeTab, InspectAsksThePageOnlyForAMatchingRecordAndTakesOnlyTheBooleanTrue) {
    buildBound();
    auto record = recordFor(*tab->binding());

    auto stale = record;
    // A record that does not match is answered at once with ready false, within the call and
    // without running a script in the page.
    stale.pageGeneration.reset();
    std::optional<AuctionTab::InspectAnswer> answer;
    tab->inspect(stale, [&](AuctionTab::InspectAnswer a) { answer = a; });
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ready);
    EXPECT_TRUE(view->scripts.empty());

    struct Case {
        const char* name;
        web::ScriptResult result;
        bool ready;
        bool error;
    };
    // A ScriptResult holds an error or a value, or neither for undefined. Truthy values such as 1
    // or "true" do not count as ready, and a script error is passed on beside ready false.
    const Case cases[] = {
        {"true", {std::nullopt, Json(true)}, true, false},
        {"false", {std::nullopt, Json(false)}, false, false},
        {"the text true", {std::nullopt, Json("true")}, false, false},
        {"one", {std::nullopt, Json(1)}, false, false},
        {"undefined", {std::nullopt, std::nullopt}, false, false},
        {"script error", {web::WebError{"WebKitJavascriptError", 699, "ReferenceError"}, std::nullopt}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answer.reset();
        tab->inspect(record, [&](AuctionTab::InspectAnswer a) { answer = a; });
        // Exactly one pending script shows that earlier rounds were answered and that this call
        // started one script and no more.
        ASSERT_EQ(view->pendingScripts(), 1u);
        const auto& call = view->scripts.back();
        EXPECT_EQ(call.body, "return window.lotmarkHost.inspect(nonce,control,amount);");
        // The argument names are the variables used in the script body, so both must change
        // together. The integer 1250 is passed as the double 1250.0.
        EXPECT_EQ(call.world, "com.corvanta.lotmark.prepared-binding.v1");
        EXPECT_EQ(call.arguments,
                  (web::ScriptArguments{{"nonce", kNonce}, {"control", "confirm"}, {"amount", 1250.0}}));
        view->answerScript(c.result);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->ready, c.ready);
        EXPECT_EQ(answer->error.has_value(), c.error);
    }
}

TEST_F(PracticeTab, PerformRefusesWithoutAScriptAndOtherwisePassesTheTextAnswer) {
    buildBound();
    auto record = recordFor(*tab->binding());
    std::optional<AuctionTab::PerformAnswer> answer;

    // Each refusal has a single cause: first a missing authorization, then a document that is not
    // the loaded one. Both give "invalid" immediately, and no script may have run by the end.
    auto unauthorized = record;
    unauthorized.authorization.reset();
    tab->perform(unauthorized, 1.0, 2.0, [&](AuctionTab::PerformAnswer a) { answer = a; });
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->outcome, "invalid");
    auto otherDocument = record;
    otherDocument.document = "x";
    answer.reset();
    tab->perform(otherDocument, 1.0, 2.0, [&](AuctionTab::PerformAnswer a) { answer = a; });
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->outcome, "invalid");
    EXPECT_TRUE(view->scripts.empty());

    struct Case {
        const char* name;
        web::ScriptResult result;
        std::optional<std::string> outcome;
        bool error;
    };
    // Text is handed on unchanged, whether or not it is a known outcome. A number or undefined
    // gives no outcome and no error, so callers have to handle an answer that has neither.
    const Case cases[] = {
        {"executed", {std::nullopt, Json("executed")}, "executed", false},
        {"any text", {std::nullopt, Json("unknown")}, "unknown", false},
        {"a number", {std::nullopt, Json(1)}, std::nullopt, false},
        {"undefined", {std::nullopt, std::nullopt}, std::nullopt, false},
        {"page gone", {web::WebError{"WebKitJavascriptError", 699, "TypeError"}, std::nullopt}, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answer.reset();
        // The two bounds are 250 apart. Their .5 is exactly representable in a double, so the
        // equality check below also shows that they are passed on without rounding.
        tab->perform(record, 1797000000000.5, 1797000000250.5, [&](AuctionTab::PerformAnswer a) { answer = a; });
        ASSERT_EQ(view->pendingScripts(), 1u);
        const auto& call = view->scripts.back();
        // Unlike inspect, the script awaits execute, so the answer is the settled result and not a
        // promise.
        EXPECT_EQ(call.body,
                  "return await window.lotmarkHost.execute(nonce,control,amount,authorization,earliest,latest);");
        EXPECT_EQ(call.world, "com.corvanta.lotmark.prepared-binding.v1");
        EXPECT_EQ(call.arguments, (web::ScriptArguments{{"nonce", kNonce},
                                                        {"control", "confirm"},
                                                        {"amount", 1250.0},
                                                        {"authorization", record.authorization->string()},
                                                        {"earliest", 1797000000000.5},
                                                        {"latest", 1797000000250.5}}));
        // The callback's answer is set only once the script has been answered; perform() must not
        // report a result of its own before that.
        view->answerScript(c.result);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->outcome, c.outcome);
        EXPECT_EQ(answer->error.has_value(), c.error);
    }
}

}  // namespace
}  // namespace lotmark
