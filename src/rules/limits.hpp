#pragma once

#include <cstdint>
#include <string_view>

// The fixed bounds the rules, the ledger and the coordinator share: amounts, the default
// exposure cap, the scheduler's period and its clock tolerances.
namespace lotmark::limits {

// A bid's maximum and the exposure cap, in cents: $0.01 to $1,000.
inline constexpr std::int64_t minimumAmountCents = 1;
inline constexpr std::int64_t maximumAmountCents = 100000;

// The exposure cap of a new queue, and the same amount as the cap field shows it.
inline constexpr std::int64_t defaultCapCents = 10000;
inline constexpr const char* defaultCapText = "100.00";

// The scheduler tick's period: 20 ms.
inline constexpr double tickPeriodSeconds = 0.02;

// How far the wall clock may drift from the continuous clock, and the continuous from the
// awake clock, before a sample counts as a clock change or a sleep.
inline constexpr double wallClockTolerance = 1.0;
inline constexpr double awakeClockTolerance = 0.05;
// How late after its target a due record may still run; later, it expires.
inline constexpr double latenessTolerance = 0.25;

namespace detail {
// Whether `text` is `cents` as dollars with two decimals, the form the cap field shows.
constexpr bool isDollarText(std::string_view text, std::int64_t cents) {
    if (cents < 0 || text.size() < 4 || text[text.size() - 3] != '.') return false;
    for (std::size_t at = text.size(); at-- > 0;) {
        if (at == text.size() - 3) continue;
        if (text[at] != static_cast<char>('0' + cents % 10)) return false;
        cents /= 10;
    }
    return cents == 0;
}
}  // namespace detail
static_assert(detail::isDollarText(defaultCapText, defaultCapCents));

}  // namespace lotmark::limits
