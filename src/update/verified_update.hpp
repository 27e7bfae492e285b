#pragma once

#include "base/internet_date.hpp"

#include "base/date.hpp"

#include <array>
#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

// Verification of the signed release catalog, and the rules for comparing a release with
// the running build. Pure: no files, no network, no state between calls.
namespace lotmark {

// The one refusal of a release catalog. It deliberately carries nothing about which rule
// failed: callers treat every refusal alike and never show or log it.
class UpdateCatalogError : public std::exception {
public:
    enum class Code { invalidProof };

    static UpdateCatalogError invalidProof() { return UpdateCatalogError(Code::invalidProof); }

    Code code() const { return code_; }
    const char* what() const noexcept override { return "UpdateCatalogError.invalidProof"; }
    bool operator==(const UpdateCatalogError& other) const { return code_ == other.code_; }

private:
    explicit UpdateCatalogError(Code code) : code_(code) {}
    Code code_;
};

// A raw Ed25519 public key of the wrong length, handed to the key-taking entry.
struct Ed25519KeyError : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

// The one release a verified catalog offers this application. Created only by verify();
// a plain value, safe to hand from the verifying thread to the main thread.
struct VerifiedUpdate {
    std::string version;     // three dot-separated digit runs
    std::int64_t build = 0;  // at least 1
    std::string artifact;    // https URL of the release archive, as published
    std::string sha256;      // 64 lower-case hex digits
    std::int64_t sizeBytes = 0;
    Date generatedAt;          // becomes the trusted generation
    std::string minimumMacOS;  // lowest supported operating-system version

    static constexpr std::size_t maximumEnvelopeBytes = 524288;

    // Verifies with the build's public key. A build whose key setting is not a valid
    // Ed25519 SubjectPublicKeyInfo refuses every envelope with invalidProof.
    static VerifiedUpdate verify(std::string_view envelope, Date now, std::optional<Date> lastTrusted);
    // The same with a raw 32-byte key. Another length throws Ed25519KeyError once the
    // envelope's own checks have passed. JSON syntax errors throw json::DecodeError;
    // every other failed rule throws UpdateCatalogError::invalidProof.
    static VerifiedUpdate verify(std::string_view envelope, Date now, std::optional<Date> lastTrusted,
                                 std::span<const unsigned char> key);

    // True only when the version is greater under numeric comparison and the build is greater.
    bool isNewer(std::string_view than, std::int64_t build) const;
};

namespace UpdateCheckSchedule {
inline constexpr double minimumInterval = 86400.0;
// Due when never attempted or at least a day ago. A last attempt in the future (the clock
// was set back) is not due.
bool isDue(std::optional<Date> lastAttempt, Date now);
}  // namespace UpdateCheckSchedule

// Compares texts with digit runs taken as numbers ("7.10.0" > "7.9.0"): <0, 0 or >0.
int compareNumerically(std::string_view a, std::string_view b);

// The raw key of a base64 Ed25519 SubjectPublicKeyInfo (RFC 8410): exactly 44 bytes with the
// Ed25519 prefix and a valid curve point; nothing otherwise.
std::optional<std::array<unsigned char, 32>> decodeReleaseCatalogKey(std::string_view base64);

}  // namespace lotmark
