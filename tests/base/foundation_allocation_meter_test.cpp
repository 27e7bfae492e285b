#include "support/allocation_meter.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

using lotmark::testing::AllocationMeter;
using lotmark::testing::AllocationPeakScope;

namespace {

// Keeps the compiler from eliding an allocation the test makes only to be counted.
template <typename T>
void keep(T& value) {
    asm volatile("" : : "g"(&value) : "memory");
}

constexpr std::size_t megabyte = 1 << 20;

}  // namespace

// Every form of allocation the programs use counts while it is held and stops counting when
// freed, and the peak keeps the highest point until a new span starts it again.
TEST(AllocationMeter, CountsEachFormAndKeepsThePeakOfTheSpan) {
    struct Form {
        const char* name;
        void (*allocateAndFree)(std::size_t& heldWhileAlive);
    };
    const Form forms[] = {
        {"a vector's buffer",
         [](std::size_t& held) {
             AllocationPeakScope span;
             std::vector<char> buffer(megabyte);
             keep(buffer);
             held = span.heldAbove();
         }},
        {"an array new",
         [](std::size_t& held) {
             AllocationPeakScope span;
             auto array = std::make_unique<char[]>(megabyte);
             keep(array);
             held = span.heldAbove();
         }},
        {"an over-aligned block",
         [](std::size_t& held) {
             AllocationPeakScope span;
             void* block = ::operator new(megabyte, std::align_val_t{4096});
             keep(block);
             held = span.heldAbove();
             ::operator delete(block, std::align_val_t{4096});
         }},
        {"a nothrow block",
         [](std::size_t& held) {
             AllocationPeakScope span;
             void* block = ::operator new(megabyte, std::nothrow);
             keep(block);
             held = span.heldAbove();
             ::operator delete(block);
         }},
        {"another thread's string",
         [](std::size_t& held) {
             AllocationPeakScope span;
             std::thread([&] {
                 std::string text(megabyte, 'x');
                 keep(text);
                 held = span.heldAbove();
             }).join();
         }},
    };
    for (const Form& form : forms) {
        SCOPED_TRACE(form.name);
        std::size_t held = 0;
        AllocationPeakScope outer;
        form.allocateAndFree(held);
        EXPECT_GE(held, megabyte);
        EXPECT_LT(held, 2 * megabyte);
        // Freed again, and the peak that the span's allocation reached is still seen after it.
        EXPECT_LT(outer.heldAbove(), megabyte / 16);
        EXPECT_GE(AllocationMeter::peak(), AllocationMeter::current() + megabyte);
    }
    // A new span starts from what is held now, not from the earlier high point.
    AllocationPeakScope fresh;
    EXPECT_LT(fresh.peakAbove(), megabyte / 16);
}
