/*
 * Builds the full-capacity sentence around whatever limit the caller passes, without checking it.
 */
#include "rules/auction_queue_limits.hpp"

namespace lotmark {

std::string AuctionQueueLimits::capacityMessage(std::int64_t limit) {
    return "All " + std::to_string(limit) +
           " auction slots are in use. Close a browser tab or finish an auction to continue.";
}

}  // namespace lotmark
