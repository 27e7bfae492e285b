#pragma once

// Counts the heap a test program allocates through operator new, for checks of a reading's peak.
// Only a program that links the meter's object library (lotmark_test_allocation_meter) has it:
// there operator new and delete are replaced, and every allocation of every thread counts, by
// the size the allocator actually reserved for it. Elsewhere the functions below do not link.
#include <cstddef>

namespace lotmark::testing {

struct AllocationMeter {
    // The bytes allocated now and not yet freed.
    static std::size_t current();
    // The most `current()` has been since the program started or since the last resetPeak().
    static std::size_t peak();
    // Starts a new peak from what is allocated now.
    static void resetPeak();

    // Memory that runs out once: the `n`th allocation this thread asks of operator new from now
    // (1: the next) throws std::bad_alloc, as the allocator would; the nothrow forms and other
    // threads are left alone. 0 disarms.
    static void failAt(std::size_t n);
    // Whether the allocation failAt() named has failed; disarms what has not.
    static bool disarm();
};

// A span of a test over which to measure the peak: it starts a new peak on construction, and
// tells how far above what was allocated then the heap has reached since. Spans do not nest:
// an inner one restarts the outer one's peak.
class AllocationPeakScope {
public:
    AllocationPeakScope() : base_(AllocationMeter::current()) { AllocationMeter::resetPeak(); }
    AllocationPeakScope(const AllocationPeakScope&) = delete;
    AllocationPeakScope& operator=(const AllocationPeakScope&) = delete;

    // The highest the heap has been above its level when the span began.
    std::size_t peakAbove() const {
        const std::size_t peak = AllocationMeter::peak();
        return peak > base_ ? peak - base_ : 0;
    }
    // The bytes allocated since the span began and not yet freed (0 when more was freed).
    std::size_t heldAbove() const {
        const std::size_t now = AllocationMeter::current();
        return now > base_ ? now - base_ : 0;
    }

private:
    std::size_t base_;
};

}  // namespace lotmark::testing
