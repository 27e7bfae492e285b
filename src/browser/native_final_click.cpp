#include "browser/native_final_click.hpp"

#include "base/numbers.hpp"
#include "base/url.hpp"
#include "browser/attempt_events.hpp"
#include "browser/fixture_resources.hpp"
#include "browser/observation_tab.hpp"
#include "browser/page_script_texts.hpp"
#include "ledger/auction_record.hpp"
#include "ledger/queue_ledger.hpp"
#include "platform/main_loop.hpp"
#include "resource_digests.hpp"
#include "rules/live_browser_window.hpp"

#include <glib.h>

#include <cmath>
#include <memory>
#include <set>

namespace lotmark {
namespace {

using json::Json;
namespace events = attempt_events;

// The click primitive must be whole UTF-8 text (no NUL either) before it is run.
bool validUtf8(const std::string& bytes) {
    return g_utf8_validate_len(bytes.data(), static_cast<gsize>(bytes.size()), nullptr);
}

std::optional<std::uint16_t> explicitPort(const Url& url) {
    if (!url.port() || url.port()->empty()) return std::nullopt;
    auto value = numbers::parseInteger(*url.port());
    if (!value || *value < 0 || *value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(*value);
}

Json errorFields(const web::WebError& error) {
    return {{"errorDomain", error.urlLoading ? "NSURLErrorDomain" : "WebKitError"}, {"errorCode", error.code}};
}

// A page-script number: finite JSON numbers only.
std::optional<double> number(const Json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_number()) return std::nullopt;
    const double value = found->get<double>();
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

const char* const evidenceKeys[] = {
    events::clickEventObserved, "clickEventCount", "clickIsTrusted",      "clickDefaultPrevented",
    "clickEventEpochMs",        "formAssociated",  "formMethod",          "formActionHost",
    "formSubmitObserved",       "formSubmitCount", "formSubmitIsTrusted", "formSubmitDefaultPrevented",
    "formSubmitMatchesControl",
};

// Authorizations dispatched in this process. Only grows.
std::set<Uuid>& dispatched() {
    static std::set<Uuid> ids;
    return ids;
}

}  // namespace

web::ScriptArguments NativeFinalClick::arguments(const LivePreparedIdentity& prepared, const ObservedControl& control) {
    return {
        {"origin", prepared.origin},      {"url", prepared.url},      {"nonce", prepared.selection},
        {"documentID", control.document}, {"frame", control.frame},   {"mode", control.mode},
        {"context", control.context},     {"action", control.action},
    };
}

std::optional<LivePreparedIdentity> NativeFinalClick::prepared(const ObservationTab& tab,
                                                               const LiveAuthorization& authorization) {
    if (!authorization.scope) return std::nullopt;
    const auto& control = tab.control;
    if (!control) return std::nullopt;
    const auto registration = tab.registrationURL();
    if (!registration) return std::nullopt;
    const ObservedControl& c = *control;
    if (!c.isFinalBidConfirmation()) return std::nullopt;
    if (c.frame != "main" || c.document.size() != 32) return std::nullopt;
    if (registration->absoluteString() != c.url) return std::nullopt;
    if (c.tab != tab.id || c.generation != tab.generation) return std::nullopt;
    if (c.item != authorization.prepared.item || tab.associatedItem != c.item) return std::nullopt;
    if (!registration->host()) return std::nullopt;

    std::string origin = registration->scheme().value_or("https") + "://" + *registration->host();
    if (registration->port() && !registration->port()->empty()) {
        auto port = explicitPort(*registration);
        if (!port) return std::nullopt;
        origin += ":" + std::to_string(*port);
    }
    LivePreparedIdentity identity;
    identity.item = c.item;
    identity.tab = c.tab;
    identity.url = c.url;
    identity.origin = origin;
    identity.generation = c.generation;
    identity.selection = c.nonce;
    identity.maximumCents = authorization.prepared.maximumCents;
    identity.currency = authorization.prepared.currency;
    if (!identity.valid(*authorization.scope)) return std::nullopt;
    return identity;
}

void NativeFinalClick::verifyPrepared(const LiveAuthorization& authorization, ObservationTab& tab, const Clock& clock,
                                      std::function<void(const ClockReference&)> browserClock,
                                      std::function<void(const std::string&)> refusal,
                                      std::function<void(Verification)> done) {
    if (!authorization.scope || !tab.control) return done(false);
    const auto current = prepared(tab, authorization);
    if (!current || !(*current == authorization.prepared)) return done(false);
    verifyBoundControl(authorization.prepared, *tab.control, tab, clock, *authorization.scope, std::move(browserClock),
                       std::move(refusal), std::move(done));
}

void NativeFinalClick::verifyBoundControl(const LivePreparedIdentity& p, const ObservedControl& s, ObservationTab& tab,
                                          const Clock& clock, LiveExecutionScope scope,
                                          std::function<void(const ClockReference&)> browserClock,
                                          std::function<void(const std::string&)> refusal,
                                          std::function<void(Verification)> done) {
    const auto registration = tab.registrationURL();
    const bool preconditions = p.valid(scope) && registration && tab.control == s && s.tab == tab.id &&
                               s.generation == tab.generation && s.url == p.url && s.item == p.item &&
                               s.nonce == p.selection && s.document.size() == 32 && s.frame == "main" &&
                               s.isFinalBidConfirmation() && registration->absoluteString() == p.url &&
                               p.tab == tab.id && p.generation == tab.generation;
    if (!preconditions) return done(false);

    std::weak_ptr<ObservationTab> weak = tab.weak_from_this();
    const SuspendingInstant sent = clock.suspendingNow();
    tab.web().callAsyncJavaScript(
        PageScriptTexts::preparedVerification(), arguments(p, s), tab.world,
        [weak, p, s, sent, clock = &clock, browserClock = std::move(browserClock), refusal = std::move(refusal),
         done = std::move(done)](web::ScriptResult result) {
            const SuspendingInstant received = clock->suspendingNow();
            if (result.error) return done(*result.error);
            auto tab = weak.lock();
            if (!tab) return done(false);
            const Json* answer = result.value && result.value->is_object() ? &*result.value : nullptr;
            std::optional<double> performance;
            bool accepted = false;
            if (answer) {
                auto valid = answer->find("valid");
                performance = number(*answer, "performance");
                const auto registration = tab->registrationURL();
                accepted = valid != answer->end() && valid->is_boolean() && valid->get<bool>() && performance &&
                           *performance >= 0 && tab->control == s && registration &&
                           registration->absoluteString() == p.url;
            }
            if (!accepted) {
                if (refusal) {
                    std::string reason = "UNKNOWN";
                    if (answer) {
                        auto found = answer->find("reason");
                        if (found != answer->end() && found->is_string()) reason = found->get<std::string>();
                    }
                    refusal(reason);
                }
                return done(false);
            }
            ClockReference reference{s, *performance == 0 ? 0.0 : *performance, sent, received};
            if (browserClock) {
                browserClock(reference);
            } else {
                tab->liveClockReference = reference;
            }
            done(true);
        });
}

const std::optional<LiveReleasePolicy>& NativeFinalClick::policy() {
    static const std::optional<LiveReleasePolicy> loaded = []() -> std::optional<LiveReleasePolicy> {
        auto path = FixtureResources::url("lotmark-live-policy", "json");
        if (!path) return std::nullopt;
        return LiveReleasePolicy::load(*path);
    }();
    return loaded;
}

namespace {

// The state of one invoke across its two suspension points.
struct Invoke {
    // Held weakly: a tab closed meanwhile must go, and with it its page.
    std::weak_ptr<ObservationTab> tab;
    const Clock* clock;
    NativeFinalClick::Owner owner;
    AuctionRecord record;                 // the caller's copy; only its id is trusted
    std::optional<AuctionRecord> stored;  // the ledger's copy, once found
    LiveAuthorization authorization;
    ClosedInterval<Date> window;
    LiveReleasePolicy policy;
    LiveBuildDecision decision;
    LiveExecutionScope scope;
    NativeFinalClick::Timing timing;
    std::optional<NativeFinalClick::ClockReference> calibration;
    std::function<void(NativeFinalClick::Invocation)> done;

    // The record whose identity the events carry: the ledger's copy once known.
    const AuctionRecord& identity() const { return stored ? *stored : record; }

    void refuse(const std::string& phase, Json extra = Json::object()) {
        recordGate(phase, std::move(extra));
        done(NativeFinalClick::Result::noInvocation());
    }

    // The clocks' own refusal of the window or the grant, after the claim and before anything
    // was sent: recorded as the execution-window gate, and handed on as it is.
    template <typename Error>
    void refuseWindow(const Error& error) {
        recordGate("execution-window", Json::object());
        done(error);
    }

    void recordGate(const std::string& phase, Json extra) {
        Json fields = {{events::phase, phase}, {events::invocationResult, events::noInvocation}};
        for (auto& [key, value] : extra.items()) fields[key] = value;
        if (const auto held = tab.lock()) held->recordAttemptEvent(events::dispatchGate, identity(), fields);
    }

    // "Uncertain" without a click must still leave a trace: inside an open attempt
    // window as a window event, otherwise as an attempt event of the record.
    void dispatchCompletedUncertain() {
        if (const auto held = tab.lock())
            held->recordAttemptEvidence("liveClickDispatchCompleted", identity(),
                                        {{"invocationResult", "uncertain"}, {"didInvoke", false}});
        done(NativeFinalClick::Result::uncertain());
    }
};

void dispatch(const std::shared_ptr<Invoke>& state, const std::string& primitive,
              const NativeFinalClick::ClockReference& c, bool calibrated);

// Why the ledger does not let this click go, or nothing: the storage latch and the claimed
// record with its authorization and reservation, read afresh, for the first gates and again
// after every wait. `held`, once the click holds an authorization, must still be the record's.
// `found`, when given, gets the ledger's copy as soon as it has a live authorization, so a
// refusal from there on names it. A ledger whose owner has gone confirms no claim.
std::optional<std::string> claimRefusal(const NativeFinalClick::Owner& owner, const Uuid& recordID,
                                        const LiveAuthorization* held, LiveExecutionScope scope,
                                        std::optional<AuctionRecord>* found = nullptr) {
    if (!owner.alive) return "authorization-or-reservation";
    const QueueLedger& ledger = *owner.ledger;
    // In place, under the ledger's lock: this runs before the click and after every wait,
    // and a copy would cost in proportion to every finished record.
    return ledger.read([&](const QueueSnapshot& snapshot) -> std::optional<std::string> {
        if (ledger.storageFault()) return "ledger-storage";
        const AuctionRecord* s = nullptr;
        for (const auto& candidate : snapshot.records) {
            if (candidate.id == recordID) {
                s = &candidate;
                break;
            }
        }
        if (!s || !s->live() || (held && s->live()->id != held->id)) return "authorization-or-reservation";
        if (found) *found = *s;
        const LiveAuthorization& a = *s->live();
        if (!a.scope || *a.scope != scope || s->state != RecordState::claimed || !s->consumed ||
            s->reservation != a.totalExposureCents || snapshot.capCents < snapshot.reserved()) {
            return "authorization-or-reservation";
        }
        return std::nullopt;
    });
}

// One timing reading between two reads of the suspending clock, with nothing else between.
struct Bracketed {
    SuspendingInstant t1;
    NativeFinalClick::TimingReading reading;
    SuspendingInstant t2;
};

Bracketed bracketedReading(const Invoke& state) {
    Bracketed b;
    b.t1 = state.clock->suspendingNow();
    b.reading = state.timing();
    b.t2 = state.clock->suspendingNow();
    return b;
}

// The page-clock window granted at that reading, from the click's reading `c` and the stored
// one `l`. The later read converts the send instants and the earlier the receive ones, so
// each converted pair encloses the true one. Throws what the grant refuses.
LiveBrowserWindow clickWindow(const Invoke& state, const Bracketed& at, const NativeFinalClick::ClockReference& c,
                              const NativeFinalClick::ClockReference& l, bool calibrated) {
    const double e = at.reading.awakeElapsed;
    return LiveBrowserWindow(
        state.authorization, c.performanceMilliseconds, e - (at.t2 - c.sent), e - (at.t1 - c.received),
        LiveBrowserWindow::Reading{l.performanceMilliseconds, e - (at.t2 - l.sent), e - (at.t1 - l.received)},
        calibrated ? std::optional<double>(e) : std::nullopt);
}

// When the click may leave, from a reading taken now. The page refuses a click that its
// clocks place before the earliest bound it is granted or past the latest one, and the
// readings place its clocks only within their brackets.
struct Margin {
    // Seconds until both of its clocks surely read past the earliest bound (one page-clock
    // step included) and Date.now() past the target.
    double wait = 0;
    // Seconds until even its slowest clock surely reads past the latest bound, or Date.now()
    // past the window's end, whichever comes first: a script sent later cannot arrive
    // inside the page's bounds.
    double room = 0;
};

// Throws what the grant refuses (it has passed, or the readings cannot place the page's clock).
Margin margin(const Invoke& state, const NativeFinalClick::ClockReference& c, const NativeFinalClick::ClockReference& l,
              bool calibrated) {
    constexpr double pageClockStep = 0.001;
    const LiveAuthorization& a = state.authorization;
    const Bracketed at = bracketedReading(state);
    const NativeFinalClick::TimingReading& reading = at.reading;
    const double e = reading.awakeElapsed;
    const double bracket = at.t2 - at.t1;
    const Date latest = a.target + state.policy.latenessSeconds();
    const double windowEnd = (latest < a.expires ? latest : a.expires) - a.synchronizedAt;
    const LiveBrowserWindow grant = clickWindow(state, at, c, l, calibrated);
    // performance.now(): earliest plus one step on the slowest page clock the bracket allows.
    const double pageClock = grant.originUpper + (grant.earliestMilliseconds / 1000.0 + pageClockStep) - e;
    // Date.now(): whole milliseconds past the window's lower bound (the target).
    const double wallClock = (a.target - a.synchronizedAt) + pageClockStep - reading.elapsed;
    // performance.now() one step past its latest bound on the slowest page clock, and
    // Date.now() one past the window's end: both read whole milliseconds, rounded down.
    const double pageLatest = grant.originUpper + grant.latestMilliseconds / 1000.0 - e;
    const double wallLatest = windowEnd - reading.elapsed;
    // The reading lies somewhere within its bracket: wait for its latest instant, and hold
    // back only what is late even from its earliest one.
    return Margin{std::max(pageClock, wallClock) + bracket, std::min(pageLatest, wallLatest) + pageClockStep};
}

// What the click has just waited for, if anything.
enum class Waited { nothing, pageCheck, margin };

// Browser clock, the margin wait and then the dispatch. After any wait (the page check of
// an uncalibrated click, the margin) the ledger is read again in the turn that dispatches:
// a sleep, a clock jump, the owner's end or any other end of the claim meanwhile sends nothing.
void afterVerification(const std::shared_ptr<Invoke>& state, const std::string& primitive,
                       std::optional<NativeFinalClick::ClockReference> c, bool calibrated, Waited waited) {
    if (waited != Waited::nothing) {
        if (auto phase = claimRefusal(state->owner, state->identity().id, &state->authorization, state->scope))
            return state->refuse(*phase);
    }
    const auto held = state->tab.lock();
    if (!held || held->closed) return state->refuse("browser-clock-unavailable");
    ObservationTab& tab = *held;
    // Browser clock: the fresh (or calibrated) reading and the one stored when the auction
    // was authorized must both belong to the control bound now.
    const auto& control = tab.control;
    const auto& reference = tab.liveClockReference;
    if (!c || !reference || !control || !(reference->selection == *control) || !(c->selection == *control)) {
        return state->refuse("browser-clock-unavailable");
    }
    Margin when;
    try {
        when = margin(*state, *c, *reference, calibrated);
    } catch (const LiveAdmissionError& error) {
        return state->refuseWindow(error);
    } catch (const CountdownEntryError& error) {
        return state->refuseWindow(error);
    }
    // Held back only when no arrival could fall inside the page's bounds; any other script is
    // sent, and the page's own bound check refuses one that arrives too late.
    if (!(std::max(when.wait, 0.0) <= when.room)) return state->refuse("execution-window");
    if (when.wait > 0) {
        *state->owner.marginWait = platform::Timer::precisely(when.wait, [state, primitive, c, calibrated] {
            afterVerification(state, primitive, c, calibrated, Waited::margin);
        });
        return;
    }
    dispatch(state, primitive, *c, calibrated);
}

void dispatch(const std::shared_ptr<Invoke>& state, const std::string& primitive,
              const NativeFinalClick::ClockReference& c, bool calibrated) {
    const auto held = state->tab.lock();
    if (!held || held->closed) return state->refuse("browser-clock-unavailable");
    ObservationTab& tab = *held;
    const LiveAuthorization& a = state->authorization;
    const LivePreparedIdentity& p = a.prepared;
    const NativeFinalClick::ClockReference l = *tab.liveClockReference;
    std::string script = primitive + PageScriptTexts::clickWrapper();

    // From here on the id stays dispatched, whatever happens.
    if (!dispatched().insert(a.id).second) return state->dispatchCompletedUncertain();
    const auto k = tab.control;
    if (!k) return state->dispatchCompletedUncertain();

    web::ScriptArguments arguments = NativeFinalClick::arguments(p, *k);
    if (!p.valid(state->scope) || tab.id != p.tab || tab.associatedItem != p.item) {
        return state->refuse("tab-item-or-control-binding");
    }
    const Bracketed at = bracketedReading(*state);

    // The window and the grant at the dispatch reading: a refusal here sends nothing.
    ClosedInterval<Date> w;
    std::optional<LiveBrowserWindow> grant;
    try {
        w = a.executionWindow(at.reading.now, at.reading.elapsed, at.reading.awakeElapsed, state->policy);
        grant.emplace(clickWindow(*state, at, c, l, calibrated));
    } catch (const LiveAdmissionError& error) {
        return state->refuseWindow(error);
    } catch (const CountdownEntryError& error) {
        return state->refuseWindow(error);
    }
    arguments.emplace_back("earliest", w.lowerBound.epochMilliseconds());
    arguments.emplace_back("latest", w.upperBound.epochMilliseconds());
    arguments.emplace_back("performanceEarliest", grant->earliestMilliseconds);
    arguments.emplace_back("performanceLatest", grant->latestMilliseconds);

    // Without an observation window the evidence of the click would be lost: refuse
    // while nothing has been sent.
    if (!tab.beginAttemptObservation(state->identity(),
                                     calibrated ? "renderer-preflight-pending" : "preflight-passed")) {
        return state->refuse("tab-item-or-control-binding");
    }
    // From this event on the script is in WebKit's hands, in this same turn.
    tab.recordAttemptWindowEvent("liveClickDispatchStarted", {{"phase", "webkit-evaluation"}}, std::nullopt);
    // Until the script call returns, a page dialog must not hold the click past its window.
    tab.beginLiveClick(state->identity());

    if (state->owner.alive && state->owner.sending) state->owner.sending();
    const Date started = state->clock->wallNow();
    std::weak_ptr<ObservationTab> weak = state->tab;
    const LiveBrowserWindow window = *grant;
    tab.web().callAsyncJavaScript(
        script, arguments, tab.world, [state, weak, w, window, started, calibrated](web::ScriptResult result) {
            auto tab = weak.lock();
            // Dialogs stay answered until the attempt's observation window closes.
            if (tab) tab->liveClickReturned();
            // The click's own evidence outlives its observation window: a page that held
            // the script past it must not make a click that happened look like none.
            if (result.error) {
                if (tab)
                    tab->recordAttemptEvidence("liveClickBridgeError", state->identity(), errorFields(*result.error));
                return state->done(*result.error);
            }
            const Date completed = state->clock->wallNow();
            const Json* d = result.value && result.value->is_object() ? &*result.value : nullptr;
            bool didInvoke = false;
            std::string invocationResult = "uncertain";
            std::optional<double> invokedAt;
            if (d) {
                auto found = d->find("didInvoke");
                didInvoke = found != d->end() && found->is_boolean() && found->get<bool>();
                invokedAt = number(*d, "invokedAt");
                invocationResult = !didInvoke ? events::noInvocation : invokedAt ? "invoked" : "uncertain";
            }
            if (!tab) {
                // The tab is gone: nothing more can be recorded through it.
                return state->done(didInvoke || !d ? NativeFinalClick::Result::uncertain()
                                                   : NativeFinalClick::Result::noInvocation());
            }
            if (calibrated && d) {
                auto preflight = d->find("preflightPassed");
                if (preflight != d->end() && preflight->is_boolean()) {
                    if (preflight->get<bool>()) {
                        tab->recordAttemptEvent("liveControlPreflight", state->identity(),
                                                {{"phase", "passed"}, {"invocationResult", invocationResult}});
                    } else {
                        auto refusal = d->find("refusal");
                        tab->recordAttemptEvent(
                            events::dispatchGate, state->identity(),
                            {{events::refusalReason,
                              refusal != d->end() && refusal->is_string() ? refusal->get<std::string>() : "UNKNOWN"},
                             {events::phase, events::finalControlRevalidation},
                             {events::invocationResult, events::noInvocation}});
                    }
                }
            }
            Json evidence = {{events::invocationResult, invocationResult},
                             {events::didInvoke, didInvoke},
                             {"invocationStartedEpochMs", started.epochMilliseconds()},
                             {"invocationCompletedEpochMs", completed.epochMilliseconds()}};
            if (d) {
                for (const char* key : evidenceKeys) {
                    auto found = d->find(key);
                    if (found != d->end()) evidence[key] = *found;
                }
                if (invokedAt) evidence["invokedAtEpochMs"] = *invokedAt;
            }
            tab->recordAttemptEvidence(events::invocationEvidence, state->identity(), evidence);
            tab->recordAttemptEvidence("liveDispatchResult", state->identity(),
                                       {{"phase", "webkit-returned"}, {"invocationResult", invocationResult}});
            if (didInvoke) {
                const auto performance = number(*d, "invokedPerformance");
                if (invokedAt && performance) {
                    if (auto lateness = window.latenessBounds(*performance)) {
                        return state->done(NativeFinalClick::Result::invoked(
                            Date::fromEpochSeconds(*invokedAt / 1000.0), w, *lateness));
                    }
                }
                return state->done(NativeFinalClick::Result::uncertain());
            }
            state->done(d ? NativeFinalClick::Result::noInvocation() : NativeFinalClick::Result::uncertain());
        });
}

}  // namespace

void NativeFinalClick::invoke(const AuctionRecord& record, ObservationTab& tab, const Clock& clock, const Owner& owner,
                              ClosedInterval<Date> window, const LiveReleasePolicy& policy,
                              const LiveBuildDecision& decision, LiveExecutionScope scope, Timing timing,
                              std::optional<ClockReference> calibration, std::function<void(Invocation)> done) {
    auto state = std::make_shared<Invoke>(Invoke{tab.weak_from_this(),
                                                 &clock,
                                                 owner,
                                                 record,
                                                 std::nullopt,
                                                 {},
                                                 window,
                                                 policy,
                                                 decision,
                                                 scope,
                                                 std::move(timing),
                                                 std::move(calibration),
                                                 std::move(done)});
    // Ledger storage, then authorization and reservation, from the ledger's copy of the record.
    if (auto phase = claimRefusal(owner, record.id, nullptr, scope, &state->stored)) return state->refuse(*phase);
    state->authorization = *state->stored->live();
    const LiveAuthorization& a = state->authorization;

    // Prepared tab identity.
    const auto current = prepared(tab, a);
    if (!current || !(*current == a.prepared)) return state->refuse("prepared-tab-identity");

    // Execution window.
    if (!state->timing || window.upperBound - window.lowerBound > a.expires - a.target ||
        std::fabs(window.lowerBound - a.target) > 1.0 || clock.wallNow() > window.upperBound) {
        return state->refuse("execution-window");
    }
    try {
        const TimingReading gate = state->timing();
        (void)a.executionWindow(gate.now, gate.elapsed, gate.awakeElapsed, policy);
    } catch (const LiveAdmissionError& error) {
        return state->done(error);
    } catch (const CountdownEntryError& error) {
        return state->done(error);
    }

    // Click primitive.
    const auto bytes = FixtureResources::verified("final-click", "js", ResourceDigests::finalClickJs);
    if (!bytes || !validUtf8(*bytes)) return state->refuse("click-primitive-unavailable");
    const std::string primitive = *bytes;

    // Policy admission.
    if (!decision.eligible() || decision.policyVersion() != std::optional<std::string>(policy.version) ||
        decision.scope() != std::optional<LiveExecutionScope>(scope) || !policy.valid() ||
        a.policyVersion != std::optional<std::string>(policy.version)) {
        return state->refuse(policyAdmissionPhase);
    }

    // A calibration counts only for the control bound now.
    std::optional<ClockReference> c0;
    if (state->calibration && tab.control && state->calibration->selection == *tab.control) c0 = state->calibration;
    if (c0) return afterVerification(state, primitive, c0, true, Waited::nothing);

    auto box = std::make_shared<std::optional<ClockReference>>();
    auto holder = std::make_shared<std::string>("UNKNOWN");
    verifyPrepared(
        a, tab, clock, [box](const ClockReference& reference) { *box = reference; },
        [holder](const std::string& reason) { *holder = reason; },
        [state, primitive, box, holder](Verification verification) {
            if (const auto* error = std::get_if<web::WebError>(&verification)) {
                Json extra = errorFields(*error);
                extra[events::refusalReason] = "UNKNOWN";
                return state->refuse(events::finalControlRevalidation, extra);
            }
            if (!std::get<bool>(verification)) {
                return state->refuse(events::finalControlRevalidation, {{events::refusalReason, *holder}});
            }
            const auto held = state->tab.lock();
            if (!held || held->closed)
                return state->refuse(events::finalControlRevalidation, {{events::refusalReason, *holder}});
            held->recordAttemptEvent("liveControlPreflight", state->identity(),
                                     {{"phase", "passed"}, {"invocationResult", "pending"}});
            afterVerification(state, primitive, *box, false, Waited::pageCheck);
        });
}

}  // namespace lotmark
