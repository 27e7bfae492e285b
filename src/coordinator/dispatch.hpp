#pragma once

#include "base/clock.hpp"
#include "base/uuid.hpp"
#include "ledger/auction_record.hpp"

#include <cstdint>
#include <optional>

namespace lotmark {

class Prototype;
class RecordTimings;

namespace audit {
class Writer;
}

// The start and the end of one dispatch: the single-executor guard, the count of
// executions under way and the audit buffering of a live run. Owned by its coordinator;
// the scheduler starts a dispatch and the executor that ran it ends it.
class Dispatch {
public:
    Dispatch(Prototype& owner, RecordTimings& timings) : owner_(owner), timings_(timings) {}
    Dispatch(const Dispatch&) = delete;
    Dispatch& operator=(const Dispatch&) = delete;

    // The record now executing.
    const std::optional<Uuid>& busyID() const { return busyID_; }
    // Whether audit events stay in memory (a live execution runs).
    bool buffersAudit() const { return bufferingAudit_; }
    void setBuffersAudit(bool buffering) { bufferingAudit_ = buffering; }

    // Claims the executor for the record, notes how late it is and, for a live record,
    // holds the log's writes until the end; publishes and logs "engineStart".
    void start(const AuctionRecord& record, ContinuousInstant deadline, audit::Writer& writer);
    // The end of a live run: forgets the record's timing, releases the executor, syncs,
    // logs "engineEnd" and then releases the log's writes.
    void endLive(const Uuid& id);
    // The end of a practice run: releases the executor, publishes and logs "engineEnd".
    void endPractice(const Uuid& id);

private:
    void logEnd(const Uuid& id);

    Prototype& owner_;
    RecordTimings& timings_;
    std::optional<Uuid> busyID_;
    std::int64_t activeExecutions_ = 0;
    bool bufferingAudit_ = false;
};

}  // namespace lotmark
