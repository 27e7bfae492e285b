#pragma once

#include "base/date.hpp"

#include <cstdint>

// The process's three clocks. All three share the kernel's frequency and slew
// corrections, so they drift apart only when a clock is stepped or the machine sleeps.
namespace lotmark::platform {

// Counts through suspend (CLOCK_BOOTTIME). Never CLOCK_MONOTONIC_RAW: on Linux that
// one stops while the machine sleeps and is not slewed like the others.
std::uint64_t continuousNanoseconds();
// Stops while the machine sleeps (CLOCK_MONOTONIC); also the base of a page's performance.now().
std::uint64_t awakeNanoseconds();
// The wall clock.
inline Date wallNow() { return Date::now(); }

}  // namespace lotmark::platform
