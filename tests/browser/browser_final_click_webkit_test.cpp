// The final click end to end: a loopback item page with a bid-confirmation form, the
// real tab and page scripts, a real ledger, and a server that counts what it receives.
// The click happens once at the target, or not at all.
#include "browser/browser_profile.hpp"
#include "browser/fixture_resources.hpp"
#include "browser/native_final_click.hpp"
#include "browser/observation_tab.hpp"
#include "browser/webkit_web_view.hpp"
#include "ledger/queue_ledger.hpp"
#include "platform/clocks.hpp"
#include "platform/main_loop.hpp"
#include "platform/system_clock.hpp"
#include "support/web/browser_test_support.hpp"
#include "support/web/live_fixture.hpp"
#include "support/web/loopback_http_server.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/widget.h>
#include <webkit/webkit.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <iostream>

namespace lotmark {
namespace {

using json::Json;
using platform::runMainLoopUntil;
using testing::LoopbackHttpServer;
using testing::TempFolder;
using Result = NativeFinalClick::Result;

constexpr const char* testWorld = "com.corvanta.lotmark.test.page-changes";

// The bid-confirmation page; `fields` go into its form, `tail` after it, and `form` and
// `button` are the attributes of those two elements.
std::string itemPage(const std::string& fields = "", const std::string& tail = "",
                     const std::string& form = "method=\"post\" action=\"/bid\"", const std::string& button = "") {
    return "<!doctype html><html><head><meta charset=\"utf-8\"><title>Review and confirm your bid</title></head>"
           "<body><h1>Review your bid</h1><p>Item 123456789012 · Your max bid: US $15.00</p>"
           "<form " +
           form + "><input type=\"hidden\" name=\"amount\" value=\"1500\">" + fields +
           "<button type=\"submit\" id=\"confirm\"" + button +
           ">Confirm bid</button></form>"
           "<script>window.clicks = 0; document.getElementById('confirm').addEventListener('click', "
           "() => { window.clicks += 1; });</script>" +
           tail + "</body></html>";
}

// One live auction on a fresh tab and ledger: bound, admitted, with the page-clock
// reference of authorization time.
class Auction {
public:
    explicit Auction(LoopbackHttpServer& server) : server_(server) {
        profile_ = std::make_shared<BrowserProfile>(
            folder_ / "profile", [](const std::filesystem::path&, const Uuid&) { return web::openEphemeralSession(); });
        tab = ObservationTab::create(profile_);
        tab->audit = [this](const std::string& name, const Json& fields) {
            events.push_back({name, fields});
            if (onEvent) onEvent(name);
        };
        tab->onPreparationLost = [this](const Uuid&, const std::string& message) { lost.push_back(message); };
        window_ = GTK_WINDOW(gtk_window_new());
        gtk_window_set_default_size(window_, 900, 700);
        gtk_window_set_child(window_, tab->web().widget()->gobj());
        gtk_window_present(window_);
        runMainLoopUntil([&] { return tab->web().isInWindow(); }, 5);
    }
    ~Auction() {
        FixtureResources::setBundleForTesting(std::nullopt);
        // The view goes with its window, as the application's do. Kept alive out of it while a
        // page it clicked is still loading, WebKit crashes on the next turn of the loop.
        tab.reset();
        gtk_window_destroy(window_);
        runMainLoopUntil([] { return false; }, 0.05);
    }

    // Loads the item page, binds and verifies its button, and authorizes and admits the
    // auction with its target `secondsToTarget` from now.
    void prepare(std::int64_t countdownSeconds = 11) {
        load();
        bool found = false;
        tab->findFinalControl(testing::fixtureItem, [&] { found = true; });
        ASSERT_TRUE(runMainLoopUntil([&] { return found; }, 10));
        ASSERT_TRUE(tab->control.has_value());
        EXPECT_EQ(tab->control->document.size(), 32u);
        std::optional<bool> verified;
        tab->verify([&](bool ok) { verified = ok; });
        ASSERT_TRUE(runMainLoopUntil([&] { return verified.has_value(); }, 10));
        ASSERT_TRUE(*verified);

        // Opened before the countdown is synchronized, as the application's is: a fresh ledger
        // writes and syncs its folder, which a busy disk can stretch past the seconds an
        // authorization has to be admitted in.
        ledger = std::make_unique<QueueLedger>(folder_ / "queue.json", Date::now());
        synchronizedAt = Date::now();
        syncContinuous = platform::continuousNanoseconds();
        syncAwake = platform::awakeNanoseconds();
        LivePreparedIdentity draft;
        draft.item = testing::fixtureItem;
        draft.maximumCents = 1500;
        draft.currency = "USD";
        auto identity =
            NativeFinalClick::prepared(*tab, testing::fixtureAuthorization(draft, synchronizedAt, countdownSeconds));
        ASSERT_TRUE(identity.has_value());
        prepared = *identity;
        authorization = testing::fixtureAuthorization(prepared, synchronizedAt, countdownSeconds);
        record = std::make_unique<AuctionRecord>(
            ledger->admitLive(authorization, authorization, prepared, decision, policy, Date::now()));
        ASSERT_TRUE(verifyPrepared(false));
        ASSERT_TRUE(tab->liveClockReference.has_value());
    }

    void load() {
        loadWith([this] { tab->navigate(*Url::parse(testing::fixtureItemURL)); });
    }
    void reload() {
        loadWith([this] { tab->reload(); });
    }
    void loadWith(const std::function<void()>& start) {
        bool loaded = false;
        auto audit = tab->audit;
        tab->audit = [&, audit](const std::string& name, const Json& fields) {
            if (name == "manualLoaded") loaded = true;
            audit(name, fields);
        };
        start();
        ASSERT_TRUE(runMainLoopUntil([&] { return loaded; }, 20));
        runMainLoopUntil(
            [&] { return tab->registrationURL().has_value() && tab->currentURL == testing::fixtureItemURL; }, 5);
        tab->audit = audit;
    }

    // The read-only verification; with `calibrate` its reading goes to `calibration`.
    bool verifyPrepared(bool calibrate) {
        std::optional<NativeFinalClick::Verification> outcome;
        NativeFinalClick::verifyPrepared(
            authorization, *tab, platform::systemClock(),
            calibrate ? std::function<void(const NativeFinalClick::ClockReference&)>(
                            [this](const NativeFinalClick::ClockReference& c) { calibration = c; })
                      : nullptr,
            {}, [&](NativeFinalClick::Verification v) { outcome = v; });
        runMainLoopUntil([&] { return outcome.has_value(); }, 10);
        return outcome && std::holds_alternative<bool>(*outcome) && std::get<bool>(*outcome);
    }

    // Changes the page's DOM from a world of the test's own.
    void change(const std::string& body) {
        bool done = false;
        tab->web().callAsyncJavaScript(body, {}, testWorld, [&](web::ScriptResult) { done = true; });
        ASSERT_TRUE(runMainLoopUntil([&] { return done; }, 10));
    }

    double elapsed() const { return static_cast<double>(platform::continuousNanoseconds() - syncContinuous) / 1e9; }
    double awakeElapsed() const { return static_cast<double>(platform::awakeNanoseconds() - syncAwake) / 1e9; }
    NativeFinalClick::Timing timing() const {
        return [this] { return NativeFinalClick::TimingReading{Date::now(), elapsed(), awakeElapsed()}; };
    }

    // Waits until `secondsAfterTarget` past the target on the awake clock.
    void waitFor(double secondsAfterTarget) {
        const double at = (authorization.target - synchronizedAt) + secondsAfterTarget;
        runMainLoopUntil([&] { return awakeElapsed() >= at - 0.012; }, 30);
        while (awakeElapsed() < at) g_main_context_iteration(nullptr, FALSE);
    }

    void claim() {
        window = ledger->claimLive(record->id, prepared, decision, policy, Date::now(), elapsed(), awakeElapsed());
    }

    // Waits at most `bound` seconds for the click's answer.
    std::optional<NativeFinalClick::Invocation> invoke(std::optional<NativeFinalClick::ClockReference> with,
                                                       double bound = 10) {
        std::optional<NativeFinalClick::Invocation> outcome;
        NativeFinalClick::invoke(*record, *tab, platform::systemClock(),
                                 {ledger.get(), &marginWait, ledgerAlive.watch()}, window, policy, decision,
                                 LiveExecutionScope::fixtureOnly, timing(), with,
                                 [&](NativeFinalClick::Invocation result) { outcome = result; });
        runMainLoopUntil([&] { return outcome.has_value(); }, bound);
        return outcome;
    }

    // The usual run up to the target: calibrate half a second before it, claim on the
    // first tick after it.
    void calibrateAndClaim() {
        waitFor(-0.5);
        ASSERT_TRUE(verifyPrepared(true));
        waitFor(0.02);
        claim();
    }

    const Json* event(const std::string& name) const {
        for (const auto& [eventName, fields] : events) {
            if (eventName == name) return &fields;
        }
        return nullptr;
    }
    std::size_t posts() const { return server_.count("POST", "/bid"); }
    void settle(double seconds = 0.5) {
        runMainLoopUntil([] { return false; }, seconds);
    }

    std::shared_ptr<ObservationTab> tab;
    std::vector<std::pair<std::string, Json>> events;
    std::function<void(const std::string&)> onEvent;
    std::vector<std::string> lost;  // preparations the tab reported lost
    LiveReleasePolicy policy = LiveReleasePolicy::practice();
    LiveBuildDecision decision = LiveBuildDecision::fixture();
    Date synchronizedAt;
    std::uint64_t syncContinuous = 0, syncAwake = 0;
    LivePreparedIdentity prepared;
    LiveAuthorization authorization;
    std::unique_ptr<QueueLedger> ledger;
    Liveness ledgerAlive;
    platform::Timer marginWait;
    std::unique_ptr<AuctionRecord> record;
    std::optional<NativeFinalClick::ClockReference> calibration;
    ClosedInterval<Date> window{};

private:
    LoopbackHttpServer& server_;
    TempFolder folder_;
    std::shared_ptr<BrowserProfile> profile_;
    GtkWindow* window_ = nullptr;
};

class FinalClickEndToEnd : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(testing::gtkReady()) << "these tests need a display (xvfb-run)"; }

    // The item page the server answers with.
    std::string item = itemPage();
    // The item pages of the loopback test server live on a fixed port.
    LoopbackHttpServer server{[this](const LoopbackHttpServer::Request& request) {
                                  if (request.method == "POST" && request.path == "/bid")
                                      return LoopbackHttpServer::Response{200, "<p>Bid received</p>", "text/html"};
                                  if (request.path == "/itm/123456789012")
                                      return LoopbackHttpServer::Response{200, item, "text/html; charset=utf-8"};
                                  return LoopbackHttpServer::Response{404, "missing", "text/html"};
                              },
                              18752};
};

bool isResult(const std::optional<NativeFinalClick::Invocation>& outcome, Result::Case kind) {
    return outcome && std::holds_alternative<Result>(*outcome) && std::get<Result>(*outcome).kind() == kind;
}

// On a loaded machine a click can miss its window. Such a try must click nothing and send
// nothing, and its record, resolved as the coordinator resolves it, releases its amount;
// then a fresh auction tries again, three tries at most. A fault repeats on every try.
// `prepare` readies each fresh auction up to its calibration.
std::unique_ptr<Auction> clickInWindow(
    LoopbackHttpServer& server, std::optional<NativeFinalClick::Invocation>& outcome, double bound = 10,
    const std::function<void(Auction&)>& prepare = [](Auction& auction) { auction.prepare(); }) {
    const std::size_t before = server.count("POST", "/bid");
    std::unique_ptr<Auction> tried;
    for (int attempt = 0; attempt < 3; ++attempt) {
        tried = std::make_unique<Auction>(server);
        prepare(*tried);
        if (::testing::Test::HasFatalFailure()) break;
        tried->calibrateAndClaim();
        outcome = tried->invoke(tried->calibration, bound);
        if (isResult(outcome, Result::Case::invoked) || Date::now() <= tried->window.upperBound) break;
        tried->settle(0.3);
        EXPECT_EQ(server.count("POST", "/bid"), before) << "a try that missed its window sent a bid";
        if (server.count("POST", "/bid") != before) break;
        tried->ledger->resolveLive(tried->record->id, std::nullopt, true, {}, Date::now(), std::nullopt);
        EXPECT_EQ(tried->ledger->snapshot().reserved(), 0) << "a missed try keeps its amount";
        std::cout << "try " << attempt << " missed its window" << std::endl;
    }
    return tried;
}

TEST_F(FinalClickEndToEnd, ClickAtTheTargetPostsExactlyOnce) {
    std::optional<NativeFinalClick::Invocation> outcome;
    const auto tried = clickInWindow(server, outcome);
    Auction& auction = *tried;
    ASSERT_TRUE(auction.calibration.has_value());
    // The generation the click was prepared for, which the click must have been made in.
    const std::int64_t generation = auction.prepared.generation;

    ASSERT_TRUE(isResult(outcome, Result::Case::invoked));
    const Result result = std::get<Result>(*outcome);
    EXPECT_TRUE(result.window().contains(result.invokedAt()));
    EXPECT_LE(result.lateness().lowerBound, result.lateness().upperBound);
    EXPECT_GE(result.lateness().upperBound, 0.0);

    ASSERT_TRUE(runMainLoopUntil([&] { return auction.posts() == 1; }, 5));
    auction.settle();
    EXPECT_EQ(auction.posts(), 1u);
    EXPECT_EQ(server.requests().back().body, "amount=1500");

    ASSERT_NE(auction.event("liveAttemptObservationStarted"), nullptr);
    ASSERT_NE(auction.event("liveClickDispatchStarted"), nullptr);
    const Json* evidence = auction.event("liveClickInvocationEvidence");
    ASSERT_NE(evidence, nullptr);
    EXPECT_EQ(evidence->value("didInvoke", false), true);
    EXPECT_EQ(evidence->value("clickEventCount", 0), 1);
    EXPECT_EQ(evidence->value("formSubmitCount", 0), 1);
    EXPECT_EQ(evidence->value("formSubmitObserved", false), true);
    EXPECT_EQ(evidence->value("formActionHost", ""), "127.0.0.1");
    EXPECT_EQ(auction.event("liveDispatchResult")->value("invocationResult", ""), "invoked");
    const Json* navigation = auction.event("liveNavigationAction");
    ASSERT_NE(navigation, nullptr);
    EXPECT_EQ(navigation->value("navigationType", ""), "form-submitted");
    EXPECT_EQ(navigation->value("httpMethod", ""), "POST");
    EXPECT_EQ(navigation->value("originRelation", ""), "authorized-origin");
    EXPECT_GT(auction.tab->generation, generation);
    EXPECT_FALSE(auction.tab->control.has_value());

    // Nothing can make it click again: not a second call while the record is claimed
    // (the page it prepared is gone), nor one after the ledger has recorded the click.
    auction.events.clear();
    EXPECT_TRUE(isResult(auction.invoke(auction.calibration), Result::Case::noInvocation));
    EXPECT_EQ(auction.event("liveDispatchGate")->value("phase", ""), "prepared-tab-identity");
    auction.ledger->resolveLive(auction.record->id, result.invokedAt(), false, {}, Date::now(), result.window());
    auction.events.clear();
    EXPECT_TRUE(isResult(auction.invoke(auction.calibration), Result::Case::noInvocation));
    EXPECT_EQ(auction.event("liveDispatchGate")->value("phase", ""), "authorization-or-reservation");
    auction.settle();
    EXPECT_EQ(auction.posts(), 1u);
}

// Each change after authorization stops the click before the page is touched, or inside
// the page by its own checks; the server receives nothing.
TEST_F(FinalClickEndToEnd, ChangedPageLateCallOrAlteredScriptSendsNothing) {
    struct Row {
        const char* name;
        std::function<void(Auction&)> afterAuthorization;  // before the calibration
        std::function<void(Auction&)> afterCalibration;
        double secondsAfterTarget;
        const char* phase;          // of the "liveDispatchGate" event, "" for none
        const char* refusalReason;  // "" when not checked
    };
    const Row rows[] = {
        {"disabled button", [](Auction& a) { a.change("document.getElementById('confirm').disabled = true;"); },
         nullptr, 0.0, "final-control-revalidation", "disabled-control"},
        {"changed label", nullptr,
         [](Auction& a) { a.change("document.getElementById('confirm').textContent = 'Place your bid';"); }, 0.0,
         "final-control-revalidation", "control-changed"},
        {"reloaded page", [](Auction& a) { a.reload(); }, nullptr, 0.0, "prepared-tab-identity", ""},
        {"after the window", nullptr, nullptr, 0.3, "execution-window", ""},
        {"page-clock readings too wide to grant bounds", nullptr,
         [](Auction& a) {
             // Both readings answered 0.26 s after they were asked, and agree: two readings
             // whose answers lagged by different amounts would narrow each other's bracket
             // to one the page can be granted.
             a.calibration->sent = SuspendingInstant(a.calibration->received.nanoseconds - 260'000'000);
             a.tab->liveClockReference = a.calibration;
         },
         0.0, "execution-window", ""},
        {"altered final-click.js", nullptr,
         [](Auction&) {
             static TempFolder bundle;
             std::filesystem::copy(
                 std::string(LOTMARK_BINARY_DIR) + "/tests/Resources", bundle / "Resources",
                 std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
             std::ofstream(bundle / "Resources" / "final-click.js", std::ios::app) << "// altered\n";
             FixtureResources::setBundleForTesting(bundle.path());
         },
         0.0, "click-primitive-unavailable", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::size_t before = server.count("POST", "/bid");
        // A row that changes the calibration needs one. On a loaded machine the page's reading
        // can come back too late to calibrate, and the auction rightly goes uncalibrated; or the
        // click can reach its gates after its window, whose gate then refuses before the row's
        // own. Either way the row is tried again with a fresh auction, three tries at most.
        std::unique_ptr<Auction> auction;
        const Json* gate = nullptr;
        for (int attempt = 1;; ++attempt) {
            SCOPED_TRACE(attempt);
            auction = std::make_unique<Auction>(server);
            auction->prepare();
            if (row.afterAuthorization) row.afterAuthorization(*auction);
            auction->waitFor(-0.5);
            auction->verifyPrepared(true);  // fails after a change: no calibration then
            if (row.afterCalibration && !auction->calibration) {
                ASSERT_LT(attempt, 3) << "no calibration in three tries";
                continue;
            }
            if (row.afterCalibration) row.afterCalibration(*auction);
            auction->waitFor(0.02);  // the first scheduler tick after the target
            auction->claim();
            if (row.secondsAfterTarget > 0) auction->waitFor(row.secondsAfterTarget);
            auto outcome = auction->invoke(auction->calibration);
            ASSERT_TRUE(outcome.has_value());
            if (std::holds_alternative<LiveAdmissionError>(*outcome)) {
                EXPECT_EQ(std::get<LiveAdmissionError>(*outcome), LiveAdmissionError::targetExpired());
            } else {
                EXPECT_TRUE(isResult(outcome, Result::Case::noInvocation))
                    << "the outcome's alternative " << outcome->index() << ", result "
                    << (std::holds_alternative<Result>(*outcome) ? static_cast<int>(std::get<Result>(*outcome).kind())
                                                                 : -1);
            }
            gate = auction->event("liveDispatchGate");
            ASSERT_NE(gate, nullptr);
            const bool late =
                gate->value("phase", "") == "execution-window" && std::string(row.phase) != "execution-window";
            if (!late) break;
            auction->settle(0.3);
            EXPECT_EQ(server.count("POST", "/bid"), before);
            ASSERT_LT(attempt, 3) << "past the window in three tries";
        }
        EXPECT_EQ(gate->value("phase", ""), row.phase);
        if (*row.refusalReason) {
            EXPECT_EQ(gate->value("refusalReason", ""), row.refusalReason);
        }
        auction->settle(0.3);
        EXPECT_EQ(server.count("POST", "/bid"), before);
    }
}

// The page's dialogs on screen (a dialog the owner would have to answer).
int visibleDialogs() {
    int count = 0;
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        auto* object = static_cast<GObject*>(g_list_model_get_item(toplevels, i));
        if (GTK_IS_MESSAGE_DIALOG(object) && gtk_widget_get_visible(GTK_WIDGET(object))) ++count;
        g_object_unref(object);
    }
    return count;
}

// A confirm or alert in the button's click handler would hold the click's script until
// the owner answers, and the bid would leave whenever that is. Here nobody answers: the
// dialog is answered at once, unseen, and recorded; the click comes back within the live
// watchdog's two seconds and the page submits inside its window or not at all.
TEST_F(FinalClickEndToEnd, APageDialogInTheClickHandlerIsAnsweredAtOnce) {
    struct Row {
        const char* kind;
        const char* handler;
        std::size_t posts;
    };
    const Row rows[] = {
        {"confirm", "if (!confirm('Are you sure?')) event.preventDefault();", 0},
        {"alert", "alert('Submitting your bid');", 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.kind);
        item = itemPage(
            "", std::string("<script>document.getElementById('confirm').addEventListener('click', event => { ") +
                    row.handler + " });</script>");
        const std::size_t before = server.count("POST", "/bid");
        std::optional<NativeFinalClick::Invocation> outcome;
        const auto tried = clickInWindow(server, outcome, 2.0);
        Auction& auction = *tried;
        ASSERT_TRUE(isResult(outcome, Result::Case::invoked));
        EXPECT_EQ(visibleDialogs(), 0);
        const Json* dialog = auction.event("liveClickPageDialog");
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->value("phase", ""), row.kind);
        EXPECT_EQ(dialog->value("recordID", ""), auction.record->id.string());
        const Json* evidence = auction.event("liveClickInvocationEvidence");
        ASSERT_NE(evidence, nullptr);
        EXPECT_EQ(evidence->value("didInvoke", false), true);
        EXPECT_EQ(evidence->value("clickEventObserved", false), true);
        EXPECT_EQ(evidence->value("formSubmitObserved", false), row.posts == 1);
        if (row.posts == 1) {
            ASSERT_TRUE(runMainLoopUntil([&] { return server.count("POST", "/bid") == before + 1; }, 5));
            // Sent while the executor is still within the watchdog's bound after the target,
            // not when an owner comes back to a dialog.
            const double arrived =
                static_cast<double>(server.requests().back().arrivedAwakeNanoseconds - auction.syncAwake) / 1e9;
            EXPECT_LT(arrived, (auction.authorization.target - auction.synchronizedAt) + 2.0);
        }
        auction.settle();
        EXPECT_EQ(server.count("POST", "/bid") - before, row.posts);
    }
}

// A page that raises its dialog from a timer after the click, not in the click handler,
// cannot hold the bid either: until the attempt's observation window closes the dialog is
// answered at once, unseen, and recorded. A confirm answered so submits nothing; after an
// alert the page's own submission goes out once, when the page sends it.
TEST_F(FinalClickEndToEnd, ADialogDeferredAfterTheClickIsAnsweredAtOnce) {
    struct Row {
        const char* kind;
        int delayMs;
        std::size_t posts;
    };
    const Row rows[] = {{"confirm", 0, 0}, {"confirm", 500, 0}, {"confirm", 5000, 0},
                        {"alert", 0, 1},   {"alert", 500, 1},   {"alert", 5000, 1}};
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.kind << " after " << row.delayMs << " ms");
        const std::string dialog = std::string(row.kind) == "confirm"
                                       ? "if (confirm('Confirm your bid?')) form.submit();"
                                       : "alert('Submitting your bid'); form.submit();";
        item = itemPage("",
                        "<script>const form = document.querySelector('form');"
                        "document.getElementById('confirm').addEventListener('click', event => {"
                        " event.preventDefault(); setTimeout(() => { " +
                            dialog + " }, " + std::to_string(row.delayMs) + "); });</script>");
        const std::size_t before = server.count("POST", "/bid");
        std::optional<NativeFinalClick::Invocation> outcome;
        const auto tried = clickInWindow(server, outcome);
        Auction& auction = *tried;
        ASSERT_TRUE(isResult(outcome, Result::Case::invoked));
        const double targetAwake =
            static_cast<double>(auction.syncAwake) / 1e9 + (auction.authorization.target - auction.synchronizedAt);
        ASSERT_TRUE(runMainLoopUntil([&] { return auction.event("liveClickPageDialog") != nullptr; },
                                     row.delayMs / 1000.0 + 5));
        EXPECT_EQ(visibleDialogs(), 0);
        EXPECT_EQ(auction.event("liveClickPageDialog")->value("phase", ""), row.kind);
        EXPECT_EQ(auction.event("liveClickPageDialog")->value("recordID", ""), auction.record->id.string());
        if (row.posts == 1) {
            ASSERT_TRUE(runMainLoopUntil([&] { return server.count("POST", "/bid") == before + 1; }, 5));
            // Sent when the page sends it, not when an owner comes back to a dialog.
            const double arrived = static_cast<double>(server.requests().back().arrivedAwakeNanoseconds) / 1e9;
            EXPECT_LT(arrived - targetAwake, row.delayMs / 1000.0 + 2.0);
        }
        auction.settle();
        EXPECT_EQ(visibleDialogs(), 0);
        EXPECT_EQ(server.count("POST", "/bid") - before, row.posts);
    }
}

// A click whose script returns after its observation window has closed (here the wall
// clock steps 31 s forward as it starts) keeps its evidence, as attempt events of the
// ledger's record.
TEST_F(FinalClickEndToEnd, EvidenceOfAClickThatOutlastsItsWindowIsKept) {
    const std::size_t before = server.count("POST", "/bid");
    double step = 0;
    std::optional<NativeFinalClick::Invocation> outcome;
    const auto tried = clickInWindow(server, outcome, 10, [&](Auction& auction) {
        auction.prepare();
        step = 0;
        auction.tab->setWallClockForTesting([&] { return Date::now() + step; });
        auction.onEvent = [&](const std::string& name) {
            if (name == "liveClickDispatchStarted") step = 31;
        };
    });
    Auction& auction = *tried;
    ASSERT_TRUE(isResult(outcome, Result::Case::invoked));
    ASSERT_TRUE(runMainLoopUntil([&] { return server.count("POST", "/bid") == before + 1; }, 5));
    for (const char* name : {"liveClickInvocationEvidence", "liveDispatchResult"}) {
        SCOPED_TRACE(name);
        const Json* event = auction.event(name);
        ASSERT_NE(event, nullptr);
        EXPECT_EQ(event->value("recordID", ""), auction.record->id.string());
        EXPECT_EQ(event->value("authorizationID", ""), auction.authorization.id.string());
        EXPECT_FALSE(event->contains("boundPageGeneration")) << "recorded after the window";
    }
    EXPECT_EQ(auction.event("liveClickInvocationEvidence")->value("didInvoke", false), true);
    EXPECT_EQ(auction.event("liveDispatchResult")->value("invocationResult", ""), "invoked");
    auction.settle();
    EXPECT_EQ(server.count("POST", "/bid"), before + 1);
}

// Form controls named after the form's members shadow them in every script world. The
// click and its evidence must not depend on them: each page is clicked once and reports
// the form's real method and the host the bid goes to.
TEST_F(FinalClickEndToEnd, FormControlsNamedAfterFormMembersNeitherStopTheClickNorFalsifyItsEvidence) {
    struct Row {
        const char* name;
        std::string fields;
        std::string form = "method=\"post\" action=\"/bid\"";
        std::string button = "";
    };
    const Row rows[] = {
        {"addEventListener", "<input type=\"hidden\" name=\"addEventListener\" value=\"x\">"},
        {"removeEventListener", "<input type=\"hidden\" name=\"removeEventListener\" value=\"x\">"},
        {"action", "<input type=\"hidden\" name=\"action\" value=\"https://elsewhere.example/bid\">"},
        {"method", "<input type=\"hidden\" name=\"method\" value=\"get\">"},
        {"a button's own formaction", "", "method=\"post\" action=\"https://elsewhere.example/bid\"",
         " formaction=\"/bid\""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        item = itemPage(row.fields, "", row.form, row.button);
        const std::size_t before = server.count("POST", "/bid");
        std::optional<NativeFinalClick::Invocation> outcome;
        const auto tried = clickInWindow(server, outcome);
        Auction& auction = *tried;
        ASSERT_TRUE(isResult(outcome, Result::Case::invoked));
        ASSERT_TRUE(runMainLoopUntil([&] { return server.count("POST", "/bid") == before + 1; }, 5));
        EXPECT_EQ(auction.event("liveClickBridgeError"), nullptr);
        const Json* evidence = auction.event("liveClickInvocationEvidence");
        ASSERT_NE(evidence, nullptr);
        EXPECT_EQ(evidence->value("didInvoke", false), true);
        EXPECT_EQ(evidence->value("clickEventCount", 0), 1);
        EXPECT_EQ(evidence->value("formSubmitCount", 0), 1);
        EXPECT_EQ(evidence->value("formMethod", ""), "POST");
        EXPECT_EQ(evidence->value("formActionHost", ""), "127.0.0.1");
        EXPECT_EQ(auction.event("liveDispatchResult")->value("invocationResult", ""), "invoked");
        auction.settle(0.3);
        EXPECT_EQ(server.count("POST", "/bid"), before + 1);
    }
}

// A frame of the page that starts a download by itself (a timer, no gesture) is
// cancelled and withdraws nothing: the armed auction keeps its binding and clicks at
// its target.
TEST_F(FinalClickEndToEnd, AFramesOwnDownloadLeavesTheArmedClickInPlace) {
    server.page("/frame",
                "<!doctype html><a id=\"get\" href=\"/file.bin\" download>get</a><script>"
                "const timer = setInterval(() => { if (parent.document.body.dataset.go !== '1') return;"
                " clearInterval(timer); document.getElementById('get').click(); }, 20);</script>");
    server.route("/file.bin", [](const LoopbackHttpServer::Request&) {
        return LoopbackHttpServer::Response{200, "binary", "application/octet-stream"};
    });
    item = itemPage("", "<iframe src=\"/frame\" width=\"200\" height=\"40\"></iframe>");
    const std::size_t before = server.count("POST", "/bid");
    std::optional<NativeFinalClick::Invocation> outcome;
    const auto tried = clickInWindow(server, outcome, 10, [](Auction& auction) {
        auction.prepare(12);
        const auto control = auction.tab->control;
        ASSERT_TRUE(control.has_value());
        auction.lost.clear();  // those of loading the page

        WebKitNetworkSession* session = webkit_web_view_get_network_session(web::webkitView(auction.tab->web()));
        int downloads = 0;
        const gulong handler = g_signal_connect(
            session, "download-started",
            G_CALLBACK(+[](WebKitNetworkSession*, WebKitDownload*, gpointer count) { ++*static_cast<int*>(count); }),
            &downloads);
        auction.change("document.body.dataset.go = '1';");  // the frame's timer, not this call, starts it
        const bool started = runMainLoopUntil([&] { return downloads > 0; }, 5);
        g_signal_handler_disconnect(session, handler);
        ASSERT_TRUE(started);
        auction.settle(0.3);
        EXPECT_TRUE(auction.lost.empty());
        EXPECT_EQ(auction.tab->errorKind, "");
        EXPECT_EQ(auction.tab->control, control);
    });
    ASSERT_FALSE(HasFatalFailure());
    Auction& auction = *tried;
    EXPECT_TRUE(isResult(outcome, Result::Case::invoked));
    ASSERT_TRUE(runMainLoopUntil([&] { return server.count("POST", "/bid") == before + 1; }, 5));
    // The engine must finish loading the answer before the view's window goes: tearing
    // it down while a page with a frame navigates away crashes the engine.
    ASSERT_TRUE(
        runMainLoopUntil([&] { return auction.tab->ready && auction.tab->currentURL == server.url("/bid"); }, 10));
}

}  // namespace
}  // namespace lotmark
