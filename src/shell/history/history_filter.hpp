#pragma once

#include "shell/history/auction_history_outcome.hpp"

#include <array>
#include <string_view>

namespace lotmark {

// The History screen's filter, in chip order.
enum class HistoryFilter { all, won, outbid, review, cancelled };

inline constexpr std::array<HistoryFilter, 5> allHistoryFilters = {
    HistoryFilter::all, HistoryFilter::won, HistoryFilter::outbid, HistoryFilter::review, HistoryFilter::cancelled};

// "All", "Won", "Outbid", "Review", "Cancelled".
std::string_view rawValue(HistoryFilter filter);
// Whether a record with this outcome is listed under the filter.
bool admits(HistoryFilter filter, AuctionHistoryOutcome outcome);
// Cancelled previews are listed under "All" and "Cancelled" only.
bool showsCancelledPreviews(HistoryFilter filter);

}  // namespace lotmark
