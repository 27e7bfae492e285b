#pragma once

#include "base/clock.hpp"
#include "ledger/auction_record.hpp"

#include <functional>

namespace lotmark {

class Prototype;

// The practice executor of the test mode: performs one dispatched practice record on its
// tab, from the readiness check through the durable claim and the click to the
// classification of the page's answer and report. Owned by its coordinator; a dispatch
// holds the coordinator until its end.
class PracticeExecutor {
public:
    explicit PracticeExecutor(Prototype& owner) : owner_(owner) {}
    PracticeExecutor(const PracticeExecutor&) = delete;
    PracticeExecutor& operator=(const PracticeExecutor&) = delete;

    // Performs one dispatched practice record; `done` runs at its end.
    void execute(const AuctionRecord& record, ContinuousInstant deadline, std::function<void()> done = {});

private:
    Prototype& owner_;
};

}  // namespace lotmark
