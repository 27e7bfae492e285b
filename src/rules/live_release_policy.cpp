/*
 * Reads the live-execution policy from JSON and turns it into a decision to act or to stay
 * blocked. Bytes pass from load() to decode(), which fills a policy through the field table
 * without judging it. The judgement comes later, in evaluate(), which calls valid() and checks the
 * effective date before it builds a decision. A failed load yields no policy and a failed check
 * yields a blocked decision, so neither path leads to an eligible one.
 */
#include "rules/live_release_policy.hpp"

#include "base/file_io.hpp"
#include "base/internet_date.hpp"
#include "base/json_codec.hpp"

namespace lotmark {

// The switch has no default, so a compiler can warn when a new enumerator lacks a case.
std::string_view rawValue(LiveExecutionScope scope) {
    switch (scope) {
    case LiveExecutionScope::ebay: return "ebay";
    case LiveExecutionScope::fixtureOnly: return "fixtureOnly";
    }
    // Reached when the value matches no enumerator, as after a bad cast; the empty text maps back
    // to no scope.
    return {};
}

// The inverse of rawValue: both must use the same literals or a written scope could not be read
// back. Unknown text gives nothing rather than a default scope.
std::optional<LiveExecutionScope> liveExecutionScopeFromRawValue(std::string_view raw) {
    if (raw == "ebay") return LiveExecutionScope::ebay;
    if (raw == "fixtureOnly") return LiveExecutionScope::fixtureOnly;
    return std::nullopt;
}

std::string_view rawValue(LiveReleaseBlock block) {
    switch (block) {
    case LiveReleaseBlock::invalidPolicy: return "invalidPolicy";
    case LiveReleaseBlock::isolatedQA: return "isolatedQA";
    }
    return {};
}

// Must mirror the literals in rawValue(LiveReleaseBlock), as for the scope.
std::optional<LiveReleaseBlock> liveReleaseBlockFromRawValue(std::string_view raw) {
    if (raw == "invalidPolicy") return LiveReleaseBlock::invalidPolicy;
    if (raw == "isolatedQA") return LiveReleaseBlock::isolatedQA;
    return std::nullopt;
}

// Leaves version and scope empty, so a blocked decision fails every part of the eligibility test,
// not just the block.
LiveBuildDecision LiveBuildDecision::blocked(LiveReleaseBlock reason) {
    LiveBuildDecision decision;
    decision.blockedBy_ = reason;
    return decision;
}

// Shares its name with the const member eligible(); the arguments tell the factory from the test.
LiveBuildDecision LiveBuildDecision::eligible(std::string policyVersion, LiveExecutionScope scope) {
    LiveBuildDecision decision;
    decision.policyVersion_ = std::move(policyVersion);
    decision.scope_ = scope;
    return decision;
}

// Built directly, without evaluate(), so no policy file, date or isolatedQA flag affects it.
LiveBuildDecision LiveBuildDecision::fixture() {
    return eligible(std::string(LiveReleasePolicy::currentVersion), LiveExecutionScope::fixtureOnly);
}

// Tests presence, not content: an empty version string would still count as a version.
bool LiveBuildDecision::eligible() const { return policyVersion_ && scope_ && !blockedBy_; }

// Lateness is the one value with a range: 1 and 250 pass, 0 and 251 fail. A default-constructed
// policy fails at once, because its version is empty and its numbers are zero.
bool LiveReleasePolicy::valid() const {
    return version == currentVersion && finalWindowEarliestSeconds == 60 && finalWindowLatestSeconds == 1 &&
           maximumDispatchLatenessMilliseconds >= 1 && maximumDispatchLatenessMilliseconds <= 250 &&
           maximumRegisteredAuctions == 10 && executionConcurrency == 1 && requireExplicitPerItemAuthorization &&
           requireMaximumAndCurrencyAttestation && requireSemanticPreparedControl && !independentCloseFeedRequired &&
           !independentAmountReaderRequired && !automatedAcknowledgementServiceRequired && !automaticRetryAllowed;
}

LiveBuildDecision LiveReleasePolicy::evaluate(bool isolatedQA, Date now) const {
    // `!(effectiveAt <= now)` rather than `effectiveAt > now`, so a NaN date blocks too.
    if (!valid() || !(effectiveAt <= now)) return LiveBuildDecision::blocked(LiveReleaseBlock::invalidPolicy);
    // Tested after validity, so an isolated launch with a bad policy reports invalidPolicy, not
    // isolatedQA.
    if (isolatedQA) return LiveBuildDecision::blocked(LiveReleaseBlock::isolatedQA);
    // The version handed on equals currentVersion, since valid() has just compared them.
    return LiveBuildDecision::eligible(version, LiveExecutionScope::ebay);
}

// The four flags not set here keep their default of false, which valid() requires; changing those
// defaults would invalidate this policy. Evaluating it still gives scope ebay when nothing blocks;
// the fixtureOnly scope comes from LiveBuildDecision::fixture().
LiveReleasePolicy LiveReleasePolicy::practice() {
    LiveReleasePolicy policy;
    policy.version = std::string(currentVersion);
    policy.effectiveAt = Date::distantPast();
    policy.finalWindowEarliestSeconds = 60;
    policy.finalWindowLatestSeconds = 1;
    policy.maximumDispatchLatenessMilliseconds = 250;
    policy.maximumRegisteredAuctions = 10;
    policy.executionConcurrency = 1;
    policy.requireExplicitPerItemAuthorization = true;
    policy.requireMaximumAndCurrencyAttestation = true;
    policy.requireSemanticPreparedControl = true;
    return policy;
}

namespace {

// An internet date-time without fraction. Only read: the file is shipped, never written.
struct InternetDateCodec {
    // Turns a refused date text into a DecodeError that names the key, so the faulty field can be
    // found.
    static Date read(const json::Reader& reader, std::string_view key) {
        const auto date = parseInternetDateTime(reader.string(key));
        if (!date) throw json::DecodeError("expected an internet date-time at key \"" + std::string(key) + "\"");
        return *date;
    }
};

}  // namespace

// decode() takes its mapping from this table, so a new member needs an entry here to be read from
// the file. The order of entries decides which of several bad keys is reported. effectiveAt names
// its own codec because the file holds it as date text.
const json::Field<LiveReleasePolicy> LiveReleasePolicy::fields[] = {
    json::field<&LiveReleasePolicy::version>("version"),
    json::field<&LiveReleasePolicy::effectiveAt, InternetDateCodec>("effectiveAt"),
    json::field<&LiveReleasePolicy::finalWindowEarliestSeconds>("finalWindowEarliestSeconds"),
    json::field<&LiveReleasePolicy::finalWindowLatestSeconds>("finalWindowLatestSeconds"),
    json::field<&LiveReleasePolicy::maximumDispatchLatenessMilliseconds>("maximumDispatchLatenessMilliseconds"),
    json::field<&LiveReleasePolicy::maximumRegisteredAuctions>("maximumRegisteredAuctions"),
    json::field<&LiveReleasePolicy::executionConcurrency>("executionConcurrency"),
    json::field<&LiveReleasePolicy::requireExplicitPerItemAuthorization>("requireExplicitPerItemAuthorization"),
    json::field<&LiveReleasePolicy::requireMaximumAndCurrencyAttestation>("requireMaximumAndCurrencyAttestation"),
    json::field<&LiveReleasePolicy::requireSemanticPreparedControl>("requireSemanticPreparedControl"),
    json::field<&LiveReleasePolicy::independentCloseFeedRequired>("independentCloseFeedRequired"),
    json::field<&LiveReleasePolicy::independentAmountReaderRequired>("independentAmountReaderRequired"),
    json::field<&LiveReleasePolicy::automatedAcknowledgementServiceRequired>("automatedAcknowledgementServiceRequired"),
    json::field<&LiveReleasePolicy::automaticRetryAllowed>("automaticRetryAllowed"),
};

// Success means the shape is right, not that the values are acceptable: a file with
// executionConcurrency 2 decodes, and evaluate() then blocks it.
LiveReleasePolicy LiveReleasePolicy::decode(std::string_view bytes) {
    return json::decodeFields<LiveReleasePolicy>(json::parse(bytes), {}, fields);
}

// A missing file takes the early return, while a decoding failure arrives as an exception. Both
// end as the same empty result, so a caller cannot tell them apart.
std::optional<LiveReleasePolicy> LiveReleasePolicy::load(const std::filesystem::path& path) {
    try {
        const auto bytes = fileio::readFileIfPresent(path);
        if (!bytes) return std::nullopt;
        return decode(*bytes);
    } catch (const std::exception&) {
        // An unreadable or malformed file leaves no policy, and so no live execution.
        return std::nullopt;
    }
}

}  // namespace lotmark
