#pragma once

#include "coordinator/audit_log.hpp"
#include "coordinator/prototype.hpp"
#include "coordinator/record_timings.hpp"

#include <functional>
#include <optional>
#include <utility>

namespace lotmark {

// The one way tests and benchmarks reach what the coordinator does not publish: the
// timing kept of each record, the one-shot tick, the audit writer, the switches no
// operation sets and the checks the coordinator makes only inside its operations.
class Prototype::TestProbe {
public:
    TestProbe() = delete;

    static RecordTimings& timings(Prototype& coordinator) { return *coordinator.timings_; }
    static const RecordTimings& timings(const Prototype& coordinator) { return *coordinator.timings_; }
    // The deadline the one-shot tick is armed for, if any.
    static std::optional<ContinuousInstant> deadlineTick(const Prototype& coordinator) {
        return coordinator.timings_->deadlineTickAt();
    }

    // Called with every event as it is appended to the log.
    static void setEventObserver(Prototype& coordinator, std::function<void(const json::Json& event)> observer) {
        coordinator.eventObserver_ = std::move(observer);
    }
    static void setExecutionStopped(Prototype& coordinator, bool stopped) {
        coordinator.executionStopped_ = stopped;
        coordinator.publish();
    }
    // The log's quiet as a live execution holds it, begun or ended without one.
    static void setLiveAuditQuiet(Prototype& coordinator, bool held) {
        static const Uuid execution = Uuid::random();
        if (held)
            coordinator.dispatch_.quiet(execution);
        else
            coordinator.dispatch_.recordEnded(execution);
    }
    // The spacing check an admission makes of its dispatch target, alone.
    static void checkLiveSpacing(const Prototype& coordinator, ContinuousInstant deadline) {
        coordinator.checkLiveSpacing(deadline);
    }
    // The last-second calibration the tick starts, started directly.
    static void calibrateDispatchClock(Prototype& coordinator, const AuctionRecord& record, ContinuousInstant deadline,
                                       std::function<void()> done = {}) {
        coordinator.calibrateDispatchClock(record, deadline, std::move(done));
    }
    // Until the audit log's writer has written everything asked of it (it runs on a thread
    // of its own; a failure's notice arrives on the main loop's next turn).
    static void waitForAuditWrites(Prototype& coordinator) { coordinator.auditWriter_->waitIdle(); }
    // The clock the log's writer times its rewrites on (any thread calls it).
    static void setAuditWriterClock(Prototype& coordinator, std::function<double()> seconds) {
        coordinator.auditWriter_->setClockForTesting(std::move(seconds));
    }
    // How long before a live record's last second the log's quiet begins.
    static double auditQuietLead(const Prototype& coordinator) { return coordinator.auditQuietLead(); }
};

}  // namespace lotmark
