#pragma once

#include "ledger/record_state.hpp"

#include <ostream>

namespace lotmark {

// Test failure messages name the state instead of its number.
inline std::ostream& operator<<(std::ostream& out, RecordState state) { return out << recordStateName(state); }

}  // namespace lotmark
