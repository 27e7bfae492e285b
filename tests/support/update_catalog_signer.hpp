/*
 * Works from the inside out: a catalog is built as JSON, dumped to text once, and that text is
 * both signed and stored in the envelope as a string value. Because it is a string and not a
 * nested object, parsing the envelope gives back exactly the signed bytes, whatever the outer
 * layout. A verifier needs the public half of the same TestKeyPair, which is exported in the form
 * the build setting uses.
 */
#pragma once

// Builds signed release envelopes for tests, with a key pair made at run time.
// Header-only so that the app tests can use it as well.

#include "base/date.hpp"
#include "base/json_codec.hpp"
#include "base/sodium.hpp"
#include "update_build_settings.hpp"

#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

namespace lotmark::testing {

// An Ed25519 pair in libsodium's raw layout. Both arrays are zero until generate() fills them.
struct TestKeyPair {
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> publicKey{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secretKey{};

    static TestKeyPair generate() {
        // libsodium has to be initialised before its random generator makes a key.
        ensureSodium();
        TestKeyPair pair;
        crypto_sign_keypair(pair.publicKey.data(), pair.secretKey.data());
        return pair;
    }

    // The public key as the build setting carries it: base64 of the SubjectPublicKeyInfo.
    std::string subjectPublicKeyInfoBase64() const {
        // The length is given because the prefix ends in a zero byte, which a plain C string would
        // drop. With the 32 key bytes the result is 44 bytes, or 60 characters of base64.
        std::string der("\x30\x2a\x30\x05\x06\x03\x2b\x65\x70\x03\x21\x00", 12);
        der.append(reinterpret_cast<const char*>(publicKey.data()), publicKey.size());
        return base64(der);
    }

    // The signature stands apart from the message and has a fixed 64 bytes, so no length is asked
    // for; its base64 is 88 characters long.
    std::string sign(const std::string& message) const {
        std::string signature(crypto_sign_BYTES, '\0');
        crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                             reinterpret_cast<const unsigned char*>(message.data()), message.size(), secretKey.data());
        return base64(signature);
    }

    static std::string base64(const std::string& bytes) {
        // The macro counts the terminating NUL: 3 bytes need 5 characters here, and 4 remain after
        // the trim.
        std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
        sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                          sodium_base64_VARIANT_ORIGINAL);
        text.resize(text.size() - 1);  // the terminating NUL
        return text;
    }
};

// "2026-12-01T09:30:00.000Z" for a date with whole milliseconds.
inline std::string internetDateTime(Date date) {
    // Rounds to the nearest millisecond, so a double just below a whole value, such as 999.9999,
    // becomes 1000 and not 999.
    const auto ms = static_cast<std::int64_t>(date.epochMilliseconds() + (date.epochMilliseconds() >= 0 ? 0.5 : -0.5));
    std::int64_t seconds = ms / 1000;
    const int millis = static_cast<int>(ms % 1000);
    const std::int64_t days = seconds / 86400;
    const int secondOfDay = static_cast<int>(seconds % 86400);
    // Civil date from days since 1970 (valid for the dates tests use, after 1970).
    const std::int64_t z = days + 719468;
    // An era is 400 years, or 146097 days, counted from 1 March so that the leap day falls at the
    // end of a year. For 2026-12-01 the day number is 20788, z is 740256, the era is 5 and 9771
    // days remain.
    const std::int64_t era = z / 146097;
    const std::int64_t doe = z - era * 146097;
    // Takes out the leap days before dividing by 365: 9771 gives year 26 of the era, and the next
    // line leaves day 275 of that year.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0. Day 275 gives 9, which becomes month 12, day 1.
    const std::int64_t mp = (5 * doy + 2) / 153;
    const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February belong to the year that began the March before, so they need one more.
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    char text[40];
    std::snprintf(text, sizeof text, "%04lld-%02d-%02dT%02d:%02d:%02d.%03dZ", static_cast<long long>(year), month, day,
                  secondOfDay / 3600, secondOfDay / 60 % 60, secondOfDay % 60, millis);
    return text;
}

// Has the shape of a SHA-256 digest, 64 hex digits, but no archive is hashed for it. The catalog's
// hash field and the default URL both use it and so agree.
inline const std::string testSha256 = "3f5a0c1e9b7d2468ace013579bdf2468ace013579bdf2468ace013579bdf2468";

inline std::string artifactURL(const std::string& sha256 = testSha256) {
    return std::string("https://") + build::releaseServiceHost + "/v1/artifacts/" + build::updateArtifactID + "/" +
           sha256 + ".zip";
}

// A catalog this build accepts, offering version 7.12.0 build 71200 for a system of 5.10 or later.
inline json::Json validCatalog(Date generatedAt) {
    using json::Json;
    // The team and signing identity come from the same build constants as the publisher entry
    // below, so the two places match.
    const Json provenance = {{"teamId", build::publisherTeamID},
                             {"signingIdentity", build::publisherSigningIdentity},
                             {"releaseChannel", "stable"},
                             {"notarization", {{"status", "stapled"}}}};
    const Json artifact = {{"architecture", build::updateArchitecture},
                           {"sha256", testSha256},
                           {"sizeBytes", 48213377},
                           {"url", artifactURL()}};
    const Json release = {{"productId", "lotmark"}, {"version", "7.12.0"},      {"buildNumber", "71200"},
                          {"minimumMacOS", "5.10"}, {"provenance", provenance}, {"artifact", artifact}};
    const Json app = {{"id", "lotmark"},
                      {"channel", "stable"},
                      {"bundleId", build::updateBundleID},
                      {"artifactId", build::updateArtifactID},
                      {"release", release}};
    return Json{
        {"schemaVersion", 1},
        {"catalogType", "corvanta_desktop_distribution"},
        {"generatedAt", internetDateTime(generatedAt)},
        {"publisher", {{"teamId", build::publisherTeamID}, {"signingIdentity", build::publisherSigningIdentity}}},
        {"apps", Json::array({app})}};
}

// The envelope around a catalog text, signed over exactly that text.
inline json::Json envelopeJson(const TestKeyPair& key, const std::string& catalogText) {
    // The key id is the build's constant whichever key signs, so it does not tell two test keys
    // apart.
    return json::Json{{"schemaVersion", 1},
                      {"keyId", build::releaseCatalogKeyID},
                      {"catalog", catalogText},
                      {"signature", key.sign(catalogText)}};
}

inline std::string signedEnvelope(const TestKeyPair& key, const json::Json& catalog) {
    return json::dump(envelopeJson(key, json::dump(catalog)));
}

}  // namespace lotmark::testing
