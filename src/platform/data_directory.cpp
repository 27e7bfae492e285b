/*
 * Takes the base folder from the first source that gives an absolute path, then appends two fixed
 * subfolders. The sources are passed in as functions; the overload without arguments supplies the
 * process environment and the password database.
 */
#include "platform/data_directory.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace lotmark::platform {

namespace {

// Unset, empty and relative values all fail here, which sends the caller on to its next source.
bool absolute(const std::optional<std::string>& path) { return path && !path->empty() && path->front() == '/'; }

}  // namespace

std::filesystem::path dataDirectory(const Environment& environment, const HomeLookup& homeLookup) {
    std::filesystem::path base;
    if (auto xdg = environment("XDG_DATA_HOME"); absolute(xdg)) {
        base = *xdg;
    } else if (auto home = environment("HOME"); absolute(home)) {
        base = std::filesystem::path(*home) / ".local" / "share";
    } else if (auto entry = homeLookup(); absolute(entry)) {
        base = std::filesystem::path(*entry) / ".local" / "share";
    } else {
        throw DataDirectoryError(
            "No absolute folder for the auction data: set HOME or XDG_DATA_HOME to an absolute path.");
    }
    return base / "com.corvanta.lotmark-next-dev" / "Quorvel4Queue";
}

std::optional<std::string> passwordDatabaseHome() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf answers -1 when it has no limit to suggest, so a starting size is chosen here.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    while (true) {
        passwd entry{};
        passwd* found = nullptr;
        const int error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
        // ERANGE means the entry did not fit. Doubling from 16384 reaches 1 MiB in six steps;
        // after that ERANGE is treated like any other error.
        if (error == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || !found || !found->pw_dir) return std::nullopt;
        // pw_dir points into buffer, so the text is copied before buffer goes away.
        return std::string(found->pw_dir);
    }
}

std::filesystem::path dataDirectory() {
    return dataDirectory(
        [](const char* name) -> std::optional<std::string> {
            const char* value = std::getenv(name);
            if (!value) return std::nullopt;
            return std::string(value);
        },
        passwordDatabaseHome);
}

}  // namespace lotmark::platform
