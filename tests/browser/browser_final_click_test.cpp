// The gated final click against a fake web view and a real ledger in a temporary folder:
// every gate refuses with its own event before anything that can click reaches the page,
// an authorization is dispatched at most once, and the page's report maps onto a result.
#include "base/file_io.hpp"
#include "browser/browser_profile.hpp"
#include "browser/fixture_resources.hpp"
#include "browser/native_final_click.hpp"
#include "browser/observation_tab.hpp"
#include "browser/page_script_texts.hpp"
#include "ledger/queue_ledger.hpp"
#include "platform/main_loop.hpp"
#include "support/scoped_write_fault.hpp"
#include "support/web/browser_test_support.hpp"
#include "support/web/fake_web_view.hpp"
#include "support/web/live_fixture.hpp"

#include "support/record_state_printer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

namespace lotmark {
namespace {

using json::Json;
using testing::fixtureItem;
using testing::fixtureItemURL;
using testing::ManualClock;
using testing::numberArgument;
using testing::TempFolder;
using Invocation = NativeFinalClick::Invocation;
using Result = NativeFinalClick::Result;

const std::string documentID(32, 'd');

web::ScriptResult value(Json json) { return web::ScriptResult{std::nullopt, std::move(json)}; }

std::optional<std::string> argument(const web::ScriptArguments& arguments, const std::string& key) {
    for (const auto& [name, value] : arguments) {
        if (name == key && std::holds_alternative<std::string>(value)) return std::get<std::string>(value);
    }
    return std::nullopt;
}

// A bound tab on the loopback item page, an admitted and claimed fixture-scope record,
// the stored page-clock reference of authorization time and a calibration taken half a
// second before the target. The page clock reads the awake clock since `pageOrigin`.
class Live {
public:
    // Claimed `claimAfterTarget` seconds after the target.
    explicit Live(double claimAfterTarget = 0.01) {
        clock.wall = Date(820'000'000.0);
        pageOrigin = clock.awake - 5'000'000'000ULL;
        session = std::make_shared<web::FakeNetworkSession>(true);
        profile = std::make_shared<BrowserProfile>(
            folder / "profile", [this](const std::filesystem::path&, const Uuid&) { return session; });
        tab = ObservationTab::create(profile);
        tab->setWallClockForTesting([this] { return clock.wall; });
        tab->audit = [this](const std::string& name, const Json& fields) { events.push_back({name, fields}); };
        view = session->lastView();
        view->loadPage(fixtureItemURL);
        platform::runMainLoopUntil([] { return false; }, 0.01);

        tab->findFinalControl(fixtureItem);
        answerLast(bound("nonce-1"));
        EXPECT_TRUE(tab->control.has_value());

        synchronizedAt = clock.wall;
        syncContinuous = clock.continuous;
        syncAwake = clock.awake;
        LivePreparedIdentity provisional;
        provisional.item = fixtureItem;
        provisional.maximumCents = 1500;
        provisional.currency = "USD";
        LiveAuthorization draft = testing::fixtureAuthorization(provisional, synchronizedAt);
        auto identity = NativeFinalClick::prepared(*tab, draft);
        EXPECT_TRUE(identity.has_value());
        prepared = *identity;
        authorization = testing::fixtureAuthorization(prepared, synchronizedAt);
        ledger = std::make_unique<QueueLedger>(folder / "queue.json", clock.wall);
        record = std::make_unique<AuctionRecord>(
            ledger->admitLive(authorization, authorization, prepared, decision, policy, clock.wall));

        // The reading stored when the auction was authorized.
        NativeFinalClick::verifyPrepared(authorization, *tab, clock, {}, {}, [](NativeFinalClick::Verification) {});
        answerLast(pageVerification(true));
        EXPECT_TRUE(tab->liveClockReference.has_value());

        advanceTo(authorization.target - 0.5);
        NativeFinalClick::verifyPrepared(
            authorization, *tab, clock, [this](const NativeFinalClick::ClockReference& c) { calibration = c; }, {},
            [](NativeFinalClick::Verification) {});
        answerLast(pageVerification(true));
        EXPECT_TRUE(calibration.has_value());

        advanceTo(authorization.target + claimAfterTarget);
        window = ledger->claimLive(record->id, prepared, decision, policy, clock.wall, elapsed(), awakeElapsed());
        events.clear();
    }

    ~Live() { FixtureResources::setBundleForTesting(std::nullopt); }

    Json bound(const std::string& nonce) const {
        return {{"status", "bound"},       {"nonce", nonce},        {"documentID", documentID},
                {"frame", "main"},         {"mode", "semantic"},    {"context", "bid-confirmation"},
                {"action", "confirm-bid"}, {"url", fixtureItemURL}, {"tag", "BUTTON"}};
    }
    double pagePerformance() const { return static_cast<double>(clock.awake - pageOrigin) / 1e6; }
    Json pageVerification(bool valid, const Json& reason = nullptr) const {
        return {{"valid", valid}, {"reason", reason}, {"performance", pagePerformance()}};
    }
    void answerLast(web::ScriptResult result) { view->answerScript(std::move(result)); }
    void answerLast(Json json) { answerLast(value(std::move(json))); }

    void advanceTo(Date date) { clock.advance(date - clock.wall); }
    double elapsed() const { return static_cast<double>(clock.continuous - syncContinuous) / 1e9; }
    double awakeElapsed() const { return static_cast<double>(clock.awake - syncAwake) / 1e9; }
    NativeFinalClick::Timing timing() {
        return [this] { return NativeFinalClick::TimingReading{clock.wall, elapsed(), awakeElapsed()}; };
    }

    // Starts the click; the outcome stays empty while a script call is pending.
    void invoke(std::optional<NativeFinalClick::ClockReference> withCalibration, bool withTiming = true) {
        outcome.reset();
        NativeFinalClick::invoke(*record, *tab, clock, {ledger.get(), &marginWait, ledgerAlive.watch()}, window, policy,
                                 decision, LiveExecutionScope::fixtureOnly,
                                 withTiming ? timing() : NativeFinalClick::Timing{}, withCalibration,
                                 [this](Invocation result) { outcome = std::move(result); });
    }
    void invoke() { invoke(calibration); }

    // The pending click script call, if the click reached the page.
    const web::FakeWebView::ScriptCall* clickCall() const {
        for (const auto& call : view->scripts) {
            if (call.body.find("makeFinalClick") != std::string::npos) return &call;
        }
        return nullptr;
    }
    std::size_t clickCalls() const {
        std::size_t n = 0;
        for (const auto& call : view->scripts) n += call.body.find("makeFinalClick") != std::string::npos;
        return n;
    }
    // The report of a page that judges the click by its own clocks as they read now.
    Json pageJudgement() const {
        const auto& arguments = clickCall()->arguments;
        const double performance = pagePerformance();
        const double now = std::floor(clock.wall.epochMilliseconds());
        const bool inside = now >= *numberArgument(arguments, "earliest") &&
                            now <= *numberArgument(arguments, "latest") &&
                            performance >= *numberArgument(arguments, "performanceEarliest") &&
                            performance <= *numberArgument(arguments, "performanceLatest");
        return {{"didInvoke", inside},
                {"invokedAt", inside ? Json(now) : Json(nullptr)},
                {"invokedPerformance", inside ? Json(performance) : Json(nullptr)},
                {"preflightPassed", true}};
    }
    // Moves the clocks `step` seconds at a time, letting the main loop run, until the click
    // reaches the page (or `limit` seconds pass).
    void advanceUntilClickSent(double limit, double step = 0.001) {
        for (double moved = 0; !clickCall() && !outcome && moved < limit; moved += step) {
            clock.advance(step);
            platform::runMainLoopUntil([this] { return clickCall() || outcome; }, 0.005);
        }
    }
    // Page-clock readings whose brackets are `width` seconds wide, the page's answer coming
    // at the end of each (the slowest page clock they allow) or at its start (the fastest):
    // the stored reference, and the calibration half a second before the target, which is
    // returned.
    NativeFinalClick::ClockReference widenClocks(double width, bool answeredAtStart = false) {
        const auto reading = [&](double endElapsed) {
            NativeFinalClick::ClockReference c = *calibration;
            const auto end =
                static_cast<std::int64_t>(syncAwake) + static_cast<std::int64_t>(std::llround(endElapsed * 1e9));
            const auto start = end - static_cast<std::int64_t>(std::llround(width * 1e9));
            c.received = SuspendingInstant(end);
            c.sent = SuspendingInstant(start);
            c.performanceMilliseconds =
                static_cast<double>((answeredAtStart ? start : end) - static_cast<std::int64_t>(pageOrigin)) / 1e6;
            return c;
        };
        tab->liveClockReference = reading(0.5);
        return reading(authorization.target - synchronizedAt - 0.5);
    }

    // A report of a click inside the granted page window.
    Json report() const { return testing::invokedClickReport(clickCall()->arguments, clock.wall); }

    std::vector<std::string> names() const {
        std::vector<std::string> list;
        for (const auto& [name, fields] : events) list.push_back(name);
        return list;
    }
    const Json* event(const std::string& name) const {
        for (const auto& [eventName, fields] : events) {
            if (eventName == name) return &fields;
        }
        return nullptr;
    }

    TempFolder folder;
    ManualClock clock;
    std::uint64_t pageOrigin = 0;
    std::shared_ptr<web::FakeNetworkSession> session;
    std::shared_ptr<BrowserProfile> profile;
    std::shared_ptr<ObservationTab> tab;
    web::FakeWebView* view = nullptr;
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
    std::vector<std::pair<std::string, Json>> events;
    std::optional<Invocation> outcome;
};

bool isResult(const std::optional<Invocation>& outcome, Result expected) {
    return outcome && std::holds_alternative<Result>(*outcome) && std::get<Result>(*outcome) == expected;
}

// One row per gate: the fixture changes one fact; the click refuses at that gate with
// one "liveDispatchGate" event and nothing that can click is sent.
TEST(FinalClickGates, EachGateRefusesWithItsPhaseBeforeAnythingIsSent) {
    struct Row {
        const char* phase;
        std::function<void(Live&)> change;
        bool fresh = false;  // no calibration: the fresh verification runs
        std::function<void(Live&)> answerVerification = {};
        Json extra = Json::object();
    };
    const Row rows[] = {
        {"ledger-storage",
         [](Live& live) {
             const testing::ScopedWriteFault fault([](fileio::WriteStep, const std::filesystem::path&) { return EIO; });
             EXPECT_ANY_THROW(live.ledger->setCap(9000));
         }},
        {"authorization-or-reservation", [](Live& live) { live.record->id = Uuid::random(); }},
        {"authorization-or-reservation",
         [](Live& live) {
             live.ledger->resolveLive(live.record->id, std::nullopt, true, {}, live.clock.wall, std::nullopt);
         }},
        {"prepared-tab-identity", [](Live& live) { live.view->loadPage(fixtureItemURL); }},
        {"execution-window", [](Live& live) { live.window.lowerBound = live.authorization.target - 1.01; }},
        {"execution-window", [](Live& live) { live.advanceTo(live.window.upperBound + 0.001); }},
        {"click-primitive-unavailable",
         [](Live& live) {
             std::filesystem::create_directories(live.folder / "bundle" / "Resources");
             std::ofstream(live.folder / "bundle" / "Resources" / "final-click.js") << "function makeFinalClick() {}\n";
             FixtureResources::setBundleForTesting(live.folder / "bundle");
         }},
        {NativeFinalClick::policyAdmissionPhase,
         [](Live& live) { live.decision = LiveBuildDecision::blocked(LiveReleaseBlock::invalidPolicy); }},
        {NativeFinalClick::policyAdmissionPhase,
         [](Live& live) {
             live.decision = LiveBuildDecision::eligible(live.policy.version, LiveExecutionScope::ebay);
         }},
        {"final-control-revalidation",
         [](Live&) {},
         true,
         [](Live& live) { live.answerLast(live.pageVerification(false, "disabled-control")); },
         {{"refusalReason", "disabled-control"}}},
        {"final-control-revalidation",
         [](Live&) {},
         true,
         [](Live& live) {
             live.answerLast(
                 web::ScriptResult{web::WebError{"WebKitJavascriptError", 699, "SyntaxError"}, std::nullopt});
         },
         {{"refusalReason", "UNKNOWN"}, {"errorDomain", "WebKitError"}, {"errorCode", 699}}},
        {"browser-clock-unavailable", [](Live& live) { live.tab->liveClockReference.reset(); }},
        {"tab-item-or-control-binding", [](Live&) {}, true,
         [](Live& live) {
             // The association changes while the fresh verification is in the page.
             live.tab->associatedItem = "999999999999";
             live.answerLast(live.pageVerification(true));
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.phase);
        Live live;
        row.change(live);
        live.invoke(row.fresh ? std::nullopt : live.calibration);
        if (row.answerVerification) {
            ASSERT_FALSE(live.outcome.has_value());
            row.answerVerification(live);
        }
        EXPECT_TRUE(isResult(live.outcome, Result::noInvocation()));
        EXPECT_EQ(live.clickCalls(), 0u);
        const Json* gate = live.event("liveDispatchGate");
        ASSERT_NE(gate, nullptr);
        EXPECT_EQ(gate->value("phase", ""), row.phase);
        EXPECT_EQ(gate->value("invocationResult", ""), "no-invocation");
        for (const auto& [key, expected] : row.extra.items()) EXPECT_EQ((*gate)[key], expected) << key;
    }
}

TEST(FinalClickGates, MissingTimingIsAnExecutionWindowRefusal) {
    Live live;
    live.invoke(live.calibration, false);
    EXPECT_TRUE(isResult(live.outcome, Result::noInvocation()));
    ASSERT_NE(live.event("liveDispatchGate"), nullptr);
    EXPECT_EQ(live.event("liveDispatchGate")->value("phase", ""), "execution-window");
}

TEST(FinalClickGates, ReadingOutsideTheRulesThrowsBeforeAnyEvent) {
    Live live;
    live.syncAwake -= 200'000'000;  // the awake clock ran 0.2 s longer than the other: a sleep
    live.invoke();
    ASSERT_TRUE(live.outcome && std::holds_alternative<LiveAdmissionError>(*live.outcome));
    EXPECT_EQ(std::get<LiveAdmissionError>(*live.outcome), LiveAdmissionError::clock());
    EXPECT_TRUE(live.events.empty());
    EXPECT_EQ(live.clickCalls(), 0u);
}

TEST(FinalClickDispatch, CalibratedClickIsInvokedWithItsEvidence) {
    Live live;
    live.invoke();
    const auto* call = live.clickCall();
    ASSERT_NE(call, nullptr);
    ASSERT_FALSE(live.outcome.has_value());
    EXPECT_EQ(call->world, ObservationTab::worldName);
    EXPECT_EQ(argument(call->arguments, "nonce"), "nonce-1");
    EXPECT_EQ(argument(call->arguments, "origin"), testing::fixtureOrigin);
    EXPECT_EQ(call->body.substr(call->body.size() - PageScriptTexts::clickWrapper().size()),
              PageScriptTexts::clickWrapper());
    const double earliest = *numberArgument(call->arguments, "earliest");
    const double latest = *numberArgument(call->arguments, "latest");
    EXPECT_LE(earliest, live.clock.wall.epochMilliseconds());
    EXPECT_LE(latest, live.authorization.expires.epochMilliseconds() + 1);
    EXPECT_LT(*numberArgument(call->arguments, "performanceEarliest"),
              *numberArgument(call->arguments, "performanceLatest"));

    Json report = live.report();
    live.answerLast(report);
    ASSERT_TRUE(live.outcome && std::holds_alternative<Result>(*live.outcome));
    const Result result = std::get<Result>(*live.outcome);
    ASSERT_EQ(result.kind(), Result::Case::invoked);
    EXPECT_EQ(result.invokedAt(), Date::fromEpochSeconds(report["invokedAt"].get<double>() / 1000.0));
    EXPECT_LE(result.lateness().lowerBound, result.lateness().upperBound);
    EXPECT_EQ(live.names(),
              (std::vector<std::string>{"liveAttemptObservationStarted", "liveClickDispatchStarted",
                                        "liveControlPreflight", "liveClickInvocationEvidence", "liveDispatchResult"}));
    EXPECT_EQ(live.event("liveAttemptObservationStarted")->value("phase", ""), "renderer-preflight-pending");
    EXPECT_EQ(live.event("liveControlPreflight")->value("invocationResult", ""), "invoked");
    const Json& evidence = *live.event("liveClickInvocationEvidence");
    EXPECT_EQ(evidence.value("invocationResult", ""), "invoked");
    EXPECT_EQ(evidence.value("clickEventCount", 0), 1);
    EXPECT_EQ(evidence.value("formSubmitCount", 0), 1);
    EXPECT_TRUE(evidence.contains("invokedAtEpochMs"));
    EXPECT_FALSE(evidence.contains("formActionHost"));  // absent from the report, not filled in
    EXPECT_EQ(live.event("liveDispatchResult")->value("invocationResult", ""), "invoked");
    EXPECT_EQ(evidence.value("recordID", ""), live.record->id.string());
}

TEST(FinalClickDispatch, SecondCallForTheSameAuthorizationSendsNothing) {
    Live live;
    live.invoke();
    live.answerLast(live.report());
    ASSERT_EQ(live.clickCalls(), 1u);
    live.events.clear();

    live.invoke();  // the record is still "claimed"
    EXPECT_TRUE(isResult(live.outcome, Result::uncertain()));
    EXPECT_EQ(live.clickCalls(), 1u);
    ASSERT_NE(live.event("liveClickDispatchCompleted"), nullptr);
    EXPECT_EQ(live.event("liveClickDispatchCompleted")->value("didInvoke", true), false);

    live.ledger->resolveLive(live.record->id, live.clock.wall, false, {}, live.clock.wall, live.window);
    live.events.clear();
    live.invoke();
    EXPECT_TRUE(isResult(live.outcome, Result::noInvocation()));
    EXPECT_EQ(live.event("liveDispatchGate")->value("phase", ""), "authorization-or-reservation");
    EXPECT_EQ(live.clickCalls(), 1u);
}

TEST(FinalClickDispatch, EvaluationErrorIsRecordedAndKeepsTheAuthorizationDispatched) {
    for (const bool urlLoading : {true, false}) {
        Live live;
        live.invoke();
        web::WebError error{urlLoading ? "WebKitNetworkError" : "WebKitJavascriptError", 42, "failed", urlLoading};
        live.answerLast(web::ScriptResult{error, std::nullopt});
        ASSERT_TRUE(live.outcome && std::holds_alternative<web::WebError>(*live.outcome));
        const Json* bridge = live.event("liveClickBridgeError");
        ASSERT_NE(bridge, nullptr);
        EXPECT_EQ(bridge->value("errorDomain", ""), urlLoading ? "NSURLErrorDomain" : "WebKitError");
        EXPECT_EQ(bridge->value("errorCode", 0), 42);
        live.invoke();
        EXPECT_TRUE(isResult(live.outcome, Result::uncertain()));
        EXPECT_EQ(live.clickCalls(), 1u);
    }
}

// A page dialog raised while the click's script runs would hold the script, and the
// bid, until the owner answers. It is answered at once, unseen, and recorded for the
// record; before and after the click a dialog waits for the owner as usual.
TEST(FinalClickDispatch, PageDialogDuringTheClickIsAnsweredAtOnceAndRecorded) {
    Live live;
    live.view->inWindow = true;
    auto* delegate = live.view->delegate();
    live.invoke();
    ASSERT_NE(live.clickCall(), nullptr);
    ASSERT_TRUE(live.tab->liveClickInProgress());

    std::optional<bool> confirmed, alerted;
    delegate->scriptConfirm("Are you sure?", web::Reply([&](bool v) { confirmed = v; }, true));
    delegate->scriptAlert("Bid placed", web::Reply([&](bool v) { alerted = v; }, false));
    live.clock.advance(31);  // past the observation window: still recorded, for the record
    delegate->scriptPrompt("Note?");
    EXPECT_EQ(confirmed, false);
    EXPECT_TRUE(alerted.has_value());
    EXPECT_TRUE(live.view->alerts.empty()) << "nothing is shown to the owner";
    std::vector<std::string> kinds;
    for (const auto& [name, fields] : live.events) {
        if (name != "liveClickPageDialog") continue;
        kinds.push_back(fields.value("phase", ""));
        EXPECT_EQ(fields.value("recordID", ""), live.record->id.string());
        EXPECT_EQ(fields.value("authorizationID", ""), live.authorization.id.string());
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"confirm", "alert", "prompt"}));

    live.answerLast(live.report());
    ASSERT_TRUE(live.outcome.has_value());
    EXPECT_FALSE(live.tab->liveClickInProgress());
    confirmed.reset();
    delegate->scriptConfirm("Leave?", web::Reply([&](bool v) { confirmed = v; }, true));
    EXPECT_FALSE(confirmed.has_value());
    ASSERT_EQ(live.view->alerts.size(), 1u);
    live.view->answerAlert(0);
    EXPECT_EQ(confirmed, true);
}

// A click whose script returns after its 30-second observation window (a slow handler,
// a forward step of the wall clock) keeps its evidence: as attempt events of the
// ledger's record instead of window events, so History still sees the click.
TEST(FinalClickDispatch, EvidenceOfAClickFinishingAfterItsWindowIsKept) {
    for (const bool bridgeError : {false, true}) {
        SCOPED_TRACE(bridgeError ? "evaluation error" : "report");
        Live live;
        live.invoke();
        ASSERT_NE(live.clickCall(), nullptr);
        live.clock.advance(30.5);
        if (bridgeError) {
            live.answerLast(web::ScriptResult{web::WebError{"WebKitJavascriptError", 699, "failed"}, std::nullopt});
        } else {
            live.answerLast(live.report());
        }
        ASSERT_TRUE(live.outcome.has_value());
        EXPECT_FALSE(live.tab->attemptObservation.has_value());
        const std::vector<std::string> kept =
            bridgeError ? std::vector<std::string>{"liveClickBridgeError"}
                        : std::vector<std::string>{"liveClickInvocationEvidence", "liveDispatchResult"};
        for (const auto& name : kept) {
            SCOPED_TRACE(name);
            const Json* event = live.event(name);
            ASSERT_NE(event, nullptr);
            EXPECT_EQ(event->value("recordID", ""), live.record->id.string());
            EXPECT_EQ(event->value("authorizationID", ""), live.authorization.id.string());
            EXPECT_FALSE(event->contains("boundPageGeneration")) << "an attempt event, not a window event";
        }
        if (bridgeError) {
            EXPECT_EQ(live.event("liveClickBridgeError")->value("errorCode", 0), 699);
        } else {
            EXPECT_EQ(live.event("liveClickInvocationEvidence")->value("didInvoke", false), true);
            EXPECT_EQ(live.event("liveClickInvocationEvidence")->value("clickEventObserved", false), true);
            EXPECT_EQ(live.event("liveDispatchResult")->value("invocationResult", ""), "invoked");
        }
    }
}

// What the page reports decides the result; only a report with both page times inside
// the granted window proves an invocation.
TEST(FinalClickDispatch, ReportMapsOntoTheResult) {
    struct Row {
        const char* name;
        std::function<Json(Live&)> report;
        Result::Case expected;
        const char* invocationResult;
    };
    const Row rows[] = {
        {"not an object", [](Live&) { return Json(nullptr); }, Result::Case::uncertain, "uncertain"},
        {"refused in the page",
         [](Live&) {
             return Json{{"didInvoke", false}, {"refusal", "control-changed"}, {"preflightPassed", false}};
         },
         Result::Case::noInvocation, "no-invocation"},
        {"no page time",
         [](Live& live) {
             Json report = live.report();
             report.erase("invokedPerformance");
             return report;
         },
         Result::Case::uncertain, "invoked"},
        {"page time outside the window",
         [](Live& live) {
             Json report = live.report();
             report["invokedPerformance"] = *numberArgument(live.clickCall()->arguments, "performanceLatest") + 1;
             return report;
         },
         Result::Case::uncertain, "invoked"},
        {"didInvoke not a boolean",
         [](Live& live) {
             Json report = live.report();
             report["didInvoke"] = 1;
             return report;
         },
         Result::Case::noInvocation, "no-invocation"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Live live;
        live.invoke();
        ASSERT_NE(live.clickCall(), nullptr);
        live.answerLast(row.report(live));
        ASSERT_TRUE(live.outcome && std::holds_alternative<Result>(*live.outcome));
        EXPECT_EQ(std::get<Result>(*live.outcome).kind(), row.expected);
        EXPECT_EQ(live.event("liveDispatchResult")->value("invocationResult", ""), row.invocationResult);
    }
}

TEST(FinalClickDispatch, PageRefusalOnTheCalibratedPathIsAlsoAGateEvent) {
    Live live;
    live.invoke();
    live.answerLast(Json{{"didInvoke", false}, {"refusal", "disabled-control"}, {"preflightPassed", false}});
    EXPECT_TRUE(isResult(live.outcome, Result::noInvocation()));
    const Json* gate = live.event("liveDispatchGate");
    ASSERT_NE(gate, nullptr);
    EXPECT_EQ(gate->value("phase", ""), "final-control-revalidation");
    EXPECT_EQ(gate->value("refusalReason", ""), "disabled-control");
}

// A calibration of an earlier binding is discarded: the click verifies afresh and opens
// its observation window as having passed the preflight itself.
TEST(FinalClickDispatch, StaleCalibrationIsReplacedByAFreshVerification) {
    Live live;
    const SuspendingInstant stored = live.tab->liveClockReference->received;
    auto stale = *live.calibration;
    stale.selection.nonce = "nonce-0";
    live.invoke(stale);
    ASSERT_EQ(live.clickCalls(), 0u);
    ASSERT_FALSE(live.outcome.has_value());
    EXPECT_NE(live.view->scripts.back().body.find("performance:performance.now()"), std::string::npos);
    live.answerLast(live.pageVerification(true));
    ASSERT_NE(live.clickCall(), nullptr);
    EXPECT_EQ(live.event("liveControlPreflight")->value("invocationResult", ""), "pending");
    EXPECT_EQ(live.event("liveAttemptObservationStarted")->value("phase", ""), "preflight-passed");
    // The fresh reading went to the click, not into the tab.
    EXPECT_EQ(live.tab->liveClockReference->received, stored);
}

// A wide calibration bracket followed by a quick dispatch puts the page's earliest bound
// after the target: the click waits, on its own timer, until the page's clocks surely read
// past it, and the page that refuses early clicks takes it.
TEST(FinalClickMargin, ClickWaitsUntilThePageSurelyAcceptsIt) {
    struct Row {
        double bracket;      // seconds between each page-clock reading's send and receive
        double afterTarget;  // when the click is dispatched
        bool waits;
    };
    for (const Row row :
         {Row{0.0, 0.001, true}, Row{0.020, 0.001, true}, Row{0.050, 0.010, true}, Row{0.020, 0.040, false}}) {
        SCOPED_TRACE(::testing::Message() << row.bracket << " s bracket, +" << row.afterTarget);
        Live live(row.afterTarget);
        live.invoke(live.widenClocks(row.bracket));
        EXPECT_EQ(live.clickCall() == nullptr, row.waits);
        EXPECT_FALSE(live.outcome.has_value());
        live.advanceUntilClickSent(0.2);
        ASSERT_NE(live.clickCall(), nullptr);
        live.answerLast(live.pageJudgement());
        EXPECT_EQ(live.outcome && std::holds_alternative<Result>(*live.outcome) ? std::get<Result>(*live.outcome).kind()
                                                                                : Result::Case::blocked,
                  Result::Case::invoked);
        EXPECT_LE(live.clock.wall - live.authorization.target, std::max(row.afterTarget, row.bracket + 0.006))
            << "no longer than needed";
    }
}

// A dispatch on time sends its script whenever an arrival could still fall inside the page's
// bounds, however wide the brackets: the page then clicks inside them, whether its clock is
// the slowest or the fastest the brackets allow and though the script takes as long to
// arrive as the page took to answer, or refuses. Brackets that leave no bounds to grant send
// nothing, and say so as an execution-window refusal.
TEST(FinalClickMargin, ADispatchOnTimeIsSentUnlessNoArrivalCouldBeInsideThePagesBounds) {
    struct Row {
        double bracket;
        bool sent;
    };
    for (const Row row : {Row{0.0, true}, Row{0.05, true}, Row{0.1, true}, Row{0.23, true}, Row{0.245, true},
                          Row{0.25, false}, Row{0.26, false}}) {
        for (const bool fastPage : {false, true}) {
            SCOPED_TRACE(::testing::Message() << row.bracket << " s bracket, " << (fastPage ? "fast" : "slow"));
            Live live(0.001);
            live.invoke(live.widenClocks(row.bracket, fastPage));
            live.advanceUntilClickSent(0.3, 0.0005);
            ASSERT_EQ(live.clickCall() != nullptr, row.sent);
            if (!row.sent) {
                ASSERT_TRUE(live.outcome && std::holds_alternative<LiveAdmissionError>(*live.outcome));
                const Json* gate = live.event("liveDispatchGate");
                ASSERT_NE(gate, nullptr);
                EXPECT_EQ(gate->value("phase", ""), "execution-window");
                EXPECT_EQ(live.event("liveClickDispatchStarted"), nullptr);
                continue;
            }
            EXPECT_GE(live.clock.wall, live.window.lowerBound);
            EXPECT_LE(live.clock.wall, live.window.upperBound);
            live.clock.advance(row.bracket);  // the script's way to the page
            live.answerLast(live.pageJudgement());
            ASSERT_TRUE(live.outcome && std::holds_alternative<Result>(*live.outcome));
            const Result result = std::get<Result>(*live.outcome);
            if (result.kind() == Result::Case::invoked) {
                EXPECT_TRUE(result.window().contains(result.invokedAt()));
            } else {
                EXPECT_EQ(result.kind(), Result::Case::noInvocation) << "the page refused it";
            }
            if (row.bracket <= 0.05) {
                EXPECT_EQ(result.kind(), Result::Case::invoked);
            }
        }
    }
}

// A click that needs no margin wait (its claim came late) is sent as long as it could still
// arrive before the page's latest bound; the page refuses one whose script took too long on
// the way, or that arrives in the last instant its slowest clock would allow.
TEST(FinalClickMargin, ALateClaimSendsWhatThePageCouldStillAccept) {
    struct Row {
        double afterTarget;
        double bracket;  // the readings' brackets, and the script's way to the page
        bool clicked;
    };
    for (const Row row : {Row{0.1, 0.02, true}, Row{0.2, 0.02, true}, Row{0.2, 0.06, false}, Row{0.24, 0.02, false},
                          Row{0.2495, 0.0, false}}) {
        SCOPED_TRACE(::testing::Message() << "claimed at +" << row.afterTarget << ", " << row.bracket << " s bracket");
        Live live(row.afterTarget);
        live.invoke(live.widenClocks(row.bracket));
        ASSERT_NE(live.clickCall(), nullptr);
        live.clock.advance(row.bracket);  // the script's way to the page
        live.answerLast(live.pageJudgement());
        ASSERT_TRUE(live.outcome && std::holds_alternative<Result>(*live.outcome));
        EXPECT_EQ(std::get<Result>(*live.outcome).kind(),
                  row.clicked ? Result::Case::invoked : Result::Case::noInvocation);
    }
}

// The grant passing at each instant of the click: until the script is handed to the page,
// each refuses as the execution window (with the clocks' own refusal) and sends nothing;
// "liveClickDispatchStarted" only ever marks a script handed over. After it, the page's own
// bound check refuses the late arrival.
TEST(FinalClickMargin, TheGrantPassingBeforeTheScriptIsHandedOverSendsNothing) {
    struct Row {
        const char* name;
        std::function<void(Live&)> run;
        std::optional<LiveAdmissionError> refusal;  // the clocks' refusal the click answers, if any
        std::size_t sent;                           // click scripts handed to the page
    };
    const Row rows[] = {
        {"before the margin wait: brackets too wide to grant anything",
         [](Live& live) { live.invoke(live.widenClocks(0.26)); }, LiveAdmissionError::targetExpired(), 0},
        {"during the margin wait",
         [](Live& live) {
             live.invoke(live.widenClocks(0.1));
             ASSERT_EQ(live.clickCall(), nullptr);
             live.clock.advance(0.3);  // the main loop comes back late from the wait
             platform::runMainLoopUntil([&] { return live.outcome.has_value(); }, 2);
         },
         LiveAdmissionError::targetExpired(), 0},
        {"between the claim and the dispatch: a slow page check",
         [](Live& live) {
             live.invoke(std::nullopt);
             live.clock.advance(0.3);
             live.answerLast(live.pageVerification(true));
         },
         LiveAdmissionError::targetExpired(), 0},
        {"between the claim and the dispatch: the wall clock moved",
         [](Live& live) {
             live.invoke(std::nullopt);
             live.clock.wall = live.clock.wall + 3.0;
             live.answerLast(live.pageVerification(true));
         },
         LiveAdmissionError::clock(), 0},
        {"after the script was handed over",
         [](Live& live) {
             live.invoke();
             ASSERT_NE(live.clickCall(), nullptr);
             live.clock.advance(0.3);
             live.answerLast(live.pageJudgement());
         },
         std::nullopt, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Live live;
        row.run(live);
        ASSERT_TRUE(live.outcome.has_value());
        EXPECT_EQ(live.clickCalls(), row.sent);
        EXPECT_EQ(live.event("liveClickDispatchStarted") != nullptr, row.sent == 1);
        if (row.refusal) {
            ASSERT_TRUE(std::holds_alternative<LiveAdmissionError>(*live.outcome));
            EXPECT_EQ(std::get<LiveAdmissionError>(*live.outcome), *row.refusal);
            const Json* gate = live.event("liveDispatchGate");
            ASSERT_NE(gate, nullptr);
            EXPECT_EQ(gate->value("phase", ""), "execution-window");
            EXPECT_EQ(gate->value("invocationResult", ""), "no-invocation");
        } else {
            EXPECT_TRUE(isResult(live.outcome, Result::noInvocation())) << "the page refused the late arrival";
        }
    }
}

// After every wait (the page check of an uncalibrated click, the margin) the ledger is
// read again in the turn that dispatches: a claim that ended meanwhile (a will-sleep or a
// clock jump interrupts it, a resolution, a storage fault) sends nothing.
TEST(FinalClickMargin, ClaimEndedDuringAWaitSendsNothing) {
    struct Row {
        const char* name;
        std::function<void(Live&)> change;
        const char* phase;
    };
    const Row rows[] = {
        {"interrupted (will-sleep, clock jump)",
         [](Live& live) { live.ledger->interruptLive(live.record->id, RecordState::interrupted); },
         "authorization-or-reservation"},
        {"resolved",
         [](Live& live) {
             live.ledger->resolveLive(live.record->id, std::nullopt, true, {}, live.clock.wall, std::nullopt);
         },
         "authorization-or-reservation"},
        {"storage fault",
         [](Live& live) {
             const testing::ScopedWriteFault fault([](fileio::WriteStep, const std::filesystem::path&) { return EIO; });
             EXPECT_ANY_THROW(live.ledger->setCap(9000));
         },
         "ledger-storage"},
    };
    for (const Row& row : rows) {
        for (const bool verification : {true, false}) {
            SCOPED_TRACE(::testing::Message() << row.name << (verification ? ", page check" : ", margin wait"));
            Live live(verification ? 0.01 : 0.001);
            if (verification) {
                live.invoke(std::nullopt);
                ASSERT_EQ(live.view->scripts.back().body.find("makeFinalClick"), std::string::npos);
                row.change(live);
                live.answerLast(live.pageVerification(true));  // the page answers after the change
            } else {
                live.invoke(live.widenClocks(0.020));
                ASSERT_EQ(live.clickCall(), nullptr);
                row.change(live);
                live.advanceUntilClickSent(0.1);
            }
            EXPECT_TRUE(isResult(live.outcome, Result::noInvocation()));
            ASSERT_NE(live.event("liveDispatchGate"), nullptr);
            EXPECT_EQ(live.event("liveDispatchGate")->value("phase", ""), row.phase);
            EXPECT_EQ(live.clickCalls(), 0u);
            EXPECT_EQ(live.event("liveClickDispatchStarted"), nullptr);
        }
    }
}

// A page that raises a dialog from a timer after the click returned still cannot hold its
// submission: until the attempt's 30-second observation window closes, the dialog is
// answered at once and recorded; after it, the owner sees it as usual.
TEST(FinalClickDispatch, DialogAfterTheClickIsAnsweredUntilTheWindowCloses) {
    struct Row {
        double after;  // seconds after the click returned
        bool answered;
    };
    for (const Row row : {Row{0, true}, Row{0.5, true}, Row{5, true}, Row{29.5, true}, Row{31, false}}) {
        SCOPED_TRACE(row.after);
        Live live;
        live.view->inWindow = true;
        live.invoke();
        ASSERT_NE(live.clickCall(), nullptr);
        live.answerLast(live.report());
        ASSERT_TRUE(live.outcome.has_value());
        live.clock.advance(row.after);
        std::optional<bool> confirmed, alerted;
        live.view->delegate()->scriptConfirm("Confirm your bid?", web::Reply([&](bool v) { confirmed = v; }, true));
        live.view->delegate()->scriptAlert("Bid placed", web::Reply([&](bool v) { alerted = v; }, false));
        const Json* dialog = live.event("liveClickPageDialog");
        if (row.answered) {
            EXPECT_EQ(confirmed, false);
            EXPECT_TRUE(alerted.has_value());
            EXPECT_TRUE(live.view->alerts.empty());
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->value("phase", ""), "confirm");
            EXPECT_EQ(dialog->value("recordID", ""), live.record->id.string());
        } else {
            EXPECT_FALSE(confirmed.has_value());
            EXPECT_EQ(live.view->alerts.size(), 2u);
            EXPECT_EQ(dialog, nullptr);
        }
    }
}

// The prepared identity the tab offers: only a semantic final control of this page,
// this generation and this item; its origin keeps an explicit port.
TEST(FinalClickPrepared, IdentityNeedsTheBoundFinalControlOfThisPage) {
    Live live;
    EXPECT_EQ(live.prepared.origin, testing::fixtureOrigin);
    EXPECT_EQ(live.prepared.selection, "nonce-1");
    EXPECT_EQ(live.prepared.generation, live.tab->generation);
    struct Row {
        const char* name;
        std::function<void(Live&)> change;
    };
    const Row rows[] = {
        {"document of 31", [](Live& l) { l.tab->control->document = std::string(31, 'd'); }},
        {"document of 33", [](Live& l) { l.tab->control->document = std::string(33, 'd'); }},
        {"subframe", [](Live& l) { l.tab->control->frame = "child"; }},
        {"pointer mode", [](Live& l) { l.tab->control->mode = "pointer"; }},
        {"other action", [](Live& l) { l.tab->control->action = "buy-now"; }},
        {"other association", [](Live& l) { l.tab->associatedItem = "223456789012"; }},
        {"other generation", [](Live& l) { l.tab->control->generation += 1; }},
        {"no control", [](Live& l) { l.tab->control.reset(); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Live each;
        row.change(each);
        EXPECT_FALSE(NativeFinalClick::prepared(*each.tab, each.authorization).has_value());
    }
}

// The page must confirm the control with a usable clock reading; anything else is a
// refusal with the page's reason, or "UNKNOWN" without one.
TEST(FinalClickPrepared, VerificationAcceptsOnlyAConfirmationWithAUsableClock) {
    struct Row {
        const char* name;
        Json answer;
        bool verified;
        const char* reason;
    };
    const Row rows[] = {
        {"confirmed", {{"valid", true}, {"reason", nullptr}, {"performance", 1200.5}}, true, ""},
        {"refused with a reason",
         {{"valid", false}, {"reason", "control-hidden"}, {"performance", 1.0}},
         false,
         "control-hidden"},
        {"refused without a reason", {{"valid", false}, {"reason", nullptr}, {"performance", 1.0}}, false, "UNKNOWN"},
        {"not an object", Json(true), false, "UNKNOWN"},
        {"negative clock", {{"valid", true}, {"performance", -1}}, false, "UNKNOWN"},
        {"no clock", {{"valid", true}, {"performance", nullptr}}, false, "UNKNOWN"},
        {"valid as text", {{"valid", "true"}, {"performance", 1.0}}, false, "UNKNOWN"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Live live;
        const auto stored = live.tab->liveClockReference;
        std::optional<NativeFinalClick::Verification> outcome;
        std::vector<std::string> reasons;
        std::optional<NativeFinalClick::ClockReference> reading;
        NativeFinalClick::verifyPrepared(
            live.authorization, *live.tab, live.clock, [&](const NativeFinalClick::ClockReference& c) { reading = c; },
            [&](const std::string& reason) { reasons.push_back(reason); },
            [&](NativeFinalClick::Verification v) { outcome = v; });
        const auto& call = live.view->scripts.back();
        EXPECT_EQ(call.body, PageScriptTexts::preparedVerification());
        EXPECT_EQ(argument(call.arguments, "origin"), testing::fixtureOrigin);
        live.clock.advance(0.004);
        live.answerLast(row.answer);
        ASSERT_TRUE(outcome && std::holds_alternative<bool>(*outcome));
        EXPECT_EQ(std::get<bool>(*outcome), row.verified);
        EXPECT_EQ(reading.has_value(), row.verified);
        EXPECT_EQ(reasons, row.verified ? std::vector<std::string>{} : std::vector<std::string>{row.reason});
        // With a clock callback the tab's stored reading stays as it was.
        EXPECT_EQ(live.tab->liveClockReference->received, stored->received);
        if (reading) {
            EXPECT_EQ(reading->performanceMilliseconds, 1200.5);
            EXPECT_EQ(reading->received - reading->sent, 0.004);
            EXPECT_EQ(reading->selection, *live.tab->control);
        }
    }
}

TEST(FinalClickPrepared, ControlChangedDuringTheCheckIsNotConfirmed) {
    Live live;
    std::optional<NativeFinalClick::Verification> outcome;
    NativeFinalClick::verifyPrepared(live.authorization, *live.tab, live.clock, {}, {},
                                     [&](NativeFinalClick::Verification v) { outcome = v; });
    live.tab->control->nonce = "nonce-2";
    live.answerLast(live.pageVerification(true));
    ASSERT_TRUE(outcome && std::holds_alternative<bool>(*outcome));
    EXPECT_FALSE(std::get<bool>(*outcome));

    // An engine error is handed on unchanged and stores nothing.
    live.tab->control->nonce = "nonce-1";
    const auto stored = live.tab->liveClockReference->received;
    outcome.reset();
    NativeFinalClick::verifyPrepared(live.authorization, *live.tab, live.clock, {}, {},
                                     [&](NativeFinalClick::Verification v) { outcome = v; });
    live.clock.advance(1);
    live.answerLast(web::ScriptResult{web::WebError{"WebKitJavascriptError", 699, "SyntaxError"}, std::nullopt});
    ASSERT_TRUE(outcome && std::holds_alternative<web::WebError>(*outcome));
    EXPECT_EQ(std::get<web::WebError>(*outcome).code, 699);
    EXPECT_EQ(live.tab->liveClockReference->received, stored);
}

TEST(FinalClickPrepared, PolicyIsReadOncePerProcess) {
    const auto& first = NativeFinalClick::policy();
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(first->valid());
    TempFolder empty;
    FixtureResources::setBundleForTesting(empty.path());
    EXPECT_EQ(&NativeFinalClick::policy(), &first);
    EXPECT_TRUE(NativeFinalClick::policy().has_value());
    FixtureResources::setBundleForTesting(std::nullopt);
}

TEST(FinalClickAttempt, EventsCarryTheAttemptIdentityFromTheRecord) {
    Live live;
    live.tab->recordAttemptEvent("liveDispatchGate", *live.record, {{"phase", "x"}, {"item", "999999999"}});
    ASSERT_EQ(live.events.size(), 1u);
    const Json& fields = live.events.back().second;
    EXPECT_EQ(fields.value("recordID", ""), live.record->id.string());
    EXPECT_EQ(fields.value("authorizationID", ""), live.authorization.id.string());
    EXPECT_EQ(fields.value("item", ""), "999999999");
    EXPECT_EQ(fields.value("scope", ""), "fixtureOnly");
    EXPECT_EQ(fields.value("pageGeneration", 0), live.prepared.generation);
    EXPECT_EQ(fields.value("controlAction", ""), "confirm-bid");

    live.tab->control.reset();
    live.tab->recordAttemptEvent("liveDispatchGate", *live.record, Json::object());
    EXPECT_FALSE(live.events.back().second.contains("controlAction"));
    EXPECT_FALSE(live.tab->beginAttemptObservation(*live.record, "preflight-passed"));  // nothing bound
    EXPECT_FALSE(live.tab->attemptObservation.has_value());
}

}  // namespace
}  // namespace lotmark
