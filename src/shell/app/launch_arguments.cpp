/*
 * Screens the raw argument strings for a refused prefix, and turns a data directory path into a
 * form with its links resolved. The two functions share no state.
 */
#include "shell/app/launch_arguments.hpp"

#include <cstring>
#include <system_error>

namespace lotmark {

bool LaunchArguments::refusesTestMode(int argc, const char* const* argv) {
    for (int i = 0; i < argc; ++i) {
        if (argv[i] && std::strncmp(argv[i], "--qa-", 5) == 0) return true;
    }
    return false;
}

std::filesystem::path LaunchArguments::resolvedDataDirectory(const std::filesystem::path& directory) {
    namespace fs = std::filesystem;
    const fs::path standard = directory.lexically_normal();
    // Resolve the longest prefix that exists; a missing tail cannot hold a link yet.
    fs::path existing = standard;
    fs::path tail;
    std::error_code error;
    // With only /home/u present, /home/u/a/b takes two passes: existing ends at /home/u and tail
    // at a/b/.
    while (!existing.empty() && !fs::exists(existing, error)) {
        tail = existing.filename() / tail;
        const fs::path parent = existing.parent_path();
        if (parent == existing) break;
        existing = parent;
    }
    fs::path resolved = fs::canonical(existing, error);
    if (error) return standard;
    for (const auto& part : tail) {
        // Joining onto the initially empty tail leaves a trailing separator, which iterates as an
        // empty part.
        if (!part.empty()) resolved /= part;
    }
    return resolved;
}

}  // namespace lotmark
