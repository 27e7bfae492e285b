// Start-up over fixture data folders: what is refused, with which error, and that a
// refused start leaves every file as it was and no lock held.
#include "base/errors.hpp"
#include "base/file_io.hpp"
#include "base/json_codec.hpp"
#include "coordinator/support/coordinator_harness.hpp"
#include "support/ledger_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

namespace lotmark {
namespace {

using testing::CoordinatorHarness;

// The kind of error create() threw, or "ok".
std::string startError(CoordinatorHarness& harness) {
    try {
        harness.open();
    } catch (const SafetyError& error) {
        return "storageFailure " + std::to_string(error.number());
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
        "{",                                                   // not JSON
        "{}",                                                  // not an array
        "[{\"item\": 123456789012}]",                          // a number where a string belongs
        "[{\"item\":\"123456789012\",\"listing\":\"https://www.ebay.com/itm/999999999999\","
        "\"amount\":\"\",\"hours\":\"\",\"minutes\":\"\",\"seconds\":\"\"}]",  // check E
    };
    for (const char* bytes : files) {
        SCOPED_TRACE(bytes);
        CoordinatorHarness harness;
        harness.write("auction-previews.json", bytes);
        auto prototype = harness.open();
        EXPECT_TRUE(prototype->previewStorageUnavailable());
        EXPECT_EQ(prototype->notice(), "Saved auction previews could not be opened. The saved file was kept.");
        EXPECT_TRUE(prototype->previews().empty());

        auto listing = *Url::parse("https://www.ebay.com/itm/123456789012");
        std::string error;
        try {
            prototype->savePreviews({AuctionPreview("123456789012", listing)});
        } catch (const QueueError& e) {
            error = e.message();
        }
        EXPECT_EQ(error, "Saved auction previews are unavailable.");
        EXPECT_TRUE(prototype->previews().empty());
        EXPECT_EQ(harness.read("auction-previews.json"), bytes);
    }
}

TEST(CoordinatorStartup, StartUpSynchronizesTheCap) {
    CoordinatorHarness harness;
    {
        auto prototype = harness.open();
        EXPECT_EQ(prototype->cap(), 10000);
        EXPECT_EQ(prototype->capInput(), "100.00");
        prototype->ledger().setCap(12345);
    }
    auto reopened = harness.open();
    EXPECT_EQ(reopened->cap(), 12345);
    EXPECT_EQ(reopened->capInput(), "123.45");
    EXPECT_EQ(reopened->reserved(), 0);
}

}  // namespace
}  // namespace lotmark
