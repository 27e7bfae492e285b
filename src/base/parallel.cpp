/*
 * Cuts a count of items into contiguous ranges and runs a callback on each, using the calling
 * thread and as many extra threads as can be started. Exceptions are held per range until every
 * thread has been joined.
 */
#include "base/parallel.hpp"

#include <sched.h>

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace lotmark::parallel {

unsigned usableCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
    return std::max(1u, std::thread::hardware_concurrency());
}

void forRanges(std::size_t count, std::size_t grain, const std::function<void(std::size_t, std::size_t)>& body) {
    // With 10 items and a grain of 4 this gives 2 ranges. usableCpus() is at least 1, so the
    // clamp's bounds are in order.
    const std::size_t ranges = std::clamp<std::size_t>(count / std::max<std::size_t>(grain, 1), 1, usableCpus());
    if (ranges == 1) {
        if (count > 0) body(0, count);
        return;
    }
    std::vector<std::exception_ptr> errors(ranges);
    const auto run = [&](std::size_t range) {
        try {
            // Neighbouring ranges share a boundary, so no item is lost to rounding: 10 items in 3
            // ranges become 0-3, 3-6 and 6-10.
            body(count * range / ranges, count * (range + 1) / ranges);
        } catch (...) {
            // An exception leaving a thread's function would end the process. Each range writes
            // only its own slot, so no lock is needed.
            errors[range] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(ranges - 1);
    std::size_t started = 1;
    try {
        for (; started < ranges; ++started) threads.emplace_back(run, started);
    } catch (const std::system_error&) {
        // No more threads to be had: the ranges left run here.
    }
    run(0);
    for (std::size_t range = started; range < ranges; ++range) run(range);
    // The threads use this function's locals by reference, so they must finish before anything is
    // rethrown.
    for (std::thread& thread : threads) thread.join();
    for (const std::exception_ptr& error : errors)
        if (error) std::rethrow_exception(error);
}

}  // namespace lotmark::parallel
