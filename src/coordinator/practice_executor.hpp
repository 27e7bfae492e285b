#pragma once

#include "base/clock.hpp"
#include "coordinator/watchdogs.hpp"
#include "ledger/auction_record.hpp"

#include <functional>

namespace lotmark {

class Dispatch;
class Prototype;
class RecordTimings;
struct PrototypeEnvironment;

// The practice executor of the test mode: performs one dispatched practice record on its
// tab, from the readiness check through the durable claim and the click to the
// classification of the page's answer and report. Owned by its coordinator; a dispatch
// holds the coordinator until its end. It notes the dispatch's arrival in the record's
// timing, ends the dispatch it was given and starts its own watchdogs.
class PracticeExecutor {
public:
    PracticeExecutor(Prototype& owner, const PrototypeEnvironment& environment, RecordTimings& timings,
                     Dispatch& dispatch);
    PracticeExecutor(const PracticeExecutor&) = delete;
    PracticeExecutor& operator=(const PracticeExecutor&) = delete;

    // Performs one dispatched practice record; `done` runs at its end.
    void execute(const AuctionRecord& record, ContinuousInstant deadline, std::function<void()> done = {});

private:
    Prototype& owner_;
    const PrototypeEnvironment& environment_;
    RecordTimings& timings_;
    Dispatch& dispatch_;
    Watchdogs watchdogs_;
};

}  // namespace lotmark
