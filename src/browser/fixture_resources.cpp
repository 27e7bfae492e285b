/*
 * Locates the folder that holds the program's resources and hands out paths in it, or file
 * contents whose hash matches. verified() builds on url(), which builds on resourceBundle(), and a
 * failure at any of these steps comes back as nullopt. The only state is the test override.
 */
#include "browser/fixture_resources.hpp"

#include "base/file_io.hpp"
#include "base/sodium.hpp"

#include <sodium.h>

#include <system_error>

namespace lotmark {
namespace {

std::optional<std::filesystem::path>& testBundle() {
    static std::optional<std::filesystem::path> bundle;
    return bundle;
}

// The error_code overload makes a missing or unreadable path count as false instead of throwing.
bool isDirectory(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

}  // namespace

void FixtureResources::setBundleForTesting(std::optional<std::filesystem::path> bundle) {
    testBundle() = std::move(bundle);
}

std::optional<std::filesystem::path> FixtureResources::resourceBundle() {
    // An override that is not a directory yields nothing; the lookup does not fall back to the
    // real bundle.
    if (testBundle()) return isDirectory(*testBundle()) ? testBundle() : std::nullopt;
    std::error_code error;
    // The link names the running binary, whatever the working directory. For a binary in /usr/bin,
    // the second candidate below is /usr/share/lotmark.
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    const auto folder = executable.parent_path();
    if (isDirectory(folder / "Resources")) return folder;
    const auto installed = folder.parent_path() / "share" / "lotmark";
    if (isDirectory(installed / "Resources")) return installed;
    return std::nullopt;
}

std::string FixtureResources::sha256(std::string_view bytes) {
    // libsodium has to be initialised before its functions are used.
    ensureSodium();
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * sizeof digest);
    for (unsigned char byte : digest) {
        // High half first: byte 0xaf becomes "a" then "f", so 32 bytes give 64 characters.
        text.push_back(hex[byte >> 4]);
        text.push_back(hex[byte & 0x0f]);
    }
    return text;
}

std::optional<std::filesystem::path> FixtureResources::url(std::string_view name, std::string_view extension) {
    const auto bundle = resourceBundle();
    if (!bundle) return std::nullopt;
    auto path = *bundle / "Resources" / (std::string(name) + "." + std::string(extension));
    std::error_code error;
    // A directory with the requested name counts as absent.
    if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
    return path;
}

std::optional<std::string> FixtureResources::verified(std::string_view name, std::string_view extension,
                                                      std::string_view digest) {
    const auto path = url(name, extension);
    if (!path) return std::nullopt;
    std::optional<std::string> bytes;
    try {
        bytes = fileio::readFileIfPresent(*path);
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    // The bytes hashed are the very ones returned, so a change to the file after the read cannot
    // separate the check from the result.
    if (!bytes || sha256(*bytes) != digest) return std::nullopt;
    return bytes;
}

std::optional<std::filesystem::path> FixtureResources::logoURL() {
    const auto bundle = resourceBundle();
    if (!bundle) return std::nullopt;
    auto path = *bundle / "Resources" / "Brand" / "lotmark-logo.png";
    std::error_code error;
    // Here existence is enough; unlike url(), the path need not be a regular file.
    if (!std::filesystem::exists(path, error)) return std::nullopt;
    return path;
}

}  // namespace lotmark
