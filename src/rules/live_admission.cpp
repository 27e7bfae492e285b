// Construction, admission and the execution window of a live authorization. Every rule
// is pure: the caller supplies `now` and the elapsed clock readings, dates are compared
// exactly, and a mismatch is refused rather than corrected. Comparisons are written as
// "not (what is allowed)" so that a NaN anywhere refuses.
#include "rules/countdown_entry.hpp"
#include "rules/limits.hpp"
#include "rules/live_authorization.hpp"

#include <cmath>

namespace lotmark {

LiveAuthorization::LiveAuthorization(Uuid id, LivePreparedIdentity prepared, const LiveReleasePolicy& policy,
                                     LiveExecutionScope scope, bool ownerConfirmedMaximum, Date ownerConfirmedAt,
                                     std::int64_t totalExposureCents, const CountdownEntry& countdown,
                                     Date synchronizedAt, Date createdAt, Date expires)
    : id(id),
      prepared(std::move(prepared)),
      policyVersion(policy.version),
      scope(scope),
      ownerConfirmedMaximum(ownerConfirmedMaximum),
      ownerConfirmedAt(ownerConfirmedAt),
      totalExposureCents(totalExposureCents),
      hours(countdown.hours()),
      minutes(countdown.minutes()),
      seconds(countdown.seconds()),
      synchronizedAt(synchronizedAt),
      estimatedClose(synchronizedAt + static_cast<double>(countdown.enteredRemainingSeconds())),
      createdAt(createdAt),
      expires(expires),
      target(synchronizedAt + static_cast<double>(countdown.delayAfterArmingSeconds())) {}

void LiveAuthorization::admit(const std::optional<LiveAuthorization>& confirmed, const LivePreparedIdentity& current,
                              const LiveBuildDecision& decision, const LiveReleasePolicy& policy, std::int64_t cap,
                              std::int64_t reserved, Date now) const {
    // The owner confirmed this very authorization, a moment ago.
    if (!confirmed || !(*confirmed == *this) || ownerConfirmedMaximum != true || !ownerConfirmedAt ||
        !(*ownerConfirmedAt <= now) || !(now - *ownerConfirmedAt <= 30.0))
        throw LiveAdmissionError::ownerAuthorization();

    // The prepared page is still the one authorized.
    if (!scope || !prepared.valid(*scope) || !(current == prepared)) throw LiveAdmissionError::preparedContext();

    // The policy allows it, and the decision was made under that policy for this scope.
    if (!policy.valid() || policyVersion != policy.version || !decision.policyVersion() || decision.scope() != scope ||
        decision.blockedBy() || *decision.policyVersion() != policy.version)
        throw LiveAdmissionError::releaseReview();

    // The timing is the one derived from the synchronized countdown, and still ahead.
    const CountdownEntry countdown(hours, minutes, seconds);
    const std::int64_t delay = countdown.delayAfterArmingSeconds();
    const Date expectedTarget = synchronizedAt + static_cast<double>(delay);
    const Date expectedClose = synchronizedAt + static_cast<double>(countdown.enteredRemainingSeconds());
    const double lead = static_cast<double>(countdown.finalActionOffsetSeconds());
    if (!estimatedClose || !(createdAt <= now) || !(now - createdAt <= 5.0) || !(target == expectedTarget) ||
        !(*estimatedClose == expectedClose) || !(*ownerConfirmedAt <= createdAt) || !(now < target) ||
        !(expires == target + policy.latenessSeconds()) || !(*estimatedClose - target == lead) ||
        !(static_cast<double>(policy.finalWindowLatestSeconds) <= *estimatedClose - target) ||
        !(*estimatedClose - target <= static_cast<double>(policy.finalWindowEarliestSeconds)))
        throw LiveAdmissionError::target();

    // The exposure cap can hold it.
    if (cap < 1 || reserved < 0 || reserved > cap || totalExposureCents != prepared.maximumCents ||
        totalExposureCents > cap - reserved)
        throw LiveAdmissionError::exposure();
}

ClosedInterval<Date> LiveAuthorization::executionWindow(Date now, double elapsed, double awakeElapsed,
                                                        const LiveReleasePolicy& policy) const {
    // No sleep and no wall-clock jump since synchronization, under the policy it was built for.
    if (!scope || !policy.valid() || policyVersion != policy.version || ownerConfirmedMaximum != true ||
        !estimatedClose || !std::isfinite(elapsed) || !std::isfinite(awakeElapsed) || elapsed < 0 || awakeElapsed < 0 ||
        !(std::fabs(elapsed - awakeElapsed) <= limits::awakeClockTolerance) ||
        !(std::fabs((now - synchronizedAt) - elapsed) <= limits::wallClockTolerance))
        throw LiveAdmissionError::clock();

    const CountdownEntry countdown(hours, minutes, seconds);

    const Date latest = target + policy.latenessSeconds();
    const Date deadline = latest < expires ? latest : expires;

    const double lead = static_cast<double>(countdown.finalActionOffsetSeconds());
    if (!(*estimatedClose - target == lead) ||
        !(*estimatedClose - target <= static_cast<double>(policy.finalWindowEarliestSeconds)) ||
        !(*estimatedClose - deadline >= static_cast<double>(policy.finalWindowLatestSeconds)) ||
        !prepared.valid(*scope))
        throw LiveAdmissionError::target();

    const double T = target - synchronizedAt;
    if (!(elapsed >= T)) throw LiveAdmissionError::targetNotReached();
    const double D = deadline - synchronizedAt;
    if (!(D - elapsed >= 0)) throw LiveAdmissionError::targetExpired();

    return {now + (T - elapsed), now + (D - elapsed)};
}

}  // namespace lotmark
