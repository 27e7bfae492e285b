/*
 * Checks the release policy from JSON text to the final decision. Decoding throws on missing keys
 * and wrong types, valid() then compares well-typed values with the pinned rules, and evaluate()
 * adds the effective date and the isolated launch flag. A value can therefore fail at two separate
 * stages, and the tests keep them apart. Most of them start from one valid sample document and
 * change a single key, while the shipped file is loaded from the source tree and held to its own
 * date.
 */
#include "base/internet_date.hpp"
#include "base/json_codec.hpp"
#include "rules/live_release_policy.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

using namespace lotmark;
using json::Json;

namespace {

const std::string shippedPolicyPath = std::string(LOTMARK_SOURCE_DIR) + "/resources/lotmark-live-policy.json";

// Meets every pinned rule, with lateness at its upper limit. A test that changes one key can put
// the refusal down to that key alone.
Json validPolicyJson() {
    return Json::parse(R"({
        "version": "2026-11-13.1", "effectiveAt": "2026-11-20T08:30:00Z",
        "finalWindowEarliestSeconds": 60, "finalWindowLatestSeconds": 1,
        "maximumDispatchLatenessMilliseconds": 250, "maximumRegisteredAuctions": 10, "executionConcurrency": 1,
        "requireExplicitPerItemAuthorization": true, "requireMaximumAndCurrencyAttestation": true,
        "requireSemanticPreparedControl": true, "independentCloseFeedRequired": false,
        "independentAmountReaderRequired": false, "automatedAcknowledgementServiceRequired": false,
        "automaticRetryAllowed": false})");
}

// Goes through text because decode takes a string, so a value set on a Json object is serialized
// and parsed again before the rules see it.
LiveReleasePolicy decodeJson(const Json& value) { return LiveReleasePolicy::decode(value.dump()); }

// Has to equal effectiveAt in validPolicyJson, since the tests place their instants relative to
// it.
const Date effective = *parseInternetDateTime("2026-11-20T08:30:00Z");

// A blocked decision must carry neither version nor scope, so both are checked besides the block
// itself.
void expectInvalidPolicyBlock(const LiveBuildDecision& decision) {
    EXPECT_EQ(decision, LiveBuildDecision::blocked(LiveReleaseBlock::invalidPolicy));
    EXPECT_FALSE(decision.eligible());
    EXPECT_FALSE(decision.policyVersion());
    EXPECT_FALSE(decision.scope());
}

}  // namespace

TEST(LiveReleasePolicy, ValidFileInEffectIsEligibleForTheMarketplace) {
    const auto policy = decodeJson(validPolicyJson());
    EXPECT_TRUE(policy.valid());
    // The first argument marks an isolated test launch, which blocks even a valid policy. The
    // second is the instant being judged.
    const auto decision = policy.evaluate(false, effective + 3600.0);
    EXPECT_TRUE(decision.eligible());
    EXPECT_EQ(decision.policyVersion(), "2026-11-13.1");
    EXPECT_EQ(decision.scope(), LiveExecutionScope::ebay);
    EXPECT_FALSE(decision.blockedBy());
    EXPECT_EQ(policy.latenessSeconds(), 0.25);
}

TEST(LiveReleasePolicy, EveryPinnedValueThatDiffersBlocks) {
    // These values have the right type, so decoding succeeds and only valid() turns them down.
    // Lateness has a range, 1 to 250 ms, and 0 and 251 are the nearest values outside it. The
    // version is pinned too, so a new version string in a file isn't enough without a change to
    // the rules.
    const std::vector<std::pair<const char*, Json>> mutations = {
        {"maximumDispatchLatenessMilliseconds", 0},
        {"maximumDispatchLatenessMilliseconds", 251},
        {"maximumDispatchLatenessMilliseconds", -5},
        {"finalWindowEarliestSeconds", 59},
        {"finalWindowLatestSeconds", 0},
        {"maximumRegisteredAuctions", 11},
        {"executionConcurrency", 2},
        {"version", "2026-11-13.2"},
        {"requireExplicitPerItemAuthorization", false},
        {"requireMaximumAndCurrencyAttestation", false},
        {"requireSemanticPreparedControl", false},
        {"independentCloseFeedRequired", true},
        {"independentAmountReaderRequired", true},
        {"automatedAcknowledgementServiceRequired", true},
        {"automaticRetryAllowed", true},
    };
    for (const auto& [key, value] : mutations) {
        SCOPED_TRACE(std::string(key) + " = " + value.dump());
        Json document = validPolicyJson();
        document[key] = value;
        const auto policy = decodeJson(document);
        EXPECT_FALSE(policy.valid());
        expectInvalidPolicyBlock(policy.evaluate(false, effective + 3600.0));
        // The policy test comes before the test-launch test.
        expectInvalidPolicyBlock(policy.evaluate(true, effective + 3600.0));
    }
    // Both ends of the lateness range are allowed.
    for (int lateness : {1, 250}) {
        Json document = validPolicyJson();
        document["maximumDispatchLatenessMilliseconds"] = lateness;
        EXPECT_TRUE(decodeJson(document).valid()) << lateness;
    }
}

TEST(LiveReleasePolicy, EffectiveDateAndIsolatedLaunch) {
    const auto policy = decodeJson(validPolicyJson());
    // The effective instant itself already counts. One second earlier the policy is refused with
    // the same block as a wrong value, so the block alone doesn't tell the two apart.
    EXPECT_TRUE(policy.evaluate(false, effective).eligible());
    expectInvalidPolicyBlock(policy.evaluate(false, effective - 1.0));
    EXPECT_EQ(policy.evaluate(true, effective), LiveBuildDecision::blocked(LiveReleaseBlock::isolatedQA));
    EXPECT_FALSE(policy.evaluate(true, effective).eligible());
}

TEST(LiveReleasePolicy, ShippedFileIsValidAndTakesEffectOnItsDate) {
    const auto policy = LiveReleasePolicy::load(shippedPolicyPath);
    ASSERT_TRUE(policy);
    EXPECT_TRUE(policy->valid());
    // The largest lateness the rules allow.
    EXPECT_EQ(policy->maximumDispatchLatenessMilliseconds, 250);
    // The shipped file has its own date, later than the sample's. Moving it in the file needs the
    // same change here.
    const Date shippedEffective = *parseInternetDateTime("2026-12-01T00:00:00Z");
    EXPECT_EQ(policy->effectiveAt, shippedEffective);
    EXPECT_EQ(policy->evaluate(false, shippedEffective),
              LiveBuildDecision::eligible("2026-11-13.1", LiveExecutionScope::ebay));
    EXPECT_TRUE(policy->evaluate(false, shippedEffective + 86400.0).eligible());
    expectInvalidPolicyBlock(policy->evaluate(false, shippedEffective - 1.0));
}

TEST(LiveReleasePolicy, DecodeRefusesMissingKeysAndWrongTypes) {
    const Json valid = validPolicyJson();
    // The keys are read from the sample, so one added there is covered at once. Each is tried
    // erased and then as null, because null must not stand for a default.
    for (const auto& [key, ignored] : valid.items()) {
        Json document = valid;
        document.erase(key);
        EXPECT_THROW(decodeJson(document), json::DecodeError) << "without " << key;
        document[key] = nullptr;
        EXPECT_THROW(decodeJson(document), json::DecodeError) << key << " null";
    }
    // Bools, numbers and strings aren't converted into one another. 9223372036854775808.0 is 2^63,
    // one past the int64 maximum, 18446744073709551615 fits only an unsigned 64-bit integer, and
    // -9223372036854775809 is one below the minimum. Dates need seconds without a fraction, an
    // uppercase T, and either an uppercase Z or an offset with a colon. 2026 isn't a leap year, so
    // its 29 February is refused.
    const std::vector<std::pair<const char*, Json>> wrong = {
        {"requireSemanticPreparedControl", 1},
        {"automaticRetryAllowed", "false"},
        {"maximumDispatchLatenessMilliseconds", true},
        {"maximumDispatchLatenessMilliseconds", 250.5},
        {"maximumDispatchLatenessMilliseconds", "250"},
        {"executionConcurrency", 9223372036854775808.0},
        {"maximumRegisteredAuctions", Json::parse("18446744073709551615")},
        {"maximumRegisteredAuctions", Json::parse("-9223372036854775809")},
        {"version", 1},
        {"effectiveAt", 700000000},
        {"effectiveAt", "2026-11-20T08:30:00.000Z"},
        {"effectiveAt", "2026-11-20T08:30:00"},
        {"effectiveAt", "2026-11-20T08:30:00z"},
        {"effectiveAt", "2026-11-20t08:30:00Z"},
        {"effectiveAt", "2026-11-20T08:30Z"},
        {"effectiveAt", "2026-11-20T08:30:00+0200"},
        {"effectiveAt", "2026-11-20T08:30:60Z"},
        {"effectiveAt", "2026-02-29T08:30:00Z"},
        {"effectiveAt", "2026-11-20 08:30:00Z"},
        {"effectiveAt", ""},
    };
    for (const auto& [key, value] : wrong) {
        Json document = valid;
        document[key] = value;
        EXPECT_THROW(decodeJson(document), json::DecodeError) << key << " = " << value.dump();
    }
    using namespace std::string_literals;
    // The s suffix keeps the embedded NUL. As a plain C string the added text would end at once
    // and leave a valid document, and the check for trailing bytes would go untested.
    for (const std::string& text : {"[]"s, "{\"version\":"s, valid.dump() + "\0garbage"s, valid.dump() + "\0"s})
        EXPECT_THROW(LiveReleasePolicy::decode(text), json::DecodeError) << text;
}

TEST(LiveReleasePolicy, DecodeIgnoresUnknownKeysAndReadsOffsets) {
    Json document = validPolicyJson();
    document["comment"] = {{"any", "thing"}};
    EXPECT_EQ(decodeJson(document), decodeJson(validPolicyJson()));

    // A whole float is a whole number.
    document["maximumDispatchLatenessMilliseconds"] = 250.0;
    EXPECT_EQ(decodeJson(document).maximumDispatchLatenessMilliseconds, 250);

    // The offset is taken off to reach UTC: 10:30 - 2:00 = 08:30, and below 03:00 + 5:30 = 08:30.
    document["effectiveAt"] = "2026-11-20T10:30:00+02:00";
    EXPECT_EQ(decodeJson(document).effectiveAt, effective);
    document["effectiveAt"] = "2026-11-20T03:00:00-05:30";
    EXPECT_EQ(decodeJson(document).effectiveAt, effective);
}

TEST(LiveReleasePolicy, InternetDateTimeIsExactSecondsSince2001) {
    // Date counts seconds from the start of 2001 in UTC. 1970 lies 31 years with 8 leap days
    // earlier, so 11323 days * 86400 = 978307200 s.
    EXPECT_EQ(parseInternetDateTime("2001-01-01T00:00:00Z"), Date(0));
    EXPECT_EQ(parseInternetDateTime("2000-12-31T23:59:59Z"), Date(-1));
    EXPECT_EQ(parseInternetDateTime("1970-01-01T00:00:00Z"), Date(-978307200.0));
    EXPECT_EQ(parseInternetDateTime("2024-02-29T12:00:00Z"), Date::fromEpochSeconds(1709208000.0));
    // Fields out of range are refused and not rolled over, so 31 April doesn't become 1 May. The
    // limit of 24 hours holds for the offset as well.
    EXPECT_FALSE(parseInternetDateTime("2026-13-01T00:00:00Z"));
    EXPECT_FALSE(parseInternetDateTime("2026-04-31T00:00:00Z"));
    EXPECT_FALSE(parseInternetDateTime("2026-11-20T24:00:00Z"));
    EXPECT_FALSE(parseInternetDateTime("2026-11-20T08:30:00+24:00"));
}

TEST(LiveReleasePolicy, LoadGivesNothingForMissingOrMalformedFiles) {
    // The process id keeps runs at the same time out of each other's folder.
    const auto folder = std::filesystem::temp_directory_path() / ("rules-policy-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    EXPECT_FALSE(LiveReleasePolicy::load(folder / "absent.json"));
    { std::ofstream(folder / "bad.json") << "{\"version\": \"2026-11-13.1\"}"; }
    // The temporary stream is destroyed at the end of its statement, so the text is written before
    // load opens the file. It is well-formed JSON that lacks the other keys: decode throws on
    // that, while load returns an empty optional.
    EXPECT_FALSE(LiveReleasePolicy::load(folder / "bad.json"));
    // A folder in place of the file cannot be read.
    EXPECT_FALSE(LiveReleasePolicy::load(folder));
    std::filesystem::remove_all(folder);
}

TEST(LiveReleasePolicy, PracticePolicyAndFixtureDecision) {
    const auto practice = LiveReleasePolicy::practice();
    EXPECT_TRUE(practice.valid());
    // Date(0) is the start of 2001, so the practice policy isn't held back by a release date as
    // the sample is.
    EXPECT_TRUE(practice.evaluate(false, Date(0)).eligible());
    EXPECT_EQ(practice.maximumDispatchLatenessMilliseconds, 250);

    const auto fixture = LiveBuildDecision::fixture();
    EXPECT_TRUE(fixture.eligible());
    EXPECT_EQ(fixture.scope(), LiveExecutionScope::fixtureOnly);
    EXPECT_EQ(fixture.policyVersion(), "2026-11-13.1");
    // Eligibility and version are the same on both sides, so only the scope can make them differ.
    EXPECT_NE(fixture, LiveBuildDecision::eligible("2026-11-13.1", LiveExecutionScope::ebay));
}

TEST(LiveReleasePolicy, RawValuesAreCaseSensitive) {
    EXPECT_EQ(liveExecutionScopeFromRawValue("ebay"), LiveExecutionScope::ebay);
    EXPECT_EQ(liveExecutionScopeFromRawValue("fixtureOnly"), LiveExecutionScope::fixtureOnly);
    for (const char* other : {"Ebay", "EBAY", "fixtureonly", "FixtureOnly", ""})
        EXPECT_FALSE(liveExecutionScopeFromRawValue(other)) << other;
    EXPECT_EQ(rawValue(LiveExecutionScope::fixtureOnly), "fixtureOnly");
    EXPECT_EQ(liveReleaseBlockFromRawValue("isolatedQA"), LiveReleaseBlock::isolatedQA);
    EXPECT_FALSE(liveReleaseBlockFromRawValue("InvalidPolicy"));
    EXPECT_EQ(rawValue(LiveReleaseBlock::invalidPolicy), "invalidPolicy");
}
