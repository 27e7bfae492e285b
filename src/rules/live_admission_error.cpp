/*
 * Gives each kind of refusal its texts: a full sentence and a short case name. sentence() and
 * what() draw on the same switch, so they can't differ. The texts are string literals, so the
 * returned views and pointers stay valid after the error object is gone.
 */
#include "rules/live_admission_error.hpp"

namespace lotmark {

namespace {

// Null-terminated, so what() can hand out the same text.
constexpr const char* sentenceOf(LiveAdmissionError::Kind kind) {
    using Kind = LiveAdmissionError::Kind;
    // With no default label, a compiler that warns about unhandled enumerators can point out a
    // Kind added without a sentence.
    switch (kind) {
    case Kind::releaseReview: return "Live execution is not permitted under the current live-execution policy.";
    case Kind::ownerAuthorization: return "Confirm the item, maximum amount and currency, then authorize once.";
    case Kind::preparedContext: return "The prepared tab or final control changed. Find and verify it again.";
    case Kind::exposure: return "The aggregate exposure cap does not have enough available capacity.";
    case Kind::officialClose: return "The timing estimate is unavailable or outside the allowed submission window.";
    case Kind::target: return "The action target expired or does not match the synchronized countdown.";
    case Kind::clock: return "The clock changed or the app slept. Synchronize a new action.";
    case Kind::state: return "This authorization is unavailable, already used, or awaiting reconciliation.";
    case Kind::targetNotReached: return "The synchronized action target has not been reached.";
    case Kind::targetExpired: return "The synchronized action window expired. No late action.";
    }
    // Only a Kind cast from an out-of-range number gets here; what() then still returns an empty C
    // string and not a null pointer.
    return "";
}

}  // namespace

std::string_view LiveAdmissionError::sentence() const { return sentenceOf(kind_); }

const char* LiveAdmissionError::what() const noexcept { return sentenceOf(kind_); }

std::string_view LiveAdmissionError::caseName() const {
    // Separate from sentenceOf, so a new Kind needs a case in both; without one here its name
    // would be empty.
    switch (kind_) {
    case Kind::releaseReview: return "releaseReview";
    case Kind::ownerAuthorization: return "ownerAuthorization";
    case Kind::preparedContext: return "preparedContext";
    case Kind::exposure: return "exposure";
    case Kind::officialClose: return "officialClose";
    case Kind::target: return "target";
    case Kind::clock: return "clock";
    case Kind::state: return "state";
    case Kind::targetNotReached: return "targetNotReached";
    case Kind::targetExpired: return "targetExpired";
    }
    return "";
}

}  // namespace lotmark
