/*
 * Sorts history outcomes into the screen's filters and names those filters. Apart from "All", the
 * filters divide the outcomes without overlap: one won, two outbid, seven for review and one
 * cancelled make eleven.
 */
#include "shell/history/history_filter.hpp"

namespace lotmark {

std::string_view rawValue(HistoryFilter filter) {
    switch (filter) {
    case HistoryFilter::all: return "All";
    case HistoryFilter::won: return "Won";
    case HistoryFilter::outbid: return "Outbid";
    case HistoryFilter::review: return "Review";
    case HistoryFilter::cancelled: return "Cancelled";
    }
    // Reached only by a value outside the enum; admits() lists nothing for such a value.
    return "All";
}

bool admits(HistoryFilter filter, AuctionHistoryOutcome outcome) {
    using O = AuctionHistoryOutcome;
    switch (filter) {
    case HistoryFilter::all: return true;
    case HistoryFilter::won: return outcome == O::won;
    case HistoryFilter::outbid:
        return outcome == O::outbidAfterPlacement || outcome == O::inferredOutbidBeforePlacement;
    case HistoryFilter::review:
        // An outcome added to the enum lands in the default and would appear under "All" alone
        // until it is placed in a filter.
        switch (outcome.value()) {
        case O::placed:
        case O::attempted:
        case O::notPlaced:
        case O::rejected:
        case O::absent:
        case O::expired:
        case O::interrupted: return true;
        default: return false;
        }
    case HistoryFilter::cancelled: return outcome == O::cancelled;
    }
    return false;
}

bool showsCancelledPreviews(HistoryFilter filter) {
    return filter == HistoryFilter::all || filter == HistoryFilter::cancelled;
}

}  // namespace lotmark
