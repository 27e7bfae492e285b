/*
 * Checks how the acknowledgements gathered after a click are reduced to one outcome, and how one
 * acknowledgement is stored as JSON. The helpers build a fixed grant and evidence that matches it,
 * so a row only has to disturb one part or one time. A clear outcome needs a known click, at least
 * one acknowledgement, and a list whose entries all match the grant, lie between click and now,
 * and agree; otherwise the result is unknown.
 */
#include "base/json_codec.hpp"
#include "rules/live_acknowledgement.hpp"

#include <gtest/gtest.h>

using namespace lotmark;
using json::Json;

namespace {

const Date clicked(786543300.5);
// Depends on clicked being defined above it, since constants in one file are initialised in order
// of definition.
const Date now = clicked + 30.0;

// Sets just the id and the prepared identity, the two parts that the evidence repeats; the other
// fields keep their defaults.
LiveAuthorization grant() {
    LiveAuthorization grant;
    grant.id = *Uuid::parse("0A4B7C1D-2E3F-4A5B-8C6D-7E8F9A0B1C2D");
    grant.prepared = {"123456789012",
                      *Uuid::parse("6F1C2B1A-9E0D-4C55-8A43-0B5E1F2D3C4A"),
                      "https://www.ebay.com/itm/123456789012",
                      "https://www.ebay.com",
                      3,
                      "control-7f3a",
                      2500,
                      "USD"};
    return grant;
}

LiveAcknowledgement evidence(LiveOutcome outcome, std::string reference = "ack-1", Date observedAt = clicked + 1.0) {
    return {grant().id, grant().prepared, outcome, std::move(reference), observedAt};
}

}  // namespace

TEST(LiveAcknowledgement, ClassifiesOnlyUnanimousMatchingEvidence) {
    using O = LiveOutcome;
    // Differs from matching evidence in a single field, so a refusal can only come from that
    // field.
    LiveAcknowledgement otherGeneration = evidence(O::accepted);
    otherGeneration.prepared.generation += 1;
    LiveAcknowledgement otherGrant = evidence(O::accepted);
    otherGrant.authorization = Uuid::random();
    LiveAcknowledgement otherCents = evidence(O::accepted);
    otherCents.prepared.maximumCents += 1;

    struct Case {
        const char* name;
        std::vector<LiveAcknowledgement> list;
        std::optional<Date> invokedAt;
        LiveOutcome expected;
    };
    // Both ends of the time range belong to it: evidence at the click or at now counts, 1 ms
    // outside does not. One unusable entry spoils a good one beside it, whichever comes first,
    // instead of being skipped.
    const std::vector<Case> cases = {
        {"no click known", {evidence(O::accepted)}, std::nullopt, O::unknown},
        {"click after now", {evidence(O::accepted, "a", now)}, now + 0.001, O::unknown},
        {"click exactly now", {evidence(O::accepted, "a", now)}, now, O::accepted},
        {"no evidence", {}, clicked, O::unknown},
        {"one rejection", {evidence(O::rejected)}, clicked, O::rejected},
        {"two acceptances", {evidence(O::accepted, "a"), evidence(O::accepted, "b")}, clicked, O::accepted},
        {"disagreement", {evidence(O::accepted, "a"), evidence(O::rejected, "b")}, clicked, O::unknown},
        {"all unknown", {evidence(O::unknown)}, clicked, O::unknown},
        {"observed at the click", {evidence(O::accepted, "a", clicked)}, clicked, O::accepted},
        {"observed at now", {evidence(O::accepted, "a", now)}, clicked, O::accepted},
        {"observed before the click", {evidence(O::accepted, "a", clicked - 0.001)}, clicked, O::unknown},
        {"observed after now", {evidence(O::accepted, "a", now + 0.001)}, clicked, O::unknown},
        {"empty reference beside a match", {evidence(O::accepted), evidence(O::accepted, "")}, clicked, O::unknown},
        {"other generation beside a match", {evidence(O::accepted), otherGeneration}, clicked, O::unknown},
        {"other grant first", {otherGrant, evidence(O::accepted)}, clicked, O::unknown},
        {"other maximum", {otherCents}, clicked, O::unknown},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LiveAcknowledgement::classify(c.list, grant(), c.invokedAt, now), c.expected) << c.name;
}

TEST(LiveAcknowledgement, OutcomeRawValuesAndJson) {
    EXPECT_EQ(liveOutcomeFromRawValue("accepted"), LiveOutcome::accepted);
    EXPECT_EQ(liveOutcomeFromRawValue("unknown"), LiveOutcome::unknown);
    EXPECT_FALSE(liveOutcomeFromRawValue("Accepted"));
    EXPECT_FALSE(liveOutcomeFromRawValue(""));

    const LiveAcknowledgement original = evidence(LiveOutcome::rejected, "ref-9");
    const Json encoded = original.toJson();
    EXPECT_EQ(encoded["outcome"], "rejected");
    EXPECT_EQ(LiveAcknowledgement::fromJson(json::parse(json::dump(encoded))), original);

    for (const char* key : {"authorization", "prepared", "outcome", "reference", "observedAt"}) {
        Json document = encoded;
        document.erase(key);
        EXPECT_THROW(LiveAcknowledgement::fromJson(document), json::DecodeError) << key;
    }
    Json capitalised = encoded;
    // A capitalised outcome is an error and does not fall back to unknown, which is a real outcome
    // of its own.
    capitalised["outcome"] = "Rejected";
    EXPECT_THROW(LiveAcknowledgement::fromJson(capitalised), json::DecodeError);
}
