#pragma once

#include <cstddef>
#include <functional>

// Work that splits into independent pieces, spread over the CPUs this process may use.
namespace lotmark::parallel {

// The CPUs this process may run on: fewer than the machine's under `taskset` or a cgroup's
// CPU set.
unsigned usableCpus();

// Runs `body(begin, end)` over [0, count) cut into contiguous ranges of at least `grain`
// items, one range per usable CPU at most, the first on the calling thread. Returns when all
// are done. Each range stops at its first throw; the throw of the earliest range that threw
// is rethrown, so a body that throws for an item sees the same first failure as a plain loop.
void forRanges(std::size_t count, std::size_t grain, const std::function<void(std::size_t, std::size_t)>& body);

}  // namespace lotmark::parallel
