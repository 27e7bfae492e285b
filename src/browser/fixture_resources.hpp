#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lotmark {

// The shipped page scripts, practice page, policy and logo. A verified file is handed
// out only when its SHA-256 equals the digest the caller expects; every call looks the
// bundle up and reads and hashes the file again, so a file replaced while the program
// runs is judged at its next use. Nothing throws, logs or caches.
//
// The bundle is the folder that holds `Resources`: beside the executable (the build
// tree), else the install prefix's share/lotmark. The digests the program expects are
// generated at build time into "resource_digests.hpp" (ResourceDigests).
struct FixtureResources {
    FixtureResources() = delete;

    // The bytes of Resources/<name>.<ext> when their digest is exactly `digest`
    // (64 lower-case hex characters), else nothing.
    static std::optional<std::string> verified(std::string_view name, std::string_view extension,
                                               std::string_view digest);

    // Resources/Brand/lotmark-logo.png, neither read nor verified; absent without a bundle
    // or without the file.
    static std::optional<std::filesystem::path> logoURL();

    // Resources/<name>.<ext> without any check (the live policy); absent without the file.
    static std::optional<std::filesystem::path> url(std::string_view name, std::string_view extension);

    // Lower-case hex SHA-256 of `bytes`.
    static std::string sha256(std::string_view bytes);

    // Tests point the lookup at a folder of their own (the folder that holds
    // `Resources`); nullopt restores the normal lookup.
    static void setBundleForTesting(std::optional<std::filesystem::path> bundle);

private:
    static std::optional<std::filesystem::path> resourceBundle();
};

}  // namespace lotmark
