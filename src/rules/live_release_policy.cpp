#include "rules/live_release_policy.hpp"

#include "base/file_io.hpp"
#include "base/internet_date.hpp"
#include "base/json_codec.hpp"

namespace lotmark {

std::string_view rawValue(LiveExecutionScope scope) {
    switch (scope) {
    case LiveExecutionScope::ebay: return "ebay";
    case LiveExecutionScope::fixtureOnly: return "fixtureOnly";
    }
    return {};
}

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

std::optional<LiveReleaseBlock> liveReleaseBlockFromRawValue(std::string_view raw) {
    if (raw == "invalidPolicy") return LiveReleaseBlock::invalidPolicy;
    if (raw == "isolatedQA") return LiveReleaseBlock::isolatedQA;
    return std::nullopt;
}

LiveBuildDecision LiveBuildDecision::blocked(LiveReleaseBlock reason) {
    LiveBuildDecision decision;
    decision.blockedBy_ = reason;
    return decision;
}

LiveBuildDecision LiveBuildDecision::eligible(std::string policyVersion, LiveExecutionScope scope) {
    LiveBuildDecision decision;
    decision.policyVersion_ = std::move(policyVersion);
    decision.scope_ = scope;
    return decision;
}

LiveBuildDecision LiveBuildDecision::fixture() {
    return eligible(std::string(LiveReleasePolicy::currentVersion), LiveExecutionScope::fixtureOnly);
}

bool LiveBuildDecision::eligible() const { return policyVersion_ && scope_ && !blockedBy_; }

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
    if (isolatedQA) return LiveBuildDecision::blocked(LiveReleaseBlock::isolatedQA);
    return LiveBuildDecision::eligible(version, LiveExecutionScope::ebay);
}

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

LiveReleasePolicy LiveReleasePolicy::decode(std::string_view bytes) {
    const json::Json document = json::parse(bytes);
    const json::Reader reader(document);
    LiveReleasePolicy policy;
    policy.version = reader.string("version");
    const std::string effectiveAt = reader.string("effectiveAt");
    const auto date = parseInternetDateTime(effectiveAt);
    if (!date) throw json::DecodeError("expected an internet date-time at key \"effectiveAt\"");
    policy.effectiveAt = *date;
    policy.finalWindowEarliestSeconds = reader.integer("finalWindowEarliestSeconds");
    policy.finalWindowLatestSeconds = reader.integer("finalWindowLatestSeconds");
    policy.maximumDispatchLatenessMilliseconds = reader.integer("maximumDispatchLatenessMilliseconds");
    policy.maximumRegisteredAuctions = reader.integer("maximumRegisteredAuctions");
    policy.executionConcurrency = reader.integer("executionConcurrency");
    policy.requireExplicitPerItemAuthorization = reader.boolean("requireExplicitPerItemAuthorization");
    policy.requireMaximumAndCurrencyAttestation = reader.boolean("requireMaximumAndCurrencyAttestation");
    policy.requireSemanticPreparedControl = reader.boolean("requireSemanticPreparedControl");
    policy.independentCloseFeedRequired = reader.boolean("independentCloseFeedRequired");
    policy.independentAmountReaderRequired = reader.boolean("independentAmountReaderRequired");
    policy.automatedAcknowledgementServiceRequired = reader.boolean("automatedAcknowledgementServiceRequired");
    policy.automaticRetryAllowed = reader.boolean("automaticRetryAllowed");
    return policy;
}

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
