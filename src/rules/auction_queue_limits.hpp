#pragma once

#include <cstdint>
#include <string>

namespace lotmark {

// Capacity constants and the sentence shown when every slot is in use.
struct AuctionQueueLimits {
    AuctionQueueLimits() = delete;

    // Slots that may be in use at once: records occupying capacity, open previews and open tabs.
    static constexpr std::int64_t activeLimit = 10;
    // The most capacity-occupying records a loaded queue file may hold.
    static constexpr std::int64_t legacyStorageMaximum = 25;
    static constexpr std::int64_t initialExecutionConcurrency = 1;

    // "All <limit> auction slots are in use. Close a browser tab or finish an auction to continue."
    static std::string capacityMessage(std::int64_t limit);
};

}  // namespace lotmark
