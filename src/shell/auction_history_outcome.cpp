/*
 * Reduces an auction record and its audit events to one history outcome and maps that outcome to
 * and from its display text. Both constructors end in classify(), which takes the first rule that
 * fits: a reported result, then the record's state and invocation time, and only then the events
 * that auditEventIsRelevant() ties to this record. Event fields that are missing or of another
 * JSON type are treated as absent rather than as errors.
 */
#include "shell/auction_history_outcome.hpp"

#include <array>

namespace lotmark {
namespace {

// Position is the link to the enum: rawValue() indexes with the Case value and fromRawValue()
// casts the index back, so moving a text changes the outcome it stands for.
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

// Has no object check of its own: isInvocationEvidence() gets here only after stringIs() has found
// a string field, which proves the event is an object.
bool isTrue(const AuditEvent& event, const char* key) {
    const auto found = event.find(key);
    return found != event.end() && found->is_boolean() && found->get<bool>();
}

bool stringIs(const AuditEvent& event, const char* key, std::string_view expected) {
    const std::string* value = stringField(event, key);
    return value && *value == expected;
}

bool isInvocationEvidence(const AuditEvent& event) {
    if (!stringIs(event, "event", "liveClickInvocationEvidence")) return false;
    return isTrue(event, "didInvoke") || isTrue(event, "clickEventObserved");
}

bool isDisabledControlRefusal(const AuditEvent& event) {
    return stringIs(event, "event", "liveDispatchGate") && stringIs(event, "phase", "final-control-revalidation") &&
           stringIs(event, "invocationResult", "no-invocation") && stringIs(event, "refusalReason", "disabled-control");
}

AuctionHistoryOutcome::Case classify(const AuctionRecord& record, std::span<const AuditEvent* const> events) {
    using O = AuctionHistoryOutcome;
    // The marketplace result is tested before the manual one: with "outbid" in the first and "won"
    // in the second the outcome is outbidAfterPlacement. Other values in either fall through to
    // the state.
    const auto& market = record.marketplaceResult();
    if (market == "won") return O::won;
    if (market == "outbid") return O::outbidAfterPlacement;
    const auto& manual = record.manualHistoryOutcome();
    if (manual == "won") return O::won;
    if (manual == "outbid") return O::outbidAfterPlacement;
    const RecordState state = record.state;
    if (AuctionRecord::isAcceptedState(state)) return O::placed;
    if (state == RecordState::cancelled) return O::cancelled;
    if (state == RecordState::expired) return O::expired;
    if (state == RecordState::interrupted) return O::interrupted;
    if (state == RecordState::rejected)
        return record.acknowledgementMethod() == "owner_manual_ebay_bid_absence_review" ? O::absent : O::rejected;
    if (record.invokedAt()) return O::attempted;

    // Only now are the events read.
    const std::string recordID = record.id.string();
    const std::optional<std::string> authorizationID =
        record.live() ? std::optional<std::string>(record.live()->id.string()) : std::nullopt;
    bool refusal = false;
    for (const AuditEvent* event : events) {
        if (!event || !auditEventIsRelevant(*event, recordID, authorizationID)) continue;
        if (isInvocationEvidence(*event)) return O::attempted;
        // A refusal is only remembered, because a later event may still show a click, and that
        // returns attempted whatever came before it.
        refusal = refusal || isDisabledControlRefusal(*event);
    }
    // Restart recovery of a durable claim: the click may have been sent before the crash.
    if (state == RecordState::unknown && record.outcome == "Restart after durable claim. Review outcome manually.")
        return O::attempted;
    // The inference needs all three facts; an invalid record with the refusal that was not
    // consumed ends as notPlaced.
    if (state == RecordState::invalid && record.consumed && refusal) return O::inferredOutbidBeforePlacement;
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

bool auditEventIsRelevant(const AuditEvent& event, const std::string& recordID,
                          const std::optional<std::string>& authorizationID) {
    const std::string* eventRecord = stringField(event, "recordID");
    if (!eventRecord || *eventRecord != recordID) return false;
    const std::string* eventAuthorization = stringField(event, "authorizationID");
    // A record with an authorization accepts only events naming that same one, and a record
    // without accepts only events that name none. An event with the right recordID and no
    // authorizationID is therefore relevant to the second and not to the first.
    if (authorizationID) return eventAuthorization && *eventAuthorization == *authorizationID;
    return eventAuthorization == nullptr;
}

AuctionHistoryOutcome::AuctionHistoryOutcome(const AuctionRecord& record, std::span<const AuditEvent* const> events)
    : case_(classify(record, events)) {}

// The value won only fills case_ until the body has built the pointer list that classify() takes;
// the pointers refer into `events` and are not kept after the call.
AuctionHistoryOutcome::AuctionHistoryOutcome(const AuctionRecord& record, const std::vector<AuditEvent>& events)
    : case_(won) {
    std::vector<const AuditEvent*> pointers;
    pointers.reserve(events.size());
    for (const AuditEvent& event : events) pointers.push_back(&event);
    case_ = classify(record, pointers);
}

std::string_view AuctionHistoryOutcome::rawValue() const { return texts[static_cast<std::size_t>(case_)]; }

std::optional<AuctionHistoryOutcome> AuctionHistoryOutcome::fromRawValue(std::string_view text) {
    for (std::size_t i = 0; i < texts.size(); ++i)
        if (texts[i] == text) return AuctionHistoryOutcome(static_cast<Case>(i));
    return std::nullopt;
}

}  // namespace lotmark
