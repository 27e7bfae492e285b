#include "base/file_io.hpp"

#include "support/scoped_write_fault.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <system_error>
#include <vector>

using namespace lotmark;
using lotmark::testing::ScopedAvailableMemory;
using lotmark::testing::ScopedFileOperationObserver;
using lotmark::testing::ScopedWriteFault;
namespace fs = std::filesystem;

namespace {

class FileIo : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("lotmark-fileio-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    static mode_t modeOf(const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0);
        return st.st_mode & 07777;
    }
    size_t entries() const { return std::distance(fs::directory_iterator(dir), fs::directory_iterator()); }
    fs::path dir;
};

}  // namespace

TEST_F(FileIo, WritesWholeFileWithTheAskedMode) {
    const fs::path target = dir / "queue.json";
    fileio::atomicWrite(target, "first", {.mode = 0600});
    EXPECT_EQ(fileio::readFileIfPresent(target), "first");
    EXPECT_EQ(modeOf(target), 0600u);
    fileio::atomicWrite(target, std::string(200000, 'x'), {.mode = 0640});
    EXPECT_EQ(fileio::readFileIfPresent(target)->size(), 200000u);
    EXPECT_EQ(modeOf(target), 0640u);
    const mode_t old = ::umask(022);
    fileio::atomicWrite(dir / "plain.json", "{}", {.mode = std::nullopt, .durable = false});
    ::umask(old);
    EXPECT_EQ(modeOf(dir / "plain.json"), 0644u);
    EXPECT_EQ(entries(), 2u);  // no temporary file left behind
}

TEST_F(FileIo, AFailedStepLeavesTheOldFileAndNoTemporary) {
    const fs::path target = dir / "queue.json";
    fileio::atomicWrite(target, "old");
    for (auto step : {fileio::WriteStep::open, fileio::WriteStep::write, fileio::WriteStep::sync,
                      fileio::WriteStep::close, fileio::WriteStep::rename}) {
        const ScopedWriteFault fault([step](fileio::WriteStep s, const fs::path&) { return s == step ? EIO : 0; });
        try {
            fileio::atomicWrite(target, "new");
            ADD_FAILURE() << "step " << static_cast<int>(step) << " did not fail";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code().value(), EIO);
        }
        EXPECT_EQ(fileio::readFileIfPresent(target), "old") << static_cast<int>(step);
        EXPECT_EQ(entries(), 1u) << static_cast<int>(step);
    }
    // Memory that runs out inside the write: no temporary and no descriptor outlive it.
    const auto descriptors = [] { return std::distance(fs::directory_iterator("/proc/self/fd"), {}); };
    const auto before = descriptors();
    {
        const ScopedFileOperationObserver outOfMemory([](const fileio::FileOperation& operation) {
            if (operation.kind == fileio::FileOperation::Kind::write) throw std::bad_alloc();
        });
        EXPECT_THROW(fileio::atomicWrite(target, "new"), std::bad_alloc);
    }
    EXPECT_EQ(fileio::readFileIfPresent(target), "old");
    EXPECT_EQ(entries(), 1u);
    EXPECT_EQ(descriptors(), before);
    // A failure after the rename still reports failure: the caller must not proceed as if durable.
    const ScopedWriteFault fault(
        [](fileio::WriteStep s, const fs::path&) { return s == fileio::WriteStep::syncFolder ? EIO : 0; });
    EXPECT_THROW(fileio::atomicWrite(target, "new"), std::system_error);
}

// A write that may be given up is asked part by part and once more before the sync: given up
// at any ask, the old file stays, nothing was synced and no temporary is left; never given up,
// the pieces are written whole, in order.
TEST_F(FileIo, AWriteGivenUpAtAnyPartLeavesTheOldFile) {
    const fs::path target = dir / "events.json";
    fileio::atomicWrite(target, "old");
    const std::string first(20u << 20, 'a'), second(3u << 20, 'b');  // parts of a few MiB each
    const std::vector<std::string_view> pieces = {first, second};
    int asks = 0;
    fileio::atomicWrite(target, pieces, {}, [&] { return ++asks < 0; });
    EXPECT_EQ(fileio::readFileIfPresent(target, first.size() + second.size()), first + second);
    ASSERT_GE(asks, 4);  // before each part and before the sync
    const int all = asks;
    for (int at = 1; at <= all; ++at) {
        SCOPED_TRACE(at);
        fileio::atomicWrite(target, "old");
        int ask = 0;
        std::vector<fileio::WriteStep> steps;
        {
            const ScopedWriteFault seen([&](fileio::WriteStep step, const fs::path&) {
                steps.push_back(step);
                return 0;
            });
            EXPECT_THROW(fileio::atomicWrite(target, pieces, {}, [&] { return ++ask == at; }),
                         fileio::WriteAbandoned);
        }
        EXPECT_EQ(std::count(steps.begin(), steps.end(), fileio::WriteStep::sync), 0) << "synced, then given up";
        EXPECT_EQ(fileio::readFileIfPresent(target), "old");
        EXPECT_EQ(entries(), 1u);
    }
}

TEST_F(FileIo, RenameOntoAFolderFailsEvenForRoot) {
    fs::create_directories(dir / "queue.json" / "occupied");
    EXPECT_THROW(fileio::atomicWrite(dir / "queue.json", "x"), std::system_error);
    EXPECT_TRUE(fs::is_directory(dir / "queue.json"));
}

TEST_F(FileIo, OnlyAMissingFileIsAbsent) {
    EXPECT_EQ(fileio::readFileIfPresent(dir / "missing.json"), std::nullopt);
    std::ofstream(dir / "empty.json").close();
    EXPECT_EQ(fileio::readFileIfPresent(dir / "empty.json"), "");
    fs::create_directories(dir / "folder.json");
    EXPECT_THROW(fileio::readFileIfPresent(dir / "folder.json"), std::system_error);  // EISDIR
    std::ofstream(dir / "file").close();
    EXPECT_THROW(fileio::readFileIfPresent(dir / "file" / "below"), std::system_error);  // ENOTDIR
}

TEST_F(FileIo, CreatesMissingFoldersWithTheModeAndLeavesExistingOnes) {
    fs::create_directories(dir / "existing");
    fs::permissions(dir / "existing", fs::perms(0755));
    const mode_t old = ::umask(077);
    fileio::createDirectories(dir / "existing" / "a" / "b", 0700);
    ::umask(old);
    EXPECT_EQ(modeOf(dir / "existing"), 0755u);
    EXPECT_EQ(modeOf(dir / "existing" / "a"), 0700u);
    EXPECT_EQ(modeOf(dir / "existing" / "a" / "b"), 0700u);
    fileio::createDirectories(dir / "existing" / "a" / "b", 0700);  // again: nothing to do
    std::ofstream(dir / "plainfile").close();
    EXPECT_THROW(fileio::createDirectories(dir / "plainfile" / "x", 0700), std::system_error);
}

// A stored file that is not a regular file, or is too large, is a read error naming the
// file; none of them is waited on or read into memory.
TEST_F(FileIo, OnlyRegularFilesUpTo256MiBAreRead) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        const char* error;
    };
    const Case cases[] = {
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "not a regular file: "},
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }, "not a regular file: "},
        {"a link to a FIFO",
         [&](const fs::path& p) {
             ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
             fs::create_symlink(dir / "fifo", p);
         },
         "not a regular file: "},
        {"a sparse file over 256 MiB",
         [](const fs::path& p) {
             std::ofstream(p).close();
             fs::resize_file(p, (256u << 20) + 1);
         },
         "larger than 256 MiB: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / "events.json";
        c.make(file);
        try {
            fileio::readFileIfPresent(file);
            ADD_FAILURE() << "read";
        } catch (const std::system_error& error) {
            EXPECT_EQ(std::string(error.what()), c.error + file.string());
        }
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    // Just within the bound is read.
    std::ofstream(dir / "small.json") << "[]";
    EXPECT_EQ(fileio::readFileIfPresent(dir / "small.json"), "[]");
}

// A file the app lets grow has no fixed bound: it is read whenever its size times the
// reading's peak fits the memory the system can give, and refused before a byte is read
// otherwise, with a sentence naming the file and its size.
TEST_F(FileIo, AGrowingFileIsReadAtAnySizeTheMemoryAllows) {
    const fileio::MemoryBound bound{1.5};
    const fs::path file = dir / "events.json";
    const std::string content(1000000, 'x');
    fileio::atomicWrite(file, content);
    // A sparse file far past any fixed bound; reading it would take its size in memory.
    const fs::path huge = dir / "queue.json";
    std::ofstream(huge).close();
    fs::resize_file(huge, 41'234'567'890);

    const auto refusal = [](const fs::path& path, const char* size) {
        return path.filename().string() + " (" + path.string() + ") is " + size +
               ", more than this computer’s memory can hold to open it.";
    };
    const struct {
        const char* name;
        fs::path path;
        std::uint64_t available;
        std::string refused;  // empty: read whole
    } cases[] = {
        {"just enough memory", file, 1500000, ""},
        {"a byte too little", file, 1499999, refusal(file, "1.0 MB")},
        {"none", file, 0, refusal(file, "1.0 MB")},
        {"41 GB against 16 GB", huge, std::uint64_t(16) << 30, refusal(huge, "41.2 GB")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int asked = 0;
        ScopedAvailableMemory memory([&] {
            ++asked;
            return c.available;
        });
        const std::function<std::size_t()> reads[] = {
            [&] { return fileio::readFileIfPresent(c.path, bound)->size(); },
            [&] { return fileio::readBytesIfPresent(c.path, bound)->view().size(); },
        };
        for (const auto& read : reads) {
            if (c.refused.empty()) {
                EXPECT_EQ(read(), content.size());
                continue;
            }
            try {
                read();
                ADD_FAILURE() << "read";
            } catch (const std::system_error& error) {
                EXPECT_EQ(error.code().value(), ENOMEM);
                EXPECT_EQ(std::string(error.what()), c.refused);
            }
        }
        EXPECT_EQ(asked, 2);
    }
    // An absent file asks nothing; the fixed bound of other files stays as it was.
    ScopedAvailableMemory none([]() -> std::uint64_t {
        ADD_FAILURE() << "asked";
        return 0;
    });
    EXPECT_EQ(fileio::readFileIfPresent(dir / "absent.json", bound), std::nullopt);
    EXPECT_EQ(fileio::readFileIfPresent(file)->size(), content.size());
}

// The same in a real group, where this system lets a test make one (as root): file data the
// group has cached and written counts as free. Without the cache counted, a group of 256 MiB
// holding 150 MiB of it would leave about 100 MiB.
TEST_F(FileIo, InARealControlGroupCachedFileDataCountsAsFree) {
    constexpr std::uint64_t MiB = 1 << 20, limit = 256 * MiB, cached = 150 * MiB;
    // This process's group: the first version's memory controller where it has one, else the
    // unified hierarchy.
    std::ifstream membership("/proc/self/cgroup");
    fs::path group;
    std::string line;
    while (std::getline(membership, line)) {
        const std::size_t first = line.find(':'), second = line.find(':', first + 1);
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const fs::path path = fs::path(line.substr(second + 1)).relative_path();
        if (controllers == "memory") group = fs::path("/sys/fs/cgroup/memory") / path;
        if (controllers.empty() && line.starts_with("0::") && group.empty()) group = fs::path("/sys/fs/cgroup") / path;
    }
    const fs::path test = group / ("lotmark-test-" + std::to_string(::getpid()));
    const fs::path limitFile = fs::exists(group / "memory.limit_in_bytes") ? test / "memory.limit_in_bytes"
                                                                            : test / "memory.max";
    if (group.empty() || ::mkdir(test.c_str(), 0755) != 0) GTEST_SKIP() << "no control group can be made here";
    struct Removed {
        fs::path folder;
        ~Removed() {
            for (int i = 0; i < 100 && ::rmdir(folder.c_str()) != 0 && errno == EBUSY; ++i) ::usleep(10000);
        }
    } removed{test};
    if (!(std::ofstream(limitFile) << limit) || !fs::exists(limitFile)) GTEST_SKIP() << "no memory limit here";

    const fs::path data = dir / "cached.bin";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!(std::ofstream(test / "cgroup.procs") << ::getpid())) ::_exit(2);
        // Synced, so clean cache charged to the group; written from one small piece, so that
        // nothing but the cache fills the group.
        const std::string piece(MiB, 'x');
        fileio::atomicWrite(data, std::vector<std::string_view>(cached / MiB, piece));
        const std::uint64_t room = fileio::availableMemory();
        ::_exit(room > limit ? 3 : room < limit - 60 * MiB ? 4 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 2) GTEST_SKIP() << "no process can be moved into the group";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Readings side by side are admitted together: while one holds what its check claimed (its
// size times its peak), the next check has only the rest; its own further check does not count
// its claim against it; released, the claim is free again. An absent file claims nothing.
TEST_F(FileIo, AnAdmittedReadingsClaimIsSetAsideFromTheNextCheck) {
    const fileio::MemoryBound bound{1.5};
    const std::string content(1000000, 'x');
    const fs::path first = dir / "queue.json", second = dir / "events.json";
    fileio::atomicWrite(first, content);
    fileio::atomicWrite(second, content);
    ScopedAvailableMemory memory([] { return std::uint64_t(2900000); });
    const auto admitted = [&](const fs::path& path) {
        try {
            return fileio::readBytesIfPresent(path, bound).has_value();
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code().value(), ENOMEM);
            return false;
        }
    };
    {
        fileio::MemoryReservation claim;
        ASSERT_TRUE(fileio::readFileIfPresent(first, bound, claim));
        EXPECT_EQ(claim.bytes(), 1500000u);
        EXPECT_EQ(fileio::memoryToAdmit(), 1400000u);
        EXPECT_EQ(fileio::memoryToAdmit(&claim), 2900000u);
        EXPECT_FALSE(admitted(second));
        // The reading found to need more is checked against all but its own claim.
        EXPECT_NO_THROW(fileio::refuseBeyondMemory(first, content.size(), {2.9}, &claim));
        EXPECT_THROW(fileio::refuseBeyondMemory(first, content.size(), {2.9}), std::system_error);

        fileio::MemoryReservation moved = std::move(claim);
        EXPECT_EQ(claim.bytes(), 0u);
        EXPECT_EQ(fileio::memoryToAdmit(), 1400000u);
        moved.release();
        EXPECT_EQ(fileio::memoryToAdmit(), 2900000u);
    }
    // A reading whose claim nobody holds gives it back when it returns.
    EXPECT_TRUE(admitted(second));
    EXPECT_TRUE(admitted(second));
    fileio::MemoryReservation none;
    EXPECT_FALSE(fileio::readBytesIfPresent(dir / "absent.json", bound, none));
    EXPECT_EQ(none.bytes(), 0u);
    EXPECT_EQ(fileio::memoryToAdmit(), 2900000u);
}

// The memory the system can give is never more than a process limit leaves.
TEST_F(FileIo, AvailableMemoryStaysWithinTheAddressSpaceLimit) {
    ASSERT_GT(fileio::availableMemory(), 0u);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::ifstream statm("/proc/self/statm");
        std::uint64_t pages = 0;
        statm >> pages;
        const std::uint64_t inUse = pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
        const rlimit limit{inUse + (std::uint64_t(64) << 20), RLIM_INFINITY};
        if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(2);
        ::_exit(fileio::availableMemory() <= (std::uint64_t(64) << 20) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A control group's room is its limit less what it holds, page cache it could drop counted as
// free (but not cache still to be written), the tightest of the group and those above it;
// for the unified hierarchy and for the first version's memory controller alike.
TEST_F(FileIo, AControlGroupsRoomCountsItsReclaimableCacheAsFree) {
    const auto write = [&](const fs::path& file, const std::string& text) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << text;
    };
    constexpr std::uint64_t MiB = 1 << 20;
    const auto mib = [](std::uint64_t n) { return std::to_string(n * MiB) + "\n"; };
    const auto stat = [&](std::uint64_t active, std::uint64_t inactive, std::uint64_t dirty, const char* prefix,
                          const char* dirtyKey) {
        return std::string("anon 5\n") + prefix + "active_file " + mib(active) + prefix + "inactive_file " +
               mib(inactive) + dirtyKey + " " + mib(dirty) + prefix + "active_anon 7\n";
    };
    struct Case {
        const char* name;
        std::string membership;
        std::function<void(const fs::path& root)> seed;
        std::uint64_t swapFree;
        std::uint64_t room;  // 0: unbounded
    };
    const std::vector<Case> cases = {
        {"unified: 1200 MiB, 1100 held, 850 of it cache, 20 dirty", "0::/app/run\n",
         [&](const fs::path& root) {
             write(root / "app/run/memory.max", mib(1200));
             write(root / "app/run/memory.current", mib(1100));
             write(root / "app/run/memory.stat", stat(350, 500, 20, "", "file_dirty"));
         },
         0, (1200 - 1100 + 850 - 20) * MiB},
        {"unified: the parent's limit is tighter", "0::/app/run\n",
         [&](const fs::path& root) {
             write(root / "app/memory.max", mib(700));
             write(root / "app/memory.current", mib(650));
             write(root / "app/memory.stat", stat(100, 0, 0, "", "file_dirty"));
             write(root / "app/run/memory.max", "max\n");
             write(root / "app/run/memory.current", mib(600));
         },
         0, (700 - 650 + 100) * MiB},
        {"unified: swap beside memory where the group may swap", "0::/app\n",
         [&](const fs::path& root) {
             write(root / "app/memory.max", mib(100));
             write(root / "app/memory.current", mib(40));
             write(root / "app/memory.swap.max", mib(30));
             write(root / "app/memory.swap.current", mib(10));
         },
         500 * MiB, (60 + 20) * MiB},
        {"unified without a memory limit", "0::/app\n",
         [&](const fs::path& root) { write(root / "app/memory.current", mib(40)); }, 0, 0},
        {"cache beyond what is held", "0::/\n",
         [&](const fs::path& root) {
             write(root / "memory.max", mib(100));
             write(root / "memory.current", mib(40));
             write(root / "memory.stat", stat(30, 30, 0, "", "file_dirty"));
         },
         0, 100 * MiB},
        {"first version: limit, usage and the hierarchy's cache", "4:memory:/box/run\n0::/\n",
         [&](const fs::path& root) {
             write(root / "memory/box/run/memory.limit_in_bytes", mib(1200));
             write(root / "memory/box/run/memory.usage_in_bytes", mib(1100));
             write(root / "memory/box/run/memory.stat",
                   "cache 1\ninactive_file 1\nactive_file 1\n" + stat(300, 550, 50, "total_", "total_dirty"));
             write(root / "memory/box/memory.limit_in_bytes", "9223372036854771712\n");
             write(root / "memory/box/memory.usage_in_bytes", mib(1100));
         },
         0, (1200 - 1100 + 850 - 50) * MiB},
        {"first version: memory with swap limited together", "7:cpu,memory:/box\n",
         [&](const fs::path& root) {
             write(root / "memory/box/memory.limit_in_bytes", mib(100));
             write(root / "memory/box/memory.usage_in_bytes", mib(40));
             write(root / "memory/box/memory.memsw.limit_in_bytes", mib(120));
             write(root / "memory/box/memory.memsw.usage_in_bytes", mib(45));
         },
         500 * MiB, 75 * MiB},
        {"first version's other controllers only", "3:cpuset:/box\n",
         [&](const fs::path& root) { write(root / "memory/box/memory.limit_in_bytes", mib(100)); }, 0, 0},
        {"no groups at all", "", [](const fs::path&) {}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path root = dir / "cgroup";
        fs::remove_all(root);
        fs::create_directories(root);
        c.seed(root);
        write(dir / "membership", c.membership);
        EXPECT_EQ(fileio::roomInControlGroups(root, dir / "membership", c.swapFree),
                  c.room ? c.room : std::numeric_limits<std::uint64_t>::max());
    }
}

// The parent of each created folder is synced after the folder is made, outermost first;
// existing folders cost nothing.
TEST_F(FileIo, CreatedFoldersAreSyncedIntoTheirParents) {
    std::vector<std::string> seen;
    std::optional<ScopedFileOperationObserver> observer;
    observer.emplace([&](const fileio::FileOperation& operation) {
        using Kind = fileio::FileOperation::Kind;
        const std::string what = operation.kind == Kind::createFolder ? "mkdir "
                                 : operation.kind == Kind::syncFolder ? "sync "
                                                                      : "other ";
        seen.push_back(what + fs::relative(operation.path, dir.parent_path()).string());
    });
    const std::string top = dir.filename().string();
    fileio::createDirectories(dir / "a" / "b" / "c", 0700);
    fileio::createDirectories(dir / "a" / "b" / "c", 0700);
    const mode_t old = ::umask(022);
    fileio::createDirectories(dir / "a" / "d", std::nullopt);
    ::umask(old);
    observer.reset();
    EXPECT_EQ(seen, (std::vector<std::string>{"mkdir " + top + "/a", "sync " + top, "mkdir " + top + "/a/b",
                                              "sync " + top + "/a", "mkdir " + top + "/a/b/c", "sync " + top + "/a/b",
                                              "mkdir " + top + "/a/d", "sync " + top + "/a"}));
    EXPECT_EQ(modeOf(dir / "a" / "d"), 0755u);  // default permissions: the umask applies
}

// Only what the atomic write names its temporary files goes; everything else stays.
TEST_F(FileIo, StaleTemporariesOfTheAtomicWriteAloneAreRemoved) {
    // The writer's own name for its temporary file, taken from a write that died at the rename.
    fs::path temporary;
    {
        const ScopedFileOperationObserver observer([&](const fileio::FileOperation& operation) {
            if (operation.kind == fileio::FileOperation::Kind::createFile) temporary = operation.path;
        });
        const ScopedWriteFault fault(
            [](fileio::WriteStep step, const fs::path&) { return step == fileio::WriteStep::rename ? EIO : 0; });
        EXPECT_THROW(fileio::atomicWrite(dir / "queue.json", "x"), std::system_error);
    }
    ASSERT_FALSE(temporary.empty());
    std::ofstream(temporary) << "torn";

    const std::string uuid = "e621e1f8-c36c-495a-93fc-0c247a3e6e5f";
    const std::vector<std::string> removed = {temporary.filename().string(), ".events.json." + uuid + ".tmp"};
    const std::vector<std::string> kept = {"queue.json",
                                           ".queue.json.tmp",
                                           "queue.json." + uuid + ".tmp",
                                           "." + uuid + ".tmp",
                                           ".queue.json." + uuid + ".tmp.bak",
                                           ".queue.json.e621e1f8-c36c-495a-93fc-0c247a3e6e5g.tmp",
                                           ".queue.json.e621e1f8c36c-495a-93fc-0c247a3e6e5f0.tmp"};
    for (const auto& name : removed) std::ofstream(dir / name) << "x";
    for (const auto& name : kept) std::ofstream(dir / name) << "x";
    fs::create_directory(dir / (".folder." + uuid + ".tmp"));
    fs::create_symlink(dir / "queue.json", dir / (".link." + uuid + ".tmp"));

    fileio::removeStaleTemporaries(dir);
    for (const auto& name : removed) EXPECT_FALSE(fs::exists(dir / name)) << name;
    for (const auto& name : kept) EXPECT_TRUE(fs::exists(dir / name)) << name;
    EXPECT_TRUE(fs::is_directory(dir / (".folder." + uuid + ".tmp")));
    EXPECT_TRUE(fs::is_symlink(dir / (".link." + uuid + ".tmp")));
    EXPECT_NO_THROW(fileio::removeStaleTemporaries(dir / "missing"));
}
