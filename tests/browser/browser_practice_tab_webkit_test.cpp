// The practice tab on the real engine: the private scheme, the injected page object and
// the round trip of one practice action.
#include "browser/auction_tab.hpp"
#include "platform/main_loop.hpp"
#include "support/web/browser_test_support.hpp"
#include "support/web/practice_resources.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/widget.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace lotmark {
namespace {

using json::Json;

// Drives one practice tab inside a real GTK window: the fixture page loads, reports itself ready,
// and binds an amount once a test script has filled in its form and clicked the review button. A
// test then copies that binding into a record and hands it back through inspect and perform, whose
// answers come by callback while the helpers keep the main loop turning. Submissions, events and
// invalidations gather in the fixture's vectors, which the tests read afterwards. A binding has to
// exist before a record can be built from it.
const std::string kItem = "123456789004";
const std::string kURL = "lotmark-fixture://prepared/item/123456789004";
// Tests drive the page from a world of their own, as the owner would with the mouse.
const char* kDriverWorld = "lotmark-test-driver";

// Dividing whole microseconds by 1000.0 keeps the fraction of a millisecond: 1500 microseconds
// give 1.5. The wall clock is needed because perform takes its window in epoch time.
double epochMilliseconds() {
    using namespace std::chrono;
    return static_cast<double>(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count()) / 1000.0;
}

class PracticeTabWebKit : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here ends SetUp early and skips the test body, but TearDown still runs,
        // with the window still null.
        ASSERT_TRUE(testing::gtkReady()) << "these tests need a display (xvfb-run)";
        tab = std::make_unique<AuctionTab>(Uuid::random(), kItem);
        // The callbacks capture the fixture, which is sound because TearDown destroys the tab
        // while the vectors they fill are still there.
        tab->onInvalidation = [this](const Uuid&, const std::string& reason) { invalidations.push_back(reason); };
        tab->onSubmission = [this](const Uuid&, const Json& payload) { submissions.push_back(payload); };
        tab->onBrowserEvent = [this](const Uuid&, const std::string& name, const Json&) { events.push_back(name); };
        window = gtk_window_new();
        gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
        gtk_window_set_child(GTK_WINDOW(window), tab->web().widget()->gobj());
        gtk_window_present(GTK_WINDOW(window));
    }

    void TearDown() override {
        if (!window) return;
        // The widget leaves the window before the tab goes, so the window is not left holding a
        // child whose owner has been destroyed.
        gtk_window_set_child(GTK_WINDOW(window), nullptr);
        tab.reset();
        gtk_window_destroy(GTK_WINDOW(window));
    }

    // Returns whether the condition came true before the limit. Engine messages arrive through the
    // main loop, so a plain sleep would wait in vain.
    bool waitFor(const std::function<bool()>& condition) { return platform::runMainLoopUntil(condition, 20); }

    web::ScriptResult run(const std::string& body) {
        // Stays empty until the callback has run, which is what the wait looks at. After a timeout
        // the expectation fails and the caller gets a default result instead of reading an empty
        // optional.
        std::optional<web::ScriptResult> result;
        tab->web().callAsyncJavaScript(body, {}, kDriverWorld, [&](web::ScriptResult r) { result = std::move(r); });
        EXPECT_TRUE(waitFor([&] { return result.has_value(); }));
        return result.value_or(web::ScriptResult{});
    }

    // Returns void because the ASSERT macros can only be used in functions that do.
    void openAndBind(const std::string& amount) {
        ASSERT_TRUE(tab->environmentValid());
        tab->openFixture();
        ASSERT_TRUE(waitFor([&] { return tab->ready(); })) << "no ready message";
        // The amount is pasted into a quoted script string, so it must hold no quote or backslash.
        auto result = run("document.getElementById('bid-amount').value = '" + amount +
                          "'; document.getElementById('review-bid').click(); return true;");
        ASSERT_FALSE(result.error) << result.error->message;
        // The script returns as soon as the click is done; the binding reaches the tab by its own
        // message, so it needs a wait of its own.
        ASSERT_TRUE(waitFor([&] { return tab->binding().has_value(); })) << "no binding message";
    }

    // Needs a tab that is already bound. Each call makes a new record with a new random
    // authorization, so a test must keep the record it performs in order to compare the submission
    // with it.
    AuctionRecord recordFromBinding() const {
        const auto& b = *tab->binding();
        AuctionRecord record(Uuid::random(), b.item, b.tab, b.url, b.nonce, b.control, b.cents, b.generation);
        record.authorization = Uuid::random();
        return record;
    }

    AuctionTab::InspectAnswer inspect(const AuctionRecord& record) {
        std::optional<AuctionTab::InspectAnswer> answer;
        tab->inspect(record, [&](AuctionTab::InspectAnswer a) { answer = std::move(a); });
        EXPECT_TRUE(waitFor([&] { return answer.has_value(); }));
        return answer.value_or(AuctionTab::InspectAnswer{});
    }

    // The page may act only between earliest and latest, both in epoch milliseconds. As with
    // inspect, a timeout fails the expectation and yields a default answer.
    AuctionTab::PerformAnswer perform(const AuctionRecord& record, double earliest, double latest) {
        std::optional<AuctionTab::PerformAnswer> answer;
        tab->perform(record, earliest, latest, [&](AuctionTab::PerformAnswer a) { answer = std::move(a); });
        EXPECT_TRUE(waitFor([&] { return answer.has_value(); }));
        return answer.value_or(AuctionTab::PerformAnswer{});
    }

    // Declared before the tab, so it is in place when SetUp creates the tab and is destroyed after
    // it.
    practice_test::PracticeResources resources;
    std::unique_ptr<AuctionTab> tab;
    GtkWidget* window = nullptr;
    std::vector<std::string> invalidations;
    std::vector<Json> submissions;
    std::vector<std::string> events;
};

TEST_F(PracticeTabWebKit, APracticeURLIsServedAsHTMLAndThePageAnnouncesAndBindsItself) {
    openAndBind("12.50");
    EXPECT_EQ(tab->currentURL(), kURL);
    EXPECT_EQ(tab->itemInput(), kItem);
    EXPECT_EQ(tab->generation(), 1);
    // Amounts travel as whole cents: the typed "12.50" must come back as 1250.
    EXPECT_EQ(tab->binding()->cents, 1250);
    EXPECT_EQ(tab->binding()->control, "confirm");
    EXPECT_EQ(tab->binding()->nonce, tab->documentNonce());
    EXPECT_EQ(tab->notice(), "Confirm the maximum and register this prepared tab.");
    // Comparing the whole list pins the order and also catches an event too many, which a search
    // for single names would miss.
    EXPECT_EQ(events, (std::vector<std::string>{"contextInvalidated", "committedURL", "hostReady", "controlBound"}));

    auto type = run("return document.contentType + ' ' + document.characterSet;");
    ASSERT_TRUE(type.value);
    EXPECT_EQ(*type.value, "text/html UTF-8");
    // The page object and the "host" handler live in the private world only.
    auto otherWorld =
        run("return typeof window.lotmarkHost + ' ' + typeof (window.webkit &&"
            " window.webkit.messageHandlers && window.webkit.messageHandlers.host);");
    ASSERT_TRUE(otherWorld.value);
    EXPECT_EQ(*otherWorld.value, "undefined undefined");
}

TEST_F(PracticeTabWebKit, AnAlteredPracticePageFailsTheLoad) {
    ASSERT_TRUE(tab->environmentValid());
    // The file changes after the tab exists but before it is opened, so the failure has to come
    // from the load itself.
    resources.alter("prepared.html");
    tab->openFixture();
    // The whole list is searched because other reasons may be recorded before this one.
    ASSERT_TRUE(waitFor([&] {
        return std::find(invalidations.begin(), invalidations.end(), "The fixture could not load.") !=
               invalidations.end();
    }));
    EXPECT_EQ(tab->notice(), "Fixture unavailable; nothing can be armed.");
    EXPECT_FALSE(tab->ready());
}

TEST_F(PracticeTabWebKit, InspectThenPerformActsOnceWithExactlyOneSubmission) {
    openAndBind("7.05");
    const auto record = recordFromBinding();
    ASSERT_TRUE(tab->matches(record));

    auto ready = inspect(record);
    ASSERT_FALSE(ready.error) << ready.error->message;
    EXPECT_TRUE(ready.ready);

    // One cent away from the bound 705, with every other field equal, so only the amount can turn
    // the answer.
    auto wrongAmount = record;
    wrongAmount.cents = 706;
    EXPECT_FALSE(inspect(wrongAmount).ready);

    const double now = epochMilliseconds();
    auto done = perform(record, now, now + 5000);
    ASSERT_FALSE(done.error) << done.error->message;
    EXPECT_EQ(done.outcome, "executed");
    // The outcome and the submission arrive by separate callbacks, so the first may be known
    // before the second is in.
    ASSERT_TRUE(waitFor([&] { return !submissions.empty(); }));

    // A second action on the same document is refused by the page.
    auto again = perform(record, epochMilliseconds(), epochMilliseconds() + 5000);
    // The second call was given a fresh window of 5000 milliseconds, so lateness cannot explain
    // this refusal.
    EXPECT_EQ(again.outcome, "invalid");
    EXPECT_FALSE(inspect(record).ready);

    // Counted after the refused second action, so a submission caused by that one and received by
    // now would show. The index below relies on this count.
    ASSERT_EQ(submissions.size(), 1u);
    const auto& submission = submissions[0];
    // The record's document field was filled from the binding's nonce, so this ties the submission
    // to the very page that was bound.
    EXPECT_EQ(submission["nonce"], record.document);
    EXPECT_EQ(submission["fixtureURL"], kURL);
    EXPECT_EQ(submission["item"], kItem);
    EXPECT_EQ(submission["cents"], 705);
    EXPECT_EQ(submission["authorization"], record.authorization->string());
    EXPECT_EQ(submission["nativePageGeneration"], tab->generation());
    EXPECT_TRUE(submission["clickEpochMilliseconds"].is_number());
    EXPECT_EQ(std::count(events.begin(), events.end(), "nativeControlInvoked"), 1);

    // The attribute sits on the shared document, so the test's own world can read what the page
    // side set there.
    auto shown = run("return document.documentElement.hasAttribute('data-submitted');");
    ASSERT_TRUE(shown.value);
    EXPECT_EQ(*shown.value, true);
}

TEST_F(PracticeTabWebKit, ThePageRefusesToActOutsideTheGivenWindow) {
    openAndBind("3.00");
    const auto record = recordFromBinding();
    const double now = epochMilliseconds();
    // This window closed five seconds ago and the next one opens in a minute, so both edges are
    // tried.
    EXPECT_EQ(perform(record, now - 10000, now - 5000).outcome, "invalid");
    EXPECT_EQ(perform(record, now + 60000, now + 65000).outcome, "invalid");
    // Unlike an executed action, a refusal for time does not use up the page's single action.
    EXPECT_TRUE(inspect(record).ready) << "a refusal leaves the page ready";
    EXPECT_TRUE(submissions.empty());
}

}  // namespace
}  // namespace lotmark
