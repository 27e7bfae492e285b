#pragma once

#include "base/clock.hpp"
#include "base/liveness.hpp"
#include "base/uuid.hpp"
#include "browser/native_final_click.hpp"
#include "ledger/auction_record.hpp"
#include "platform/main_loop.hpp"
#include "rules/live_clock_sample.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>

namespace lotmark {

class Prototype;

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
    // The page-clock reading, once a calibration confirmed it.
    std::optional<NativeFinalClick::ClockReference> dispatchClock;
    // How late the scheduler dispatched the record, in milliseconds.
    std::optional<double> schedulerLatencyMs;
    // When a practice dispatch reached its page, in milliseconds since 1970.
    std::optional<double> dispatchEpochMs;
};

// The live executor of one coordinator: the timing of each admitted record, the one-shot
// tick at the earliest deadline, the last-second calibration and the run of a dispatched
// live record to its single click. Owned by its coordinator and confined to its thread;
// everything it starts holds the coordinator weakly.
class LiveExecutor {
public:
    explicit LiveExecutor(Prototype& owner) : owner_(owner) {}
    LiveExecutor(const LiveExecutor&) = delete;
    LiveExecutor& operator=(const LiveExecutor&) = delete;

    // ---- timing of admitted records ----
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
    void recordSchedulerLatency(const Uuid& id, double milliseconds);
    void recordDispatchEpoch(const Uuid& id, double epochMilliseconds);
    // The 3-second spacing of dispatch targets among pending records; throws
    // LiveAdmissionError::target.
    void checkSpacing(ContinuousInstant candidate) const;

    // ---- the one-shot tick ----
    // Arms it at the earliest deadline ahead, unless it is armed for it already.
    void armDeadlineTick();
    // The deadline the one-shot tick is armed for, if any.
    std::optional<ContinuousInstant> deadlineTickForTesting() const { return deadlineTimerAt_; }

    // ---- execution ----
    // Runs one dispatched live record to its end; `done` runs after the closing steps.
    void execute(const AuctionRecord& record, std::function<void()> done = {});
    // Takes the page-clock reading of an armed live record in its last second.
    void calibrate(const AuctionRecord& record, ContinuousInstant deadline, std::function<void()> done = {});

    // The coordinator's end: cancels the one-shot tick and a click's margin wait; a click
    // still waiting on the page then reaches neither the ledger nor the coordinator.
    void end();

private:
    Prototype& owner_;
    // What a waiting click asks before it reaches the ledger; ended by end().
    Liveness alive_;
    // The running click's margin wait (one execution at a time).
    platform::Timer clickWait_;
    std::map<Uuid, LiveTiming> timings_;
    platform::Timer deadlineTimer_;
    std::optional<ContinuousInstant> deadlineTimerAt_;
    std::int64_t deadlineTimerDue_ = 0;  // when it fires, in GLib's monotonic microseconds
};

}  // namespace lotmark
