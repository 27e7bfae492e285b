#pragma once

#include "base/date.hpp"
#include "ledger/auction_result.hpp"
#include "ledger/record_state.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <iomanip>
#include <ostream>

namespace lotmark {

// Test failure messages name the state and the result instead of their numbers.
inline std::ostream& operator<<(std::ostream& out, RecordState state) { return out << recordStateName(state); }
inline std::ostream& operator<<(std::ostream& out, AuctionResult result) { return out << auctionResultName(result); }

// A date as its stored seconds and, to the millisecond, the UTC time they name.
inline void PrintTo(const Date& date, std::ostream* out) {
    const std::ios_base::fmtflags flags = out->flags();
    const std::streamsize precision = out->precision();
    *out << "Date(" << std::fixed << std::setprecision(6) << date.secondsSinceReference;
    out->flags(flags);
    out->precision(precision);
    const double epoch = date.epochSeconds();
    const double whole = std::floor(epoch);
    std::tm utc{};
    const auto seconds = static_cast<std::time_t>(whole);
    char text[32];
    if (std::isfinite(epoch) && std::fabs(epoch) < 1e15 && ::gmtime_r(&seconds, &utc) &&
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc)) {
        const int milliseconds = std::min(999, static_cast<int>((epoch - whole) * 1000));
        *out << ", " << text << '.' << std::setw(3) << std::setfill('0') << milliseconds << std::setfill(' ') << " UTC";
    }
    *out << ')';
}

}  // namespace lotmark
