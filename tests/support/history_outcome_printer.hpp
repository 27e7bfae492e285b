#pragma once

#include "shell/history/auction_history_outcome.hpp"

#include <ostream>

namespace lotmark {

// Test failure messages show an outcome's display text instead of its bytes.
inline void PrintTo(const AuctionHistoryOutcome& outcome, std::ostream* out) {
    *out << '"' << outcome.rawValue() << '"';
}

}  // namespace lotmark
