/*
 * Reads two kernel clocks through one helper that folds seconds and nanoseconds into a single
 * count.
 */
#include "platform/clocks.hpp"

#include <time.h>

namespace lotmark::platform {

namespace {

std::uint64_t read(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    // Widened to 64 bits before multiplying; 2 s and 5 ns give 2000000005.
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

}  // namespace

std::uint64_t continuousNanoseconds() { return read(CLOCK_BOOTTIME); }
std::uint64_t awakeNanoseconds() { return read(CLOCK_MONOTONIC); }

}  // namespace lotmark::platform
