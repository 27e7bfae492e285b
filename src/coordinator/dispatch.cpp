#include "coordinator/dispatch.hpp"

#include "coordinator/prototype.hpp"
#include "coordinator/record_timings.hpp"

#include <utility>

namespace lotmark {

void Dispatch::quietBefore(const Uuid& id, double seconds) {
    // Without a timer nothing would end a quiet that no execution follows.
    if (!sleep_ || quiets(id)) return;
    std::erase_if(quiets_, [](const auto& entry) { return !entry.second.quiet; });
    Quiet& entry = quiets_[id];
    entry.quiet = owner_.auditQuiet();
    // Ended, not erased, here: the timer is the entry's own. Once its execution holds the
    // quiet, it is the execution's to end.
    entry.ending = sleep_(seconds, [this, alive = alive_.watch(), id] {
        if (!alive) return;
        const auto found = quiets_.find(id);
        if (found != quiets_.end() && !found->second.executing) found->second.quiet.end();
    });
}

void Dispatch::holdQuiet(const Uuid& id) {
    Quiet& entry = quiets_[id];
    if (!entry.quiet) entry.quiet = owner_.auditQuiet();
    entry.executing = true;
}

void Dispatch::start(const AuctionRecord& record, ContinuousInstant deadline) {
    const Uuid id = record.id;
    busyID_ = id;
    activeExecutions_ += 1;
    const double latency = (owner_.clock().continuousNow() - deadline) * 1000.0;
    timings_.recordSchedulerLatency(id, latency);
    // No write of the log starts during the click and the claim before it.
    if (record.live()) holdQuiet(id);
    owner_.changed().emit();
    owner_.log("engineStart", json::Writer()
                                  .put("schedulerLateMs", latency)
                                  .put("record", id)
                                  .put("item", record.item)
                                  .putOptional("authorization", record.authorization)
                                  .put("active", activeExecutions_)
                                  .take());
}

void Dispatch::endLive(const Uuid& id) {
    timings_.forget(id);
    busyID_.reset();
    activeExecutions_ -= 1;
    owner_.sync();
    logEnd(id);
    // After "engineEnd": the file does not change from "engineStart" until it is logged.
    quiets_.erase(id);
}

void Dispatch::endPractice(const Uuid& id) {
    activeExecutions_ -= 1;
    busyID_.reset();
    owner_.changed().emit();
    logEnd(id);
}

void Dispatch::logEnd(const Uuid& id) {
    owner_.log("engineEnd", json::Writer().put("record", id).put("active", activeExecutions_).take());
}

}  // namespace lotmark
