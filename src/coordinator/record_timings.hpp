#pragma once

#include "base/clock.hpp"
#include "base/uuid.hpp"
#include "browser/native_final_click.hpp"
#include "ledger/queue_snapshot.hpp"
#include "platform/main_loop.hpp"
#include "rules/live_clock_sample.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>

namespace lotmark {

// What the scheduler keeps of one admitted record until its execution ends or is
// stopped; memory only, so a restart starts with none.
struct LiveTiming {
    // The dispatch target on the continuous clock.
    ContinuousInstant deadline;
    // The continuous-clock instant of the record's synchronization.
    ContinuousInstant start;
    LiveClockSample sample;
    // The last-second page-clock reading was asked for (at most once per record).
    bool calibrationRequested = false;
    // The log's quiet before the dispatch was taken (at most once per record).
    bool quietRequested = false;
    // The page-clock reading, once a calibration confirmed it.
    std::optional<NativeFinalClick::ClockReference> dispatchClock;
    // How late the scheduler dispatched the record, in milliseconds.
    std::optional<double> schedulerLatencyMs;
    // When a practice dispatch reached its page, in milliseconds since 1970.
    std::optional<double> dispatchEpochMs;
};

// The timing of each admitted record, keyed by its ledger id, and the one-shot tick that
// follows the earliest deadline still ahead. Owned by the coordinator and confined to its
// thread; the tick's callback is the coordinator's, and ending the timings cancels it.
class RecordTimings {
public:
    RecordTimings(const Clock& clock, std::function<void()> deadlineReached)
        : clock_(clock), deadlineReached_(std::move(deadlineReached)) {}
    RecordTimings(const RecordTimings&) = delete;
    RecordTimings& operator=(const RecordTimings&) = delete;

    // Stores a record's deadline, start and sample as an admission does (a calibration
    // already taken is kept), then follows the new deadline with the one-shot tick.
    void store(const Uuid& id, ContinuousInstant deadline, ContinuousInstant start, const LiveClockSample& sample);
    // Everything kept of a record; the one place a timing entry is erased.
    void forget(const Uuid& id);
    LiveTiming* find(const Uuid& id);
    const LiveTiming* find(const Uuid& id) const;
    // Throws std::out_of_range for a record with no timing.
    const LiveTiming& at(const Uuid& id) const { return timings_.at(id); }
    bool empty() const { return timings_.empty(); }
    // Marks a record's last-second calibration as asked for; false when it was already
    // asked for, or the record has no timing.
    bool requestCalibration(const Uuid& id);
    // The same for the log's quiet before the record's dispatch.
    bool requestQuiet(const Uuid& id);
    void recordSchedulerLatency(const Uuid& id, double milliseconds);
    void recordDispatchEpoch(const Uuid& id, double epochMilliseconds);
    // The 3-second spacing of dispatch targets among the snapshot's pending records;
    // throws LiveAdmissionError::target.
    void checkSpacing(ContinuousInstant candidate, const QueueSnapshot& snapshot) const;

    // ---- the one-shot tick ----
    // Arms it at the earliest deadline ahead, unless it is armed for it already.
    void armDeadlineTick();
    // The deadline the one-shot tick is armed for, if any.
    const std::optional<ContinuousInstant>& deadlineTickAt() const { return deadlineTimerAt_; }
    // The coordinator's end: cancels the one-shot tick.
    void end() { deadlineTimer_.cancel(); }

private:
    const Clock& clock_;
    std::function<void()> deadlineReached_;
    std::map<Uuid, LiveTiming> timings_;
    platform::Timer deadlineTimer_;
    std::optional<ContinuousInstant> deadlineTimerAt_;
    std::int64_t deadlineTimerDue_ = 0;  // when it fires, in GLib's monotonic microseconds
};

}  // namespace lotmark
