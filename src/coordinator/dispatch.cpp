#include "coordinator/dispatch.hpp"

#include "coordinator/prototype.hpp"
#include "coordinator/record_timings.hpp"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

namespace lotmark {

namespace {

double seconds(ContinuousInstant instant) { return static_cast<double>(instant.nanoseconds) / 1e9; }

}  // namespace

void Dispatch::quiet(const Uuid& id, std::optional<QuietTimes> times) {
    // Without a timer nothing would end a quiet that no execution follows.
    if (times && !sleep_ && !quiets(id)) return;
    std::erase_if(quiets_, [](const auto& entry) { return !entry.second.quiet; });
    Quiet& entry = quiets_[id];
    const double begins = times ? seconds(times->begins) : -std::numeric_limits<double>::infinity();
    if (!entry.quiet || begins < entry.begins) {
        // The new quiet lives before the one it replaces ends: the log is never left unquiet.
        entry.quiet = owner_.auditQuiet(begins);
        entry.begins = begins;
    }
    if (!times) {
        entry.executing = true;
        entry.ending.cancel();
        return;
    }
    if (entry.executing || entry.lapses || !sleep_) return;
    entry.lapses = true;
    // Ended, not erased, here: the timer is the entry's own. Once its execution holds the
    // quiet, it is the execution's to end.
    entry.ending = sleep_(std::max(times->lapsesIn, 0.0), [this, alive = alive_.watch(), id] {
        if (!alive) return;
        const auto found = quiets_.find(id);
        if (found == quiets_.end() || found->second.executing) return;
        found->second.quiet.end();
        found->second.lapses = false;
    });
}

void Dispatch::recordEnded(const Uuid& id) {
    if (inHand_ != id) {
        const auto found = quiets_.find(id);
        if (found != quiets_.end()) {
            found->second.ending.cancel();
            quiets_.erase(found);  // ends the quiet
        }
    }
    timings_.forget(id);
}

void Dispatch::start(const AuctionRecord& record, ContinuousInstant deadline) {
    const Uuid id = record.id;
    busyID_ = id;
    activeExecutions_ += 1;
    const double latency = (owner_.clock().continuousNow() - deadline) * 1000.0;
    timings_.recordSchedulerLatency(id, latency);
    // No write of the log starts during the click and the claim before it.
    if (record.live()) quiet(id);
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
    if (inHand_ == id) inHand_.reset();
    recordEnded(id);
}

void Dispatch::endPractice(const Uuid& id) {
    activeExecutions_ -= 1;
    busyID_.reset();
    owner_.changed().emit();
    logEnd(id);
}

void Dispatch::end() {
    alive_.end();
    inHand_.reset();
    std::vector<Uuid> ids;
    for (const auto& [id, entry] : quiets_) ids.push_back(id);
    for (const Uuid& id : ids) recordEnded(id);
}

void Dispatch::logEnd(const Uuid& id) {
    owner_.log("engineEnd", json::Writer().put("record", id).put("active", activeExecutions_).take());
}

}  // namespace lotmark
