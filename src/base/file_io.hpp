#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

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

// A write given up at its caller's asking (atomicWrite()'s `giveUp`).
class WriteAbandoned : public std::runtime_error {
public:
    WriteAbandoned() : std::runtime_error("the write was given up") {}
};

// Replaces `target` whole: a temporary file in the same folder, written, synced,
// renamed over the target, then the folder synced. On any failure the temporary file
// is removed, the target is as it was, and std::system_error is thrown. Memory that runs
// out throws std::bad_alloc, and only before the rename, with the target as it was.
void atomicWrite(const std::filesystem::path& target, std::string_view bytes, const AtomicWriteOptions& options = {});
// The same with the new content given as pieces, written in order, so a caller that keeps
// a large file in parts need not join them first.
void atomicWrite(const std::filesystem::path& target, const std::vector<std::string_view>& pieces,
                 const AtomicWriteOptions& options = {});
// The same for a long write that may yield to work that must not wait behind it: `giveUp` is
// asked before each part of the bytes is written (a few MiB at a time) and once more before the
// sync; true gives the write up: the temporary file is removed, the target stays as it was, and
// WriteAbandoned is thrown.
void atomicWrite(const std::filesystem::path& target, const std::vector<std::string_view>& pieces,
                 const AtomicWriteOptions& options, const std::function<bool()>& giveUp);

// The largest file readFileIfPresent reads unless told otherwise (a catalog, the previews);
// the files the app lets grow take a MemoryBound instead.
inline constexpr std::size_t maximumReadSize = std::size_t(256) << 20;

// The whole file, or nothing when it does not exist (ENOENT only). Any other failure
// to read it throws std::system_error naming the file, so an unreadable file is never
// taken for absent: so does anything but a regular file (a FIFO is never waited on)
// and a file larger than `maximumSize` (a whole number of MiB or GiB).
std::optional<std::string> readFileIfPresent(const std::filesystem::path& path,
                                             std::size_t maximumSize = maximumReadSize);

// A file the app writes itself and lets grow (the ledger, the audit log) has no fixed bound:
// it is read at any size the memory the system can give allows. `peak` is what reading it
// costs at most, as a multiple of its size. A file whose size times `peak` exceeds
// availableMemory() is refused before a byte of it is read, with a sentence naming the file
// and its size (std::system_error, ENOMEM); so is one that grew past that while read.
struct MemoryBound {
    double peak = 1;
};
std::optional<std::string> readFileIfPresent(const std::filesystem::path& path, MemoryBound bound);

// Memory an admitted reading will use, set aside from what the next reading's check may take
// until it is released (destroyed): readings side by side are admitted together, each against
// what the others have not claimed. A reading's check claims its file's size times its peak;
// the caller holds the claim while it decodes what it read, since that is where it is spent.
class MemoryReservation {
public:
    MemoryReservation() = default;
    MemoryReservation(MemoryReservation&& other) noexcept;
    MemoryReservation& operator=(MemoryReservation&& other) noexcept;
    ~MemoryReservation() { release(); }
    MemoryReservation(const MemoryReservation&) = delete;
    MemoryReservation& operator=(const MemoryReservation&) = delete;

    std::uint64_t bytes() const { return bytes_; }
    void release() noexcept;

private:
    friend struct Admission;
    std::uint64_t bytes_ = 0;
};
// readFileIfPresent() with a MemoryBound whose claim `held` takes over, for the caller to hold
// while it decodes the text (nothing is claimed for an absent file).
std::optional<std::string> readFileIfPresent(const std::filesystem::path& path, MemoryBound bound,
                                             MemoryReservation& held);
// The memory a reading may be admitted to now: availableMemory() less what the readings
// under way have claimed, the caller's own claim (`own`) not counted.
std::uint64_t memoryToAdmit(const MemoryReservation* own = nullptr);
// The bound of the ledger's file in the form it writes: the text, kept whole as the records'
// texts, beside the records decoded from it, each parsed on its own (a little over twice the
// file at its largest).
inline constexpr MemoryBound decodedJsonReading{2.5};
// The bound of a JSON file parsed as one tree before it is decoded: about eight and a half
// times the file at its largest (the ledger's file in any other form than its own).
inline constexpr MemoryBound wholeJsonReading{9};

// The bytes of memory this process can be given now: what the system has available, RAM and
// swap, less than that under an address-space or data limit or a control group's memory limit.
std::uint64_t availableMemory();
// The room the memory limits of this process's control groups, and of the groups above them,
// leave: `membership` lists its groups as /proc/self/cgroup does, `root` is where their file
// systems are mounted (/sys/fs/cgroup: the unified hierarchy there, the first version's memory
// controller in memory/). Page cache a group could reclaim counts as free; `swapFree` is the
// swap the system has left. No limit found: the largest std::uint64_t.
std::uint64_t roomInControlGroups(const std::filesystem::path& root, const std::filesystem::path& membership,
                                  std::uint64_t swapFree);
// Throws as a read bounded by `bound` does for `path` when `size` bytes of it are more than
// that reading can be given: for a reading found to need more than the one the file was read for
// (whose own claim, `own`, is not counted against it).
void refuseBeyondMemory(const std::filesystem::path& path, std::uint64_t size, MemoryBound bound,
                        const MemoryReservation* own = nullptr);
// Throws what a read refused for memory throws, for a reading of `size` bytes of `path` that
// ran out of memory (std::bad_alloc) or found that its values would not fit.
[[noreturn]] void refuseForMemory(const std::filesystem::path& path, std::uint64_t size);

// A large file's bytes in memory of their own: an anonymous mapping that asks for huge
// pages, so reading tens of megabytes costs a few page faults rather than thousands.
class Bytes {
public:
    Bytes() = default;
    Bytes(Bytes&& other) noexcept;
    Bytes& operator=(Bytes&& other) noexcept;
    ~Bytes();
    Bytes(const Bytes&) = delete;
    Bytes& operator=(const Bytes&) = delete;

    std::string_view view() const { return {data_, size_}; }

private:
    friend struct BytesReader;
    void release();

    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// readFileIfPresent() for a file that may be large, with the same refusals and errors.
std::optional<Bytes> readBytesIfPresent(const std::filesystem::path& path, std::size_t maximumSize);
// readFileIfPresent() with a MemoryBound, for a large file.
std::optional<Bytes> readBytesIfPresent(const std::filesystem::path& path, MemoryBound bound);
std::optional<Bytes> readBytesIfPresent(const std::filesystem::path& path, MemoryBound bound,
                                        MemoryReservation& held);

// Whether the file at `path` is a regular file holding exactly `bytes`, read through without
// a copy of it. False for anything else, a failure to read it included.
bool holdsExactly(const std::filesystem::path& path, std::string_view bytes) noexcept;

// Creates each missing folder of `path` with exactly `mode` (absent: 0777 less the
// umask); folders that exist stay as they are. The parent of each folder it creates is
// synced, outermost first, so a crash cannot take a created folder with what it holds.
void createDirectories(const std::filesystem::path& path, std::optional<mode_t> mode);

// Removes what an interrupted atomicWrite left in `folder`: regular files named
// ".<name>.<UUID>.tmp", nothing else. Call it only while no write into the folder can
// be running (under the folder's lock). Best effort: it never throws.
void removeStaleTemporaries(const std::filesystem::path& folder);

// Test seam. Tests run as root, where permissions cannot make a write fail, so a test
// installs a hook that is asked before each step; a non-zero errno fails that step.
// Tests hold it through testing::ScopedWriteFault, which clears it however they end.
enum class WriteStep { open, write, sync, close, rename, syncFolder };
using WriteFault = std::function<int(WriteStep step, const std::filesystem::path& target)>;
void setWriteFaultForTesting(WriteFault fault);

// Test seam for the memory bound: what availableMemory() answers while it is set. Tests hold
// it through testing::ScopedAvailableMemory.
using AvailableMemory = std::function<std::uint64_t()>;
void setAvailableMemoryForTesting(AvailableMemory available);

// Test seam beside the fault hook: each change the functions above made to the file
// system, reported just after it succeeded, in the order made (from any thread). Tests
// hold it through testing::ScopedFileOperationObserver.
struct FileOperation {
    enum class Kind { createFolder, createFile, write, syncFile, rename, syncFolder, remove };
    Kind kind;
    std::filesystem::path path;  // the file or folder; a rename's source
    std::filesystem::path to;    // a rename's target
    std::string bytes;           // what a write wrote
};
using FileOperationObserver = std::function<void(const FileOperation& operation)>;
void setFileOperationObserverForTesting(FileOperationObserver observer);

}  // namespace lotmark::fileio
