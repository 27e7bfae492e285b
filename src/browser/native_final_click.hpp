#pragma once

#include "base/clock.hpp"
#include "base/closed_interval.hpp"
#include "base/date.hpp"
#include "base/liveness.hpp"
#include "base/uuid.hpp"
#include "browser/observed_control.hpp"
#include "browser/web_view.hpp"
#include "rules/countdown_entry.hpp"
#include "rules/live_admission_error.hpp"
#include "rules/live_authorization.hpp"
#include "rules/live_release_policy.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace lotmark {

class AuctionRecord;
class ObservationTab;
class QueueLedger;

namespace platform {
class Timer;
}

// Everything about the single live click on a manual tab's final control: the read-only
// checks and page-clock calibration it rests on, and the gated click itself. All of it
// runs on the main thread.
struct NativeFinalClick {
    // One measurement of the page's clock for a bound control: the page's
    // performance.now() bracketed by the application's send and receive instants on the
    // awake (suspending) clock, which is also the base of the page's clock.
    struct ClockReference {
        ObservedControl selection;
        double performanceMilliseconds = 0;
        SuspendingInstant sent;      // just before the evaluation started
        SuspendingInstant received;  // just after it returned
    };

    // The outcome of one final click.
    class Result {
    public:
        // `blocked` is never produced by the click; callers treat it like `uncertain`.
        enum class Case { invoked, blocked, noInvocation, uncertain };

        static Result invoked(Date invokedAt, ClosedInterval<Date> window, ClosedInterval<double> lateness) {
            return Result(Case::invoked, invokedAt, window, lateness);
        }
        static Result blocked() { return Result(Case::blocked); }
        static Result noInvocation() { return Result(Case::noInvocation); }
        static Result uncertain() { return Result(Case::uncertain); }

        Case kind() const { return kind_; }
        // Meaningful for `invoked` only.
        Date invokedAt() const { return invokedAt_; }
        ClosedInterval<Date> window() const { return window_; }
        ClosedInterval<double> lateness() const { return lateness_; }

        bool operator==(const Result& other) const {
            if (kind_ != other.kind_) return false;
            if (kind_ != Case::invoked) return true;
            return invokedAt_ == other.invokedAt_ && window_ == other.window_ && lateness_ == other.lateness_;
        }

    private:
        explicit Result(Case kind, Date invokedAt = {}, ClosedInterval<Date> window = {},
                        ClosedInterval<double> lateness = {0, 0})
            : kind_(kind), invokedAt_(invokedAt), window_(window), lateness_(lateness) {}
        Case kind_;
        Date invokedAt_;
        ClosedInterval<Date> window_;
        ClosedInterval<double> lateness_;
    };

    // A fresh reading for the execution window: the wall date now, and the seconds since
    // the authorization's synchronization sample on the clock that counts sleep and on
    // the one that does not.
    struct TimingReading {
        Date now;
        double elapsed = 0;
        double awakeElapsed = 0;
    };
    using Timing = std::function<TimingReading()>;

    // What a click reaches of its caller across its waits (the page check of an
    // uncalibrated click, the margin wait, the script): the ledger it reads again after
    // each wait, and the timer that holds its margin wait, one click at a time. Both are
    // reached only while `alive` reads true; the caller ends the watch and cancels the
    // timer before either goes, and a click that waits then ends with nothing sent.
    struct Owner {
        QueueLedger* ledger = nullptr;
        platform::Timer* marginWait = nullptr;
        Liveness::Watch alive;
        // Told in the turn the click script is handed to the page, just before.
        std::function<void()> sending = {};
    };

    // A verification either answers (true when the page confirmed the control) or fails
    // with the engine's error, which the caller receives unchanged.
    using Verification = std::variant<bool, web::WebError>;
    // A click either yields its result or fails: a refusal of the execution window or of
    // the page-clock grant (the stored countdown's own refusal passes through as it is),
    // which always comes before anything was sent to the page, or the engine's error from
    // the click's evaluation, after its script was handed over.
    using Invocation = std::variant<Result, LiveAdmissionError, CountdownEntryError, web::WebError>;

    // The prepared identity `tab` offers now for `authorization`, or nothing. Reads only.
    static std::optional<LivePreparedIdentity> prepared(const ObservationTab& tab,
                                                        const LiveAuthorization& authorization);

    // Re-checks in the page, without touching it, that the authorization's bound control
    // is still the same button, and measures the page clock in the same exchange, against
    // `clock`, which must outlive the check. With `browserClock` the measurement goes to
    // it; without, it replaces the tab's liveClockReference. `refusal` gets the page's
    // reason when the page was asked and did not confirm. `done` may run before this
    // returns (failed preconditions).
    static void verifyPrepared(const LiveAuthorization& authorization, ObservationTab& tab, const Clock& clock,
                               std::function<void(const ClockReference&)> browserClock,
                               std::function<void(const std::string&)> refusal, std::function<void(Verification)> done);

    // The single gated click for one claimed live record. Every gate re-derives its facts
    // from the ledger, the tab and the authorization; a refusal records one event and
    // yields noInvocation (or the clocks' refusal) before anything that can click reaches
    // the page. A script is held back only when it could not arrive inside the page's
    // bounds; the page's own bound check refuses one that arrives too late. An
    // authorization is dispatched at most once per process. The click's wall and suspending
    // readings come from `clock`, the one its caller keeps its deadlines on, which must
    // outlive the click and its script.
    static void invoke(const AuctionRecord& record, ObservationTab& tab, const Clock& clock, const Owner& owner,
                       ClosedInterval<Date> window, const LiveReleasePolicy& policy, const LiveBuildDecision& decision,
                       LiveExecutionScope scope, Timing timing, std::optional<ClockReference> calibration,
                       std::function<void(Invocation)> done);

    // The live-execution policy from the resources, read once per process on first use.
    static const std::optional<LiveReleasePolicy>& policy();

    // Phase code of the policy-admission gate.
    static constexpr const char* policyAdmissionPhase = "live-release-policy";

    // The binding arguments of the verification and click scripts.
    static web::ScriptArguments arguments(const LivePreparedIdentity& prepared, const ObservedControl& control);

private:
    static void verifyBoundControl(const LivePreparedIdentity& prepared, const ObservedControl& selection,
                                   ObservationTab& tab, const Clock& clock, LiveExecutionScope scope,
                                   std::function<void(const ClockReference&)> browserClock,
                                   std::function<void(const std::string&)> refusal,
                                   std::function<void(Verification)> done);
};

}  // namespace lotmark
