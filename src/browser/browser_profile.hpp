#pragma once

#include "base/uuid.hpp"
#include "browser/web_view.hpp"

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>

namespace lotmark {

// The manual browser's private, persistent website data, found again after every
// restart through the identifier file in its folder. There is no fallback: when the
// profile cannot be opened, no manual tab opens.
class BrowserProfile {
public:
    // An identifier file that is a symbolic link or holds no usable identifier. It is
    // neither deleted nor repaired: every later start fails the same way until it is
    // removed by hand.
    struct ProfileError : std::exception {
        const char* what() const noexcept override { return "invalid browser profile identifier"; }
    };

    // Opens the session for an identifier: <folder>/<IDENTIFIER>/data and /cache by
    // default (both 0700, cookies in an SQLite store). Tests pass a fake one.
    using SessionOpener = std::function<std::shared_ptr<web::NetworkSession>(const std::filesystem::path& folder,
                                                                             const Uuid& identifier)>;
    static std::shared_ptr<web::NetworkSession> openPersistent(const std::filesystem::path& folder,
                                                               const Uuid& identifier);

    // Creates the folder (0700 when new), then reads webkit-profile-id.json, or writes a
    // new identifier (by temporary file and rename, mode 0600) when there is none.
    // Throws std::system_error or std::filesystem::filesystem_error for the file system,
    // json::DecodeError when the file is not JSON, ProfileError for an unusable file.
    explicit BrowserProfile(const std::filesystem::path& directory, SessionOpener opener = openPersistent);

    BrowserProfile(const BrowserProfile&) = delete;
    BrowserProfile& operator=(const BrowserProfile&) = delete;

    const Uuid& identifier() const { return identifier_; }

    static constexpr const char* identifierFileName = "webkit-profile-id.json";

private:
    Uuid identifier_;

public:
    // The persistent store every manual tab and its popups use.
    const std::shared_ptr<web::NetworkSession> store;
};

}  // namespace lotmark
