// What reading events.json at start-up costs in memory, measured: the heap this program
// allocates (the allocation meter) and the file's bytes (an anonymous mapping the meter does
// not see, so counted by its size). And what a reading that runs out of memory ends in.
#include "base/file_io.hpp"
#include "base/json_codec.hpp"
#include "coordinator/audit_log.hpp"
#include "ledger/queue_ledger.hpp"
#include "support/allocation_meter.hpp"
#include "support/ledger_support.hpp"
#include "support/scoped_write_fault.hpp"

#include "seeded_folder.hpp"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

namespace lotmark {
namespace {

namespace fs = std::filesystem;
using testing::AllocationPeakScope;
using testing::ScopedAvailableMemory;

class ReadingMemory : public ::testing::Test {
public:
    // Start-up's reading of the log into the log it keeps. Returns the events read, or throws.
    static std::size_t open(const fs::path& file) {
        auto read = audit::readLogFile(file);
        audit::Log log;
        if (read) log.adopt(std::move(*read));
        return log.size();
    }

    static std::string refusal(const fs::path& file) {
        char size[32];
        std::snprintf(size, sizeof size, "%.1f MB", static_cast<double>(fs::file_size(file)) / 1e6);
        return file.filename().string() + " (" + file.string() + ") is " + size +
               ", more than this computer\u2019s memory can hold to open it.";
    }

protected:
    fs::path write(const std::string& name, const std::string& text) const {
        fileio::atomicWrite(folder.path() / name, text);
        return folder.path() / name;
    }

    // The peak of open(file): the heap above where it began, and the file's mapping.
    static double peakFactor(const fs::path& file) {
        const auto size = static_cast<double>(fs::file_size(file));
        AllocationPeakScope span;
        open(file);
        return (static_cast<double>(span.peakAbove()) + size + 64 * 1024) / size;
    }

    ledger_test::TempDir folder;
};

// The log as the app writes it: about 2.6 MB of the events auctions log, so that start-up reads
// it in runs side by side as it does a long-used log.
std::string appLog() { return bench::seeded::auditLogText(bench::seeded::finishedLiveRecords(200)); }

// The same events in the codec's compact form: every event is read as a value and written afresh.
std::string compactLog() {
    const json::Json events = json::parse(appLog());
    std::string text = "[";
    for (const json::Json& event : events) text += (text.size() > 1 ? "," : "") + json::dump(event);
    return text + "]";
}

// A small file whose values take many times its size once read: one event holding a long
// array of zeros.
std::string expandingLog(std::size_t bytes) {
    std::string text = "[{\"pad\":[0";
    text.reserve(bytes + 8);
    while (text.size() < bytes) text += ",0";
    return text + "]}]";
}

// queue.json as the app writes it for `count` finished records, built a record at a time: the
// heap this process keeps stays far below the file, since a limit on the address space counts it.
std::string ownFormQueue(int count) {
    const std::string empty = bench::seeded::queueText({});
    const std::size_t open = empty.rfind('[') + 1;
    std::string text = empty.substr(0, open);
    for (int n = 1; n <= count; ++n) {
        const std::string one = bench::seeded::queueText(bench::seeded::finishedLiveRecords(1, n));
        if (n > 1) text += ',';
        text.append(one, open, one.size() - empty.size());
    }
    return text + empty.substr(open);
}

// The reading of the app's own log stays within the constant its check admits it to. Another
// form is admitted by what its values were counted at, which bounds what its reading then
// takes; a log whose values would not fit is refused with the sentence before their tree is
// built, though its size alone passes the check.
TEST_F(ReadingMemory, EventsJsonIsReadWithinWhatItsCheckAdmits) {
    const fs::path app = write("events.json", appLog());
    const double appFactor = peakFactor(app);
    EXPECT_LE(appFactor, audit::fileReading.peak);
    std::printf("events.json as the app writes it (%.1f MB): peak %.2fx the file\n",
                static_cast<double>(fs::file_size(app)) / 1e6, appFactor);

    const fs::path compact = write("compact.json", compactLog());
    const auto compactSize = static_cast<double>(fs::file_size(compact));
    std::size_t heapPeak = 0;
    {
        AllocationPeakScope span;
        EXPECT_GT(open(compact), 5000u);
        heapPeak = span.peakAbove();
    }
    // The least memory the check admits the compact log to, found by halving.
    std::uint64_t refused = 0, admitted = std::uint64_t(64) * static_cast<std::uint64_t>(compactSize);
    while (admitted - refused > admitted / 200) {
        const std::uint64_t tried = refused + (admitted - refused) / 2;
        ScopedAvailableMemory memory([&] { return tried; });
        try {
            open(compact);
            admitted = tried;
        } catch (const std::system_error& error) {
            ASSERT_EQ(error.code().value(), ENOMEM);
            ASSERT_EQ(std::string(error.what()), refusal(compact));
            refused = tried;
        }
    }
    std::printf("compact events.json (%.1f MB): peak %.2fx the file (its bytes and %.2fx on the heap); admitted "
                "from %.2fx the file free beside its bytes\n",
                compactSize / 1e6, (static_cast<double>(heapPeak) + compactSize) / compactSize,
                static_cast<double>(heapPeak) / compactSize, static_cast<double>(admitted) / compactSize);
    EXPECT_LE(heapPeak, admitted);       // never more than it was admitted to
    EXPECT_LE(admitted, 2 * heapPeak);  // nor refused far from what it takes

    const fs::path expanding = write("expanding.json", expandingLog(1 << 20));
    const std::string before = *fileio::readFileIfPresent(expanding);
    ScopedAvailableMemory memory([&] { return 3 * before.size(); });
    AllocationPeakScope span;
    try {
        open(expanding);
        ADD_FAILURE() << "opened";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ENOMEM);
        EXPECT_EQ(std::string(error.what()), refusal(expanding));
    }
    EXPECT_LT(span.peakAbove(), before.size() / 4);  // no tree was built
    EXPECT_EQ(*fileio::readFileIfPresent(expanding), before);
}

// Every shape an event can take, in a log not in the writer's form (each event then read as a
// value and serialized afresh): the reading takes no more heap than the check admits it to, and
// the check asks for no more than three times what it takes (or the least it asks of a file).
// The least memory admitted is found by halving.
TEST_F(ReadingMemory, EachShapeIsReadWithinWhatItsCheckAdmits) {
    const auto repeated = [](const std::string& item, std::size_t count) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i) (text += i ? "," : "") += item;
        return text;
    };
    std::string escapes, deep;
    for (std::size_t i = 0; i < (std::size_t(1) << 21); ++i) escapes += "\\n";
    for (int i = 0; i < 250; ++i) deep += "[";
    deep += "0";
    for (int i = 0; i < 250; ++i) deep += "]";
    const auto event = [](const std::string& value) { return R"({"event":"note","pad":)" + value + "}"; };
    const struct {
        const char* name;
        std::string text;
    } shapes[] = {
        // Just past a doubling of the reader's buffers, where they hold most room for their token.
        {"a long string", "[" + event("\"" + std::string((std::size_t(1) << 22) + 1, 'x') + "\"") + "]"},
        {"a long string of escapes", "[" + event("\"" + escapes + "\"") + "]"},
        {"empty arrays", "[" + event("[" + repeated("[]", 300000) + "]") + "]"},
        {"small objects", "[" + event("[" + repeated(R"({"a":0})", 100000) + "]") + "]"},
        // Printed with its indentation, nesting takes hundreds of times its size.
        {"nesting", "[" + event("[" + repeated(deep, 100) + "]") + "]"},
        {"zeros", "[" + event("[" + repeated("0", 500000) + "]") + "]"},
        {"doubles", "[" + event("[" + repeated("1.5e300", 200000) + "]") + "]"},
        {"many small events", "[" + repeated(event("\"" + std::string(100, 'x') + "\""), 20000) + "]"},
    };
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.name);
        const fs::path file = write("events.json", shape.text);
        std::size_t measured = 0;
        {
            AllocationPeakScope span;
            ASSERT_GT(open(file), 0u);
            measured = span.peakAbove();
        }
        const auto size = static_cast<double>(shape.text.size());
        // From far above what it takes: refused there, it stays there, and fails the checks below.
        std::uint64_t refused = 0, admitted = 4 * measured + 2 * shape.text.size();
        while (admitted - refused > admitted / 100) {
            const std::uint64_t tried = refused + (admitted - refused) / 2;
            ScopedAvailableMemory memory([&] { return tried; });
            try {
                open(file);
                admitted = tried;
            } catch (const std::system_error& error) {
                const std::string words = error.what();
                ASSERT_TRUE(error.code().value() == ENOMEM && words.starts_with("events.json (" + file.string() + ") is ") &&
                            words.ends_with(", more than this computer\u2019s memory can hold to open it."))
                    << words;
                refused = tried;
            }
        }
        std::printf("%-26s %5.1f MB  heap %5.2fx  admitted %5.2fx  ratio %.2f\n", shape.name, size / 1e6,
                    static_cast<double>(measured) / size, static_cast<double>(admitted) / size,
                    static_cast<double>(measured) / static_cast<double>(admitted));
        EXPECT_LE(measured, admitted);
        EXPECT_LE(static_cast<double>(admitted),
                  std::max(3.0 * static_cast<double>(measured), 1.01 * audit::fileReading.peak * size));
    }
}

// Start-up's opening of `file` as the reading's kind names it: events.json read into the log,
// or queue.json into the ledger.
void openAs(const std::string& kind, const fs::path& file) {
    if (kind == "events.json")
        ReadingMemory::open(file);
    else
        QueueLedger(file, Date::now(), std::nullopt);
}

// The child of the test below (a suite ending in "Child" is not listed among the tests): a
// process just started, which holds no heap or threads' arenas left by earlier readings, so
// that the limit on its address space is what it leaves the reading. Exits 0 when the reading
// ended in the sentence, 3 in another error, 4 in another exception, 5 when it opened.
TEST(ReadingMemoryChild, OpenUnderALimit) {
    const char* kind = std::getenv("LOTMARK_READING_KIND");
    const char* file = std::getenv("LOTMARK_READING_FILE");
    const char* roomText = std::getenv("LOTMARK_READING_ROOM");
    ASSERT_TRUE(kind && file && roomText) << "only run as the child of the reading's memory test";
    const fs::path path = file;
    const std::string expected = ReadingMemory::refusal(path);
    // Room for the file's bytes and a few times them, far from what its tree takes.
    ScopedAvailableMemory plenty([] { return std::numeric_limits<std::uint64_t>::max() / 8; });
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    statm >> pages;
    const std::uint64_t inUse = pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    const rlimit limit{inUse + std::stoull(roomText) + (std::uint64_t(32) << 20), RLIM_INFINITY};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(2);
    try {
        openAs(kind, path);
    } catch (const std::system_error& error) {
        ::_exit(error.code().value() == ENOMEM && error.what() == expected ? 0 : 3);
    } catch (...) {
        ::_exit(4);
    }
    ::_exit(5);
}

// A reading that runs out of memory for real, under an address-space limit the check is told
// nothing of, takes its half-built trees apart without allocating and ends in the sentence:
// the process goes on, never aborted. For events.json, for queue.json in another form than the
// ledger's own, which is read as one tree, and for queue.json as the app writes it, whose
// records are each read as a tree of their own, side by side. Each reading runs in a program
// of its own: a forked child would inherit this one's heap, whose room reserved but unused
// lies inside the limit and would be taken for the reading's.
TEST_F(ReadingMemory, AReadingThatRunsOutOfMemoryEndsInTheSentence) {
    std::string queue = expandingLog(8 << 20);
    queue = "{\"pad\":" + queue.substr(1, queue.size() - 2) + ",\"capCents\":10000,\"records\":[]}";
    const struct {
        const char* name;
        std::string text;
        double room;  // the memory beside what the process holds, in multiples of the file
    } files[] = {
        {"events.json", expandingLog(8 << 20), 4},
        {"queue.json", queue, 4},
        {"queue.json", ownFormQueue(40000), 1.0},
    };
    const std::string self = fs::read_symlink("/proc/self/exe");
    const std::string filter = "--gtest_filter=ReadingMemoryChild.OpenUnderALimit";
    for (const auto& file : files) {
        SCOPED_TRACE(std::string(file.name) + ", " + std::to_string(file.text.size()) + " bytes");
        const fs::path path = write(file.name, file.text);
        const auto room = static_cast<std::uint64_t>(file.room * static_cast<double>(file.text.size()));
        std::vector<std::string> environment;
        for (char** e = environ; *e; ++e) environment.emplace_back(*e);
        environment.push_back(std::string("LOTMARK_READING_KIND=") + file.name);
        environment.push_back("LOTMARK_READING_FILE=" + path.string());
        environment.push_back("LOTMARK_READING_ROOM=" + std::to_string(room));
        std::vector<char*> envp, argv{const_cast<char*>(self.c_str()), const_cast<char*>(filter.c_str()), nullptr};
        for (std::string& e : environment) envp.push_back(e.data());
        envp.push_back(nullptr);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        if (WIFEXITED(status)) {
            EXPECT_EQ(WEXITSTATUS(status), 0);
        }
        EXPECT_EQ(*fileio::readFileIfPresent(path), file.text);
    }
}

}  // namespace
}  // namespace lotmark
