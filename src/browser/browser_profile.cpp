/*
 * Ties a website data folder to an identifier kept in a small JSON file. The constructor first
 * reads or creates that identifier and then passes it to the session opener, so an unusable file
 * stops everything before a session exists.
 */
#include "browser/browser_profile.hpp"

#include "base/file_io.hpp"
#include "base/json_codec.hpp"
#include "browser/webkit_web_view.hpp"

#include <sys/stat.h>

#include <system_error>

namespace lotmark {
namespace {

Uuid readOrCreateIdentifier(const std::filesystem::path& directory) {
    fileio::createDirectories(directory, 0700);
    const auto file = directory / BrowserProfile::identifierFileName;
    // exists() follows links: a dangling link counts as no file, and the atomic write
    // below replaces the link itself rather than creating its target.
    if (std::filesystem::exists(file)) {
        // Only a link with an existing target gets this far; symlink_status looks at the link
        // itself.
        if (std::filesystem::is_symlink(std::filesystem::symlink_status(file))) throw BrowserProfile::ProfileError();
        const auto bytes = fileio::readFileIfPresent(file);
        // A file that vanished since the check is an error, not a reason to create a new
        // identifier and with it an empty profile.
        if (!bytes) throw std::system_error(ENOENT, std::generic_category(), file.string());
        json::Json value = json::parse(*bytes);
        const json::DismantleOnExit dismantled(value);
        if (!value.is_object() || !value.contains("identifier")) throw BrowserProfile::ProfileError();
        // Extra members are tolerated if they are strings; this also ensures that the get below
        // finds a string.
        for (const auto& member : value.items()) {
            if (!member.value().is_string()) throw BrowserProfile::ProfileError();
        }
        const auto identifier = Uuid::parse(value["identifier"].get<std::string>());
        if (!identifier || identifier->isNil()) throw BrowserProfile::ProfileError();
        return *identifier;
    }
    const Uuid identifier = Uuid::random();
    json::Json object = json::Json::object();
    const json::DismantleOnExit dismantled(object);
    object["identifier"] = identifier.string();
    fileio::atomicWrite(file, json::dump(object), {.mode = 0600, .durable = true});
    // If this fails, the new file is already in place and the next start reads it.
    if (::chmod(file.c_str(), 0600) != 0)
        throw std::system_error(errno, std::generic_category(), "chmod " + file.string());
    return identifier;
}

}  // namespace

std::shared_ptr<web::NetworkSession> BrowserProfile::openPersistent(const std::filesystem::path& folder,
                                                                    const Uuid& identifier) {
    const auto base = folder / identifier.string();
    fileio::createDirectories(base, 0700);
    return web::openPersistentSession(base / "data", base / "cache");
}

// Members are initialised in declaration order, so identifier_ must stay declared before store,
// whose opener uses it.
BrowserProfile::BrowserProfile(const std::filesystem::path& directory, SessionOpener opener)
    : identifier_(readOrCreateIdentifier(directory)), store(opener(directory, identifier_)) {}

}  // namespace lotmark
