#pragma once

#include "ledger/auction_result.hpp"
#include "ledger/record_state.hpp"

#include <ostream>

namespace lotmark {

// Test failure messages name the state and the result instead of their numbers.
inline std::ostream& operator<<(std::ostream& out, RecordState state) { return out << recordStateName(state); }
inline std::ostream& operator<<(std::ostream& out, AuctionResult result) { return out << auctionResultName(result); }

}  // namespace lotmark
