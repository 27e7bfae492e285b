// Start-up over fixture data folders: what is refused, with which error, and that a
// refused start leaves every file as it was and no lock held.
#include "base/errors.hpp"
#include "base/file_io.hpp"
#include "base/json_codec.hpp"
#include "coordinator/support/coordinator_harness.hpp"
#include "support/scoped_write_fault.hpp"
#include "support/ledger_support.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <system_error>

namespace lotmark {
namespace {

using testing::CoordinatorHarness;

// The kind of error create() threw, or "ok".
std::string startError(CoordinatorHarness& harness) {
    try {
        harness.open();
    } catch (const SafetyError& error) {
        // The start-up alert shows the sentence: it names the file that broke a rule.
        const bool named =
            !error.file().empty() && error.sentence().find(error.file()) != std::string::npos &&
            std::filesystem::path(error.file()).parent_path() == harness.path("events.json").parent_path();
        return "storageFailure " + std::to_string(error.number()) + (named ? "" : " (file not named)");
    } catch (const json::DecodeError&) {
        return "parse";
    } catch (const QueueError& error) {
        return "queue: " + error.message();
    } catch (const std::system_error&) {
        return "read";
    } catch (const std::exception& error) {
        return std::string("other: ") + error.what();
    }
    return "ok";
}

TEST(CoordinatorStartup, BadEventsFileIsRefusedUnchangedAndReleasesTheLock) {
    struct Case {
        const char* name;
        const char* bytes;  // null: a folder named events.json
        const char* expected;
    };
    const Case cases[] = {
        {"a folder", nullptr, "read"},
        {"empty", "", "parse"},
        {"not JSON", "[{\"event\": ", "parse"},
        {"a bare number", "42", "parse"},
        {"a bare string", "\"events\"", "parse"},
        {"an object", "{\"event\": \"x\"}", "storageFailure 4"},
        {"an array holding a string", "[{\"event\": \"x\"}, \"y\"]", "storageFailure 4"},
        {"an array holding an array", "[[]]", "storageFailure 4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CoordinatorHarness harness;
        const auto events = harness.path("events.json");
        if (c.bytes)
            harness.write("events.json", c.bytes);
        else
            std::filesystem::create_directory(events);
        const std::string queueBefore = harness.read("queue.json");

        EXPECT_EQ(startError(harness), c.expected);
        if (c.bytes) {
            EXPECT_EQ(harness.read("events.json"), c.bytes);
        } else {
            EXPECT_TRUE(std::filesystem::is_directory(events));
            EXPECT_TRUE(std::filesystem::is_empty(events));
        }
        EXPECT_FALSE(std::filesystem::exists(harness.path("auction-previews.json")));

        // Repaired, the next start in this same process opens the ledger again.
        std::filesystem::remove_all(events);
        harness.write("events.json", "[]");
        EXPECT_EQ(startError(harness), "ok");
    }
}

TEST(CoordinatorStartup, EventsAbsentOrEmptyArrayStartEmpty) {
    CoordinatorHarness absent;
    EXPECT_TRUE(absent.open()->events().empty());
    EXPECT_FALSE(std::filesystem::exists(absent.path("events.json")));

    CoordinatorHarness empty;
    empty.write("events.json", "[]");
    EXPECT_TRUE(empty.open()->events().empty());
    EXPECT_EQ(empty.read("events.json"), "[]");
}

TEST(CoordinatorStartup, LedgerThatCannotOpenCreatesNothing) {
    CoordinatorHarness harness;
    harness.write("queue.json", "{\"capCents\": ");
    harness.write("events.json", "[{\"event\": \"kept\"}]");
    EXPECT_EQ(startError(harness), "parse");
    EXPECT_EQ(harness.read("queue.json"), "{\"capCents\": ");
    EXPECT_EQ(harness.read("events.json"), "[{\"event\": \"kept\"}]");
    for (const char* name : {"auction-previews.json", "BrowserSession", "update-last-attempt.json"})
        EXPECT_FALSE(std::filesystem::exists(harness.path(name))) << name;
}

TEST(CoordinatorStartup, SecondCoordinatorOnTheSameFolderMeetsTheLock) {
    CoordinatorHarness harness;
    auto first = harness.open();
    const std::string error = startError(harness);
    EXPECT_EQ(error.rfind("queue: ", 0), 0u) << error;
    first.reset();
    EXPECT_EQ(startError(harness), "ok");
}

TEST(CoordinatorStartup, BadPreviewsFileLatchesTheStoreAndKeepsTheFile) {
    const char* files[] = {
        "{",                           // not JSON
        "{}",                          // not an array
        "[{\"item\": 123456789012}]",  // a number where a string belongs
        "[{\"item\":\"123456789012\",\"listing\":\"https://www.ebay.com/itm/999999999999\","
        "\"amount\":\"\",\"hours\":\"\",\"minutes\":\"\",\"seconds\":\"\"}]",  // check E
    };
    for (const char* bytes : files) {
        SCOPED_TRACE(bytes);
        CoordinatorHarness harness;
        harness.write("auction-previews.json", bytes);
        auto coordinator = harness.open();
        EXPECT_TRUE(coordinator->previewStorageUnavailable());
        EXPECT_EQ(coordinator->notice(), "Saved auction previews could not be opened. The saved file was kept.");
        EXPECT_TRUE(coordinator->previews().empty());

        auto listing = *Url::parse("https://www.ebay.com/itm/123456789012");
        std::string error;
        try {
            coordinator->savePreviews({AuctionPreview("123456789012", listing)});
        } catch (const QueueError& e) {
            error = e.message();
        }
        EXPECT_EQ(error, "Saved auction previews are unavailable.");
        EXPECT_TRUE(coordinator->previews().empty());
        EXPECT_EQ(harness.read("auction-previews.json"), bytes);
    }
}

// Every shape a stored file can take that must not be read: the ledger and the audit log
// refuse start-up with an error naming the file, the saved previews latch their store, and
// the file stays as it was. Nothing hangs on a FIFO or reads a huge file into memory.
TEST(CoordinatorStartup, StoredFileShapesAreRefusedNamingTheFile) {
    namespace fs = std::filesystem;
    // A valid file of each kind, and how deep its own nesting is where a key may be added.
    struct File {
        const char* name;
        std::string valid;
        int depthOfObject;
    };
    const std::string preview =
        json::dump(AuctionPreview("123456789012", *Url::parse("https://www.ebay.com/itm/123456789012")).toJson());
    const File files[] = {
        {"queue.json", "{\"capCents\":10000,\"records\":[]}", 1},
        {"events.json", "[{\"event\":\"kept\"}]", 2},
        {"auction-previews.json", "[" + preview + "]", 2},
    };
    // The valid file with a key the reader ignores, nested to `depth` levels in all.
    const auto nested = [](const File& file, int depth) {
        const int arrays = depth - file.depthOfObject;
        std::string text = file.valid;
        text.insert(text.rfind('}'), ",\"ignored\":" + std::string(arrays, '[') + std::string(arrays, ']'));
        return text;
    };
    struct Shape {
        const char* name;
        std::function<void(const fs::path&, const File&)> make;
        const char* error;  // "" when the file opens
        // The ledger's and the log's own verdicts where they differ: the app lets them grow,
        // so their bound is the memory the system can give (here 1 GiB) for their reading.
        const char* queueError = nullptr;
        const char* eventsError = nullptr;
    };
    testing::ScopedAvailableMemory memory([] { return std::uint64_t(1) << 30; });
    const auto text = [&](int depth) {
        return [&, depth](const fs::path& path, const File& file) { std::ofstream(path) << nested(file, depth); };
    };
    const Shape shapes[] = {
        {"a FIFO", [](const fs::path& path, const File&) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
         "read: not a regular file: "},
        {"a folder", [](const fs::path& path, const File&) { fs::create_directory(path); },
         "read: not a regular file: "},
        {"a link to a FIFO",
         [](const fs::path& path, const File&) {
             ASSERT_EQ(::mkfifo((path.string() + ".fifo").c_str(), 0600), 0);
             fs::create_symlink(path.string() + ".fifo", path);
         },
         "read: not a regular file: "},
        {"a sparse file over 256 MiB",
         [](const fs::path& path, const File& file) {
             std::ofstream(path) << file.valid;
             fs::resize_file(path, (std::uintmax_t(256) << 20) + 1);
         },
         "read: larger than 256 MiB: ", "read: queue.json (", "parse: cannot decode "},
        {"a sparse file over 1 GiB",
         [](const fs::path& path, const File& file) {
             std::ofstream(path) << file.valid;
             fs::resize_file(path, (std::uintmax_t(1) << 30) + 1);
         },
         "read: larger than 256 MiB: ", "read: queue.json (", "read: events.json ("},
        {"nested 256 deep", text(256), ""},
        {"nested 257 deep", text(257), "parse: cannot decode "},
        {"nested 100,000 deep", text(100000), "parse: cannot decode "},
    };
    // The file's shape and content, to show it was left alone.
    const auto state = [](const fs::path& path) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return std::string("<absent>");
        std::string out = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                          std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
        if (S_ISREG(st.st_mode) && st.st_size < (1 << 20)) {
            std::ifstream in(path);
            out += " " + std::string(std::istreambuf_iterator<char>(in), {});
        }
        return out;
    };
    for (const auto& file : files) {
        for (const auto& shape : shapes) {
            SCOPED_TRACE(std::string(file.name) + ", " + shape.name);
            CoordinatorHarness harness;
            const fs::path path = harness.path(file.name);
            shape.make(path, file);
            const std::string before = state(path);

            std::string error;
            std::shared_ptr<Prototype> coordinator;
            try {
                coordinator = harness.open();
            } catch (const json::DecodeError& e) {
                error = std::string("parse: ") + e.what();
            } catch (const std::system_error& e) {
                error = std::string("read: ") + e.what();
            } catch (const std::exception& e) {
                error = std::string("other: ") + e.what();
            }
            const bool previews = std::string(file.name) == Prototype::previewsFileName;
            const char* expected = std::string(file.name) == Prototype::eventsFileName && shape.eventsError
                                       ? shape.eventsError
                                   : std::string(file.name) == "queue.json" && shape.queueError ? shape.queueError
                                                                                                : shape.error;
            if (previews || !*expected) {
                ASSERT_TRUE(coordinator) << error;
                EXPECT_EQ(coordinator->previewStorageUnavailable(), previews && *expected);
                if (*expected) {
                    if (previews) {
                        EXPECT_EQ(coordinator->notice(), Prototype::previewsUnreadableNotice);
                    }
                    EXPECT_EQ(state(path), before);
                }
                continue;
            }
            EXPECT_FALSE(coordinator);
            EXPECT_EQ(error.rfind(expected, 0), 0u) << error;
            EXPECT_NE(error.find(path.string()), std::string::npos) << error;
            EXPECT_EQ(state(path), before);
            // The refusal released the lock: repaired, the folder opens.
            fs::remove_all(path);
            EXPECT_TRUE(harness.open());
        }
    }
}

TEST(CoordinatorStartup, StartUpSynchronizesTheCap) {
    CoordinatorHarness harness;
    {
        auto coordinator = harness.open();
        EXPECT_EQ(coordinator->cap(), 10000);
        EXPECT_EQ(coordinator->capInput(), "100.00");
        coordinator->ledger().setCap(12345);
    }
    auto reopened = harness.open();
    EXPECT_EQ(reopened->cap(), 12345);
    EXPECT_EQ(reopened->capInput(), "123.45");
    EXPECT_EQ(reopened->reserved(), 0);
}

}  // namespace
}  // namespace lotmark
