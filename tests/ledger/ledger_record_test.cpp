/*
 * Checks how auction records and queue snapshots turn into JSON and back, and which records count
 * against active capacity. Most tests build a record or a JSON object, change one thing, and
 * compare the decoded value, the written text or the type of error. Two rules run through them:
 * optional keys may be missing or null, while required keys may be neither. The longest test feeds
 * the same texts to two readings of a snapshot and demands equal results, refusals included.
 */
#include "base/errors.hpp"
#include "ledger/auction_record.hpp"
#include "ledger/queue_snapshot.hpp"
#include "support/ledger_support.hpp"
#include "support/record_state_printer.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <string>

namespace lotmark {
namespace {

using namespace ledger_test;

// Leaving out the generation gives a record with no optional field set, which is what the test of
// the twelve keys relies on. The id is given in lower case on purpose: it is written back in upper
// case.
AuctionRecord freshRecord(std::optional<std::int64_t> generation = std::nullopt) {
    return AuctionRecord(*Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"), "123456789012",
                         *Uuid::parse("00000000-0000-4000-8000-000000000001"),
                         "lotmark-fixture://prepared/item/123456789012", "doc", "confirm", 1500, generation);
}

TEST(LedgerRecord, FreshRecordWritesExactlyTheTwelveRequiredKeysAndReadsBack) {
    const AuctionRecord record = freshRecord();
    const std::string text = json::dump(record.toJson());
    // Comparing the whole text fixes the order of the keys, the absence of spaces and the absence
    // of unset optionals, none of which a comparison of parsed objects would notice.
    EXPECT_EQ(text,
              R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","item":"123456789012",)"
              R"("tab":"00000000-0000-4000-8000-000000000001","url":"lotmark-fixture://prepared/item/123456789012",)"
              R"("document":"doc","control":"confirm","cents":1500,"state":"ready","secondsSpecified":false,)"
              R"("consumed":false,"reservation":0,"outcome":"Prepared tab registered"})");
    EXPECT_EQ(AuctionRecord::fromJson(json::parse(text)), record);
}

// Every one of the 29 fields survives decoding and re-encoding, including the ones no
// operation of this build writes, since the file is rewritten at every start.
TEST(LedgerRecord, EveryFieldRoundTripsInDeclarationOrder) {
    json::Json object = liveRecordJson(1, "settled");
    object["seconds"] = 7;
    object["live"]["seconds"] = 7;
    object["live"]["close"] = {{"item", "200000000001"},
                               {"reference", "r"},
                               {"close", storedSync + 300},
                               {"observedAt", storedSync + 5},
                               {"uncertainty", 0.5}};
    object["invokedAt"] = storedSync + 240.1;
    object["acknowledgementReferences"] = {"a", "b"};
    // A negative date and, further down, a date of exactly zero must both survive. Code that took
    // zero for "not set" would lose historyClearedAt.
    object["acknowledgedAt"] = -12.5;
    object["acknowledgementConflict"] = false;
    object["acknowledgementMethod"] = "owner_manual_ebay_auction_end_review";
    object["marketplaceResult"] = "won";
    object["winningCents"] = 400;
    object["manualHistoryOutcome"] = "won";
    object["historyClearedAt"] = 0.0;
    // Keys in another order and an unknown key still read.
    json::Json shuffled = json::Json::object();
    shuffled["unknownKey"] = 1;
    std::vector<std::string> keys;
    for (auto& [key, value] : object.items()) keys.push_back(key);
    // Filled from the last key to the first, with the unknown key put in ahead of them.
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) shuffled[*it] = object[*it];

    const AuctionRecord record = AuctionRecord::fromJson(shuffled);
    EXPECT_EQ(record.live()->close->uncertainty, 0.5);
    EXPECT_EQ(record.historyClearedAt(), Date(0));
    EXPECT_EQ(record.acknowledgedAt(), Date(-12.5));
    const json::OrderedJson written = record.toJson();
    std::vector<std::string> writtenKeys;
    for (auto& [key, value] : written.items()) writtenKeys.push_back(key);
    const std::vector<std::string> declared = {"id",
                                               "item",
                                               "tab",
                                               "url",
                                               "document",
                                               "control",
                                               "pageGeneration",
                                               "cents",
                                               "state",
                                               "authorization",
                                               "hours",
                                               "minutes",
                                               "seconds",
                                               "secondsSpecified",
                                               "synchronizedAt",
                                               "deadline",
                                               "consumed",
                                               "reservation",
                                               "outcome",
                                               "live",
                                               "invokedAt",
                                               "acknowledgementReferences",
                                               "acknowledgedAt",
                                               "acknowledgementConflict",
                                               "acknowledgementMethod",
                                               "marketplaceResult",
                                               "winningCents",
                                               "manualHistoryOutcome",
                                               "historyClearedAt"};
    // Writing follows the declared order whatever the input order was. The unknown key is not in
    // this list, so it is read without error and dropped on writing.
    EXPECT_EQ(writtenKeys, declared);
    // The same values, whatever the order of the keys in the test's own object.
    EXPECT_EQ(nlohmann::json::parse(json::dump(written)), nlohmann::json::parse(json::dump(object)));
    EXPECT_EQ(written["historyClearedAt"].get<double>(), 0.0);
    EXPECT_LT(written["acknowledgedAt"].get<double>(), 0.0);
}

TEST(LedgerRecord, NullOptionalsReadAsAbsentAndAreNotWritten) {
    // Generation 4 is really set first, so the null replaces a value. The deadline was never
    // there, so its null adds a key.
    json::Json object = freshRecord(4).toJson();
    object["pageGeneration"] = nullptr;
    object["deadline"] = nullptr;
    const AuctionRecord record = AuctionRecord::fromJson(object);
    EXPECT_FALSE(record.pageGeneration);
    EXPECT_FALSE(record.deadline);
    EXPECT_FALSE(record.toJson().contains("pageGeneration"));
}

TEST(LedgerRecord, RequiredKeysHaveNoDefaultOnReading) {
    for (const char* key : {"id", "item", "tab", "url", "document", "control", "cents", "state", "secondsSpecified",
                            "consumed", "reservation", "outcome"}) {
        SCOPED_TRACE(key);
        json::Json object = freshRecord().toJson();
        object.erase(key);
        EXPECT_THROW(AuctionRecord::fromJson(object), json::DecodeError);
        // After the erase this puts the key back holding null. Null is refused just like a missing
        // key, unlike the optionals in the test before.
        object[key] = nullptr;
        EXPECT_THROW(AuctionRecord::fromJson(object), json::DecodeError);
    }
}

TEST(LedgerRecord, OccupiesActiveCapacityByStateAndConsumption) {
    struct Case {
        RecordState state;
        bool consumed;
        bool occupies;
    };
    using enum RecordState;
    // Consumption decides for unknown and accepted: unconsumed they occupy capacity, consumed they
    // do not. For armed and expired the flag changes nothing. An unrecognized state counts as
    // occupying, so a name that cannot be interpreted never frees room.
    const Case cases[] =
        {
            {ready, false, true},        {armed, false, true},        {armed, true, true},
            {attempting, true, true},    {claimed, true, true},       {attempted, true, true},
            {unknown, false, true},      {unknown, true, false},      {accepted, false, true},
            {accepted, true, false},     {expired, false, false},     {expired, true, false},
            {executed, true, false},     {settled, true, false},      {rejected, true, false},
            {cancelled, false, false},   {interrupted, false, false}, {invalid, false, false},
            {unrecognized, false, true},  // a stored name this version does not know
        };
    for (const auto& c : cases) {
        AuctionRecord record = freshRecord();
        // State and flag are set directly on the record, so pairs can be tested without a ledger
        // leading up to them.
        record.state = c.state;
        record.consumed = c.consumed;
        EXPECT_EQ(record.occupiesActiveCapacity(), c.occupies) << c.state << " consumed " << c.consumed;
    }
}

TEST(LedgerRecord, SnapshotFormAndReservedTotal) {
    QueueSnapshot empty;
    // With no records the total is 0, and a snapshot made in code starts with a cap of 10000.
    EXPECT_EQ(empty.reserved(), 0);
    EXPECT_EQ(json::dump(empty.toJson()), R"({"capCents":10000,"records":[]})");

    const QueueSnapshot loaded = QueueSnapshot::decode(
        json::dump(snapshotJson({practiceRecordJson(1, "armed", 700), liveRecordJson(2, "unknown", 300)}, 2000)));
    EXPECT_EQ(loaded.capCents, 2000);
    // 700 from the practice record and 300 from the live one, so both kinds count toward the
    // total.
    EXPECT_EQ(loaded.reserved(), 1000);
    // The default cap does not fill in for a missing key on reading; both keys have to be in the
    // file.
    EXPECT_THROW(QueueSnapshot::decode(R"({"records":[]})"), json::DecodeError);
    EXPECT_THROW(QueueSnapshot::decode(R"({"capCents":10000})"), json::DecodeError);
}

// The ledger's own form is read a record at a time, side by side; every text gives what the
// whole document's reading gives, the same snapshot or the same error, word for word.
TEST(LedgerRecord, DecodingInRecordsGivesWhatTheWholeDocumentGives) {
    // Enough records that several threads read them, the odd one out late among them.
    constexpr int count = 800;
    std::vector<json::Json> records;
    // Every third record is a practice one, so the two shapes are mixed throughout the document.
    for (int n = 1; n <= count; ++n)
        records.push_back(n % 3 ? liveRecordJson(n, "settled") : practiceRecordJson(n, "cancelled"));
    // Changes the record at index 793 of 0 to 799, near the end, and encodes the whole document
    // again. That record has n = 794, which is not a multiple of 3, so it is a live one.
    const auto text = [&](const std::function<void(json::Json&)>& change) {
        json::Json document = snapshotJson(records, 2000);
        change(document["records"][count - 7]);
        return json::dump(document);
    };
    const std::string written = text([](json::Json&) {});
    // A record holding `value` as it stands (the encoder writes no nesting past its bound).
    const auto nested = [&](const std::string& value) {
        // The marker is three characters long with its quotes, and all three are replaced, so the
        // value lands as raw JSON and not inside a string.
        std::string nested = text([](json::Json& r) { r["extra"] = "@"; });
        return nested.replace(nested.find("\"@\""), 3, value);
    };
    // 253 arrays inside the record, its list and the document make 256 levels. The case with one
    // more pair of brackets makes 257.
    const std::string deep = std::string(253, '[') + std::string(253, ']');
    // No expected result is listed, since the whole reading supplies it. The edited texts rely on
    // the document ending in "]}": cutting two characters reopens the list, cutting one reopens
    // the outer object. The cap cases keep everything from the first comma on, which is the one
    // right after the cap. The NUL case replaces one character, so the length stays the same.
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"in the ledger's frame", written},
        {"a record with a wrong type", text([](json::Json& r) { r["cents"] = "1500"; })},
        {"a record without a required key", text([](json::Json& r) { r.erase("state"); })},
        {"a record that is not an object", text([](json::Json& r) { r = 7; })},
        {"a string holding the frame's own text", text([](json::Json& r) { r["outcome"] = "]},{\"records\":["; })},
        {"nesting at the reader's bound", nested(deep)},
        {"nesting past it", nested("[" + deep + "]")},
        {"a torn record", written.substr(0, written.size() - 40) + "]}"},
        {"an empty element", written.substr(0, written.size() - 2) + ",]}"},
        {"a second records array", written.substr(0, written.size() - 1) + ",\"records\":[]}"},
        {"the array closed before a last key", written.substr(0, written.size() - 2) + "],\"x\":[]}"},
        {"a NUL in a record", written.substr(0, written.size() - 60) + '\0' + written.substr(written.size() - 59)},
        {"a line break after it", written + "\n"},
        {"a cap written as a whole float", "{\"capCents\":2e3" + written.substr(written.find(','))},
        {"a cap with a leading zero", "{\"capCents\":02000" + written.substr(written.find(','))},
        {"no records", R"({"capCents":2000,"records":[]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Gives either the snapshot or, when there is none, the words of the refusal.
        const auto [whole, refusal] = wholeReading(c.text);
        // Both ways out are checked. A successful decode needs a snapshot to compare with,
        // asserted before it is dereferenced; a DecodeError needs the whole reading to have
        // refused in the same words.
        try {
            const QueueSnapshot read = QueueSnapshot::decode(c.text);
            ASSERT_TRUE(whole) << "decoded what the whole reading refuses: " << refusal;
            EXPECT_TRUE(read == *whole);
        } catch (const json::DecodeError& error) {
            EXPECT_FALSE(whole) << error.what();
            EXPECT_EQ(error.what(), refusal);
        }
    }
    // The loop would also pass if both readings refused the plain text, so this makes sure it was
    // read, with all 800 records.
    EXPECT_EQ(QueueSnapshot::decode(written).records.size(), static_cast<std::size_t>(count));
}

TEST(LedgerRecord, NonFiniteDateIsRefusedOnWriting) {
    AuctionRecord record = freshRecord();
    // JSON has no number for infinity. The refusal comes from toJson, before any text exists that
    // could reach a file.
    record.deadline = Date(std::numeric_limits<double>::infinity());
    EXPECT_THROW(record.toJson(), json::EncodeError);
}

TEST(LedgerRecord, QueueErrorDescribesItselfWithItsSentenceOnly) {
    // what() returns a C string, so the characters have to be compared; EXPECT_EQ would compare
    // two addresses.
    EXPECT_STREQ(QueueError::rejected("This local queue is already open.").what(), "This local queue is already open.");
}

}  // namespace
}  // namespace lotmark
