#include "support/allocation_meter.hpp"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

// The replaced global allocation functions. Each block's size is the allocator's own record of
// it (malloc_usable_size), so a delete without a size and an aligned block count the same way
// as the rest, and no header has to be kept in front of a block.
namespace {

std::atomic<std::size_t> currentBytes{0};
std::atomic<std::size_t> peakBytes{0};

void noteAllocated(void* block) {
    const std::size_t size = ::malloc_usable_size(block);
    const std::size_t now = currentBytes.fetch_add(size, std::memory_order_relaxed) + size;
    std::size_t peak = peakBytes.load(std::memory_order_relaxed);
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

void noteFreed(void* block) {
    if (block) currentBytes.fetch_sub(::malloc_usable_size(block), std::memory_order_relaxed);
}

void* allocate(std::size_t size, std::size_t alignment) noexcept {
    if (size == 0) size = 1;
    void* block = nullptr;
    if (alignment <= alignof(std::max_align_t)) {
        block = std::malloc(size);
    } else if (::posix_memalign(&block, alignment, size) != 0) {
        block = nullptr;
    }
    if (block) noteAllocated(block);
    return block;
}

// failAt(): the allocations of this thread still to pass before the one that fails (0: none
// armed), and whether it has failed.
thread_local std::size_t failingIn = 0;
thread_local bool failedOnce = false;

// Throwing forms: as the standard's, they call the new-handler until it gives up.
void* allocateOrThrow(std::size_t size, std::size_t alignment) {
    if (failingIn > 0 && --failingIn == 0) {
        failedOnce = true;
        throw std::bad_alloc();
    }
    for (;;) {
        if (void* block = allocate(size, alignment)) return block;
        std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler();
    }
}

void release(void* block) noexcept {
    noteFreed(block);
    std::free(block);
}

}  // namespace

namespace lotmark::testing {

std::size_t AllocationMeter::current() { return currentBytes.load(std::memory_order_relaxed); }
std::size_t AllocationMeter::peak() { return peakBytes.load(std::memory_order_relaxed); }
void AllocationMeter::failAt(std::size_t n) {
    failingIn = n;
    failedOnce = false;
}
bool AllocationMeter::disarm() {
    failingIn = 0;
    return failedOnce;
}
void AllocationMeter::resetPeak() { peakBytes.store(currentBytes.load(std::memory_order_relaxed), std::memory_order_relaxed); }

}  // namespace lotmark::testing

void* operator new(std::size_t size) { return allocateOrThrow(size, 0); }
void* operator new[](std::size_t size) { return allocateOrThrow(size, 0); }
void* operator new(std::size_t size, std::align_val_t alignment) {
    return allocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return allocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocate(size, static_cast<std::size_t>(alignment));
}

void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
void operator delete(void* block, std::size_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t) noexcept { release(block); }
void operator delete(void* block, std::align_val_t) noexcept { release(block); }
void operator delete[](void* block, std::align_val_t) noexcept { release(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { release(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { release(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { release(block); }
