/*
 * Checks how an authorization is written to and read from JSON, how two of them are compared, and
 * which prepared pages are valid in which scope. The tests start from one stored authorization or
 * one valid identity and change a copy, so a failure points to the changed part. Optional parts
 * may be missing on reading and are left out on writing, while a missing required key or a value
 * of the wrong type is an error. The page table checks both scopes for the same identity, and no
 * row is valid in both.
 */
#include "base/json_codec.hpp"
#include "rules/live_authorization.hpp"

#include <gtest/gtest.h>

using namespace lotmark;
using json::Json;

namespace {

// The long fraction makes the round trip a real test: a date written with too few digits would no
// longer compare equal.
const Date syncAt(786543210.987654);

LivePreparedIdentity identity() {
    return {"123456789012",
            *Uuid::parse("6F1C2B1A-9E0D-4C55-8A43-0B5E1F2D3C4A"),
            "https://www.ebay.com/itm/123456789012",
            "https://www.ebay.com",
            3,
            "control-7f3a",
            2500,
            "USD"};
}

// An authorization as the ledger stores it, filled field by field (0 h 2 min, seconds blank).
LiveAuthorization stored() {
    LiveAuthorization grant;
    grant.id = *Uuid::parse("0A4B7C1D-2E3F-4A5B-8C6D-7E8F9A0B1C2D");
    grant.prepared = identity();
    grant.policyVersion = "2026-11-13.1";
    grant.scope = LiveExecutionScope::ebay;
    grant.ownerConfirmedMaximum = true;
    grant.ownerConfirmedAt = syncAt + 20.0;
    grant.totalExposureCents = 2500;
    grant.hours = 0;
    grant.minutes = 2;
    grant.synchronizedAt = syncAt;
    // The times fit the entry: 120 s to the estimated close, minus the 60 s lead for blank
    // seconds, gives a target at 60 s.
    grant.estimatedClose = syncAt + 120.0;
    grant.createdAt = syncAt + 20.0;
    grant.target = syncAt + 60.0;
    grant.expires = grant.target + 0.25;
    return grant;
}

// Goes through text and back, so that number formatting and parsing are covered as well as the
// conversion of the fields.
LiveAuthorization roundTrip(const LiveAuthorization& grant) {
    return LiveAuthorization::fromJson(json::parse(json::dump(grant.toJson())));
}

}  // namespace

TEST(LiveAuthorizationJson, RoundTripsWithAndWithoutSecondsAndClose) {
    const LiveAuthorization minutesOnly = stored();
    const json::OrderedJson encoded = minutesOnly.toJson();
    EXPECT_FALSE(encoded.contains("seconds"));
    EXPECT_FALSE(encoded.contains("close"));
    EXPECT_EQ(encoded["scope"], "ebay");
    EXPECT_EQ(encoded["id"], "0A4B7C1D-2E3F-4A5B-8C6D-7E8F9A0B1C2D");
    EXPECT_EQ(encoded["synchronizedAt"].get<double>(), syncAt.secondsSinceReference);
    // Keys in declaration order.
    std::vector<std::string> keys;
    // Collects the keys as they are iterated, so adding or moving a field changes this list.
    for (const auto& [key, value] : encoded.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "prepared", "policyVersion", "scope", "ownerConfirmedMaximum",
                                              "ownerConfirmedAt", "totalExposureCents", "hours", "minutes",
                                              "synchronizedAt", "estimatedClose", "createdAt", "expires", "target"}));
    EXPECT_EQ(roundTrip(minutesOnly), minutesOnly);

    LiveAuthorization withSeconds = stored();
    // An entered 0 is a value and must be written, unlike blank seconds, which leave the key out.
    withSeconds.seconds = 0;
    withSeconds.close = OfficialCloseEvidence{"123456789012", "feed-1", syncAt + 130.0, syncAt + 5.0, 0.125};
    const Json secondsJson = withSeconds.toJson();
    EXPECT_EQ(secondsJson["seconds"], 0);
    EXPECT_EQ(secondsJson["close"]["uncertainty"], 0.125);
    EXPECT_EQ(roundTrip(withSeconds), withSeconds);
    EXPECT_NE(withSeconds, minutesOnly);
}

TEST(LiveAuthorizationJson, OldRecordsWithoutOptionalsStillLoad) {
    Json document = stored().toJson();
    for (const char* key : {"policyVersion", "scope", "ownerConfirmedMaximum", "ownerConfirmedAt", "estimatedClose"})
        document.erase(key);
    // An explicit null reads the same as a missing key.
    document["seconds"] = nullptr;
    // Accepted on reading but not kept, so it is gone when the record is written again.
    document["unknownKey"] = "ignored";
    // UUIDs are read in either case.
    document["id"] = "0a4b7c1d-2e3f-4a5b-8c6d-7e8f9a0b1c2d";
    const auto grant = LiveAuthorization::fromJson(document);
    EXPECT_EQ(grant.id, stored().id);
    // Each operand tests for the presence of a value, not for the value itself: a stored false
    // would count as present.
    EXPECT_FALSE(grant.policyVersion || grant.scope || grant.ownerConfirmedMaximum || grant.ownerConfirmedAt ||
                 grant.estimatedClose || grant.seconds);
    const Json rewritten = grant.toJson();
    // Written in upper case although it was read in lower case.
    EXPECT_EQ(rewritten["id"], "0A4B7C1D-2E3F-4A5B-8C6D-7E8F9A0B1C2D");
    for (const char* key : {"policyVersion", "scope", "seconds", "unknownKey"}) EXPECT_FALSE(rewritten.contains(key));
}

TEST(LiveAuthorizationJson, RefusesMissingRequiredKeysAndWrongValues) {
    const Json valid = stored().toJson();
    for (const char* key : {"id", "prepared", "totalExposureCents", "hours", "minutes", "synchronizedAt", "createdAt",
                            "expires", "target"}) {
        Json document = valid;
        document.erase(key);
        EXPECT_THROW(LiveAuthorization::fromJson(document), json::DecodeError) << "without " << key;
    }
    // The prepared object must be complete as well; none of these keys falls back to a default.
    for (const char* key : {"item", "tab", "url", "origin", "generation", "selection", "maximumCents", "currency"}) {
        Json document = valid;
        document["prepared"].erase(key);
        EXPECT_THROW(LiveAuthorization::fromJson(document), json::DecodeError) << "without prepared." << key;
    }
    // Values are not converted: 1.5 is not cut to 1, true is not taken as 1, 1 not as true, and
    // the text 2500 not as a number. The scope name must match in case too.
    const std::vector<std::pair<const char*, Json>> wrong = {
        {"scope", "EBAY"},
        {"scope", "Ebay"},
        {"hours", 1.5},
        {"hours", true},
        {"target", "2026-11-20"},
        {"ownerConfirmedMaximum", 1},
        {"id", "not-a-uuid"},
        {"seconds", "10"},
        {"close", "none"},
        {"prepared", "object"},
        {"totalExposureCents", "2500"},
    };
    for (const auto& [key, value] : wrong) {
        Json document = valid;
        document[key] = value;
        EXPECT_THROW(LiveAuthorization::fromJson(document), json::DecodeError) << key << " = " << value.dump();
    }
    Json badClose = valid;
    // The close as a whole may be missing, but once present it needs its uncertainty.
    badClose["close"] = OfficialCloseEvidence{"1", "r", syncAt, syncAt, 0}.toJson();
    badClose["close"].erase("uncertainty");
    EXPECT_THROW(LiveAuthorization::fromJson(badClose), json::DecodeError);
}

TEST(LiveAuthorizationJson, EqualityCoversEveryField) {
    const LiveAuthorization base = stored();
    // Each change touches one field. The microsecond is the smallest shift tested: at this size
    // neighbouring doubles lie about 0.12 microseconds apart, so it is not lost to rounding.
    // Setting seconds to 0 must differ from leaving them blank.
    const std::vector<std::function<void(LiveAuthorization&)>> changes = {
        [](auto& g) { g.createdAt = g.createdAt + 1e-6; },
        [](auto& g) { g.prepared.generation += 1; },
        [](auto& g) { g.prepared.tab = Uuid::random(); },
        [](auto& g) { g.scope = LiveExecutionScope::fixtureOnly; },
        [](auto& g) { g.ownerConfirmedMaximum.reset(); },
        [](auto& g) { g.seconds = 0; },
        [](auto& g) { g.expires = g.target; },
        [](auto& g) { g.close = OfficialCloseEvidence{}; },
    };
    // Counts by index because a function has no printable name, so the number tells which change
    // went unnoticed.
    for (std::size_t i = 0; i < changes.size(); ++i) {
        LiveAuthorization changed = base;
        changes[i](changed);
        EXPECT_NE(changed, base) << "change " << i;
    }
}

TEST(LivePreparedIdentity, ValidityPerScope) {
    // The origin has its own default, so a row that changes the host must pass a matching origin
    // too if the host alone is to be judged.
    const auto ebay = [](std::string item, std::string url, std::string origin = "https://www.ebay.com") {
        LivePreparedIdentity value = identity();
        value.item = std::move(item);
        value.url = std::move(url);
        value.origin = std::move(origin);
        return value;
    };
    // Keeps the item of the base identity and replaces the address, so the path in a row must name
    // 123456789012 to be valid.
    const auto fixture = [](std::string url, std::string origin = "http://127.0.0.1:18752") {
        LivePreparedIdentity value = identity();
        value.url = std::move(url);
        value.origin = std::move(origin);
        return value;
    };
    const auto with = [](auto change) {
        LivePreparedIdentity value = identity();
        change(value);
        return value;
    };
    struct Case {
        const char* name;
        LivePreparedIdentity value;
        bool ebay, fixtureOnly;
    };
    const std::string fixtureItem = "http://127.0.0.1:18752/itm/123456789012";
    // In the ebay scope a page needs https, no port and no user name, an item of 9 to 15 ASCII
    // digits that the path also names, and a maximum from 1 to 100000. Origin and URL must match
    // as written: an upper-case host passes with an equally upper-case origin, but not when only
    // one is changed. Port 443 is refused although it is the https default. The test server is
    // accepted by its numeric address, over http, on port 18752 and with the exact path.
    const std::vector<Case> cases = {
        {"marketplace item page", identity(), true, false},
        {"slug item page",
         ebay("123456789012", "https://www.ebay.de/itm/lamp-shade/123456789012", "https://www.ebay.de"), true, false},
        {"host in upper case, origin alike",
         ebay("123456789012", "https://WWW.EBAY.COM/itm/123456789012", "https://WWW.EBAY.COM"), true, false},
        {"maximum 100000", with([](auto& v) { v.maximumCents = 100000; }), true, false},
        {"maximum 100001", with([](auto& v) { v.maximumCents = 100001; }), false, false},
        {"maximum 0", with([](auto& v) { v.maximumCents = 0; }), false, false},
        {"maximum 1", with([](auto& v) { v.maximumCents = 1; }), true, false},
        {"item of 9 digits", ebay("123456789", "https://www.ebay.com/itm/123456789"), true, false},
        {"item of 15 digits", ebay("123456789012345", "https://www.ebay.com/itm/123456789012345"), true, false},
        {"item of 8 digits", ebay("12345678", "https://www.ebay.com/itm/12345678"), false, false},
        {"item of 16 digits", ebay("1234567890123456", "https://www.ebay.com/itm/1234567890123456"), false, false},
        {"item with a letter", ebay("12345678901a", "https://www.ebay.com/itm/12345678901a"), false, false},
        {"item with a non-ASCII digit", ebay("12345678901\u0661", "https://www.ebay.com/itm/123456789012"), false,
         false},
        {"currency usd", with([](auto& v) { v.currency = "usd"; }), false, false},
        {"generation 0", with([](auto& v) { v.generation = 0; }), false, false},
        {"empty selection", with([](auto& v) { v.selection.clear(); }), false, false},
        {"url does not parse", ebay("123456789012", "https://www.ebay.com/itm/123456789012 x"), false, false},
        {"http", ebay("123456789012", "http://www.ebay.com/itm/123456789012", "http://www.ebay.com"), false, false},
        {"explicit port 443", ebay("123456789012", "https://www.ebay.com:443/itm/123456789012"), false, false},
        {"empty port", ebay("123456789012", "https://www.ebay.com:/itm/123456789012"), false, false},
        {"origin in other case", ebay("123456789012", identity().url, "https://WWW.ebay.com"), false, false},
        {"origin with trailing slash", ebay("123456789012", identity().url, "https://www.ebay.com/"), false, false},
        {"url names another item", ebay("123456789013", identity().url), false, false},
        {"not the marketplace",
         ebay("123456789012", "https://www.example.com/itm/123456789012", "https://www.example.com"), false, false},
        {"sign-in subdomain",
         ebay("123456789012", "https://signin.ebay.com/itm/123456789012", "https://signin.ebay.com"), false, false},
        {"user name in url", ebay("123456789012", "https://u@www.ebay.com/itm/123456789012"), false, false},
        {"test server item page", fixture(fixtureItem), false, true},
        {"test server without port", fixture("http://127.0.0.1/itm/123456789012"), false, false},
        {"test server other port", fixture("http://127.0.0.1:18751/itm/123456789012"), false, false},
        {"test server other path", fixture("http://127.0.0.1:18752/itm/x"), false, false},
        {"test server trailing slash", fixture("http://127.0.0.1:18752/itm/123456789012/"), false, false},
        {"test server origin without port", fixture(fixtureItem, "http://127.0.0.1"), false, false},
        {"test server by name", fixture("http://localhost:18752/itm/123456789012", "http://localhost:18752"), false,
         false},
        {"test server over https", fixture("https://127.0.0.1:18752/itm/123456789012", "https://127.0.0.1:18752"),
         false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.value.valid(LiveExecutionScope::ebay), c.ebay) << c.name;
        // Without an argument the check must give the same answer as for the ebay scope.
        EXPECT_EQ(c.value.valid(), c.ebay) << c.name;
        EXPECT_EQ(c.value.valid(LiveExecutionScope::fixtureOnly), c.fixtureOnly) << c.name;
    }
}
