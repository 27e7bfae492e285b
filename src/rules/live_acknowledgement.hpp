#pragma once

#include "base/date.hpp"
#include "base/json_codec.hpp"
#include "base/uuid.hpp"
#include "rules/live_authorization.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lotmark {

// What the marketplace says about a live click.
enum class LiveOutcome { accepted, rejected, unknown };

std::string_view rawValue(LiveOutcome outcome);
// Exactly "accepted", "rejected" or "unknown", case-sensitive.
std::optional<LiveOutcome> liveOutcomeFromRawValue(std::string_view raw);

// One piece of evidence observed after a live click.
struct LiveAcknowledgement {
    Uuid authorization;
    LivePreparedIdentity prepared;
    LiveOutcome outcome = LiveOutcome::unknown;
    std::string reference;
    Date observedAt;

    // One outcome for `grant` from `evidence`, strictly: accepted or rejected only when a
    // click is known to have run by `now`, and every piece is about this very grant and
    // prepared page, has a reference, was observed between the click and `now`, and all
    // agree. Anything else is unknown.
    static LiveOutcome classify(const std::vector<LiveAcknowledgement>& evidence, const LiveAuthorization& grant,
                                std::optional<Date> invokedAt, Date now);

    json::OrderedJson toJson() const;
    // Throws json::DecodeError for a missing key, a wrong type or an unknown outcome.
    static LiveAcknowledgement fromJson(const json::Json& value);

    bool operator==(const LiveAcknowledgement&) const = default;
};

}  // namespace lotmark
