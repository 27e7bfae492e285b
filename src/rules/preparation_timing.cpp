/*
 * Ties an entered countdown to the clocks and later checks that the tie still holds. The
 * constructor derives the close and target from one sample; checkedElapsed() recomputes both,
 * compares a fresh sample and returns the elapsed seconds. authorizationSample() uses those
 * seconds to place the synchronization moment on the running clocks.
 */
#include "rules/preparation_timing.hpp"

#include "rules/limits.hpp"

#include <cmath>

namespace lotmark {

// Returns string literals, so the pointer stays valid after the error object is gone.
const char* PreparationTimingError::errorDescription() const noexcept {
    switch (code_) {
    case Code::missing: return "Check the listing and enter its current time remaining.";
    case Code::inconsistent:
        return "Saved timing doesn\u2019t match the countdown. Check the listing and synchronize again.";
    case Code::clockChanged:
        return "The computer\u2019s clock changed or the computer slept or restarted. Check the listing and "
               "synchronize again.";
    case Code::expired:
        return "The scheduled bid time has passed. Check the listing and synchronize again if the auction is "
               "still open.";
    }
    return "";
}

PreparationTiming::PreparationTiming(const CountdownEntry& entry, const PreparationClock& at)
    : reference(at), estimatedClose(), target() {
    // Computed before the session check, so a countdown error is reported ahead of clockChanged.
    const std::int64_t delay = entry.delayAfterArmingSeconds();
    if (!at.session) throw PreparationTimingError::clockChanged();
    // With 300 seconds remaining and a delay of 240, the close is the sample's wall time plus 300
    // and the target is that time plus 240.
    estimatedClose = at.wall + static_cast<double>(entry.enteredRemainingSeconds());
    target = at.wall + static_cast<double>(delay);
}

PreparationTiming::Elapsed PreparationTiming::checkedElapsed(const CountdownEntry& entry,
                                                             const PreparationClock& now) const {
    const std::int64_t delay = entry.delayAfterArmingSeconds();

    // Exact comparisons: every date here is built the same way, a wall date plus whole seconds.
    if (reference.wall + static_cast<double>(entry.enteredRemainingSeconds()) != estimatedClose)
        throw PreparationTimingError::inconsistent();
    if (reference.wall + static_cast<double>(delay) != target) throw PreparationTimingError::inconsistent();
    if (!(target < estimatedClose)) throw PreparationTimingError::inconsistent();

    // Two absent sessions also fail, since nothing then shows that the counters belong to the same
    // boot.
    if (!reference.session || !now.session || *now.session != *reference.session)
        throw PreparationTimingError::clockChanged();
    // Compared before subtracting, so a restart never wraps into a huge advance.
    if (now.continuous < reference.continuous || now.awake < reference.awake)
        throw PreparationTimingError::clockChanged();

    // Subtracted as integers before conversion, so large counter values lose no precision;
    // 2500000000 nanoseconds become 2.5.
    const double monotonic = static_cast<double>(now.continuous - reference.continuous) / 1e9;
    // The awake counter stands still during sleep, so its gap to the continuous one is the time
    // slept.
    const double uptime = static_cast<double>(now.awake - reference.awake) / 1e9;
    const double wall = now.wall - reference.wall;
    // Written so that a NaN fails: a changed wall clock, then a sleep.
    if (!(std::fabs(wall - monotonic) <= limits::wallClockTolerance) ||
        !(std::fabs(monotonic - uptime) <= limits::awakeClockTolerance))
        throw PreparationTimingError::clockChanged();

    // Either clock can expire the timing, and reaching the target exactly counts: with a delay of
    // 240, an elapsed 240.0 is refused.
    if (!(now.wall < target) || !(monotonic < static_cast<double>(delay))) throw PreparationTimingError::expired();
    return {monotonic, uptime};
}

LiveClockSample PreparationTiming::authorizationSample(const CountdownEntry& entry, const Clock& clock) const {
    // Read before the fresh sample, so any time between the reads moves the computed
    // synchronization moment slightly earlier, not later.
    const ContinuousInstant continuousNow = clock.continuousNow();
    const SuspendingInstant suspendingNow = clock.suspendingNow();
    const PreparationClock fresh = PreparationClock::now(clock);
    const Elapsed elapsed = checkedElapsed(entry, fresh);
    return LiveClockSample{reference.wall, continuousNow - elapsed.continuous, suspendingNow - elapsed.awake};
}

json::OrderedJson PreparationTiming::toJson() const {
    return json::Writer()
        .put("reference", reference.toJson())
        .put("estimatedClose", estimatedClose)
        .put("target", target)
        .take();
}

PreparationTiming PreparationTiming::fromJson(const json::Json& value) {
    const json::Reader reader(value);
    // Uses the constructor that accepts any values, so a contradictory file is refused in
    // checkedElapsed(), not here.
    return PreparationTiming(PreparationClock::fromJson(reader.object("reference")), reader.date("estimatedClose"),
                             reader.date("target"));
}

}  // namespace lotmark
