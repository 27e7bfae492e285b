#pragma once

#include "base/clock.hpp"

namespace lotmark::platform {

// The real clocks: CLOCK_REALTIME, CLOCK_BOOTTIME (counts through suspend),
// CLOCK_MONOTONIC (stops in suspend) and the kernel's boot id, read once per process.
class SystemClock final : public Clock {
public:
    Date wallNow() const override;
    std::uint64_t continuousNanoseconds() const override;
    std::uint64_t awakeNanoseconds() const override;
    std::optional<Uuid> bootSession() const override;
};

// One process-wide instance; the class has no state.
const SystemClock& systemClock();

}  // namespace lotmark::platform
