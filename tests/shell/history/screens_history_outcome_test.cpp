/*
 * Checks how a record and the audit events around it become the outcome that History shows. Small
 * builders make a stored record and JSON events. The events pass through an audit log, either
 * appended one by one or written to a file and read back, and the facts kept under the record's
 * key are then classified together with the record. The tests cover the precedence of the rules,
 * records left by restart recovery, the matching of ids, values that are not events, and the
 * display texts.
 */
#include "base/file_io.hpp"
#include "coordinator/audit_log.hpp"
#include "ledger/queue_ledger.hpp"
#include "shell/history/auction_history_outcome.hpp"
#include "support/ledger_support.hpp"

#include "support/history_outcome_printer.hpp"
#include "support/record_state_printer.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <unordered_set>

namespace lotmark {
namespace {

using namespace ledger_test;
using O = AuctionHistoryOutcome;

// Live record 1 in `state`, with `patch` laid over its stored form.
AuctionRecord record(const std::string& state, const json::Json& patch = json::Json::object()) {
    // The patch works on the stored JSON, not on the finished record, so each case also passes
    // through the parsing in fromJson. A null in the patch drops the key; another value adds or
    // replaces it.
    json::Json stored = liveRecordJson(1, state);
    for (const auto& [key, value] : patch.items()) {
        if (value.is_null())
            stored.erase(key);
        else
            stored[key] = value;
    }
    return AuctionRecord::fromJson(stored);
}

// The outcome History shows: what the audit log keeps of the events as it logs them, for
// the record under its own authorization.
O logged(const AuctionRecord& record, const std::vector<json::Json>& events) {
    audit::Log log;
    // Each event goes in with its own serialized text, in the order given. The lookup uses the key
    // of this record, so events about another record or authorization leave its facts unchanged.
    for (const json::Json& event : events) log.append(event, audit::serializeEvent(event));
    return O::of(record, log.facts().of(historyKey(record)));
}

// The same after a restart: the log's file as its writer leaves it, read back.
O loaded(const AuctionRecord& record, const std::vector<json::Json>& events) {
    std::vector<std::string> texts;
    for (const json::Json& event : events) texts.push_back(audit::serializeEvent(event));
    TempDir dir;
    const auto file = dir.path() / "events.json";
    // These are the same texts that logged() appends, joined into the form of the log file.
    // Running a case through both functions shows whether a fact is lost between writing and
    // loading.
    writeFile(file, audit::joinLog(texts));
    audit::Log log;
    log.load(*fileio::readBytesIfPresent(file, audit::fileReading));
    return O::of(record, log.facts().of(historyKey(record)));
}

// Both ids must equal those that liveRecordJson(1, ...) stores, or evidence would never match
// record 1. They must also stay above disabledControl, which copies them: constants at namespace
// scope are initialized in the order of their definition.
const std::string recordID = uuidText(6, 1);
const std::string authorizationID = uuidText(4, 1);

// A null argument leaves its key out, while other values go in with the type they have. A case can
// so tell an absent didInvoke from a false one and from one of the wrong type, such as "true" or
// 1.
json::Json evidence(const json::Json& didInvoke, const json::Json& observed,
                    const json::Json& authorization = authorizationID, const json::Json& recordText = recordID) {
    json::Json event = {{"event", "liveClickInvocationEvidence"}, {"wall", 1.0}};
    if (!recordText.is_null()) event["recordID"] = recordText;
    if (!authorization.is_null()) event["authorizationID"] = authorization;
    if (!didInvoke.is_null()) event["didInvoke"] = didInvoke;
    if (!observed.is_null()) event["clickEventObserved"] = observed;
    return event;
}

// A null pointer omits the key, which lets the table take away phase, result or reason one at a
// time. The two ids stay those of record 1, so a changed outcome comes from the missing field.
json::Json gate(const char* phase, const char* result, const char* reason) {
    json::Json event = {{"event", "liveDispatchGate"}, {"recordID", recordID}, {"authorizationID", authorizationID}};
    if (phase) event["phase"] = phase;
    if (result) event["invocationResult"] = result;
    if (reason) event["refusalReason"] = reason;
    return event;
}

// The refusal that leads to the inferred outbid. The table pairs it with state "invalid" and
// consumed true; with consumed false, or with state "unknown", the same event gives notPlaced.
const json::Json disabledControl = gate("final-control-revalidation", "no-invocation", "disabled-control");
const json::Json consumedInvalid = {{"consumed", true}};

// The rows pin down an order of precedence: marketplace result, manual result, state, then
// evidence. Manual "won" with marketplace "outbid" ends as outbidAfterPlacement, while marketplace
// "lost" is passed over and the manual "won" stands. Words must match exactly: "Won" and "WON"
// decide nothing, so that settled row stays placed.
TEST(ScreensHistoryOutcome, ClassifierTable) {
    // An invocation time is enough to make an unknown record attempted, but it does not outweigh
    // the states cancelled and expired.
    const json::Json invoked = {{"invokedAt", storedSync + 240.01}};
    struct Case {
        const char* name;
        AuctionRecord record;
        std::vector<json::Json> events;
        O expected;
    };
    // For an unknown record one true flag is enough: (false, true) and (true, absent) give
    // attempted, (false, false) gives notPlaced. A flag counts only as a JSON true, and both ids
    // must match.
    const Case cases[] = {
        // The marketplace result, then the manual one, then the state rules.
        {"accepted, nothing else", record("accepted"), {evidence(true, true)}, O::placed},
        {"settled", record("settled"), {}, O::placed},
        {"accepted, manual outbid",
         record("accepted", {{"manualHistoryOutcome", "outbid"}}),
         {},
         O::outbidAfterPlacement},
        {"accepted, manual won", record("accepted", {{"manualHistoryOutcome", "won"}}), {}, O::won},
        {"market won beats manual outbid",
         record("accepted", {{"manualHistoryOutcome", "outbid"}, {"marketplaceResult", "won"}}),
         {},
         O::won},
        {"market outbid beats manual won",
         record("accepted", {{"manualHistoryOutcome", "won"}, {"marketplaceResult", "outbid"}}),
         {},
         O::outbidAfterPlacement},
        {"other market word passed over",
         record("accepted", {{"manualHistoryOutcome", "won"}, {"marketplaceResult", "lost"}}),
         {},
         O::won},
        {"other words passed over",
         record("settled", {{"manualHistoryOutcome", "Won"}, {"marketplaceResult", "WON"}}),
         {},
         O::placed},
        {"market result on a rejected row",
         record("rejected", {{"marketplaceResult", "outbid"}}),
         {},
         O::outbidAfterPlacement},
        {"cancelled with an invocation time", record("cancelled", invoked), {evidence(true, true)}, O::cancelled},
        {"expired", record("expired", invoked), {}, O::expired},
        {"interrupted", record("interrupted"), {evidence(true, false)}, O::interrupted},
        {"rejected, absence review",
         record("rejected", {{"acknowledgementMethod", "owner_manual_ebay_bid_absence_review"}}),
         {},
         O::absent},
        {"rejected, owner review",
         record("rejected", {{"acknowledgementMethod", "owner_manual_ebay_review"}}),
         {},
         O::rejected},
        {"rejected, no method", record("rejected"), {}, O::rejected},
        // The evidence rules.
        {"unknown with invocation time", record("unknown", invoked), {}, O::attempted},
        {"unknown, observed click only", record("unknown"), {evidence(false, true)}, O::attempted},
        {"unknown, didInvoke only", record("unknown"), {evidence(true, nullptr)}, O::attempted},
        {"unknown, both false", record("unknown"), {evidence(false, false)}, O::notPlaced},
        {"unknown, both absent", record("unknown"), {evidence(nullptr, nullptr)}, O::notPlaced},
        {"didInvoke as text", record("unknown"), {evidence("true", nullptr)}, O::notPlaced},
        {"didInvoke as a number", record("unknown"), {evidence(1, nullptr)}, O::notPlaced},
        {"another authorization", record("unknown"), {evidence(true, true, uuidText(4, 2))}, O::notPlaced},
        {"no authorization id", record("unknown"), {evidence(true, true, nullptr)}, O::notPlaced},
        {"authorization id of another type", record("unknown"), {evidence(true, true, 7)}, O::notPlaced},
        {"another record", record("unknown"), {evidence(true, true, authorizationID, uuidText(6, 2))}, O::notPlaced},
        {"record id of another type", record("unknown"), {evidence(true, true, authorizationID, 1)}, O::notPlaced},
        {"another event name",
         record("unknown"),
         {{{"event", "liveClickDispatchCompleted"},
           {"recordID", recordID},
           {"authorizationID", authorizationID},
           {"didInvoke", true}}},
         O::notPlaced},
        {"executed without evidence", record("executed"), {}, O::notPlaced},
        // The inferred outbid.
        {"invalid, consumed, disabled control",
         record("invalid", consumedInvalid),
         {disabledControl},
         O::inferredOutbidBeforePlacement},
        {"invalid, not consumed", record("invalid", {{"consumed", false}}), {disabledControl}, O::notPlaced},
        {"unknown with the refusal", record("unknown"), {disabledControl}, O::notPlaced},
        {"control not hittable",
         record("invalid", consumedInvalid),
         {gate("final-control-revalidation", "no-invocation", "control-not-hittable")},
         O::notPlaced},
        {"phase missing",
         record("invalid", consumedInvalid),
         {gate(nullptr, "no-invocation", "disabled-control")},
         O::notPlaced},
        {"result missing",
         record("invalid", consumedInvalid),
         {gate("final-control-revalidation", nullptr, "disabled-control")},
         O::notPlaced},
        {"reason missing",
         record("invalid", consumedInvalid),
         {gate("final-control-revalidation", "no-invocation", nullptr)},
         O::notPlaced},
        {"refusal of another authorization",
         record("invalid", consumedInvalid),
         {[] {
             // Copies the refusal that would count and changes the authorization id alone, so the
             // mismatch is the single reason for notPlaced.
             json::Json e = disabledControl;
             e["authorizationID"] = uuidText(4, 9);
             return e;
         }()},
         O::notPlaced},
        {"evidence comes before the refusal",
         record("invalid", consumedInvalid),
         {disabledControl, evidence(false, true)},
         O::attempted},
    };
    // Each row runs through both paths, and the suffix in the second message tells which one
    // failed. EXPECT lets the remaining rows run after a failure.
    for (const Case& c : cases) {
        EXPECT_EQ(logged(c.record, c.events), c.expected) << c.name;
        EXPECT_EQ(loaded(c.record, c.events), c.expected) << c.name << ", read back";
    }
}

// A crash between the click and its resolution leaves the claim for restart recovery, which
// makes it "unknown" without an invocation time. The click may have been sent: History
// says attempted, not "Not submitted". Other unknown records without evidence keep
// "Not submitted".
TEST(ScreensHistoryOutcome, ClaimRecoveredAfterARestartIsAttempted) {
    const double now = storedSync + 240;
    json::Json records =
        json::Json::array({liveRecordJson(1, "claimed"), liveRecordJson(2, "attempted"), liveRecordJson(3, "unknown")});
    TempDir dir;
    writeFile(dir.queue(), json::dump(snapshotJson(records)));
    // Opening the ledger on the file runs the recovery: records 1 and 2 go in as claimed and
    // attempted and come out as unknown. Record 3 was unknown already and serves as the contrast.
    QueueLedger ledger(dir.queue(), Date(now));
    const auto recovered = ledger.snapshot().records;
    ASSERT_EQ(recovered.size(), 3u);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(recovered[i].state, RecordState::unknown);
        // Without this check the expectation below would prove little: an invocation time would
        // give attempted by itself.
        ASSERT_FALSE(recovered[i].invokedAt().has_value());
        EXPECT_EQ(logged(recovered[i], {}), O::attempted) << recovered[i].outcome;
    }
    EXPECT_EQ(logged(recovered[2], {}), O::notPlaced);
    // A copy in which only the outcome text changes. State and missing invocation time stay the
    // same, yet the result drops from attempted to notPlaced, so the classifier goes by the text
    // that recovery writes. Rewording that text can change what History shows.
    AuctionRecord interrupted = recovered[0];
    interrupted.outcome = "Execution interrupted. No retry.";
    EXPECT_EQ(logged(interrupted, {}), O::notPlaced);
}

TEST(ScreensHistoryOutcome, RecordWithoutLiveAuthorizationTakesEventsWithoutOne) {
    // A practice record has no live authorization: only events without "authorizationID" count.
    json::Json stored = practiceRecordJson(1, "unknown");
    const AuctionRecord practice = AuctionRecord::fromJson(stored);
    const json::Json base = {
        {"event", "liveClickInvocationEvidence"}, {"recordID", practice.id.string()}, {"didInvoke", true}};
    json::Json withAuthorization = base;
    withAuthorization["authorizationID"] = authorizationID;
    json::Json typedWrong = base;
    typedWrong["authorizationID"] = false;  // another type: absent
    // An authorizationID of false is not text and is treated as missing, so typedWrong counts just
    // as base does. For a live record this has the opposite effect: the table's row with id 7
    // gives notPlaced, because a missing id does not match a live authorization.
    EXPECT_EQ(logged(practice, {base}), O::attempted);
    EXPECT_EQ(logged(practice, {typedWrong}), O::attempted);
    EXPECT_EQ(logged(practice, {withAuthorization}), O::notPlaced);
}

TEST(ScreensHistoryOutcome, IdsMatchOnlyInUpperCase) {
    // Record 171 has hex letters in both ids ("...0000000000AB").
    const AuctionRecord r = AuctionRecord::fromJson(liveRecordJson(171, "unknown"));
    const std::string upperRecord = r.id.string();
    const std::string upperAuthorization = r.live()->id.string();
    // Guards the test itself: an id made of digits alone would be unchanged by lower(), and the
    // expectations below would then compare equal ids. 171 is 0xAB, which supplies the letters.
    ASSERT_NE(upperRecord.find("AB"), std::string::npos);
    auto lower = [](std::string text) {
        // std::tolower is undefined for negative values other than EOF, hence the cast through
        // unsigned char.
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    EXPECT_EQ(logged(r, {evidence(true, true, upperAuthorization, upperRecord)}), O::attempted);
    // One id is lowered at a time, while both flags stay true, so each id is shown to matter by
    // itself.
    EXPECT_EQ(logged(r, {evidence(true, true, lower(upperAuthorization), upperRecord)}), O::notPlaced);
    EXPECT_EQ(logged(r, {evidence(true, true, upperAuthorization, lower(upperRecord))}), O::notPlaced);
}

TEST(ScreensHistoryOutcome, EventsThatAreNotObjectsAreIgnored) {
    // The array holds the right ids and a true value, but by position and without keys. The log
    // must also take these values without throwing, since an exception would fail the test.
    EXPECT_EQ(logged(record("unknown"),
                     {json::Json("text"), json::Json::array({recordID, authorizationID, true}), json::Json(nullptr)}),
              O::notPlaced);
}

// The list follows the order of allCases(): entry i must be the text of case i. Adding, moving or
// rewording an outcome needs the same change here.
TEST(ScreensHistoryOutcome, DisplayTextsRoundTripExactly) {
    const char* texts[] = {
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
    // Fatal, because the loop below indexes allCases() up to the length of this list.
    ASSERT_EQ(O::allCases().size(), std::size(texts));
    std::unordered_set<O> seen;
    for (std::size_t i = 0; i < std::size(texts); ++i) {
        const O outcome = O::allCases()[i];
        EXPECT_EQ(outcome.rawValue(), texts[i]);
        EXPECT_EQ(O::fromRawValue(texts[i]), outcome);
        // Ties the hash to the text of the outcome rather than to its position in allCases().
        EXPECT_EQ(std::hash<O>{}(outcome), std::hash<std::string_view>{}(texts[i]));
        seen.insert(outcome);
    }
    // The set drops duplicates, so two equal cases among the eleven would leave it smaller than
    // the list.
    EXPECT_EQ(seen.size(), std::size(texts));
    // Near misses: changed case, a trailing space, a full stop in place of the middle dot, and the
    // empty string. Parsing neither trims nor folds case.
    for (const char* other : {"won", "WON", "Outbid ", "Outbid . No bid placed", "Outbid · no bid placed", ""})
        EXPECT_FALSE(O::fromRawValue(other)) << other;
}

}  // namespace
}  // namespace lotmark
