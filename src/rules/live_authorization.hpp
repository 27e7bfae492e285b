#pragma once

#include "base/closed_interval.hpp"
#include "base/date.hpp"
#include "base/json_codec.hpp"
#include "base/json_fields.hpp"
#include "base/uuid.hpp"
#include "rules/live_admission_error.hpp"
#include "rules/live_release_policy.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace lotmark {

class CountdownEntry;

// The prepared bid-confirmation page and its final control, as the owner authorized it.
struct LivePreparedIdentity {
    std::string item;
    Uuid tab;
    std::string url;
    std::string origin;
    std::int64_t generation = 0;
    std::string selection;
    std::int64_t maximumCents = 0;
    std::string currency;

    // Whether this identity may be acted on in `scope`. Never throws.
    bool valid(LiveExecutionScope scope) const;
    // valid(LiveExecutionScope::ebay).
    bool valid() const { return valid(LiveExecutionScope::ebay); }

    json::OrderedJson toJson() const;
    // Throws json::DecodeError when a key is missing or has the wrong type.
    static LivePreparedIdentity fromJson(const json::Json& value);

    bool operator==(const LivePreparedIdentity&) const = default;

private:
    // The keys of its object in their stored order, with their codecs.
    static const json::Field<LivePreparedIdentity> fields[];
};

// Close-time evidence an authorization may carry. Nothing creates one; a decoded one
// is kept as read.
struct OfficialCloseEvidence {
    std::string item;
    std::string reference;
    Date close;
    Date observedAt;
    double uncertainty = 0;

    json::OrderedJson toJson() const;
    static OfficialCloseEvidence fromJson(const json::Json& value);

    bool operator==(const OfficialCloseEvidence&) const = default;

private:
    // The keys of its object in their stored order, with their codecs.
    static const json::Field<OfficialCloseEvidence> fields[];
};

// The durable grant for one live click. Stored whole inside the ledger's record and
// never changed after it is built; admission proves it is the one the owner confirmed
// by comparing every field, dates exactly.
struct LiveAuthorization {
    Uuid id;
    LivePreparedIdentity prepared;
    std::optional<std::string> policyVersion;
    std::optional<LiveExecutionScope> scope;
    std::optional<bool> ownerConfirmedMaximum;
    std::optional<Date> ownerConfirmedAt;
    std::int64_t totalExposureCents = 0;
    std::int64_t hours = 0;
    std::int64_t minutes = 0;
    std::optional<std::int64_t> seconds;
    Date synchronizedAt;
    std::optional<Date> estimatedClose;
    Date createdAt;
    Date expires;
    Date target;
    std::optional<OfficialCloseEvidence> close;

    // An empty value, for decoding and for callers that fill the fields themselves.
    LiveAuthorization() = default;

    // Builds the grant: policyVersion from the policy, estimatedClose and target from
    // synchronizedAt and the countdown, no close evidence. Checks nothing else (admission
    // does). Throws CountdownEntryError::executionThresholdAlreadyPassed when the countdown
    // leaves less than one second after its lead.
    LiveAuthorization(Uuid id, LivePreparedIdentity prepared, const LiveReleasePolicy& policy, LiveExecutionScope scope,
                      bool ownerConfirmedMaximum, Date ownerConfirmedAt, std::int64_t totalExposureCents,
                      const CountdownEntry& countdown, Date synchronizedAt, Date createdAt, Date expires);

    // Whether this authorization may enter the ledger now. Runs, in order: the owner's
    // confirmation, the prepared context, the policy and decision, the countdown and
    // target, the exposure; the first failure throws its LiveAdmissionError. A countdown
    // out of range throws its own CountdownEntryError.
    void admit(const std::optional<LiveAuthorization>& confirmed, const LivePreparedIdentity& current,
               const LiveBuildDecision& decision, const LiveReleasePolicy& policy, std::int64_t cap,
               std::int64_t reserved, Date now) const;

    // The wall-clock interval in which the click may start. `elapsed` and `awakeElapsed`
    // are the seconds since synchronization on the clock that counts sleep and on the one
    // that does not. Throws LiveAdmissionError (clock, target, targetNotReached,
    // targetExpired) or the countdown's own error.
    ClosedInterval<Date> executionWindow(Date now, double elapsed, double awakeElapsed,
                                         const LiveReleasePolicy& policy) const;

    // The form kept in queue.json: dates as seconds since 2001, UUIDs upper case,
    // absent optionals left out.
    json::OrderedJson toJson() const;
    // Throws json::DecodeError for a missing required key, a wrong type or an unknown scope.
    static LiveAuthorization fromJson(const json::Json& value);

    bool operator==(const LiveAuthorization&) const = default;

private:
    // The keys of its object in their stored order, with their codecs.
    static const json::Field<LiveAuthorization> fields[];
};

}  // namespace lotmark
