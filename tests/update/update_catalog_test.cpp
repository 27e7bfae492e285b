/*
 * Checks when a signed release catalog is accepted and how it is refused. Most cases are rows of a
 * table: each starts from a valid envelope, edits one stage of its making and names the expected
 * outcome of VerifiedUpdate::verify(). The other tests cover the values read from a catalog, the
 * cost at the size cap, decoding of the key setting, published Ed25519 vectors, date parsing,
 * version order and the check schedule. They share one key pair, generated on first use, and a
 * fixed clock, so no result depends on the time of the run.
 */
#include "base/json_codec.hpp"
#include "support/update_catalog_signer.hpp"
#include "support/wide_json.hpp"
#include "update/verified_update.hpp"
#include "update_build_settings.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <vector>

using namespace lotmark;
using namespace lotmark::testing;
using json::Json;

namespace {

const Date kNow(800000000.0);  // 2026-05-09T06:13:20Z, whole seconds so that the bounds below are exact
// One hour old at kNow, which is inside both the limit for the future and the limit for age.
const Date kGenerated = kNow - 3600.0;

// Envelopes are signed with this pair and verified with its public key by default. A fresh pair
// per call would break that match, hence the static.
const TestKeyPair& signer() {
    static const TestKeyPair pair = TestKeyPair::generate();
    return pair;
}

std::vector<unsigned char> keyBytes(const TestKeyPair& pair) { return {pair.publicKey.begin(), pair.publicKey.end()}; }

// One envelope under construction: each stage can be edited by a case.
struct Envelope {
    Json catalog = validCatalog(kGenerated);
    Date now = kNow;
    // Empty by default, so the rule against older catalogs comes into play just in the rows that
    // set it.
    std::optional<Date> lastTrusted;
    std::vector<unsigned char> key = keyBytes(signer());
    std::function<void(std::string&)> signedText;   // the text that is signed
    std::function<void(std::string&)> carriedText;  // the text carried, edited after signing
    // Edits the outer object after signing, for wrong header fields or a malformed signature.
    std::function<void(Json&)> envelope;
    // Edits the finished bytes, for what no JSON value can express: size, truncation and trailing
    // garbage.
    std::function<void(std::string&)> bytes;

    // The stages run in a fixed order: dump the catalog, edit the text, sign it, swap the carried
    // text, edit the envelope, edit the bytes. Changes to `catalog` and `signedText` come before
    // signing and so carry a valid signature, which lets those rows reach the checks behind it.
    // The later stages alter what was signed or how it is wrapped.
    std::string build() const {
        std::string text = json::dump(catalog);
        if (signedText) signedText(text);
        Json outer = envelopeJson(signer(), text);
        if (carriedText) {
            // Edits a copy placed over the envelope's catalog, so the signature still belongs to
            // the unedited text.
            std::string carried = text;
            carriedText(carried);
            outer["catalog"] = carried;
        }
        if (envelope) envelope(outer);
        std::string result = json::dump(outer);
        if (bytes) bytes(result);
        return result;
    }
};

// Returns a reference into the envelope's own JSON, so assigning through it edits the catalog that
// will be signed.
Json& release(Envelope& e) { return e.catalog["apps"][0]["release"]; }
Json& artifact(Envelope& e) { return release(e)["artifact"]; }

// The three kinds of refusal are kept apart, so a row shows which check refused and not merely
// that one did.
enum class Outcome { verified, invalidProof, decodeError, keyError };

// Building happens outside the try block, so an exception from the test's own helpers is not taken
// for a refusal. An exception of another type leaves this function and fails the test.
Outcome run(const Envelope& e) {
    const std::string bytes = e.build();
    try {
        VerifiedUpdate::verify(bytes, e.now, e.lastTrusted, e.key);
        return Outcome::verified;
    } catch (const UpdateCatalogError&) {
        return Outcome::invalidProof;
    } catch (const json::DecodeError&) {
        return Outcome::decodeError;
    } catch (const Ed25519KeyError&) {
        return Outcome::keyError;
    }
}

// Gives gtest readable words to print when a row differs. There is no default case, so a compiler
// can warn when an outcome is added without a name.
const char* name(Outcome outcome) {
    switch (outcome) {
    case Outcome::verified: return "verified";
    case Outcome::invalidProof: return "invalidProof";
    case Outcome::decodeError: return "decodeError";
    case Outcome::keyError: return "keyError";
    }
    return "?";
}

// Trailing spaces are legal JSON whitespace, so a padded envelope still parses and its size alone
// decides. `size` must not be below the current length, as the unsigned difference would wrap
// round.
void padTo(std::string& bytes, std::size_t size) { bytes.append(size - bytes.size(), ' '); }

// The edit receives a fresh valid envelope. The name is what a differing row prints, so it should
// say what was changed.
struct Row {
    const char* name;
    std::function<void(Envelope&)> edit;
    Outcome outcome;
};

using O = Outcome;

// In verification order; where one row breaks two rules, the earlier rule decides the outcome.
const std::vector<Row> kRows = {
    {"valid", [](Envelope&) {}, O::verified},
    // Size, before any parsing.
    {"exactly the size limit", [](Envelope& e) { e.bytes = [](std::string& b) { padTo(b, 524288); }; }, O::verified},
    {"one byte over the limit", [](Envelope& e) { e.bytes = [](std::string& b) { padTo(b, 524289); }; },
     O::invalidProof},
    {"oversized garbage is refused unparsed",
     [](Envelope& e) { e.bytes = [](std::string& b) { b.assign(524289, '{'); }; }, O::invalidProof},
    // Envelope JSON.
    {"truncated envelope", [](Envelope& e) { e.bytes = [](std::string& b) { b.resize(b.size() / 2); }; },
     O::decodeError},
    {"NUL and garbage after the envelope",
     [](Envelope& e) { e.bytes = [](std::string& b) { b += std::string("\0garbage", 8); }; }, O::decodeError},
    {"envelope is an array", [](Envelope& e) { e.envelope = [](Json& j) { j = Json::array({j}); }; }, O::invalidProof},
    {"envelope schema 2", [](Envelope& e) { e.envelope = [](Json& j) { j["schemaVersion"] = 2; }; }, O::invalidProof},
    {"envelope schema as text", [](Envelope& e) { e.envelope = [](Json& j) { j["schemaVersion"] = "1"; }; },
     O::invalidProof},
    {"envelope schema missing", [](Envelope& e) { e.envelope = [](Json& j) { j.erase("schemaVersion"); }; },
     O::invalidProof},
    {"other key id, valid signature",
     [](Envelope& e) { e.envelope = [](Json& j) { j["keyId"] = std::string(build::releaseCatalogKeyID) + "x"; }; },
     O::invalidProof},
    {"catalog as an object",
     [](Envelope& e) { e.envelope = [](Json& j) { j["catalog"] = json::parse(j["catalog"].get<std::string>()); }; },
     O::invalidProof},
    {"signature with a line break",
     [](Envelope& e) {
         e.envelope = [](Json& j) {
             // A 64-byte signature is 88 characters of base64, so the break falls in the middle. A
             // decoder that skips whitespace would still read the right bytes; the row asks for a
             // refusal.
             std::string s = j["signature"];
             j["signature"] = s.substr(0, 44) + "\n" + s.substr(44);
         };
     },
     O::invalidProof},
    {"signature without padding",
     [](Envelope& e) {
         e.envelope = [](Json& j) {
             std::string s = j["signature"];
             // Cuts from the first '=', leaving 86 of the 88 characters. No signature bits are
             // lost, so it is the strict form that is being checked.
             j["signature"] = s.substr(0, s.find('='));
         };
     },
     O::invalidProof},
    {"bad base64 is refused before the key length",
     [](Envelope& e) {
         // Breaks two rules at once. The short key alone gives keyError, as the next row shows, so
         // invalidProof here proves that the signature's encoding is looked at first.
         e.key.resize(31);
         e.envelope = [](Json& j) { j["signature"] = "not base64!"; };
     },
     O::invalidProof},
    {"key of 31 bytes", [](Envelope& e) { e.key.resize(31); }, O::keyError},
    // Signature.
    {"signed by another key",
     [](Envelope& e) {
         // The envelope keeps its signature from signer(), and just the verifying key changes. The
         // new key has the proper length, so the refusal comes from the signature and not from the
         // key's form.
         const auto other = TestKeyPair::generate();
         e.key = keyBytes(other);
     },
     O::invalidProof},
    {"one space added after signing", [](Envelope& e) { e.carriedText = [](std::string& t) { t += " "; }; },
     O::invalidProof},
    {"catalog truncated after signing",
     [](Envelope& e) { e.carriedText = [](std::string& t) { t.resize(t.size() - 1); }; }, O::invalidProof},
    {"signed text that is not JSON", [](Envelope& e) { e.signedText = [](std::string& t) { t.resize(t.size() - 1); }; },
     O::decodeError},
    {"signed text with a NUL and garbage after the catalog",
     [](Envelope& e) { e.signedText = [](std::string& t) { t += std::string("\0garbage", 8); }; }, O::decodeError},
    {"signed text is an array", [](Envelope& e) { e.signedText = [](std::string& t) { t = "[" + t + "]"; }; },
     O::invalidProof},
    // Catalog header.
    {"catalog schema 1.0", [](Envelope& e) { e.catalog["schemaVersion"] = 1.0; }, O::invalidProof},
    {"catalog type", [](Envelope& e) { e.catalog["catalogType"] = "corvanta_mobile_distribution"; }, O::invalidProof},
    {"generatedAt without a fraction",
     [](Envelope& e) { e.catalog["generatedAt"] = internetDateTime(kGenerated).substr(0, 19) + "Z"; }, O::invalidProof},
    {"generatedAt as a number", [](Envelope& e) { e.catalog["generatedAt"] = kGenerated.secondsSinceReference; },
     O::invalidProof},
    // Freshness and anti-rollback.
    {"generated 300 s ahead", [](Envelope& e) { e.catalog["generatedAt"] = internetDateTime(kNow + 300.0); },
     O::verified},
    {"generated 300.001 s ahead", [](Envelope& e) { e.catalog["generatedAt"] = internetDateTime(kNow + 300.001); },
     O::invalidProof},
    {"generated 30 days ago", [](Envelope& e) { e.catalog["generatedAt"] = internetDateTime(kNow - 2592000.0); },
     O::verified},
    {"generated 30 days and 1 ms ago",
     [](Envelope& e) { e.catalog["generatedAt"] = internetDateTime(kNow - 2592000.001); }, O::invalidProof},
    {"trusted generation equal", [](Envelope& e) { e.lastTrusted = kGenerated; }, O::verified},
    {"trusted generation 1 ms later (replay)", [](Envelope& e) { e.lastTrusted = kGenerated + 0.001; },
     O::invalidProof},
    // Publisher and app.
    {"publisher team", [](Envelope& e) { e.catalog["publisher"]["teamId"] = "OTHERTEAM1"; }, O::invalidProof},
    {"publisher identity", [](Envelope& e) { e.catalog["publisher"]["signingIdentity"] = "Someone Else (CORVANTA01)"; },
     O::invalidProof},
    {"two apps, one matching", [](Envelope& e) { e.catalog["apps"].push_back(e.catalog["apps"][0]); }, O::invalidProof},
    {"no app", [](Envelope& e) { e.catalog["apps"] = Json::array(); }, O::invalidProof},
    {"app id", [](Envelope& e) { e.catalog["apps"][0]["id"] = "Lotmark"; }, O::invalidProof},
    {"app channel", [](Envelope& e) { e.catalog["apps"][0]["channel"] = "beta"; }, O::invalidProof},
    {"bundle id", [](Envelope& e) { e.catalog["apps"][0]["bundleId"] = "com.corvanta.other"; }, O::invalidProof},
    {"artifact id", [](Envelope& e) { e.catalog["apps"][0]["artifactId"] = "lotmark-macos-arm64-x"; }, O::invalidProof},
    {"release not an object", [](Envelope& e) { e.catalog["apps"][0]["release"] = "7.12.0"; }, O::invalidProof},
    // Release fields.
    {"product id", [](Envelope& e) { release(e)["productId"] = "lotmark-pro"; }, O::invalidProof},
    {"version 1.2", [](Envelope& e) { release(e)["version"] = "1.2"; }, O::invalidProof},
    {"version with a final line break", [](Envelope& e) { release(e)["version"] = "1.2.3\n"; }, O::invalidProof},
    {"build +42", [](Envelope& e) { release(e)["buildNumber"] = "+42"; }, O::verified},
    {"build 42 as a number", [](Envelope& e) { release(e)["buildNumber"] = 42; }, O::verified},
    {"build \"0\"", [](Envelope& e) { release(e)["buildNumber"] = "0"; }, O::invalidProof},
    {"build \"-3\"", [](Envelope& e) { release(e)["buildNumber"] = "-3"; }, O::invalidProof},
    {"build 4.2", [](Envelope& e) { release(e)["buildNumber"] = 4.2; }, O::invalidProof},
    {"build empty text", [](Envelope& e) { release(e)["buildNumber"] = ""; }, O::invalidProof},
    {"build letters", [](Envelope& e) { release(e)["buildNumber"] = "abc"; }, O::invalidProof},
    {"build beyond int64", [](Envelope& e) { release(e)["buildNumber"] = "9223372036854775808"; }, O::invalidProof},
    {"minimum system 14.0.1", [](Envelope& e) { release(e)["minimumMacOS"] = "14.0.1"; }, O::verified},
    {"minimum system 14", [](Envelope& e) { release(e)["minimumMacOS"] = "14"; }, O::invalidProof},
    // Provenance.
    {"provenance team", [](Envelope& e) { release(e)["provenance"]["teamId"] = "OTHERTEAM1"; }, O::invalidProof},
    {"provenance channel", [](Envelope& e) { release(e)["provenance"]["releaseChannel"] = "Stable"; }, O::invalidProof},
    {"not stapled", [](Envelope& e) { release(e)["provenance"]["notarization"]["status"] = "pending"; },
     O::invalidProof},
    // Artifact.
    {"architecture", [](Envelope& e) { artifact(e)["architecture"] = "riscv64"; }, O::invalidProof},
    {"upper-case digest",
     [](Envelope& e) {
         std::string upper = testSha256;
         for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         // The digest is changed in the field and in the address alike, so the two still agree and
         // letter case is the one thing wrong.
         artifact(e)["sha256"] = upper;
         artifact(e)["url"] = artifactURL(upper);
     },
     O::invalidProof},
    {"size 0", [](Envelope& e) { artifact(e)["sizeBytes"] = 0; }, O::invalidProof},
    {"size 1", [](Envelope& e) { artifact(e)["sizeBytes"] = 1; }, O::verified},
    {"size 1,500,000,000", [](Envelope& e) { artifact(e)["sizeBytes"] = 1500000000; }, O::verified},
    {"size 1,500,000,001", [](Envelope& e) { artifact(e)["sizeBytes"] = 1500000001; }, O::invalidProof},
    {"url over http", [](Envelope& e) { artifact(e)["url"] = "http" + artifactURL().substr(5); }, O::invalidProof},
    {"url with port 443",
     [](Envelope& e) {
         std::string url = artifactURL();
         artifact(e)["url"] = url.insert(8 + std::string(build::releaseServiceHost).size(), ":443");
     },
     O::invalidProof},
    {"url with a user", [](Envelope& e) { artifact(e)["url"] = std::string(artifactURL()).insert(8, "me@"); },
     O::invalidProof},
    {"url with a query", [](Envelope& e) { artifact(e)["url"] = artifactURL() + "?"; }, O::invalidProof},
    {"url with a fragment", [](Envelope& e) { artifact(e)["url"] = artifactURL() + "#top"; }, O::invalidProof},
    {"url on another host",
     [](Envelope& e) {
         std::string url = artifactURL();
         artifact(e)["url"] = url.insert(8, "mirror.");
     },
     O::invalidProof},
    {"url ending .ZIP",
     [](Envelope& e) {
         std::string url = artifactURL();
         // Swaps the last three characters for capitals, so the ending is compared with regard to
         // case.
         artifact(e)["url"] = url.substr(0, url.size() - 3) + "ZIP";
     },
     O::invalidProof},
    {"url naming another digest", [](Envelope& e) { artifact(e)["url"] = artifactURL(std::string(64, 'a')); },
     O::invalidProof},
    {"url path percent-encoded",
     [](Envelope& e) {
         std::string url = artifactURL();
         // %76 and %31 are 'v' and '1', so this is the same path once decoded, and the row expects
         // it to be accepted.
         artifact(e)["url"] = url.replace(url.find("/v1/"), 4, "/%76%31/");
     },
     O::verified},
    {"url not well formed", [](Envelope& e) { artifact(e)["url"] = artifactURL() + " "; }, O::invalidProof},
};

}  // namespace

// A new envelope for each row keeps one edit from reaching the next. Names are compared instead of
// enum values, so a difference prints both outcomes as words.
TEST(VerifiedUpdate, EnvelopeTable) {
    for (const Row& row : kRows) {
        Envelope envelope;
        row.edit(envelope);
        EXPECT_STREQ(name(run(envelope)), name(row.outcome)) << row.name;
    }
}

TEST(VerifiedUpdate, VerifiedValues) {
    Envelope e;
    release(e)["buildNumber"] = "+42";
    // With its offset this is 05:13:19.250Z, which is 1 h 0.75 s or 3600.75 s before kNow. Quarter
    // seconds are exact in binary, so the check at the end can ask for equality.
    e.catalog["generatedAt"] = "2026-05-09T07:13:19.250+02:00";
    const VerifiedUpdate update = VerifiedUpdate::verify(e.build(), kNow, std::nullopt, e.key);
    EXPECT_EQ(update.version, "7.12.0");
    EXPECT_EQ(update.build, 42);
    EXPECT_EQ(update.artifact, artifactURL());
    EXPECT_EQ(update.sha256, testSha256);
    EXPECT_EQ(update.sizeBytes, 48213377);
    EXPECT_EQ(update.minimumMacOS, "5.10");
    // kNow is 2026-05-09T06:13:20Z.
    EXPECT_EQ(update.generatedAt, kNow - 3600.75);
}

// The size cap bounds the work: an envelope padded with unknown keys up to the cap verifies in
// about the time of one padded with the same values in one array (an insertion-ordered object
// made this ratio over a hundred). Measured as a ratio, so a busy machine slows both alike.
TEST(VerifiedUpdate, EnvelopePaddedWithUnknownKeysToTheCapVerifiesInLinearTime) {
    const Envelope e;
    const std::string core = e.build();
    // A member such as "k0000000":0 is 12 characters and 13 with its comma, and so is an array
    // element. The 16 bytes held back leave room for the array's own key and brackets.
    const std::size_t count = (VerifiedUpdate::maximumEnvelopeBytes - core.size() - 16) / 13;
    // Drops the closing brace and adds a comma, so more members can follow. They lie outside the
    // signed catalog text, so the signature still holds.
    const std::string open = core.substr(0, core.size() - 1) + ",";
    const std::string wide = open + wideMembers(count) + "}";
    const std::string narrow = open + R"("padding":[)" + narrowElements(count) + "]}";
    // The array version is the longer one: it adds 12 bytes for "padding":[ and ], which fit in
    // the 16 held back.
    ASSERT_LE(narrow.size(), VerifiedUpdate::maximumEnvelopeBytes);
    // Shows that the padding really reaches the cap. The division loses at most 12 bytes and 16
    // are held back, so the text is at most 28 short.
    ASSERT_GT(wide.size(), VerifiedUpdate::maximumEnvelopeBytes - 32);
    // Both calls must verify: a refusal would throw out of the measurement and fail the test, so
    // the two times compare complete runs.
    const double ratio = bestTimeRatio([&] { VerifiedUpdate::verify(wide, kNow, std::nullopt, e.key); },
                                       [&] { VerifiedUpdate::verify(narrow, kNow, std::nullopt, e.key); });
    std::printf("envelope with %zu unknown keys verified in %.1f times the time of the narrow one\n", count, ratio);
    // A wide margin, since around 40,000 keys cost more to store than array elements do. Work that
    // grows with the square of the count would still go far beyond it.
    EXPECT_LT(ratio, 20.0);
}

// The build's own key setting: without a valid key every catalog is refused, whatever signs it.
TEST(VerifiedUpdate, BuildKeySetting) {
    Envelope e;
    // Leaves out the key argument, so the key comes from the build's setting instead of the
    // envelope.
    EXPECT_THROW(VerifiedUpdate::verify(e.build(), kNow, std::nullopt), UpdateCatalogError);

    const TestKeyPair& pair = signer();
    // The setting holds the key wrapped in its standard header and base64-encoded, and decoding
    // must give back exactly the raw key bytes.
    const auto decoded = decodeReleaseCatalogKey(pair.subjectPublicKeyInfoBase64());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, pair.publicKey);

    // The right key bytes without the header, which must not be taken as a short form.
    const std::string raw = TestKeyPair::base64(std::string(pair.publicKey.begin(), pair.publicKey.end()));
    std::string wrongPrefix = pair.subjectPublicKeyInfoBase64();
    // Character 4 encodes bits of the fourth decoded byte, which is part of the header and not of
    // the key. Choosing between 'A' and 'B' guarantees a real change, and the text stays valid
    // base64.
    wrongPrefix[4] = wrongPrefix[4] == 'A' ? 'B' : 'A';
    // The length 13 is given because the literal contains a zero byte, at which a plain C string
    // would end. These are 12 header bytes and the first key byte; 31 zeros complete the 32-byte
    // key, so its form is correct and the point itself must be the reason for refusal.
    std::string identity("\x30\x2a\x30\x05\x06\x03\x2b\x65\x70\x03\x21\x00\x01", 13);
    identity.append(31, '\0');  // the neutral point: a small-order key that anyone can forge for
    for (const std::string& bad :
         {std::string(), raw, wrongPrefix, pair.subjectPublicKeyInfoBase64() + "\n", TestKeyPair::base64(identity)})
        EXPECT_FALSE(decodeReleaseCatalogKey(bad)) << bad;
}

namespace {

// Reads two digits per byte. A single digit left over at the end is ignored, and std::stoi throws
// when a pair does not start with a hex digit.
std::vector<unsigned char> hex(std::string_view text) {
    std::vector<unsigned char> bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(static_cast<unsigned char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    return bytes;
}

// Wraps any message and signature in an otherwise correct envelope, so verification gets past the
// header and the signature decides.
std::string envelopeFor(std::string_view message, const std::vector<unsigned char>& signature) {
    return json::dump(Json{{"schemaVersion", 1},
                           {"keyId", build::releaseCatalogKeyID},
                           {"catalog", std::string(message)},
                           {"signature", TestKeyPair::base64(std::string(signature.begin(), signature.end()))}});
}

}  // namespace

// RFC 8032 section 7.1, tests 1 and 2 (the ones whose messages are text). A signature that
// passes moves on to reading the message as a catalog, which is not JSON: so a correct
// vector ends in a DecodeError, a tampered one in invalidProof.
TEST(VerifiedUpdate, Rfc8032Vectors) {
    // `secret` is the 32-byte seed, not libsodium's 64-byte secret key, which is derived from it
    // below.
    struct Vector {
        const char* secret;
        const char* publicKey;
        std::string message;
        const char* signature;
    };
    const Vector vectors[] = {
        {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
         "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
         "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bb"
         "e24655141438e7a100b"},
        {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
         "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "\x72",
         "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302"
         "aeeb00d291612bb0c00"},
    };
    // The crypto_sign calls below go to libsodium directly, so it has to be initialised first.
    ensureSodium();
    for (const Vector& v : vectors) {
        const auto key = hex(v.publicKey);
        const auto signature = hex(v.signature);

        // The vector itself: its seed gives its key and its (deterministic) signature.
        unsigned char derivedPublic[32], derivedSecret[64], derivedSignature[64];
        // The temporary vector from hex() lives until the call returns, which is as long as its
        // pointer is needed.
        crypto_sign_seed_keypair(derivedPublic, derivedSecret, hex(v.secret).data());
        EXPECT_EQ(std::vector<unsigned char>(derivedPublic, derivedPublic + 32), key);
        // The length output can be null because a detached Ed25519 signature is 64 bytes.
        crypto_sign_detached(derivedSignature, nullptr, reinterpret_cast<const unsigned char*>(v.message.data()),
                             v.message.size(), derivedSecret);
        EXPECT_EQ(std::vector<unsigned char>(derivedSignature, derivedSignature + 64), signature);

        EXPECT_THROW(VerifiedUpdate::verify(envelopeFor(v.message, signature), kNow, std::nullopt, key),
                     json::DecodeError);
        auto tampered = signature;
        // Flips one bit in the second half of the signature and leaves the length and encoding
        // intact, so just the arithmetic can tell the difference.
        tampered[63] ^= 0x01;
        EXPECT_THROW(VerifiedUpdate::verify(envelopeFor(v.message, tampered), kNow, std::nullopt, key),
                     UpdateCatalogError);
        // The signature is the genuine one and the message is one space longer, so this shows that
        // the exact text is covered.
        EXPECT_THROW(VerifiedUpdate::verify(envelopeFor(v.message + " ", signature), kNow, std::nullopt, key),
                     UpdateCatalogError);
    }
    // One vector's signature under the other's key.
    EXPECT_THROW(VerifiedUpdate::verify(envelopeFor("", hex(vectors[0].signature)), kNow, std::nullopt,
                                        hex(vectors[1].publicKey)),
                 UpdateCatalogError);
}

TEST(VerifiedUpdate, InternetDateTime) {
    // The reference instant for the lines below, half an hour before the end of February, so that
    // an offset can carry it into the next month.
    const Date base = *parseFractionalInternetDateTime("2026-02-28T23:30:00.5Z");
    EXPECT_EQ(base.epochSeconds(), 1772321400.5);
    // 01:00 on 1 March less 1 h 30 min is 23:30 on 28 February, since 2026 is not a leap year. The
    // next line goes the other way, 20:30 plus 3 h, and writes the fraction with six digits.
    EXPECT_EQ(parseFractionalInternetDateTime("2026-03-01T01:00:00.5+01:30"), base);
    EXPECT_EQ(parseFractionalInternetDateTime("2026-02-28T20:30:00.500000-03:00"), base);
    EXPECT_EQ(parseFractionalInternetDateTime("2024-02-29T00:00:00.0Z"), Date::fromEpochSeconds(1709164800.0));
    // The refused forms lack a fraction, its digits, the zone or the colon in the offset, use
    // small letters or a space as separator, name a day or an hour that does not exist, or end in
    // a line break.
    for (const char* bad :
         {"2026-02-28T23:30:00Z", "2026-02-28T23:30:00.Z", "2026-02-28t23:30:00.5Z", "2026-02-28T23:30:00.5z",
          "2026-02-28T23:30:00.5", "2026-02-28T23:30:00.5+0100", "2026-02-29T00:00:00.0Z", "2026-02-28T24:00:00.0Z",
          "2026-02-28 23:30:00.5Z", "2026-02-28T23:30:00.5Z\n"})
        EXPECT_FALSE(parseFractionalInternetDateTime(bad)) << bad;
}

// An update counts as newer when its version and its build are both higher, so neither can make up
// for the other.
TEST(VerifiedUpdate, IsNewerAndNumericOrder) {
    VerifiedUpdate update;
    update.version = "7.10.0";
    update.build = 71000;
    // Parts compare as numbers: 10 is above 9, although as text "7.10.0" sorts before "7.9.0".
    EXPECT_TRUE(update.isNewer("7.9.0", 70900));
    EXPECT_FALSE(update.isNewer("7.10.0", 70900));  // same version, only the build higher
    EXPECT_FALSE(update.isNewer("7.9.0", 71000));   // higher version, equal build
    EXPECT_FALSE(update.isNewer("7.11.0", 70900));

    EXPECT_LT(compareNumerically("6.1.0", "15.0"), 0);
    EXPECT_EQ(compareNumerically("6.1.0", "6.1.0"), 0);
    // A missing part is not read as zero: when the shared parts are equal, the longer version is
    // the higher one.
    EXPECT_GT(compareNumerically("6.1.0", "6.1"), 0);
    EXPECT_LT(compareNumerically("5.10", "5.10.1"), 0);
    EXPECT_GT(compareNumerically("7.100.0", "7.99.9"), 0);
}

TEST(UpdateCheckSchedule, IsDue) {
    EXPECT_TRUE(UpdateCheckSchedule::isDue(std::nullopt, kNow));
    // The interval is 86,400 s, one day, and the limit itself already counts as due; one second
    // less does not.
    EXPECT_TRUE(UpdateCheckSchedule::isDue(kNow - 86400.0, kNow));
    EXPECT_FALSE(UpdateCheckSchedule::isDue(kNow - 86399.0, kNow));
    // A last check in the future, as after the clock was set back, gives a negative elapsed time
    // and is not due.
    EXPECT_FALSE(UpdateCheckSchedule::isDue(kNow + 1.0, kNow));
}
