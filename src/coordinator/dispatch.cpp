#include "coordinator/dispatch.hpp"

#include "coordinator/prototype.hpp"
#include "coordinator/record_timings.hpp"

namespace lotmark {

void Dispatch::start(const AuctionRecord& record, ContinuousInstant deadline) {
    const Uuid id = record.id;
    busyID_ = id;
    activeExecutions_ += 1;
    const double latency = (owner_.clock().continuousNow() - deadline) * 1000.0;
    timings_.recordSchedulerLatency(id, latency);
    bufferingAudit_ = record.live().has_value();
    // No write of the log starts during the click and the claim before it.
    if (bufferingAudit_) quiet_ = owner_.takeAuditQuiet(id);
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
    bufferingAudit_ = false;
    logEnd(id);
    // After "engineEnd": the file does not change from "engineStart" until it is logged.
    quiet_.end();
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
