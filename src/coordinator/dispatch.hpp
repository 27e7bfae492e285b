#pragma once

#include "base/clock.hpp"
#include "base/uuid.hpp"
#include "coordinator/audit_log.hpp"
#include "ledger/auction_record.hpp"

#include <cstdint>
#include <optional>

namespace lotmark {

class Prototype;
class RecordTimings;

// The start and the end of one dispatch: the single-executor guard, the count of
// executions under way and, for a live run, the audit buffering and the log's quiet, which
// it keeps from its start to its end. Owned by its coordinator; the scheduler starts a
// dispatch and the executor that ran it ends it.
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
    // takes over its quiet of the log; publishes and logs "engineStart".
    void start(const AuctionRecord& record, ContinuousInstant deadline);
    // The end of a live run: forgets the record's timing, releases the executor, syncs,
    // logs "engineEnd" and then ends the log's quiet.
    void endLive(const Uuid& id);
    // The end of a practice run: releases the executor, publishes and logs "engineEnd".
    void endPractice(const Uuid& id);
    // The coordinator's end, before its log's writer goes: a run still waiting keeps no quiet.
    void end() { quiet_.end(); }

private:
    void logEnd(const Uuid& id);

    Prototype& owner_;
    RecordTimings& timings_;
    std::optional<Uuid> busyID_;
    std::int64_t activeExecutions_ = 0;
    bool bufferingAudit_ = false;
    audit::Writer::Quiet quiet_;
};

}  // namespace lotmark
