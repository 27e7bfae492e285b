/*
 * Turns the text of a signed release catalog into a VerifiedUpdate, or throws. The verify()
 * without a key decodes the build's own key and passes it to the key-taking one, which parses the
 * outer JSON, checks the signature over the catalog text held inside it, and only then parses that
 * text and tests its fields against the build settings. The lookup helpers end in require(), so a
 * missing field or one of the wrong kind leaves by the same refusal as a wrong value. The decoded
 * key is the only thing kept between calls. Version texts are ordered by compareNumerically(), on
 * which isNewer() rests.
 */
#include "update/verified_update.hpp"

#include "base/internet_date.hpp"

#include "base/json_codec.hpp"
#include "base/sodium.hpp"
#include "base/text.hpp"
#include "update_build_settings.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace lotmark {

namespace {

using json::Json;

[[noreturn]] void refuse() { throw UpdateCatalogError::invalidProof(); }

// Throws rather than returns on failure, so the code after a call may dereference what the
// condition has just tested.
void require(bool condition) {
    if (!condition) refuse();
}

bool allDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), text::isAsciiDigit);
}

// Dot-separated runs of ASCII digits, `minimum` to `maximum` of them, and nothing after.
bool isDottedVersion(std::string_view text, int minimum, int maximum) {
    int runs = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        const std::string_view run =
            text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // An empty run fails here, which is what refuses "7..0", a leading dot and a trailing one:
        // "7.11.0." ends in a fourth, empty run.
        if (!allDigits(run)) return false;
        ++runs;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return runs >= minimum && runs <= maximum;
}

// Upper-case digits are refused, not folded: verify() puts this text into the expected URL path
// and compares it exactly.
bool isLowerHex64(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(),
                                            [](char c) { return text::isAsciiDigit(c) || (c >= 'a' && c <= 'f'); });
}

// Members are looked up by hand so that a missing key or a wrong type is a refusal, never
// one of the JSON library's own exceptions.
const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// The reference points into the parsed document, so that document must outlive it and stay
// unmodified. stringMember() returns a copy instead.
const Json& objectMember(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    require(value && value->is_object());
    return *value;
}

std::string stringMember(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    require(value && value->is_string());
    return value->get<std::string>();
}

void requireString(const Json& object, std::string_view key, std::string_view expected) {
    require(stringMember(object, key) == expected);
}

// A JSON integer (never a fraction, an exponent form or a Boolean) within int64.
std::optional<std::int64_t> jsonInteger(const Json& value) {
    // Tested first because is_number_integer() holds for unsigned values as well; reading
    // 9223372036854775808 through the signed branch would lose its value instead of giving
    // nothing.
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

void requireSchemaVersionOne(const Json& object) {
    const Json* value = member(object, "schemaVersion");
    require(value);
    const auto version = jsonInteger(*value);
    require(version && *version == 1);
}

// Base-10 text with an optional sign and digits only, within int64.
std::optional<std::int64_t> parseSignedDecimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (!allDigits(text)) return std::nullopt;
    // Accumulate negatively so that INT64_MIN reads too.
    std::int64_t value = 0;
    for (char c : text) {
        const int digit = c - '0';
        // The test comes before the multiplication, so the value never overflows. With
        // -922337203685477580 read so far, a digit 8 gives exactly INT64_MIN, while for 9 the
        // bound becomes -922337203685477579 and the text is rejected.
        if (value < (INT64_MIN + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative) return value;
    // INT64_MIN has no positive counterpart, so 9223372036854775808 without a minus sign is out of
    // range.
    if (value == INT64_MIN) return std::nullopt;
    return -value;
}

// Accepts the number as a JSON integer or as decimal text, so 71100, "71100" and "+71100" all give
// 71100. An empty string goes to jsonInteger(), which gives nothing for it, and so is refused like
// zero or a negative number.
std::int64_t buildNumber(const Json& release) {
    const Json* value = member(release, "buildNumber");
    require(value);
    std::optional<std::int64_t> number;
    if (value->is_string() && !value->get_ref<const std::string&>().empty())
        number = parseSignedDecimal(value->get_ref<const std::string&>());
    else
        number = jsonInteger(*value);
    require(number && *number >= 1);
    return *number;
}

int hexValue(char c) {
    if (text::isAsciiDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isPathCharacter(char c) {
    // RFC 3986 pchar without '%', plus '/'.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || text::isAsciiDigit(c) ||
           std::strchr("-._~!$&'()*+,;=:@/", c) != nullptr;
}

// The artifact URL: https on exactly `host`, no user, password, port, query or fragment,
// and a decoded path equal to `path`. Anything that is not a well-formed URL fails too.
bool artifactURLMatches(std::string_view url, std::string_view host, std::string_view path) {
    constexpr std::string_view prefix = "https://";
    if (url.substr(0, prefix.size()) != prefix) return false;
    url.remove_prefix(prefix.size());
    if (url.find_first_of("?#") != std::string_view::npos) return false;
    const std::size_t slash = url.find('/');
    if (slash == std::string_view::npos) return false;
    // No '@' (user, password) and no ':' (port, even an empty one) can match a host name.
    if (url.substr(0, slash) != host) return false;
    // The path is decoded before it is compared, so an escaped spelling of the expected path
    // matches too: "%7A" and "%7a" both stand for "z". The decoding is done once, so "%257A"
    // yields "%7A" and not "z".
    std::string decoded;
    for (std::size_t i = slash; i < url.size(); ++i) {
        const char c = url[i];
        if (c == '%') {
            // Both hex digits must lie inside the text; a path ending in "%7" is refused before
            // anything past its end is read.
            if (i + 2 >= url.size()) return false;
            const int high = hexValue(url[i + 1]);
            const int low = hexValue(url[i + 2]);
            if (high < 0 || low < 0) return false;
            decoded.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else if (isPathCharacter(c)) {
            decoded.push_back(c);
        } else {
            return false;
        }
    }
    return decoded == path;
}

std::optional<std::array<unsigned char, 32>> buildKey() {
    // Decoded on first use and kept, a failed decoding included. Initialization of a local static
    // is thread-safe, so verifying threads may arrive here together.
    static const std::optional<std::array<unsigned char, 32>> key =
        decodeReleaseCatalogKey(build::releaseCatalogPublicKey);
    return key;
}

// Strict standard base64 with padding: no whitespace, no skipped characters.
std::optional<std::vector<unsigned char>> decodeBase64(std::string_view text) {
    ensureSodium();
    // Three bytes for every four characters, plus room for a partial group: the 88 characters of a
    // 64-byte signature get 69 bytes. The vector is cut to the decoded length afterwards.
    std::vector<unsigned char> bytes(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    // Given an end pointer, libsodium reports success even when it stopped before the end of the
    // text, so trailing characters have to be caught here.
    if (end != text.data() + text.size()) return std::nullopt;
    bytes.resize(length);
    return bytes;
}

}  // namespace

std::optional<std::array<unsigned char, 32>> decodeReleaseCatalogKey(std::string_view base64) {
    static constexpr unsigned char prefix[12] = {0x30, 0x2a, 0x30, 0x05, 0x06, 0x03,
                                                 0x2b, 0x65, 0x70, 0x03, 0x21, 0x00};
    const auto bytes = decodeBase64(base64);
    // The size is tested before the prefix, so std::equal() never reads past a short result. 44
    // bytes are the 12 of the prefix and the 32 of the key.
    if (!bytes || bytes->size() != 44 || !std::equal(std::begin(prefix), std::end(prefix), bytes->begin()))
        return std::nullopt;
    std::array<unsigned char, 32> key;
    std::copy(bytes->begin() + 12, bytes->end(), key.begin());
    // Right length and prefix do not make a usable key: libsodium also rejects encodings that are
    // not on the curve or are points of small order.
    if (crypto_core_ed25519_is_valid_point(key.data()) != 1) return std::nullopt;
    return key;
}

VerifiedUpdate VerifiedUpdate::verify(std::string_view envelope, Date now, std::optional<Date> lastTrusted) {
    const auto key = buildKey();
    if (!key) refuse();
    return verify(envelope, now, lastTrusted, *key);
}

// The order of the steps matters: size limit, envelope, signature, then catalog. No catalog field
// is looked at before the signature over its text has held, and a result is returned only after
// the last rule has passed.
VerifiedUpdate VerifiedUpdate::verify(std::string_view envelopeBytes, Date now, std::optional<Date> lastTrusted,
                                      std::span<const unsigned char> key) {
    // Comes before parsing, so the limit also bounds the work and memory the parser can be made to
    // spend.
    if (envelopeBytes.size() > maximumEnvelopeBytes) refuse();

    Json envelope = json::parse(envelopeBytes);
    const json::DismantleOnExit envelopeDismantled(envelope);
    require(envelope.is_object());
    requireSchemaVersionOne(envelope);
    requireString(envelope, "keyId", build::releaseCatalogKeyID);
    const std::string catalogText = stringMember(envelope, "catalog");
    const auto signature = decodeBase64(stringMember(envelope, "signature"));
    require(signature.has_value());

    // Must precede the signature check, which takes a bare pointer and reads 32 bytes from it. The
    // signature's length is tested next for the same reason.
    if (key.size() != crypto_sign_PUBLICKEYBYTES)
        throw Ed25519KeyError("an Ed25519 public key is 32 bytes, not " + std::to_string(key.size()));
    require(signature->size() == crypto_sign_BYTES);
    // data() and size(), never c_str(): an escaped NUL is part of the signed text.
    require(crypto_sign_verify_detached(signature->data(), reinterpret_cast<const unsigned char*>(catalogText.data()),
                                        catalogText.size(), key.data()) == 0);

    // Parses the very string whose bytes were verified. Parsing and writing it out again before
    // the check could change spacing or escapes, and the signature would no longer match.
    Json catalog = json::parse(catalogText);
    const json::DismantleOnExit catalogDismantled(catalog);
    require(catalog.is_object());
    requireSchemaVersionOne(catalog);
    requireString(catalog, "catalogType", "corvanta_desktop_distribution");

    const auto generatedAt = parseFractionalInternetDateTime(stringMember(catalog, "generatedAt"));
    require(generatedAt.has_value());
    // The catalog may be up to 300 seconds ahead of this clock, to allow for clock differences,
    // and at most 2592000 seconds (30 days) old.
    require(*generatedAt <= now + 300.0 && now - *generatedAt <= 2592000.0);
    // Refuses a catalog older than one already trusted, even if its signature is good. An equal
    // time passes, so the same catalog can be verified again.
    if (lastTrusted) require(*generatedAt >= *lastTrusted);

    const Json& publisher = objectMember(catalog, "publisher");
    requireString(publisher, "teamId", build::publisherTeamID);
    requireString(publisher, "signingIdentity", build::publisherSigningIdentity);

    const Json* apps = member(catalog, "apps");
    require(apps && apps->is_array());
    require(std::all_of(apps->begin(), apps->end(), [](const Json& app) { return app.is_object(); }));
    // Exactly one app is allowed; front() below would be undefined on an empty array.
    require(apps->size() == 1);
    const Json& app = apps->front();
    requireString(app, "id", "lotmark");
    requireString(app, "channel", "stable");
    requireString(app, "bundleId", build::updateBundleID);
    requireString(app, "artifactId", build::updateArtifactID);
    const Json& release = objectMember(app, "release");

    requireString(release, "productId", "lotmark");
    VerifiedUpdate update;
    update.version = stringMember(release, "version");
    require(isDottedVersion(update.version, 3, 3));
    update.build = buildNumber(release);
    update.minimumMacOS = stringMember(release, "minimumMacOS");
    // Two or three runs are allowed here, so "13.0" and "13.0.1" pass while "13" is refused.
    require(isDottedVersion(update.minimumMacOS, 2, 3));

    const Json& provenance = objectMember(release, "provenance");
    requireString(provenance, "teamId", build::publisherTeamID);
    requireString(provenance, "signingIdentity", build::publisherSigningIdentity);
    requireString(provenance, "releaseChannel", "stable");
    requireString(objectMember(provenance, "notarization"), "status", "stapled");

    const Json& artifact = objectMember(release, "artifact");
    requireString(artifact, "architecture", build::updateArchitecture);
    update.sha256 = stringMember(artifact, "sha256");
    require(isLowerHex64(update.sha256));
    const Json* size = member(artifact, "sizeBytes");
    const auto sizeBytes = size ? jsonInteger(*size) : std::nullopt;
    require(sizeBytes && *sizeBytes >= 1 && *sizeBytes <= 1500000000);
    update.sizeBytes = *sizeBytes;
    update.artifact = stringMember(artifact, "url");
    // Ties the URL to the digest: the file name in the path must be the sha256 accepted above, so
    // that check has to come first. The update keeps the URL as published, with any escapes
    // undecoded.
    require(artifactURLMatches(update.artifact, build::releaseServiceHost,
                               std::string("/v1/artifacts/") + build::updateArtifactID + "/" + update.sha256 + ".zip"));

    update.generatedAt = *generatedAt;
    return update;
}

bool VerifiedUpdate::isNewer(std::string_view than, std::int64_t currentBuild) const {
    // Both must grow. Against a running 7.11.0 with build 71100, version 7.12.0 with build 71100
    // is not newer, nor is 7.11.0 with build 71200.
    return compareNumerically(version, than) > 0 && build > currentBuild;
}

bool UpdateCheckSchedule::isDue(std::optional<Date> lastAttempt, Date now) {
    // The boundary counts as due: 86400 seconds after the last attempt is due, 86399 is not.
    return !lastAttempt || now - *lastAttempt >= minimumInterval;
}

// Walks both texts together, taking digit runs whole and other characters one by one. For "7.10.0"
// and "7.9.0" the 7 and the dot are equal, then 10 meets 9 and decides.
int compareNumerically(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (text::isAsciiDigit(a[i]) && text::isAsciiDigit(b[j])) {
            std::size_t endA = i, endB = j;
            while (endA < a.size() && text::isAsciiDigit(a[endA])) ++endA;
            while (endB < b.size() && text::isAsciiDigit(b[endB])) ++endB;
            std::string_view runA = a.substr(i, endA - i), runB = b.substr(j, endB - j);
            while (runA.size() > 1 && runA.front() == '0') runA.remove_prefix(1);
            while (runB.size() > 1 && runB.front() == '0') runB.remove_prefix(1);
            // With leading zeros gone, the longer run is the larger number, and runs of equal
            // length order as text. Nothing is converted to an integer, so a run of any length
            // cannot overflow.
            if (runA.size() != runB.size()) return runA.size() < runB.size() ? -1 : 1;
            if (const int order = runA.compare(runB); order != 0) return order < 0 ? -1 : 1;
            i = endA;
            j = endB;
        } else {
            // Compared as unsigned bytes, so that the order of non-ASCII text does not depend on
            // whether char is signed.
            if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
            ++i;
            ++j;
        }
    }
    // One text is used up and all before it was equal, so the one with something left is greater:
    // "7.11.0" comes after "7.11".
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

}  // namespace lotmark
