/*
 * Reduces the evidence gathered after a live click to one outcome, and carries each piece to and
 * from JSON. classify gives up with unknown at the first piece that doesn't fit the grant, the
 * time span or the pieces before it, so one doubtful piece outweighs the good ones. Writing and
 * reading use the same raw strings, so an outcome survives the round trip.
 */
#include "rules/live_acknowledgement.hpp"

namespace lotmark {

std::string_view rawValue(LiveOutcome outcome) {
    switch (outcome) {
    case LiveOutcome::accepted: return "accepted";
    case LiveOutcome::rejected: return "rejected";
    case LiveOutcome::unknown: return "unknown";
    }
    // Reached only by a value outside the enum; liveOutcomeFromRawValue refuses the empty text.
    return {};
}

std::optional<LiveOutcome> liveOutcomeFromRawValue(std::string_view raw) {
    if (raw == "accepted") return LiveOutcome::accepted;
    if (raw == "rejected") return LiveOutcome::rejected;
    if (raw == "unknown") return LiveOutcome::unknown;
    return std::nullopt;
}

LiveOutcome LiveAcknowledgement::classify(const std::vector<LiveAcknowledgement>& evidence,
                                          const LiveAuthorization& grant, std::optional<Date> invokedAt, Date now) {
    // Written as "not (in order)" so that a NaN date counts as a mismatch.
    if (!invokedAt || !(*invokedAt <= now) || evidence.empty()) return LiveOutcome::unknown;
    // Empty until the first piece has matched; from then on it holds the outcome that later pieces
    // must repeat.
    std::optional<LiveOutcome> agreed;
    for (const auto& piece : evidence) {
        // Both ends of the time span count, so a piece observed at the very instant of the click
        // or at `now` still matches.
        const bool matches = piece.authorization == grant.id && piece.prepared == grant.prepared &&
                             !piece.reference.empty() && *invokedAt <= piece.observedAt && piece.observedAt <= now;
        if (!matches) return LiveOutcome::unknown;
        if (agreed && *agreed != piece.outcome) return LiveOutcome::unknown;
        agreed = piece.outcome;
    }
    // Set by now, because the evidence isn't empty and each piece that passed has assigned it.
    // Pieces that all say unknown also end here.
    return *agreed;
}

json::OrderedJson LiveAcknowledgement::toJson() const {
    return json::Writer()
        .put("authorization", authorization)
        .put("prepared", prepared.toJson())
        .put("outcome", rawValue(outcome))
        .put("reference", reference)
        .put("observedAt", observedAt)
        .take();
}

LiveAcknowledgement LiveAcknowledgement::fromJson(const json::Json& value) {
    const json::Reader reader(value);
    LiveAcknowledgement acknowledgement;
    acknowledgement.authorization = reader.uuid("authorization");
    acknowledgement.prepared = LivePreparedIdentity::fromJson(reader.object("prepared"));
    const auto outcome = liveOutcomeFromRawValue(reader.string("outcome"));
    if (!outcome) throw json::DecodeError("unknown outcome at key \"outcome\"");
    acknowledgement.outcome = *outcome;
    acknowledgement.reference = reader.string("reference");
    acknowledgement.observedAt = reader.date("observedAt");
    return acknowledgement;
}

}  // namespace lotmark
