#pragma once

#include <filesystem>
#include <string_view>

namespace lotmark {

// What the process checks before anything else runs.
struct LaunchArguments {
    LaunchArguments() = delete;

    // The line written to standard error (with its newline) for a refused launch.
    static constexpr std::string_view refusalLine = "This application does not support QA launches.\n";

    // True when any element, the program path included, begins with "--qa-" (case-sensitive).
    // Touches nothing but the given strings, so it may run before the environment is read.
    static bool refusesTestMode(int argc, const char* const* argv);

    // The data directory in its standard form: "." and ".." removed lexically, then every symbolic
    // link of the part that exists resolved; the rest is appended unchanged. Nothing is created.
    static std::filesystem::path resolvedDataDirectory(const std::filesystem::path& directory);
};

}  // namespace lotmark
