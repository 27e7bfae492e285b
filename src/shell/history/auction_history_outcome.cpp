#include "shell/history/auction_history_outcome.hpp"

#include "browser/attempt_events.hpp"

#include <array>

namespace lotmark {
namespace {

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

// A key counts only with the expected JSON type; anything else is absent.
const std::string* stringField(const AuditEvent& event, const char* key) {
    if (!event.is_object()) return nullptr;
    const auto found = event.find(key);
    if (found == event.end() || !found->is_string()) return nullptr;
    return found->get_ptr<const std::string*>();
}

AuctionHistoryOutcome::Case classify(const AuctionRecord& record, const audit::ClickFacts& facts) {
    using O = AuctionHistoryOutcome;
    const auto& market = record.marketplaceResult();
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
    if (state == RecordState::rejected)
        return record.acknowledgementMethod() == AuctionRecord::bidAbsenceReviewMethod ? O::absent : O::rejected;
    if (record.invokedAt()) return O::attempted;
    if (facts.invocationEvidence) return O::attempted;
    // Restart recovery of a durable claim: the click may have been sent before the crash.
    if (state == RecordState::unknown && record.outcome == AuctionRecord::recoveredClaimOutcome) return O::attempted;
    if (state == RecordState::invalid && record.consumed && facts.disabledControlRefusal)
        return O::inferredOutbidBeforePlacement;
    return O::notPlaced;
}

audit::ClickFacts relevantFacts(const AuctionRecord& record, std::span<const AuditEvent* const> events) {
    const std::string recordID = record.id.string();
    const std::optional<std::string> authorizationID = relevantAuthorizationID(record);
    audit::ClickFacts facts;
    for (const AuditEvent* event : events)
        if (event && auditEventIsRelevant(*event, recordID, authorizationID))
            facts |= audit::clickFacts(audit::HistoryFields::of(*event));
    return facts;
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

bool auditEventIsRelevant(const AuditEvent& event, const std::string& recordID,
                          const std::optional<std::string>& authorizationID) {
    const std::string* eventRecord = stringField(event, attempt_events::recordID);
    if (!eventRecord || *eventRecord != recordID) return false;
    const std::string* eventAuthorization = stringField(event, attempt_events::authorizationID);
    if (authorizationID) return eventAuthorization && *eventAuthorization == *authorizationID;
    return eventAuthorization == nullptr;
}

std::optional<std::string> relevantAuthorizationID(const AuctionRecord& record) {
    return record.live() ? std::optional<std::string>(record.live()->id.string()) : std::nullopt;
}

AuctionHistoryOutcome AuctionHistoryOutcome::of(const AuctionRecord& record, const audit::ClickFacts& facts) {
    return classify(record, facts);
}

AuctionHistoryOutcome::AuctionHistoryOutcome(const AuctionRecord& record, std::span<const AuditEvent* const> events)
    : case_(classify(record, relevantFacts(record, events))) {}

AuctionHistoryOutcome::AuctionHistoryOutcome(const AuctionRecord& record, const std::vector<AuditEvent>& events)
    : case_(won) {
    std::vector<const AuditEvent*> pointers;
    pointers.reserve(events.size());
    for (const AuditEvent& event : events) pointers.push_back(&event);
    case_ = classify(record, relevantFacts(record, pointers));
}

std::string_view AuctionHistoryOutcome::rawValue() const { return texts[static_cast<std::size_t>(case_)]; }

std::optional<AuctionHistoryOutcome> AuctionHistoryOutcome::fromRawValue(std::string_view text) {
    for (std::size_t i = 0; i < texts.size(); ++i)
        if (texts[i] == text) return AuctionHistoryOutcome(static_cast<Case>(i));
    return std::nullopt;
}

}  // namespace lotmark
