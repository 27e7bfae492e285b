#pragma once

#include "base/date.hpp"
#include "base/json_fields.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lotmark {

// Where an authorization may act: the real marketplace, or the loopback test server
// of the test mode. Encoded as its raw value.
enum class LiveExecutionScope { ebay, fixtureOnly };

std::string_view rawValue(LiveExecutionScope scope);
// Exactly "ebay" or "fixtureOnly", case-sensitive.
std::optional<LiveExecutionScope> liveExecutionScopeFromRawValue(std::string_view raw);

// Why a live decision is blocked.
enum class LiveReleaseBlock { invalidPolicy, isolatedQA };

std::string_view rawValue(LiveReleaseBlock block);
std::optional<LiveReleaseBlock> liveReleaseBlockFromRawValue(std::string_view raw);

// Whether live execution may proceed at one moment, and in which scope. Made afresh
// whenever it is needed; never stored.
class LiveBuildDecision {
public:
    static LiveBuildDecision blocked(LiveReleaseBlock reason);
    static LiveBuildDecision eligible(std::string policyVersion, LiveExecutionScope scope);
    // The practice decision of the test mode: the current version in scope fixtureOnly.
    static LiveBuildDecision fixture();

    const std::optional<std::string>& policyVersion() const { return policyVersion_; }
    const std::optional<LiveExecutionScope>& scope() const { return scope_; }
    const std::optional<LiveReleaseBlock>& blockedBy() const { return blockedBy_; }

    // A version and a scope, and no block.
    bool eligible() const;

    bool operator==(const LiveBuildDecision&) const = default;

private:
    LiveBuildDecision() = default;

    std::optional<std::string> policyVersion_;
    std::optional<LiveExecutionScope> scope_;
    std::optional<LiveReleaseBlock> blockedBy_;
};

// The live-execution policy shipped among the resources. Every value but effectiveAt
// and the lateness is pinned by valid(): a file that states other requirements disables
// live execution instead of changing behaviour.
struct LiveReleasePolicy {
    static constexpr std::string_view currentVersion = "2026-11-13.1";

    std::string version;
    Date effectiveAt;
    std::int64_t finalWindowEarliestSeconds = 0;
    std::int64_t finalWindowLatestSeconds = 0;
    std::int64_t maximumDispatchLatenessMilliseconds = 0;
    std::int64_t maximumRegisteredAuctions = 0;
    std::int64_t executionConcurrency = 0;
    bool requireExplicitPerItemAuthorization = false;
    bool requireMaximumAndCurrencyAttestation = false;
    bool requireSemanticPreparedControl = false;
    bool independentCloseFeedRequired = false;
    bool independentAmountReaderRequired = false;
    bool automatedAcknowledgementServiceRequired = false;
    bool automaticRetryAllowed = false;

    // The pinned values hold; effectiveAt is not judged here.
    bool valid() const;
    // blocked(invalidPolicy) unless valid and in effect at `now` (effectiveAt == now is
    // in effect); then blocked(isolatedQA) for an isolated test launch; else eligible
    // in scope ebay. Never the practice scope.
    LiveBuildDecision evaluate(bool isolatedQA, Date now) const;

    // The lateness in seconds, as a floating-point division.
    double latenessSeconds() const { return static_cast<double>(maximumDispatchLatenessMilliseconds) / 1000.0; }

    // The policy the test mode uses in place of the resource: in effect since the
    // distant past, lateness 250 ms, every pinned value as valid() requires.
    static LiveReleasePolicy practice();

    // The resource file's form: one object with all fourteen keys, read in declaration
    // order; integers whole and within int64, flags true or false, effectiveAt an
    // internet date-time without fraction. Unknown keys are ignored. Throws
    // json::DecodeError naming the first key that fails.
    static LiveReleasePolicy decode(std::string_view bytes);
    // The policy in the file at `path`, or nothing when the file is missing, unreadable
    // or does not decode. No digest: whether it may be used is judged by its own rules.
    static std::optional<LiveReleasePolicy> load(const std::filesystem::path& path);

    bool operator==(const LiveReleasePolicy&) const = default;

private:
    // The file's fourteen keys in declaration order, with their codecs.
    static const json::Field<LiveReleasePolicy> fields[];
};

}  // namespace lotmark
