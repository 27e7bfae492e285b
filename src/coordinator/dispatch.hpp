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
#include <utility>

namespace lotmark {

class Prototype;
class RecordTimings;

// The start and the end of one dispatch: the single-executor guard, the count of
// executions under way and the log's quiet of each live record. A live record's quiet is
// known to the log's writer from the record's admission, so no rewrite it starts runs into
// it; it is in force from its begin (before the record's last second) to the execution's end,
// or to the record's end when that comes first, and while it is no write of the log starts,
// so the events logged meanwhile stay in memory. Owned by its coordinator; the scheduler
// starts a dispatch and the executor that ran it ends it.
class Dispatch {
public:
    Dispatch(Prototype& owner, RecordTimings& timings, Watchdogs::Sleep sleep)
        : owner_(owner), timings_(timings), sleep_(std::move(sleep)) {}
    Dispatch(const Dispatch&) = delete;
    Dispatch& operator=(const Dispatch&) = delete;

    // The record now executing.
    const std::optional<Uuid>& busyID() const { return busyID_; }

    // When a live record's quiet begins, and how long from now it lapses unless its execution
    // has taken it over (once the record could no longer dispatch).
    struct QuietTimes {
        ContinuousInstant begins;
        double lapsesIn = 0;
    };
    // The one way a record's quiet of the log is begun or held. With times (its admission, its
    // last second): the quiet begins then, or earlier when it was begun so already. Without
    // (its dispatch): its execution holds it from now until the execution or the record ends.
    void quiet(const Uuid& id, std::optional<QuietTimes> times = std::nullopt);
    // Whether the record's execution (or the one coming) holds a quiet of the log.
    bool quiets(const Uuid& id) const {
        const auto found = quiets_.find(id);
        return found != quiets_.end() && found->second.quiet;
    }

    // Claims the executor for the record, notes how late it is and, for a live record,
    // takes over its quiet of the log; publishes and logs "engineStart".
    void start(const AuctionRecord& record, ContinuousInstant deadline);

    // The one end of what a record's execution holds, however the record ended (its watchdog,
    // an interruption or a clock jump while the page has not answered, the tick, the owner, the
    // coordinator's end, the execution's own end): its quiet of the log first, so what it kept
    // back and what is logged from now on reach the disk, then its timing. While the record's
    // execution is in hand (inHand()), its own end follows in the same turn and ends the quiet
    // after "engineEnd", so the file does not change between "engineStart" and "engineEnd".
    void recordEnded(const Uuid& id);

    // While one lives, the execution of its record runs in this turn of the main loop and
    // ends in it (its checks, its refusals, the page's answer): a record's end then leaves the
    // quiet to the execution's end.
    class InHand {
    public:
        InHand(Dispatch& dispatch, const Uuid& id)
            : dispatch_(dispatch), previous_(std::exchange(dispatch.inHand_, id)) {}
        ~InHand() { dispatch_.inHand_ = previous_; }
        InHand(const InHand&) = delete;
        InHand& operator=(const InHand&) = delete;

    private:
        Dispatch& dispatch_;
        std::optional<Uuid> previous_;
    };
    [[nodiscard]] InHand inHand(const Uuid& id) { return InHand(*this, id); }

    // The end of a live run: forgets the record's timing, releases the executor, syncs,
    // logs "engineEnd" and then ends the log's quiet (recordEnded()).
    void endLive(const Uuid& id);
    // The end of a practice run: releases the executor, publishes and logs "engineEnd".
    void endPractice(const Uuid& id);
    // The coordinator's end, before its log's writer goes: every record's execution ends here
    // (recordEnded()), so no quiet is left.
    void end();

private:
    struct Quiet {
        audit::Writer::Quiet quiet;
        double begins = 0;  // the quiet's begin, in the coordinator's continuous seconds
        platform::Timer ending;
        bool lapses = false;     // the timer is set
        bool executing = false;  // the execution holds it; the timer no longer ends it
    };

    void logEnd(const Uuid& id);

    Prototype& owner_;
    RecordTimings& timings_;
    const Watchdogs::Sleep sleep_;
    std::optional<Uuid> busyID_;
    std::optional<Uuid> inHand_;
    std::int64_t activeExecutions_ = 0;
    std::map<Uuid, Quiet> quiets_;
    // What a quiet's ending timer asks first.
    Liveness alive_;
};

}  // namespace lotmark
