/*
 * Reduces an auction record and its click facts to one outcome, and maps outcomes to display texts
 * and back. Classification is a chain of tests where the first match wins, running from known
 * results through recorded states to traces of a click. Reordering the tests changes what history
 * shows.
 */
#include "shell/history/auction_history_outcome.hpp"

#include <array>

namespace lotmark {
namespace {

// Indexed by the enum value, so the order must match Case. A missing entry would still compile and
// leave an empty text at the end.
constexpr std::array<std::string_view, AuctionHistoryOutcome::caseCount> texts = {
    "Won",
    "Outbid",
    "Outbid · No bid placed",
    "Not submitted",
    "Attempted · acceptance unconfirmed",
    "Accepted · outcome unknown",
    "Rejected by eBay",
    "No bid recorded",
    "Expired · no bid sent",
    "Interrupted · no bid sent",
    "Cancelled before execution",
};

AuctionHistoryOutcome::Case classify(const AuctionRecord& record, const audit::ClickFacts& facts) {
    using O = AuctionHistoryOutcome;
    const auto& market = record.marketplaceResult();
    // The marketplace's result outranks the manually entered one, and both outrank the state: an
    // accepted bid later recorded as won shows "Won", not "Accepted".
    if (market == AuctionResult::won) return O::won;
    if (market == AuctionResult::outbid) return O::outbidAfterPlacement;
    const auto& manual = record.manualHistoryOutcome();
    if (manual == AuctionResult::won) return O::won;
    if (manual == AuctionResult::outbid) return O::outbidAfterPlacement;
    const RecordState state = record.state;
    if (AuctionRecord::isAcceptedState(state)) return O::placed;
    if (state == RecordState::cancelled) return O::cancelled;
    if (state == RecordState::expired) return O::expired;
    if (state == RecordState::interrupted) return O::interrupted;
    // One state, two outcomes: a rejection acknowledged through the bid absence review reads "No
    // bid recorded" instead of "Rejected by eBay".
    if (state == RecordState::rejected)
        return record.acknowledgementMethod() == AuctionRecord::bidAbsenceReviewMethod ? O::absent : O::rejected;
    // From here any sign that the click was invoked yields attempted, so "Not submitted" is never
    // shown over such evidence.
    if (record.invokedAt()) return O::attempted;
    if (facts.invocationEvidence) return O::attempted;
    // Restart recovery of a durable claim: the click may have been sent before the crash.
    if (state == RecordState::unknown && record.outcome == AuctionRecord::recoveredClaimOutcome) return O::attempted;
    // The outbid is inferred, hence all three conditions; an invalid record lacking one of them
    // ends as notPlaced.
    if (state == RecordState::invalid && record.consumed && facts.disabledControlRefusal)
        return O::inferredOutbidBeforePlacement;
    return O::notPlaced;
}

}  // namespace

const std::vector<AuctionHistoryOutcome>& AuctionHistoryOutcome::allCases() {
    static const std::vector<AuctionHistoryOutcome> cases = {
        won,
        outbidAfterPlacement,
        inferredOutbidBeforePlacement,
        notPlaced,
        attempted,
        placed,
        rejected,
        absent,
        expired,
        interrupted,
        cancelled,
    };
    return cases;
}

audit::RecordKey historyKey(const AuctionRecord& record) {
    // The second part is empty for a record without a live authorization.
    return {record.id, record.live() ? std::optional<Uuid>(record.live()->id) : std::nullopt};
}

AuctionHistoryOutcome AuctionHistoryOutcome::of(const AuctionRecord& record, const audit::ClickFacts& facts) {
    return classify(record, facts);
}

std::string_view AuctionHistoryOutcome::rawValue() const { return texts[static_cast<std::size_t>(case_)]; }

std::optional<AuctionHistoryOutcome> AuctionHistoryOutcome::fromRawValue(std::string_view text) {
    // The position found is the enum value, which again relies on the table's order.
    for (std::size_t i = 0; i < texts.size(); ++i)
        if (texts[i] == text) return AuctionHistoryOutcome(static_cast<Case>(i));
    return std::nullopt;
}

}  // namespace lotmark
