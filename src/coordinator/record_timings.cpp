/*
 * Keeps the in-memory timing of admitted records and one timer for the nearest deadline still
 * ahead. Storing a timing arms the timer; when it fires, the callback given at construction takes
 * over. The request and record methods fill in the same entry later and do nothing for an id
 * without one.
 */
#include "coordinator/record_timings.hpp"

#include "ledger/queue_ledger.hpp"
#include "rules/live_admission_error.hpp"

#include <glib.h>

#include <cmath>
#include <cstdlib>
#include <set>
#include <utility>

namespace lotmark {

void RecordTimings::store(const Uuid& id, ContinuousInstant deadline, ContinuousInstant start,
                          const LiveClockSample& sample) {
    // Storing the same id again overwrites only these three fields, so request flags and measured
    // values carry over.
    LiveTiming& timing = timings_[id];
    timing.deadline = deadline;
    timing.start = start;
    timing.sample = sample;
    armDeadlineTick();
}

void RecordTimings::forget(const Uuid& id) { timings_.erase(id); }

LiveTiming* RecordTimings::find(const Uuid& id) {
    const auto found = timings_.find(id);
    return found == timings_.end() ? nullptr : &found->second;
}

const LiveTiming* RecordTimings::find(const Uuid& id) const {
    const auto found = timings_.find(id);
    return found == timings_.end() ? nullptr : &found->second;
}

bool RecordTimings::requestCalibration(const Uuid& id) {
    LiveTiming* timing = find(id);
    // The exchange sets the flag and hands back its old value: the first call gets true, a second
    // gets false.
    return timing && !std::exchange(timing->calibrationRequested, true);
}

bool RecordTimings::requestQuiet(const Uuid& id) {
    LiveTiming* timing = find(id);
    return timing && !std::exchange(timing->quietRequested, true);
}

void RecordTimings::recordSchedulerLatency(const Uuid& id, double milliseconds) {
    if (LiveTiming* timing = find(id)) timing->schedulerLatencyMs = milliseconds;
}

void RecordTimings::recordDispatchEpoch(const Uuid& id, double epochMilliseconds) {
    if (LiveTiming* timing = find(id)) timing->dispatchEpochMs = epochMilliseconds;
}

void RecordTimings::checkSpacing(ContinuousInstant candidate, const QueueSnapshot& snapshot) const {
    std::set<Uuid> pending;
    for (const auto& record : snapshot.records)
        if (AuctionRecord::isPendingState(record.state)) pending.insert(record.id);
    for (const auto& [id, timing] : timings_) {
        if (!pending.count(id)) continue;
        // The comparison is strict: with a margin of 3.0, a target 2.9 s away is refused and one
        // exactly 3 s away passes.
        if (std::fabs(timing.deadline - candidate) < QueueLedger::conflictMargin) throw LiveAdmissionError::target();
    }
}

void RecordTimings::armDeadlineTick() {
    const ContinuousInstant now = clock_.continuousNow();
    std::optional<ContinuousInstant> earliest;
    for (const auto& [id, timing] : timings_)
        if (timing.deadline > now && (!earliest || timing.deadline < *earliest)) earliest = timing.deadline;
    // The timer runs on the clock that stops in suspend: after a suspend (or any drift of
    // more than a millisecond) it is set again from the clock the deadlines are kept on.
    const std::int64_t due = earliest ? g_get_monotonic_time() + static_cast<std::int64_t>((*earliest - now) * 1e6) : 0;
    // An unchanged deadline keeps its running timer. After a 5 s suspend the time left has shrunk
    // by 5 s while the monotonic clock stood still, so due drops by 5,000,000 µs and the timer is
    // replaced.
    if (earliest == deadlineTimerAt_ &&
        (!earliest || (deadlineTimer_.active() && std::llabs(due - deadlineTimerDue_) <= 1000))) {
        return;
    }
    deadlineTimerAt_ = earliest;
    deadlineTimerDue_ = due;
    if (!earliest) {
        deadlineTimer_.cancel();
        return;
    }
    // The timer is cancelled with the timings, which the coordinator ends before it goes.
    deadlineTimer_ = platform::Timer::precisely(*earliest - now, [this] {
        // Cleared first, so the callback sees no armed tick and can arm the next one.
        deadlineTimerAt_.reset();
        deadlineReached_();
    });
}

}  // namespace lotmark
