#include "coordinator/prototype.hpp"

#include "base/numbers.hpp"
#include "coordinator/audit_log.hpp"
#include "coordinator/dispatch.hpp"
#include "coordinator/record_timings.hpp"
#include "rules/limits.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace lotmark {

namespace {

constexpr double calibrationWindow = 1.0;

constexpr const char* missingContext = "Missing live browser/timing context.";
constexpr const char* deadlineMissed = "Execution deadline missed; no catch-up action.";
constexpr const char* storageBlockedNotice = "Queue storage failed. All execution is blocked.";
constexpr const char* executorBusy = "The single executor is busy. No delayed action or shifted target.";

double orderingKey(const AuctionRecord& record) {
    return record.deadline ? record.deadline->secondsSinceReference : -std::numeric_limits<double>::infinity();
}

}  // namespace

void Prototype::quietAudit(const Uuid& id, ContinuousInstant deadline) {
    const ContinuousInstant now = clock().continuousNow();
    const double lead = calibrationWindow + auditQuietLead();
    // A rewrite that would still run then is not started, and one under way then is given up
    // (the writer's own rule), so the claim never waits behind the log's fsync.
    const ContinuousInstant begins = deadline - now <= lead ? now : deadline - lead;
    dispatch_.quiet(id, Dispatch::QuietTimes{begins, deadline + limits::latenessTolerance - now});
}

void Prototype::tick() {
    // Deadlines come and go with admissions and endings; every step follows them.
    timings_->armDeadlineTick();
    if (executionStopped_) return;
    if (ledger_->storageFault()) {
        // Every tick lands here while the fault lasts; the views redraw once.
        if (notice_ != storageBlockedNotice) setNotice(storageBlockedNotice);
        return;
    }
    const ContinuousInstant now = clock().continuousNow();

    // The ledger keeps its pending records apart: finished ones cost the tick nothing.
    std::vector<AuctionRecord> armed = ledger_->pendingRecords();
    std::erase_if(armed, [](const AuctionRecord& record) { return record.state != RecordState::armed; });
    std::stable_sort(armed.begin(), armed.end(),
                     [](const AuctionRecord& a, const AuctionRecord& b) { return orderingKey(a) < orderingKey(b); });

    for (const AuctionRecord& record : armed) {
        const Uuid id = record.id;
        if (busyID() == id) continue;

        const LiveTiming* timing = timings_->find(id);
        if (!timing || !record.synchronizedAt) {
            finish(id, RecordState::invalid, missingContext);
            continue;
        }
        const ContinuousInstant deadline = timing->deadline;
        const ContinuousInstant start = timing->start;

        // A fresh wall reading is paired with a fresh continuous one, so the time this
        // tick has spent on earlier records never looks like a clock jump.
        const Date wall = clock().wallNow();
        const ContinuousInstant continuousNow = clock().continuousNow();
        const double wallElapsed = wall - *record.synchronizedAt;
        const double continuousElapsed = continuousNow - start;
        if (std::fabs(wallElapsed - continuousElapsed) > limits::wallClockTolerance) {
            interruptAll(clockDiscontinuityReason);
            return;
        }

        const double remaining = deadline - now;

        for (const auto& tab : tabs_) {
            if (tab->id() != record.tab) continue;
            tab->setRemaining(numbers::formatFixed(std::max(remaining, 0.0), 1) + "s");
            break;
        }

        // The log's quiet is in force from its lead on, before the calibration's events.
        if (record.live() && remaining > 0 && remaining <= calibrationWindow + auditQuietLead() &&
            timings_->requestQuiet(id))
            quietAudit(id, deadline);
        if (remaining > 0 && remaining <= calibrationWindow && !busyID() && record.live() &&
            timings_->requestCalibration(id)) {
            std::weak_ptr<Prototype> weak = weak_from_this();
            platform::postToMain([weak, record, deadline] {
                if (auto self = weak.lock()) self->calibrateDispatchClock(record, deadline);
            });
        }

        if (remaining > 0) continue;
        if (remaining < -limits::latenessTolerance) {
            finish(id, RecordState::expired, deadlineMissed);
            continue;
        }
        if (busyID()) {
            finish(id, RecordState::expired, executorBusy);
            log("executorBusy", json::Writer().put("record", id).take());
            // A live record's end keeps no reason of its own: the owner hears it here.
            if (const auto ended = this->record(id); ended && ended->state == RecordState::expired)
                setNotice(executorBusyNotice(record.item));
            continue;
        }

        // Dispatch. The record is claimed as busy and its execution starts in this same
        // turn of the main loop, so nothing can run between choosing it and its claim.
        dispatch_.start(record, deadline);
        if (record.live()) {
            executeLive(record);
        } else {
            // The practice executor runs in its own task, which keeps the coordinator alive.
            platform::postToMain([self = shared_from_this(), record, deadline] { self->execute(record, deadline); });
        }
        return;
    }
}

}  // namespace lotmark
