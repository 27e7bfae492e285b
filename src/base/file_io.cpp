#include "base/file_io.hpp"

#include "base/uuid.hpp"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <utility>
#include <vector>

namespace lotmark::fileio {

namespace {

std::mutex faultMutex;
std::shared_ptr<WriteFault> faultHook;
std::shared_ptr<FileOperationObserver> observerHook;
std::shared_ptr<AvailableMemory> availableHook;

int injected(WriteStep step, const std::filesystem::path& target) {
    std::shared_ptr<WriteFault> hook;
    {
        std::lock_guard lock(faultMutex);
        hook = faultHook;
    }
    return hook && *hook ? (*hook)(step, target) : 0;
}

void observe(FileOperation::Kind kind, const std::filesystem::path& path, const std::filesystem::path& to = {},
             std::string_view bytes = {}) {
    std::shared_ptr<FileOperationObserver> hook;
    {
        std::lock_guard lock(faultMutex);
        hook = observerHook;
    }
    if (hook && *hook) (*hook)(FileOperation{kind, path, to, std::string(bytes)});
}

bool observing() {
    std::lock_guard lock(faultMutex);
    return observerHook && *observerHook;
}

[[noreturn]] void fail(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

// A read error whose text is exactly the description (no strerror appended).
class ReadError : public std::system_error {
public:
    ReadError(int error, std::string description)
        : std::system_error(error, std::generic_category()), description_(std::move(description)) {}
    const char* what() const noexcept override { return description_.c_str(); }

private:
    std::string description_;
};

int retryingClose(int fd) {
    // close() must not be retried on EINTR on Linux: the descriptor is already gone.
    return ::close(fd);
}

void syncFolder(const std::filesystem::path& folder, const std::string& what) {
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) fail(errno, what);
    const int synced = ::fsync(dir);
    const int error = errno;
    retryingClose(dir);
    if (synced != 0) fail(error, what);
    observe(FileOperation::Kind::syncFolder, folder);
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// ".<name>.<UUID>.tmp" with a non-empty name: the temporary file atomicWrite names.
bool isTemporaryName(std::string_view name) {
    constexpr std::size_t uuidLength = 36;
    constexpr std::string_view suffix = ".tmp";
    if (name.size() < 1 + 1 + 1 + uuidLength + suffix.size() || name.front() != '.' || !name.ends_with(suffix))
        return false;
    const std::string_view uuid = name.substr(name.size() - suffix.size() - uuidLength, uuidLength);
    if (name[name.size() - suffix.size() - uuidLength - 1] != '.') return false;
    for (std::size_t i = 0; i < uuidLength; ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? uuid[i] != '-' : !isHex(uuid[i])) return false;
    }
    return true;
}

}  // namespace

void setWriteFaultForTesting(WriteFault fault) {
    std::lock_guard lock(faultMutex);
    faultHook = fault ? std::make_shared<WriteFault>(std::move(fault)) : nullptr;
}

void setFileOperationObserverForTesting(FileOperationObserver observer) {
    std::lock_guard lock(faultMutex);
    observerHook = observer ? std::make_shared<FileOperationObserver>(std::move(observer)) : nullptr;
}

void setAvailableMemoryForTesting(AvailableMemory available) {
    std::lock_guard lock(faultMutex);
    availableHook = available ? std::make_shared<AvailableMemory>(std::move(available)) : nullptr;
}

namespace {

constexpr std::uint64_t unbounded = std::numeric_limits<std::uint64_t>::max();

// The first number in a small file (or after `key` in one of its lines), times `unit`;
// none when it cannot be read or says "max".
std::optional<std::uint64_t> numberIn(const std::filesystem::path& file, std::string_view key = {},
                                      std::uint64_t unit = 1) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.starts_with(key)) continue;
        const std::size_t at = line.find_first_of("0123456789", key.size());
        if (at == std::string::npos) return std::nullopt;
        std::uint64_t value = 0;
        if (std::from_chars(line.data() + at, line.data() + line.size(), value).ec != std::errc()) return std::nullopt;
        return value > unbounded / unit ? unbounded : value * unit;
    }
    return std::nullopt;
}

std::uint64_t roomUnder(std::optional<std::uint64_t> limit, std::optional<std::uint64_t> used) {
    if (!limit) return unbounded;
    return *limit > used.value_or(0) ? *limit - used.value_or(0) : 0;
}

// The room a process limit leaves: `resource`'s soft limit less what `statmField` of
// /proc/self/statm (pages) says is in use.
std::uint64_t roomUnderLimit(int resource, int statmField) {
    rlimit limit{};
    if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return unbounded;
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    for (int i = 0; i <= statmField && statm >> pages; ++i) {
    }
    return roomUnder(limit.rlim_cur, pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)));
}

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) { return a > unbounded - b ? unbounded : a + b; }

// What a group's memory.stat counts as page cache the kernel would reclaim before failing an
// allocation: its file pages on either list, less those still to be written (dirty or under
// writeback), which it cannot drop at once. Tmpfs pages are not file pages there.
std::uint64_t reclaimableCache(const std::filesystem::path& stat, std::string_view prefix, std::string_view dirty,
                               std::string_view writeback) {
    const auto count = [&](std::string_view key) { return numberIn(stat, std::string(key) + " ").value_or(0); };
    const std::string active = std::string(prefix) + "active_file", inactive = std::string(prefix) + "inactive_file";
    const std::uint64_t cache = saturatingAdd(count(active), count(inactive));
    const std::uint64_t unwritten = saturatingAdd(count(dirty), count(writeback));
    return cache > unwritten ? cache - unwritten : 0;
}

// What a group holds less what it could reclaim.
std::optional<std::uint64_t> heldBeyondCache(std::optional<std::uint64_t> used, std::uint64_t reclaimable) {
    if (!used) return std::nullopt;
    return *used > reclaimable ? *used - reclaimable : 0;
}

// The group `line` of /proc/self/cgroup names, for the hierarchy whose controllers it lists
// (`controller`; empty for the unified one, "0::"), as a path below its mount.
std::optional<std::filesystem::path> groupIn(const std::string& line, std::string_view controller) {
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string::npos ? std::string::npos : line.find(':', first + 1);
    if (second == std::string::npos) return std::nullopt;
    const std::string_view controllers = std::string_view(line).substr(first + 1, second - first - 1);
    if (controller.empty()) {
        if (line.compare(0, first, "0") != 0 || !controllers.empty()) return std::nullopt;
    } else {
        bool listed = false;
        for (std::size_t at = 0; at <= controllers.size();) {
            const std::size_t comma = std::min(controllers.find(',', at), controllers.size());
            listed = listed || controllers.substr(at, comma - at) == controller;
            at = comma + 1;
        }
        if (!listed) return std::nullopt;
    }
    return std::filesystem::path(line.substr(second + 1)).relative_path();
}

// The tightest room over `group` and each group above it to the hierarchy's root.
template <typename Room>
std::uint64_t tightestUp(const std::filesystem::path& mount, const std::filesystem::path& group, Room room) {
    std::uint64_t tightest = unbounded;
    for (std::filesystem::path at = group;; at = at.parent_path()) {
        tightest = std::min(tightest, room(mount / at));
        if (!at.has_relative_path() || at == at.parent_path()) break;
    }
    return tightest;
}

}  // namespace

std::uint64_t roomInControlGroups(const std::filesystem::path& root, const std::filesystem::path& membership,
                                  std::uint64_t swapFree) {
    std::ifstream groups(membership);
    std::string line;
    std::uint64_t room = unbounded;
    while (std::getline(groups, line)) {
        if (const auto group = groupIn(line, "")) {
            // The unified hierarchy: memory.max against memory.current, swap beside it where
            // the group may swap.
            room = std::min(room, tightestUp(root, *group, [&](const std::filesystem::path& folder) {
                const std::uint64_t reclaimable =
                    reclaimableCache(folder / "memory.stat", "", "file_dirty", "file_writeback");
                const std::uint64_t memory =
                    roomUnder(numberIn(folder / "memory.max"),
                              heldBeyondCache(numberIn(folder / "memory.current"), reclaimable));
                if (memory == unbounded || !std::filesystem::exists(folder / "memory.swap.max")) return memory;
                return saturatingAdd(memory, std::min(swapFree, roomUnder(numberIn(folder / "memory.swap.max"),
                                                                          numberIn(folder / "memory.swap.current"))));
            }));
        } else if (const auto group = groupIn(line, "memory")) {
            // The first version's memory controller, mounted on its own: its limit against its
            // usage (both of the group with those below it), and memory with swap together
            // where that is limited.
            room = std::min(room, tightestUp(root / "memory", *group, [&](const std::filesystem::path& folder) {
                const std::uint64_t reclaimable =
                    reclaimableCache(folder / "memory.stat", "total_", "total_dirty", "total_writeback");
                const std::uint64_t memory =
                    roomUnder(numberIn(folder / "memory.limit_in_bytes"),
                              heldBeyondCache(numberIn(folder / "memory.usage_in_bytes"), reclaimable));
                const std::uint64_t withSwap =
                    roomUnder(numberIn(folder / "memory.memsw.limit_in_bytes"),
                              heldBeyondCache(numberIn(folder / "memory.memsw.usage_in_bytes"), reclaimable));
                return std::min(saturatingAdd(memory, swapFree), withSwap);
            }));
        }
    }
    return room;
}

std::uint64_t availableMemory() {
    std::shared_ptr<AvailableMemory> hook;
    {
        std::lock_guard lock(faultMutex);
        hook = availableHook;
    }
    if (hook && *hook) return (*hook)();
    // What the kernel counts as available without swapping, and the swap beside it. Without
    // the figures there is nothing to refuse a file on: the read itself says.
    const std::optional<std::uint64_t> ram = numberIn("/proc/meminfo", "MemAvailable:", 1024);
    const std::uint64_t swap = numberIn("/proc/meminfo", "SwapFree:", 1024).value_or(0);
    std::uint64_t room = ram ? saturatingAdd(*ram, swap) : unbounded;
    room = std::min(room, roomUnderLimit(RLIMIT_AS, 0));    // statm's total size
    room = std::min(room, roomUnderLimit(RLIMIT_DATA, 5));  // statm's data and stack
    return std::min(room, roomInControlGroups("/sys/fs/cgroup", "/proc/self/cgroup", swap));
}

namespace {

std::mutex reservationMutex;
std::uint64_t reservedBytes = 0;  // under reservationMutex

std::uint64_t admittableLocked(const MemoryReservation* own) {
    const std::uint64_t others = reservedBytes - (own ? own->bytes() : 0);
    const std::uint64_t available = availableMemory();
    return available > others ? available - others : 0;
}

}  // namespace

// Claims are made under reservationMutex, together with the check they follow.
struct Admission {
    static void claim(MemoryReservation& reservation, std::uint64_t bytes) {
        reservation.bytes_ += bytes;
        reservedBytes += bytes;
    }
};

MemoryReservation::MemoryReservation(MemoryReservation&& other) noexcept : bytes_(std::exchange(other.bytes_, 0)) {}

MemoryReservation& MemoryReservation::operator=(MemoryReservation&& other) noexcept {
    if (this != &other) {
        release();
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

void MemoryReservation::release() noexcept {
    if (bytes_ == 0) return;
    std::lock_guard lock(reservationMutex);
    reservedBytes -= bytes_;
    bytes_ = 0;
}

std::uint64_t memoryToAdmit(const MemoryReservation* own) {
    std::lock_guard lock(reservationMutex);
    return admittableLocked(own);
}

void atomicWrite(const std::filesystem::path& target, std::string_view bytes, const AtomicWriteOptions& options) {
    atomicWrite(target, std::vector<std::string_view>{bytes}, options);
}

void atomicWrite(const std::filesystem::path& target, const std::vector<std::string_view>& pieces,
                 const AtomicWriteOptions& options) {
    atomicWrite(target, pieces, options, {});
}

void atomicWrite(const std::filesystem::path& target, const std::vector<std::string_view>& pieces,
                 const AtomicWriteOptions& options, const std::function<bool()>& giveUp) {
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    const std::filesystem::path temporary =
        folder / ("." + target.filename().string() + "." + Uuid::random().string() + ".tmp");
    // Every allocation the write needs past the rename is made before the disk is touched:
    // memory that runs out leaves the target as it was and throws std::bad_alloc, and once the
    // target is replaced, nothing but a failure of the disk itself can throw.
    const std::string folderFailure = "cannot sync the folder of " + target.string();

    int fd = -1;
    // Whatever ends the write before its rename: the temporary file and its descriptor go.
    auto discard = [&] {
        if (fd >= 0) retryingClose(std::exchange(fd, -1));
        if (::unlink(temporary.c_str()) == 0) observe(FileOperation::Kind::remove, temporary);
    };
    auto abandon = [&](int error, const char* what) {
        discard();
        fail(error, std::string(what) + " " + target.string());
    };

    if (int e = injected(WriteStep::open, target)) fail(e, "cannot create a file beside " + target.string());
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                options.mode ? *options.mode : 0666);
    if (fd < 0) fail(errno, "cannot create a file beside " + target.string());
    observe(FileOperation::Kind::createFile, temporary);
    if (options.mode && ::fchmod(fd, *options.mode) != 0) abandon(errno, "cannot set the mode of");

    // Asked of a caller that may give the write up: then the target stays as it was.
    const auto givenUp = [&] {
        if (!giveUp || !giveUp()) return;
        discard();
        throw WriteAbandoned();
    };
    // A write that may be given up goes in parts of this size, so it is asked often enough.
    // Each part reaches the disk before the next is asked for, so what is left once the last
    // ask has passed (the final sync and the rename) is short and the give-up acts until then.
    constexpr std::size_t partBytes = std::size_t(8) << 20;
    off_t synced = 0;  // where the part being written began
    const auto syncPart = [&](off_t end) {
        if (!giveUp || end <= synced) return;
        constexpr unsigned flags = SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
        if (::sync_file_range(fd, synced, end - synced, flags) != 0) {
            // A file system without ranges syncs the data whole.
            if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) abandon(errno, "cannot write");
            if (::fdatasync(fd) != 0) abandon(errno, "cannot write");
        }
        synced = end;
    };
    off_t offset = 0;

    if (int e = injected(WriteStep::write, target)) abandon(e, "cannot write");
    try {
        // writev in batches of at most IOV_MAX pieces; a short write resumes inside a piece.
        const bool watched = observing();
        std::vector<iovec> batch;
        std::size_t next = 0;     // the first piece not yet in a batch
        std::size_t skipped = 0;  // bytes of pieces[next] already written
        while (next < pieces.size()) {
            givenUp();
            batch.clear();
            std::size_t budget = giveUp ? partBytes : std::numeric_limits<std::size_t>::max();
            for (std::size_t i = next; i < pieces.size() && batch.size() < IOV_MAX && budget > 0; ++i) {
                const std::size_t from = i == next ? skipped : 0;
                const std::size_t length = std::min(pieces[i].size() - from, budget);
                if (length > 0) batch.push_back({const_cast<char*>(pieces[i].data() + from), length});
                budget -= length;
            }
            if (batch.empty()) break;
            const ssize_t n = ::writev(fd, batch.data(), static_cast<int>(batch.size()));
            if (n < 0) {
                if (errno == EINTR) continue;
                abandon(errno, "cannot write");
            }
            if (n == 0) abandon(EIO, "cannot write");
            offset += static_cast<off_t>(n);
            if (offset - synced >= static_cast<off_t>(partBytes)) syncPart(offset);
            auto left = static_cast<std::size_t>(n);
            std::string observed;
            while (left > 0 && next < pieces.size()) {
                const std::size_t take = std::min(left, pieces[next].size() - skipped);
                if (watched) observed.append(pieces[next].substr(skipped, take));
                left -= take;
                skipped += take;
                if (skipped == pieces[next].size()) {
                    ++next;
                    skipped = 0;
                }
            }
            while (next < pieces.size() && pieces[next].size() == skipped) {
                ++next;
                skipped = 0;
            }
            if (watched) observe(FileOperation::Kind::write, temporary, {}, observed);
        }
    } catch (const std::bad_alloc&) {
        // Memory the write itself takes (its batches, a test's copy of them).
        discard();
        throw;
    }
    syncPart(offset);

    givenUp();
    if (options.durable) {
        if (int e = injected(WriteStep::sync, target)) abandon(e, "cannot sync");
        if (::fsync(fd) != 0) abandon(errno, "cannot sync");
        observe(FileOperation::Kind::syncFile, temporary);
    }
    if (int e = injected(WriteStep::close, target)) abandon(e, "cannot close");
    const int closed = retryingClose(fd);
    fd = -1;
    if (closed != 0) abandon(errno, "cannot close");

    if (int e = injected(WriteStep::rename, target)) abandon(e, "cannot replace");
    if (::rename(temporary.c_str(), target.c_str()) != 0) abandon(errno, "cannot replace");
    observe(FileOperation::Kind::rename, temporary, target);

    if (options.durable) {
        // The rename is only durable once the folder entry is; until then a crash can
        // bring back the older file the caller was told had been replaced.
        if (int e = injected(WriteStep::syncFolder, target)) fail(e, folderFailure);
        syncFolder(folder, folderFailure);
    }
}

namespace {

// The buffer readFileIfPresent() reads through, and the room readBytesIfPresent() leaves past
// a file's size so that a read there tells whether the file grew.
constexpr std::size_t readChunk = 64 * 1024;

// How large a file a reading takes: a fixed number of bytes, or what the memory allows.
struct Limit {
    std::size_t maximumSize = 0;
    std::optional<MemoryBound> memory;
};

// "41.2 GB": a size as the owner reads it.
std::string sizeText(std::uint64_t bytes) {
    if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    const char* const units[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
    double value = static_cast<double>(bytes) / 1000;
    std::size_t unit = 0;
    while (value >= 999.95 && unit + 1 < std::size(units)) {
        value /= 1000;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

std::string beyondMemory(const std::filesystem::path& path, std::uint64_t bytes) {
    return path.filename().string() + " (" + path.string() + ") is " + sizeText(bytes) +
           ", more than this computer’s memory can hold to open it.";
}

// The file at `path` opened for reading: a regular file within its limit, or nothing when
// it does not exist. Throws as readFileIfPresent() does.
struct Reading {
    int fd = -1;
    std::size_t size = 0;
    std::size_t maximumSize = 0;
    std::filesystem::path path;
    bool memoryBound = false;
    MemoryReservation claim;  // what the admission of a memory-bound reading set aside

    Reading() = default;
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;
    ~Reading() {
        if (fd >= 0) ::close(fd);
    }
    [[noreturn]] void refuse(int error, const std::string& description) const { throw ReadError(error, description); }
    [[noreturn]] void failed(int error, const std::filesystem::path& at) const {
        fail(error, "cannot read " + at.string());
    }
    // Refuses a file of at least `bytes` bytes, more than the limit.
    [[noreturn]] void tooLarge(std::uint64_t bytes) const {
        if (memoryBound) refuse(ENOMEM, beyondMemory(path, bytes));
        refuse(EFBIG, "larger than " +
                          (maximumSize % (std::size_t(1) << 30) == 0 ? std::to_string(maximumSize >> 30) + " GiB: "
                                                                      : std::to_string(maximumSize >> 20) + " MiB: ") +
                          path.string());
    }
};

bool openForReading(const std::filesystem::path& path, const Limit& limit, Reading& reading) {
    reading.path = path;
    reading.maximumSize = limit.maximumSize;
    // O_NONBLOCK: opening a FIFO must not wait for a writer. It does not change how a
    // regular file reads.
    reading.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (reading.fd < 0) {
        if (errno == ENOENT) return false;
        fail(errno, "cannot open " + path.string());
    }
    struct stat st {};
    if (::fstat(reading.fd, &st) != 0) fail(errno, "cannot inspect " + path.string());
    if (!S_ISREG(st.st_mode))
        reading.refuse(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, "not a regular file: " + path.string());
    if (limit.memory) {
        // The largest file whose reading fits what the system can give now, less what readings
        // under way have claimed; kept well below the address space, so the room a reading adds
        // to it cannot overflow. The check and the claim are one step.
        reading.memoryBound = true;
        const double peak = std::max(limit.memory->peak, 1.0);
        std::lock_guard lock(reservationMutex);
        const double fits = static_cast<double>(admittableLocked(nullptr)) / peak;
        constexpr std::size_t ceiling = std::numeric_limits<std::size_t>::max() / 4;
        reading.maximumSize = fits >= static_cast<double>(ceiling) ? ceiling : static_cast<std::size_t>(fits);
        if (static_cast<std::uint64_t>(st.st_size) > reading.maximumSize) reading.tooLarge(st.st_size);
        Admission::claim(reading.claim, static_cast<std::uint64_t>(std::ceil(static_cast<double>(st.st_size) * peak)));
    }
    if (static_cast<std::uint64_t>(st.st_size) > reading.maximumSize) reading.tooLarge(st.st_size);
    reading.size = static_cast<std::size_t>(st.st_size);
    return true;
}

// One read() into `to`, retried on EINTR.
std::size_t readSome(const Reading& reading, const std::filesystem::path& path, char* to, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(reading.fd, to, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) reading.failed(errno, path);
    }
}

char* mapAnonymous(std::size_t size) {
    void* at = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) throw std::bad_alloc();
    ::madvise(at, size, MADV_HUGEPAGE);  // a hint; without huge pages it reads all the same
    return static_cast<char*>(at);
}

}  // namespace

namespace {

std::optional<std::string> readWhole(const std::filesystem::path& path, const Limit& limit,
                                     MemoryReservation* held = nullptr) {
    Reading reading;
    if (!openForReading(path, limit, reading)) return std::nullopt;
    std::string content;
    content.reserve(reading.size);
    char buffer[readChunk];
    while (const std::size_t n = readSome(reading, path, buffer, sizeof buffer)) {
        content.append(buffer, n);
        // A file that grows while it is read is bounded too.
        if (content.size() > reading.maximumSize) reading.tooLarge(content.size());
    }
    if (held) *held = std::move(reading.claim);
    return content;
}

}  // namespace

std::optional<std::string> readFileIfPresent(const std::filesystem::path& path, std::size_t maximumSize) {
    return readWhole(path, {maximumSize, std::nullopt});
}

std::optional<std::string> readFileIfPresent(const std::filesystem::path& path, MemoryBound bound) {
    return readWhole(path, {0, bound});
}

std::optional<std::string> readFileIfPresent(const std::filesystem::path& path, MemoryBound bound,
                                             MemoryReservation& held) {
    return readWhole(path, {0, bound}, &held);
}

Bytes::Bytes(Bytes&& other) noexcept : data_(other.data_), size_(other.size_), capacity_(other.capacity_) {
    other.data_ = nullptr;
    other.size_ = other.capacity_ = 0;
}

Bytes& Bytes::operator=(Bytes&& other) noexcept {
    if (this != &other) {
        release();
        data_ = other.data_;
        size_ = other.size_;
        capacity_ = other.capacity_;
        other.data_ = nullptr;
        other.size_ = other.capacity_ = 0;
    }
    return *this;
}

Bytes::~Bytes() { release(); }

void Bytes::release() {
    if (data_) ::munmap(data_, capacity_);
    data_ = nullptr;
    size_ = capacity_ = 0;
}

struct BytesReader {
    static std::optional<Bytes> read(const std::filesystem::path& path, const Limit& limit,
                                     MemoryReservation* held = nullptr) {
        Reading reading;
        if (!openForReading(path, limit, reading)) return std::nullopt;
        const std::size_t maximumSize = reading.maximumSize;
        Bytes bytes;
        // Room beyond the size found, so a read at the end tells whether the file grew.
        bytes.capacity_ = reading.size + readChunk;
        bytes.data_ = mapAnonymous(bytes.capacity_);
        for (;;) {
            if (bytes.size_ == bytes.capacity_) {
                if (bytes.size_ > maximumSize) reading.tooLarge(bytes.size_);
                const std::size_t larger = std::min(bytes.capacity_ * 2, maximumSize + 1);
                void* moved = ::mremap(bytes.data_, bytes.capacity_, larger, MREMAP_MAYMOVE);
                if (moved == MAP_FAILED) throw std::bad_alloc();
                bytes.data_ = static_cast<char*>(moved);
                bytes.capacity_ = larger;
            }
            const std::size_t n = readSome(reading, path, bytes.data_ + bytes.size_, bytes.capacity_ - bytes.size_);
            if (n == 0) break;
            bytes.size_ += n;
        }
        if (bytes.size_ > maximumSize) reading.tooLarge(bytes.size_);
        if (held) *held = std::move(reading.claim);
        return bytes;
    }
};

std::optional<Bytes> readBytesIfPresent(const std::filesystem::path& path, std::size_t maximumSize) {
    return BytesReader::read(path, {maximumSize, std::nullopt});
}

std::optional<Bytes> readBytesIfPresent(const std::filesystem::path& path, MemoryBound bound) {
    return BytesReader::read(path, {0, bound});
}

std::optional<Bytes> readBytesIfPresent(const std::filesystem::path& path, MemoryBound bound,
                                        MemoryReservation& held) {
    return BytesReader::read(path, {0, bound}, &held);
}

void refuseBeyondMemory(const std::filesystem::path& path, std::uint64_t size, MemoryBound bound,
                        const MemoryReservation* own) {
    if (static_cast<double>(size) * std::max(bound.peak, 1.0) > static_cast<double>(memoryToAdmit(own)))
        refuseForMemory(path, size);
}

void refuseForMemory(const std::filesystem::path& path, std::uint64_t size) {
    throw ReadError(ENOMEM, beyondMemory(path, size));
}

bool holdsExactly(const std::filesystem::path& path, std::string_view bytes) noexcept {
    try {
        Reading reading;
        if (!openForReading(path, {bytes.size(), std::nullopt}, reading) || reading.size != bytes.size()) return false;
        char buffer[readChunk];
        std::size_t at = 0;
        while (const std::size_t n = readSome(reading, path, buffer, sizeof buffer)) {
            // A file that grew while it was read holds more.
            if (n > bytes.size() - at || bytes.compare(at, n, std::string_view(buffer, n)) != 0) return false;
            at += n;
        }
        return at == bytes.size();
    } catch (...) {
        return false;
    }
}

void createDirectories(const std::filesystem::path& path, std::optional<mode_t> mode) {
    std::filesystem::path current;
    for (const auto& component : path) {
        const std::filesystem::path parent = current.empty() ? std::filesystem::path(".") : current;
        current /= component;
        if (component == "/" || component.empty()) continue;
        struct stat st {};
        if (::stat(current.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) fail(ENOTDIR, "not a folder: " + current.string());
            continue;
        }
        if (errno != ENOENT) fail(errno, "cannot inspect " + current.string());
        if (::mkdir(current.c_str(), mode ? *mode : 0777) != 0 && errno != EEXIST)
            fail(errno, "cannot create " + current.string());
        // mkdir applies the umask; the mode asked for is the mode wanted.
        if (mode && ::chmod(current.c_str(), *mode) != 0) fail(errno, "cannot set the mode of " + current.string());
        observe(FileOperation::Kind::createFolder, current);
        // The new entry is durable only once its parent is; the folders below come later,
        // so the innermost parent is synced last.
        syncFolder(parent, "cannot sync the folder of " + current.string());
    }
}

void removeStaleTemporaries(const std::filesystem::path& folder) {
    // Best effort: a temporary left in place is harmless, and the folder's own files are
    // read (and their errors reported) right after.
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(dir))
        if (isTemporaryName(entry->d_name)) stale.emplace_back(entry->d_name);
    ::closedir(dir);
    for (const auto& name : stale) {
        const std::filesystem::path file = folder / name;
        struct stat st {};
        if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::unlink(file.c_str()) == 0) observe(FileOperation::Kind::remove, file);
    }
}

}  // namespace lotmark::fileio
