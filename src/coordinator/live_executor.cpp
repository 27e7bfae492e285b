#include "coordinator/live_executor.hpp"

#include "coordinator/dispatch.hpp"
#include "coordinator/prototype.hpp"
#include "coordinator/record_timings.hpp"

#include "coordinator/run_once.hpp"
#include "rules/countdown_entry.hpp"
#include "rules/live_admission_error.hpp"
#include "rules/test_server.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace lotmark {

namespace {

constexpr const char* prerequisitesUnavailable = "Live execution prerequisites unavailable.";
constexpr const char* scopeMissing = "Authorization scope is missing. No action was invoked.";
constexpr const char* outsideTestEnvironment = "Fixture authorization is outside the isolated local test environment.";
constexpr const char* acknowledgementTimedOut = "Browser acknowledgement timed out.";
constexpr double watchdogSeconds = 2.0;

// The message of the error path: a refusal's case name, else one word for the rest.
std::string errorMessage(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const LiveAdmissionError& refusal) {
        return std::string(refusal.caseName());
    } catch (...) {
        return "storage_or_browser_error";
    }
}

// Fresh readings against the synchronization sample, which is copied here because the
// record's entry may be cleared while the click still waits. Once the coordinator is
// gone the readings are not numbers, which every window check refuses.
NativeFinalClick::TimingReading reading(const Clock& clock, const LiveClockSample& sample) {
    const Date now = clock.wallNow();
    const double elapsed = clock.continuousNow() - sample.continuous;
    const double awakeElapsed = clock.suspendingNow() - sample.awake;
    return {now, elapsed, awakeElapsed};
}

NativeFinalClick::Timing timing(std::weak_ptr<Prototype> weak, LiveClockSample sample) {
    return [weak = std::move(weak), sample] {
        auto self = weak.lock();
        if (!self) {
            const double nan = std::numeric_limits<double>::quiet_NaN();
            return NativeFinalClick::TimingReading{Date(nan), nan, nan};
        }
        return reading(self->clock(), sample);
    };
}

// A claimed record whose window was refused before anything was sent: expired once the
// grant's lifetime has passed, else invalid; either way its amount is released. Throws what
// the ledger refuses.
void endBeforeInvocation(Prototype& owner, const AuctionRecord& record, const LiveClockSample& sample) {
    const LiveAuthorization& authorization = *record.live();
    const Date now = owner.clock().wallNow();
    const double elapsed = owner.clock().continuousNow() - sample.continuous;
    const double lifetime = authorization.expires - authorization.synchronizedAt;
    if (elapsed >= lifetime) {
        owner.ledger().expireClaimedLiveBeforeInvocation(record.id, now, elapsed);
        owner.log("liveOutcomeClassification", json::Writer()
                                                   .put("record", record.id)
                                                   .put("item", record.item)
                                                   .put("authorization", authorization.id)
                                                   .put("classification", recordStateName(RecordState::expired))
                                                   .put("reservationCents", 0)
                                                   .put("acknowledgementState", "none")
                                                   .put("automaticRetry", false)
                                                   .take());
    } else {
        owner.ledger().resolveLive(record.id, std::nullopt, true, {}, now, std::nullopt);
    }
}

// One execution across its waits: its closing steps, run exactly once, and whether the
// click's outcome has been taken.
struct LiveRun {
    explicit LiveRun(std::function<void()> closing) : closing(std::move(closing)) {}
    RunOnce closing;
    bool settled = false;
};

}  // namespace

LiveExecutor::LiveExecutor(Prototype& owner, const PrototypeEnvironment& environment, RecordTimings& timings,
                           Dispatch& dispatch)
    : owner_(owner), environment_(environment), timings_(timings), dispatch_(dispatch), watchdogs_(environment.sleep) {}

void LiveExecutor::end() {
    alive_.end();
    clickWait_.cancel();
}

// ---- execution ----

void LiveExecutor::execute(const AuctionRecord& record, std::function<void()> done) {
    Prototype& owner = owner_;
    const Uuid id = record.id;
    std::weak_ptr<Prototype> weak = owner.weak_from_this();
    // The executor lives exactly as long as its coordinator.
    auto run = std::make_shared<LiveRun>([this, weak, id, done = std::move(done)] {
        if (auto self = weak.lock()) {
            unsent_.reset();
            dispatch_.endLive(id);
        }
        if (done) done();
    });
    // Until execute() returns its record's end is its own: the closing steps follow at once.
    const auto inHand = dispatch_.inHand(id);
    const auto stop = [&](const char* message) {
        owner.finish(id, RecordState::invalid, message);
        run->closing.run();
    };
    const auto fail = [&](const std::exception_ptr& error) {
        owner.finish(id, RecordState::interrupted, errorMessage(error));
        run->closing.run();
    };

    std::shared_ptr<ObservationTab> tab;
    LiveAuthorization authorization;
    LiveClockSample sample;
    std::optional<LiveReleasePolicy> policy;
    std::optional<LiveBuildDecision> decision;
    try {
        // Prerequisites.
        if (owner.executionStopped() || !record.live()) return stop(prerequisitesUnavailable);
        const LiveTiming* timing = timings_.find(id);
        if (!timing) return stop(prerequisitesUnavailable);
        sample = timing->sample;
        const auto& tabs = owner.observationTabs();
        const auto found = std::find_if(tabs.begin(), tabs.end(), [&](const std::shared_ptr<ObservationTab>& each) {
            return each->id == record.tab;
        });
        if (found == tabs.end()) return stop(prerequisitesUnavailable);
        tab = *found;
        authorization = *record.live();
        const auto prepared = NativeFinalClick::prepared(*tab, authorization);
        if (!prepared) return stop(prerequisitesUnavailable);

        // Policy and decision, by scope.
        if (!authorization.scope) return stop(scopeMissing);
        if (*authorization.scope == LiveExecutionScope::ebay) {
            const auto& shipped = NativeFinalClick::policy();
            if (environment_.testMode() || !shipped) return stop(prerequisitesUnavailable);
            const LiveBuildDecision evaluated = shipped->evaluate(environment_.testMode(), owner.clock().wallNow());
            if (!evaluated.eligible()) return stop(prerequisitesUnavailable);
            policy = *shipped;
            decision = evaluated;
        } else {
            const auto registration = tab->registrationURL();
            if (!owner.qaRoot() || !registration || !testServer::isTestServerHost(*registration))
                return stop(outsideTestEnvironment);
            policy = LiveReleasePolicy::practice();
            decision = LiveBuildDecision::fixture();
        }

        // The durable claim; its window is not used.
        const auto claimAt = reading(owner.clock(), sample);
        owner.ledger().claimLive(id, *prepared, *decision, *policy, claimAt.now, claimAt.elapsed, claimAt.awakeElapsed);
    } catch (...) {
        return fail(std::current_exception());
    }
    unsent_ = id;
    owner.log("liveClaimPersisted", json::Writer().put("record", id).take());

    // The acknowledgement watchdog: nothing cancels it but the coordinator's end. The
    // executor lives as long as its coordinator. Ending the record ends the execution's
    // quiet too (finish()): a page that never answers must not keep the log off the disk,
    // not even when the ledger refuses the end.
    watchdogs_.start(watchdogSeconds, [this, weak, id] {
        auto self = weak.lock();
        if (!self) return;
        const auto current = self->record(id);
        if (!current || current->state != RecordState::claimed) return;
        self->finish(id, RecordState::interrupted, acknowledgementTimedOut);
        if (dispatch_.quiets(id)) dispatch_.recordEnded(id);
    });

    ClosedInterval<Date> window{};
    try {
        bool refused = false;
        try {
            const auto at = reading(owner.clock(), sample);
            window = authorization.executionWindow(at.now, at.elapsed, at.awakeElapsed, *policy);
        } catch (const LiveAdmissionError&) {
            refused = true;
        } catch (const CountdownEntryError&) {
            refused = true;
        }
        if (refused) {
            endBeforeInvocation(owner, record, sample);
            return run->closing.run();
        }
    } catch (...) {
        return fail(std::current_exception());
    }

    std::optional<NativeFinalClick::ClockReference> calibration;
    if (const LiveTiming* timing = timings_.find(id)) calibration = timing->dispatchClock;

    auto resolve = [this, weak, run, record, authorization, sample](NativeFinalClick::Invocation outcome) {
        if (run->settled) return;
        run->settled = true;
        auto self = weak.lock();
        if (!self) return;
        const Uuid id = record.id;
        // The page answered: the closing steps follow in this turn.
        const auto inHand = dispatch_.inHand(id);
        try {
            // Only the engine's error comes after the script was handed over: a click may have run.
            if (const auto* error = std::get_if<web::WebError>(&outcome)) throw *error;

            // The watchdog or an interruption may have ended the record meanwhile.
            const auto current = self->record(id);
            if (!current || current->state != RecordState::claimed) return run->closing.run();

            // The clocks refused the window or the grant before anything was sent.
            if (!std::holds_alternative<NativeFinalClick::Result>(outcome)) {
                endBeforeInvocation(*self, record, sample);
                return run->closing.run();
            }
            const NativeFinalClick::Result result = std::get<NativeFinalClick::Result>(outcome);

            const Date now = self->clock().wallNow();
            switch (result.kind()) {
            case NativeFinalClick::Result::Case::invoked:
                self->log("liveLocalInvocation",
                          json::Writer()
                              .put("record", id)
                              .put("item", record.item)
                              .put("tab", record.tab)
                              .put("authorization", authorization.id)
                              .put("epoch", result.invokedAt().epochSeconds())
                              .put("nativeReturn", "invoked")
                              .put("countdownLatenessLowerMs", result.lateness().lowerBound * 1000.0)
                              .put("countdownLatenessUpperMs", result.lateness().upperBound * 1000.0)
                              .put("projectedTargetEpoch", result.window().lowerBound.epochSeconds())
                              .put("projectedExpiryEpoch", result.window().upperBound.epochSeconds())
                              .take());
                self->ledger().resolveLive(id, result.invokedAt(), false, {}, self->clock().wallNow(), result.window());
                break;
            case NativeFinalClick::Result::Case::noInvocation:
                self->ledger().resolveLive(id, std::nullopt, true, {}, now, std::nullopt);
                break;
            case NativeFinalClick::Result::Case::blocked:
            case NativeFinalClick::Result::Case::uncertain:
                self->ledger().resolveLive(id, std::nullopt, false, {}, now, std::nullopt);
                break;
            }

            if (const auto after = self->record(id)) {
                self->log("liveOutcomeClassification",
                          json::Writer()
                              .put("record", id)
                              .put("item", record.item)
                              .put("authorization", authorization.id)
                              .put("classification", recordStateName(after->state))
                              .put("reservationCents", after->reservation)
                              .put("acknowledgementState", after->acknowledgedAt() ? "recorded" : "none")
                              .put("automaticRetry", false)
                              .take());
            }
        } catch (...) {
            self->finish(id, RecordState::interrupted, errorMessage(std::current_exception()));
        }
        run->closing.run();
    };

    try {
        NativeFinalClick::invoke(record, *tab, owner.clock(),
                                 {&owner.ledger(), &clickWait_, alive_.watch(), [this] { unsent_.reset(); }}, window,
                                 *policy, *decision, *authorization.scope, timing(weak, sample), calibration, resolve);
    } catch (...) {
        if (run->settled) return;
        run->settled = true;
        fail(std::current_exception());
    }
}

}  // namespace lotmark
