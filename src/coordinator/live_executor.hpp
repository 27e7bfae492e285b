#pragma once

#include "base/clock.hpp"
#include "base/liveness.hpp"
#include "coordinator/watchdogs.hpp"
#include "ledger/auction_record.hpp"
#include "platform/main_loop.hpp"

#include <functional>
#include <optional>

namespace lotmark {

class Dispatch;
class Prototype;
class RecordTimings;
struct PrototypeEnvironment;

// The live executor of one coordinator: the last-second calibration and the run of a
// dispatched live record to its single click and its recorded outcome. Owned by its
// coordinator and confined to its thread; everything it starts holds the coordinator
// weakly. It reads the record's timing, ends the dispatch it was given and starts its own
// acknowledgement watchdog.
class LiveExecutor {
public:
    LiveExecutor(Prototype& owner, const PrototypeEnvironment& environment, RecordTimings& timings, Dispatch& dispatch);
    LiveExecutor(const LiveExecutor&) = delete;
    LiveExecutor& operator=(const LiveExecutor&) = delete;

    // Runs one dispatched live record to its end; `done` runs after the closing steps.
    void execute(const AuctionRecord& record, std::function<void()> done = {});
    // Takes the page-clock reading of an armed live record in its last second.
    void calibrate(const AuctionRecord& record, ContinuousInstant deadline, std::function<void()> done = {});

    // The coordinator's end: cancels a click's margin wait; a click still waiting on the
    // page then reaches neither the ledger nor the coordinator.
    void end();

    // Whether `id` is the claimed record of the running execution and its click has handed
    // nothing to the page yet. Such a click re-reads the claim before it sends anything, so
    // a record ended meanwhile is never clicked.
    bool nothingSent(const Uuid& id) const { return unsent_ == id; }

private:
    Prototype& owner_;
    const PrototypeEnvironment& environment_;
    RecordTimings& timings_;
    Dispatch& dispatch_;
    Watchdogs watchdogs_;
    // What a waiting click asks before it reaches the ledger; ended by end().
    Liveness alive_;
    // The running click's margin wait (one execution at a time).
    platform::Timer clickWait_;
    // The running execution's claimed record until its click hands a script to the page.
    std::optional<Uuid> unsent_;
};

}  // namespace lotmark
