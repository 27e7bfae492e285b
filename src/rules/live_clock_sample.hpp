#pragma once

#include "base/clock.hpp"
#include "base/date.hpp"

namespace lotmark {

// The synchronization moment of an admitted authorization on the process's clocks.
// Kept in memory only; the dispatch deadline is `continuous` moved forward by the time
// from `wall` to the authorization's target.
struct LiveClockSample {
    Date wall;
    ContinuousInstant continuous;
    SuspendingInstant awake;
};

}  // namespace lotmark
