#pragma once

#include "base/clock.hpp"
#include "base/liveness.hpp"
#include "base/uuid.hpp"
#include "coordinator/audit_log.hpp"
#include "coordinator/watchdogs.hpp"
#include "ledger/auction_record.hpp"
#include "platform/main_loop.hpp"

#include <cstdint>
#include <map>
#include <optional>

namespace lotmark {

class Prototype;
class RecordTimings;

// The start and the end of one dispatch: the single-executor guard, the count of
// executions under way and the log's quiet of each live execution. A live record's quiet
// belongs to its execution from the moment it begins (before the record's last second) to
// the execution's end, or its record's end when that comes first; while it lives no write of
// the log starts, so the events logged meanwhile stay in memory. Owned by its coordinator;
// the scheduler starts a dispatch and the executor that ran it ends it.
class Dispatch {
public:
    Dispatch(Prototype& owner, RecordTimings& timings, Watchdogs::Sleep sleep)
        : owner_(owner), timings_(timings), sleep_(std::move(sleep)) {}
    Dispatch(const Dispatch&) = delete;
    Dispatch& operator=(const Dispatch&) = delete;

    // The record now executing.
    const std::optional<Uuid>& busyID() const { return busyID_; }

    // Begins the quiet of a live record's coming execution; unless that execution takes it
    // over, it ends `seconds` from now, once the record could no longer dispatch.
    void quietBefore(const Uuid& id, double seconds);
    // Whether the record's execution (or the one coming) holds a quiet of the log.
    bool quiets(const Uuid& id) const {
        const auto found = quiets_.find(id);
        return found != quiets_.end() && found->second.quiet;
    }

    // Claims the executor for the record, notes how late it is and, for a live record,
    // takes over its quiet of the log; publishes and logs "engineStart".
    void start(const AuctionRecord& record, ContinuousInstant deadline);
    // The execution of `id` holds the log's quiet from now: the one begun for it, or a new one.
    void holdQuiet(const Uuid& id);
    // The record of a live execution ended while the execution still waits for its page:
    // its quiet ends, so what it kept back and what it logs from now on reach the disk.
    void recordEnded(const Uuid& id) { quiets_.erase(id); }
    // The end of a live run: forgets the record's timing, releases the executor, syncs,
    // logs "engineEnd" and then ends the log's quiet.
    void endLive(const Uuid& id);
    // The end of a practice run: releases the executor, publishes and logs "engineEnd".
    void endPractice(const Uuid& id);
    // The coordinator's end, before its log's writer goes: no quiet is left.
    void end() {
        alive_.end();
        quiets_.clear();
    }

private:
    struct Quiet {
        audit::Writer::Quiet quiet;
        platform::Timer ending;
        bool executing = false;  // the execution holds it; the timer no longer ends it
    };

    void logEnd(const Uuid& id);

    Prototype& owner_;
    RecordTimings& timings_;
    const Watchdogs::Sleep sleep_;
    std::optional<Uuid> busyID_;
    std::int64_t activeExecutions_ = 0;
    std::map<Uuid, Quiet> quiets_;
    // What a quiet's ending timer asks first.
    Liveness alive_;
};

}  // namespace lotmark
