#pragma once

#include <sched.h>

#include <algorithm>
#include <thread>

namespace lotmark::testing {

// The CPUs this process may run on: fewer than the machine's under `taskset` or a cgroup's
// CPU set, and load sized by the machine's count would then crowd them.
inline unsigned usableCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace lotmark::testing
