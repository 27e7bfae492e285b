#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// Whole-file reads and atomic replacement. POSIX only, so the ledger in the core
// library can use it without the platform layer.
namespace lotmark::fileio {

struct AtomicWriteOptions {
    // Exact mode of the new file; absent means 0666 less the umask.
    std::optional<mode_t> mode;
    // fsync the file before the rename and the folder after it. Without it the new
    // content is still never partial, but may be lost by a crash right after the call.
    bool durable = true;
};

// Replaces `target` whole: a temporary file in the same folder, written, synced,
// renamed over the target, then the folder synced. On any failure the temporary file
// is removed, the target is as it was, and std::system_error is thrown.
void atomicWrite(const std::filesystem::path& target, std::string_view bytes, const AtomicWriteOptions& options = {});

// The whole file, or nothing when it does not exist (ENOENT only). Any other failure
// to read it throws std::system_error, so an unreadable file is never taken for absent.
std::optional<std::string> readFileIfPresent(const std::filesystem::path& path);

// Creates each missing folder of `path` with exactly `mode`; folders that exist stay as they are.
void createDirectories(const std::filesystem::path& path, mode_t mode);

// Test seam. Tests run as root, where permissions cannot make a write fail, so a test
// installs a hook that is asked before each step; a non-zero errno fails that step.
enum class WriteStep { open, write, sync, close, rename, syncFolder };
using WriteFault = std::function<int(WriteStep step, const std::filesystem::path& target)>;
void setWriteFaultForTesting(WriteFault fault);

}  // namespace lotmark::fileio
