// Binding and re-checking the final control on a fake view: which answers bind, which
// withdraw the binding, that only the latest inspection may bind, and the observation
// window of a live attempt.
#include "browser/browser_profile.hpp"
#include "browser/observation_tab.hpp"
#include "browser/page_script_texts.hpp"
#include "platform/main_loop.hpp"
#include "support/web/browser_test_support.hpp"
#include "support/web/fake_web_view.hpp"

#include <gtest/gtest.h>

namespace lotmark {
namespace {

using json::Json;
using testing::TempFolder;

constexpr const char* item = "123456789012";
constexpr const char* itemURL = "https://www.ebay.com/itm/123456789012";
// Same item number as itemURL but on a loopback origin, which takes the association path without a
// consent question.
constexpr const char* loopbackURL = "http://127.0.0.1:18752/itm/123456789012";

// Each test loads a page into a fake view, calls the tab, and answers the script that the call
// left waiting. Because a script stays pending until answer() or fail() is called, a test can put
// a second inspection or a navigation between question and answer. The tab's audit hook copies its
// events into the events list for counting.
class Binding : public ::testing::Test {
public:
    Binding() {
        session_ = std::make_shared<web::FakeNetworkSession>(true);
        // The factory ignores its path and identifier and returns the session made above, so the
        // test and the tab share one fake. session_ has to be assigned before the factory can run.
        profile_ = std::make_shared<BrowserProfile>(
            folder_ / "profile", [this](const std::filesystem::path&, const Uuid&) { return session_; });
        tab = ObservationTab::create(profile_);
        tab->audit = [this](const std::string& name, const Json& fields) { events.push_back({name, fields}); };
        // Taken only after the tab is created, since this is the view the tests use to drive that
        // tab. The pointer does not own the view.
        view = session_->lastView();
    }

    void load(const std::string& url) {
        view->loadPage(url);
        // The condition is never true, so the loop runs for its whole limit and lets work queued
        // by the page load finish. Its events are then dropped, so counts in a test start after
        // the load.
        platform::runMainLoopUntil([] { return false; }, 0.01);
        events.clear();
    }

    // A complete answer that binds as it stands. Tests for refusals change or erase one field, so
    // that field alone explains the outcome.
    Json bound(const std::string& nonce = "n1", const std::string& url = itemURL) const {
        return {{"status", "bound"},       {"nonce", nonce},     {"documentID", std::string(32, 'd')},
                {"frame", "main"},         {"mode", "semantic"}, {"context", "bid-confirmation"},
                {"action", "confirm-bid"}, {"url", url},         {"tag", "BUTTON"}};
    }
    // The index is a position in the view's list of scripts, starting at 0 and still counting
    // those already answered. Tests with overlapping scripts pass it to answer them out of order.
    void answer(Json value, std::optional<size_t> index = std::nullopt) {
        view->answerScript(web::ScriptResult{std::nullopt, std::move(value)}, index);
    }
    void fail(std::optional<size_t> index = std::nullopt) {
        view->answerScript(web::ScriptResult{web::WebError{"WebKitJavascriptError", 699, "error"}, std::nullopt},
                           index);
    }
    // Loads the marketplace item page and binds its final control.
    void bind() {
        load(itemURL);
        tab->findFinalControl(item);
        answer(bound());
        // A failed ASSERT leaves only this helper, and the calling test continues. An unexpected
        // missing control later in a test may therefore have its cause here.
        ASSERT_TRUE(tab->control.has_value());
        events.clear();
    }
    std::size_t count(const std::string& name) const {
        std::size_t n = 0;
        for (const auto& [eventName, fields] : events) n += eventName == name;
        return n;
    }

    TempFolder folder_;
    std::shared_ptr<web::FakeNetworkSession> session_;
    std::shared_ptr<BrowserProfile> profile_;
    std::shared_ptr<ObservationTab> tab;
    web::FakeWebView* view = nullptr;
    std::vector<std::pair<std::string, Json>> events;
};

TEST_F(Binding, FindFinalRunsTheInspectorInThePrivateWorldAndBinds) {
    load(itemURL);
    tab->findFinalControl(item);
    ASSERT_EQ(view->pendingScripts(), 1u);
    const auto& call = view->scripts.back();
    // The false flag selects the body that searches for the control by itself; a search at a point
    // uses true. With no point to pass on, the argument list is empty.
    EXPECT_EQ(call.body, PageScriptTexts::inspection(*tab->inspector, false));
    EXPECT_TRUE(call.arguments.empty());
    EXPECT_EQ(call.world, ObservationTab::worldName);
    // The test never calls associate(), so findFinalControl itself must have linked the tab to the
    // item.
    EXPECT_EQ(tab->associatedItem, item);

    answer(bound());
    ASSERT_TRUE(tab->control.has_value());
    // The tab supplies its own id and page generation, while the nonce, document and control
    // details come from the answer. The comparison covers them together, so a mixed-up field fails
    // here.
    EXPECT_EQ(*tab->control, (ObservedControl{tab->id, tab->generation, "n1", itemURL, item, std::string(32, 'd'),
                                              "main", "semantic", "bid-confirmation", "confirm-bid"}));
    ASSERT_EQ(count("manualControlObserved"), 1u);
    EXPECT_EQ(events.back().second.value("tag", ""), "BUTTON");
}

TEST_F(Binding, AnswersThatDoNotProveTheFinalControlWithdrawTheBinding) {
    struct Row {
        const char* name;
        std::function<Json(const Binding&)> answer;
        // Chooses between inspecting at a point and searching the page by meaning.
        bool atPoint;
        bool binds;
    };
    const Row rows[] = {
        {"empty object", [](const Binding&) { return Json::object(); }, false, false},
        {"not an object", [](const Binding&) { return Json("bound"); }, false, false},
        {"refusal status",
         [](const Binding& b) {
             Json j = b.bound();
             j["status"] = "ambiguous-control";
             return j;
         },
         false, false},
        {"other url", [](const Binding& b) { return b.bound("n1", std::string(itemURL) + "#x"); }, false, false},
        {"subframe",
         [](const Binding& b) {
             Json j = b.bound();
             j["frame"] = "child";
             return j;
         },
         false, false},
        {"missing nonce",
         [](const Binding& b) {
             Json j = b.bound();
             j.erase("nonce");
             return j;
         },
         false, false},
        {"other action by meaning",
         [](const Binding& b) {
             Json j = b.bound();
             j["action"] = "buy-now";
             return j;
         },
         false, false},
        {"other action under the pointer",
         [](const Binding& b) {
             Json j = b.bound();
             // The same changed action is refused in the previous row. Under the pointer the
             // action does not have to be confirm-bid, but a search by meaning accepts only that
             // one.
             j["action"] = "buy-now";
             return j;
         },
         true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Every row starts from a valid binding; otherwise a missing control afterwards would not
        // show that it had been withdrawn.
        bind();
        if (row.atPoint) {
            tab->inspect(web::Point{10, 20});
            EXPECT_EQ(view->scripts.back().body, PageScriptTexts::inspection(*tab->inspector, true));
        } else {
            tab->inspect(std::nullopt);
        }
        EXPECT_FALSE(tab->control.has_value());  // withdrawn while the page answers
        answer(row.answer(*this));
        EXPECT_EQ(tab->control.has_value(), row.binds);
        // Starting an inspection clears the control without an event. The event comes once, and
        // only when the answer is refused, so a successful repeat leaves the count at 0.
        EXPECT_EQ(count("manualBindingInvalidated"), row.binds ? 0u : 1u);
    }
}

TEST_F(Binding, OnlyTheLatestInspectionMayBind) {
    load(itemURL);
    // Associating first and clearing the events leaves only what the inspections themselves
    // report. It sends no script, so the first inspection below has index 0.
    tab->associate();
    events.clear();
    tab->findFinalControl(item);
    tab->findFinalControl(item);
    // The newer inspection is answered first. If the tab simply took the last answer to arrive,
    // the stale one on the next line would replace "second" with "first".
    answer(bound("second"), 1);
    answer(bound("first"), 0);  // stale: dropped without a word
    ASSERT_TRUE(tab->control.has_value());
    EXPECT_EQ(tab->control->nonce, "second");
    EXPECT_EQ(count("manualBindingInvalidated"), 0u);

    tab->findFinalControl(item);
    tab->findFinalControl(item);
    // Scripts 0 and 1 were answered above, so index 2 is the older of the two new inspections and
    // index 3 the newer.
    fail(2);  // a late error of the overtaken inspection changes nothing
    EXPECT_EQ(count("manualBindingInvalidated"), 0u);
    answer(bound("fourth"), 3);
    EXPECT_EQ(tab->control->nonce, "fourth");

    tab->findFinalControl(item);
    view->loadPage(itemURL);  // a new document while the page answers
    // URL and fields are still the right ones, so only the page load since the question can make
    // the tab reject this answer.
    answer(bound("fifth"), 4);
    EXPECT_FALSE(tab->control.has_value());
}

TEST_F(Binding, FindFinalRefusesPagesOfAnotherItemOrPort) {
    // Each address differs from the accepted one in a single part: an explicit port 8443, a last
    // item digit of 3 instead of 2, or http instead of https.
    for (const char* url : {"https://www.ebay.com:8443/itm/123456789012", "https://www.ebay.com/itm/123456789013",
                            "http://www.ebay.com/itm/123456789012"}) {
        SCOPED_TRACE(url);
        load(url);
        const auto scripts = view->scripts.size();
        tab->findFinalControl(item);
        // An unchanged script count shows that the refusal happens before the page is asked
        // anything.
        EXPECT_EQ(view->scripts.size(), scripts);
        EXPECT_FALSE(tab->control.has_value());
        EXPECT_EQ(
            tab->notice,
            "Auction identity mismatch. Open the registered item in this tab before checking for a final control.");
    }
}

TEST_F(Binding, LoopbackPageIsAssociatedWithoutAskingAndBinds) {
    bool asked = false;
    // The assignment also returns true, so the hook would consent if called. Only the flag reveals
    // whether the tab asked.
    tab->canAssociate = [&](const std::string&) { return asked = true; };
    load(loopbackURL);
    tab->findFinalControl(item);
    answer(bound("n1", loopbackURL));
    EXPECT_FALSE(asked);
    EXPECT_TRUE(tab->control.has_value());
    EXPECT_EQ(count("manualItemAssociated"), 0u);
}

TEST_F(Binding, RefusedAssociationKeepsTheEarlierOne) {
    bind();
    view->loadPage("https://www.ebay.com/itm/223456789012");
    platform::runMainLoopUntil([] { return false; }, 0.01);
    tab->canAssociate = [](const std::string&) { return false; };
    tab->associate();
    EXPECT_EQ(tab->associatedItem, item);
    // The item matches the loaded page, so the refused association is what stops the search. The
    // script from bind() was already answered, so none pending means none was sent.
    tab->findFinalControl("223456789012");
    EXPECT_EQ(tab->associatedItem, item);
    EXPECT_EQ(view->pendingScripts(), 0u);
}

TEST_F(Binding, PointerPathBindsUnderThePointerOnly) {
    load(itemURL);
    tab->associate();
    view->activeWindow = true;
    Gtk::Window* window = reinterpret_cast<Gtk::Window*>(0x1);  // identity only: compared, never used
    view->shownWindow = window;
    view->inWindow = true;
    view->viewSize = {800, 600};
    view->zoom = 2.0;

    // The view is 800 wide, so x = 900 lies outside it and no script may be sent, even after the
    // main loop has run.
    view->pointerPosition = web::Point{900, 100};
    tab->inspectUnderPointer(window, item);
    platform::runMainLoopUntil([] { return false; }, 0.01);
    EXPECT_EQ(view->pendingScripts(), 0u);
    EXPECT_EQ(tab->notice, "Move the pointer over the final control in the browser, then use the shortcut.");

    view->pointerPosition = web::Point{300, 100};
    tab->inspectUnderPointer(window, "223456789012");
    EXPECT_EQ(tab->notice, "Open the matching eBay item in this tab before identifying its control.");

    tab->inspectUnderPointer(window, item);
    EXPECT_TRUE(platform::runMainLoopUntil([&] { return view->pendingScripts() == 1; }, 1));
    const auto& call = view->scripts.back();
    EXPECT_EQ(call.body, PageScriptTexts::inspection(*tab->inspector, true));
    ASSERT_EQ(call.arguments.size(), 2u);
    // View coordinates are divided by the zoom to get page coordinates: 300 / 2 = 150 and 100 / 2
    // = 50. Without the division, the page would look at the wrong place when zoomed.
    EXPECT_EQ(std::get<double>(call.arguments[0].second), 150.0);
    EXPECT_EQ(std::get<double>(call.arguments[1].second), 50.0);
}

TEST_F(Binding, VerifyKeepsOnlyAControlThePageConfirms) {
    struct Row {
        const char* name;
        Json answer;
        bool verified;
    };
    // Only a boolean true confirms the control. The text "true", a refusal and a null answer all
    // count as failure.
    const Row rows[] = {
        {"confirmed", {{"valid", true}, {"reason", nullptr}}, true},
        {"valid as text", {{"valid", "true"}}, false},
        {"page object missing", {{"valid", false}, {"reason", "inspector-unavailable"}}, false},
        {"undefined", nullptr, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        bind();
        // Left empty until the callback runs, so a callback that never comes fails the comparison
        // below instead of passing as false.
        std::optional<bool> result;
        tab->verify([&](bool verified) { result = verified; });
        const auto& call = view->scripts.back();
        EXPECT_EQ(call.body, PageScriptTexts::controlVerification());
        ASSERT_EQ(call.arguments.size(), 7u);
        // The check names the document the control was bound in, using the 32-character identifier
        // from bound().
        EXPECT_EQ(std::get<std::string>(call.arguments[2].second), std::string(32, 'd'));
        answer(row.answer);
        EXPECT_EQ(result, row.verified);
        EXPECT_EQ(tab->control.has_value(), row.verified);
        EXPECT_EQ(count("manualControlVerified"), row.verified ? 1u : 0u);
        if (!row.verified) {
            EXPECT_EQ(tab->notice, "The prepared tab or final control changed. Find and verify it again.");
        }
    }
}

TEST_F(Binding, VerifyOvertakenByAnInspectionOrANavigationFails) {
    std::optional<bool> result;
    tab->verify([&](bool verified) { result = verified; });
    // With nothing bound, the callback gets false before verify returns, without any page answer.
    EXPECT_EQ(result, false);  // nothing bound

    bind();
    result.reset();
    tab->verify([&](bool verified) { result = verified; });
    tab->findFinalControl(item);
    // The inspection added the last script, so the verification is the one before it, at size - 2.
    // Its positive answer arrives too late and must not count.
    answer(Json{{"valid", true}}, view->scripts.size() - 2);
    EXPECT_EQ(result, false);
    EXPECT_EQ(count("manualBindingInvalidated"), 0u);  // the newer inspection owns the tab

    bind();
    result.reset();
    tab->verify([&](bool verified) { result = verified; });
    // Only the start of a navigation is reported here, and that is enough to make the later
    // positive answer fail and to drop the control.
    view->started(itemURL);
    answer(Json{{"valid", true}});
    EXPECT_EQ(result, false);
    EXPECT_FALSE(tab->control.has_value());
}

// Window events carry the attempt's identity and how their URL relates to the prepared
// origin, for exactly 30 seconds from the opening on the wall clock.
TEST_F(Binding, ObservationWindowRecordsForThirtySecondsWithTheOriginRelation) {
    // The tab reads this variable through the lambda, so assigning to it moves the tab's wall
    // clock without waiting.
    Date now(820'000'000.0);
    tab->setWallClockForTesting([&] { return now; });
    tab->attemptObservation = ObservationTab::AttemptObservation{"E621E1F8-C36C-495A-93FC-0C247A3E6E5F",
                                                                 "0B6A8B3E-2B7E-4F3A-9C51-6E2F1D5A7C90",
                                                                 item,
                                                                 "ebay",
                                                                 1.5e12,
                                                                 *Url::parse("https://www.ebay.com"),
                                                                 "confirm-bid",
                                                                 3,
                                                                 now + 30.0};
    struct Row {
        std::optional<std::string> url;
        const char* relation;
    };
    // Host case is ignored, but an explicit :443 is not treated as the prepared origin, although
    // it is the https default port. The bare domain and plain http count as the same site, while
    // the co.uk host counts as another origin.
    const Row rows[] = {
        {"https://www.ebay.com/bid/confirm", "authorized-origin"},
        {"https://WWW.EBAY.COM/x", "authorized-origin"},
        {"https://www.ebay.com:443/x", "same-ebay-site"},
        {"https://ebay.com/x", "same-ebay-site"},
        {"http://www.ebay.com/x", "same-ebay-site"},
        {"https://www.ebay.co.uk/x", "other-origin"},
        {"https://example.com/x", "other-origin"},
        {std::nullopt, "unknown"},
    };
    for (const auto& row : rows) {
        events.clear();
        EXPECT_TRUE(
            tab->recordAttemptWindowEvent("liveNavigationAction", {{"phase", "x"}, {"item", "999999999"}}, row.url));
        ASSERT_EQ(events.size(), 1u);
        const Json& fields = events.back().second;
        EXPECT_EQ(fields.value("originRelation", ""), row.relation) << row.url.value_or("none");
        EXPECT_EQ(fields.value("item", ""), "999999999");  // the caller's value wins
        EXPECT_EQ(fields.value("boundPageGeneration", 0), 3);
        EXPECT_EQ(fields.value("recordID", ""), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    }
    // The end is inclusive: an event at exactly 30.0 seconds is recorded, and one at 30.001 is
    // refused and clears the observation.
    now = now + 30.0;
    EXPECT_TRUE(tab->recordAttemptWindowEvent("liveNavigationFinished", Json::object(), std::nullopt));
    now = now + 0.001;
    EXPECT_FALSE(tab->recordAttemptWindowEvent("liveNavigationFinished", Json::object(), std::nullopt));
    EXPECT_FALSE(tab->attemptObservation.has_value());
    // Setting the clock back inside the former window does not reopen it, because the expired
    // observation has already been removed.
    now = Date(820'000'000.0);
    EXPECT_FALSE(tab->recordAttemptWindowEvent("liveNavigationFinished", Json::object(), std::nullopt));
}

}  // namespace
}  // namespace lotmark
