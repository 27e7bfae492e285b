// What the ledger's file costs in memory: its reading and its first change against the bounds
// the memory check admits, files whose values would cost more refused before they are read
// into a tree, and memory that runs out at a change taken for what it is.
#include "base/errors.hpp"
#include "base/file_io.hpp"
#include "ledger/queue_ledger.hpp"
#include "support/allocation_meter.hpp"
#include "support/ledger_support.hpp"
#include "support/scoped_write_fault.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

// Sanitized builds answer an allocation they cannot make with bad_alloc, as the allocator does.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
#endif

namespace lotmark {
namespace {

using namespace ledger_test;
using testing::AllocationMeter;
using testing::AllocationPeakScope;

const Date openedAt(storedSync + 100000);

// queue.json as years of use leave it, in the ledger's own encoding: `count` finished live
// records holding no money.
std::string finishedQueue(int count) {
    static const char* const states[] = {"settled", "rejected", "invalid", "expired", "cancelled"};
    QueueSnapshot snapshot;
    for (int n = 1; n <= count; ++n) {
        json::Json stored = liveRecordJson(n, states[n % 5]);
        stored["consumed"] = true;
        stored["reservation"] = 0;
        snapshot.records.push_back(AuctionRecord::fromJson(stored));
    }
    return json::dump(snapshot.toJson());
}

std::uint64_t times(double factor, std::size_t bytes) {
    return static_cast<std::uint64_t>(std::ceil(factor * static_cast<double>(bytes)));
}

// The refusal of a file below a megabyte as too large for the memory.
std::string beyondMemory(const std::filesystem::path& file, std::size_t bytes) {
    char size[32];
    std::snprintf(size, sizeof size, "%.1f kB", static_cast<double>(bytes) / 1000);
    return "queue.json (" + file.string() + ") is " + size +
           ", more than this computer\u2019s memory can hold to open it.";
}

// What opening `file` threw, as its words; "opened" when it opened.
std::string openError(const std::filesystem::path& file) {
    try {
        QueueLedger ledger(file, openedAt);
    } catch (const std::exception& error) {
        return error.what();
    }
    return "opened";
}

// The file as the ledger writes it and in another form, each at the memory its bound gives
// and a byte less: with the bound, the reading stays within it and the first change after it
// (an admission, which appends a record) adds at most a tenth of the file; a byte less, the file
// is refused with the sentence, untouched.
TEST(LedgerMemory, EachFormOpensAndTakesItsFirstChangeWithinItsBound) {
    const std::string written = finishedQueue(900);
    const struct {
        const char* form;
        std::string text;
        double bound;
    } forms[] = {{"as the ledger writes it", written, fileio::decodedJsonReading.peak},
                 {"in another form", " " + written, fileio::wholeJsonReading.peak}};
    for (const auto& form : forms) {
        for (const bool enough : {true, false}) {
            SCOPED_TRACE(std::string(form.form) + (enough ? ", memory enough" : ", a byte too little"));
            TempDir dir;
            writeFile(dir.queue(), form.text);
            const std::uint64_t needed = times(form.bound, form.text.size());
            testing::ScopedAvailableMemory memory([&] { return enough ? needed : needed - 1; });
            if (!enough) {
                EXPECT_EQ(openError(dir.queue()), beyondMemory(dir.queue(), form.text.size()));
                EXPECT_EQ(readFile(dir.queue()), form.text);
                continue;
            }
            std::optional<QueueLedger> ledger;
            {
                AllocationPeakScope reading;
                ledger.emplace(dir.queue(), openedAt);
                EXPECT_LE(reading.peakAbove(), needed);
            }
            LiveGrants grants;
            AllocationPeakScope change;
            grants.admit(*ledger, grants.grant(9001, openedAt));
            EXPECT_LE(change.peakAbove(), times(0.1, form.text.size()));
            EXPECT_EQ(ledger->snapshot().records.size(), 901u);
        }
    }
}

// Files that pass the size check but whose values would be read into a tree many times their
// size: each is refused with the sentence before any tree is built, and left untouched. Read
// without the check, each costs more than the memory it was refused with.
TEST(LedgerMemory, AFileWhoseValuesWouldNotFitIsRefusedBeforeItIsRead) {
    std::string zeros;
    for (int i = 0; i < 100000; ++i) zeros += i ? ",0" : "0";
    std::string empties;
    for (int i = 0; i < 30000; ++i) empties += i ? ",{}" : "{}";
    json::Json padded = liveRecordJson(1, "settled");
    padded["consumed"] = true;
    padded["reservation"] = 0;
    std::string record = json::dump(padded);
    record.insert(record.size() - 1, R"(,"pad":[)" + zeros + "]");
    const struct {
        const char* name;
        std::string text;
        // What the memory gives: enough for a file of that size that the ledger wrote, or
        // for one in another form.
        double room;
    } files[] = {
        {"a record of the ledger's own form padded with numbers", R"({"capCents":10000,"records":[)" + record + "]}",
         4},
        {"the ledger's own form holding empty records", R"({"capCents":10000,"records":[)" + empties + "]}", 4},
        {"another form padded with numbers", R"({"records":[],"capCents":10000,"pad":[)" + zeros + "]}", 12},
    };
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        TempDir dir;
        writeFile(dir.queue(), file.text);
        const std::uint64_t room = times(file.room, file.text.size());
        {
            testing::ScopedAvailableMemory memory([&] { return room; });
            AllocationPeakScope refusal;
            EXPECT_EQ(openError(dir.queue()), beyondMemory(dir.queue(), file.text.size()));
            // The text and little more: no tree, no records.
            EXPECT_LE(refusal.peakAbove(), times(1.5, file.text.size()));
        }
        EXPECT_EQ(readFile(dir.queue()), file.text);
        AllocationPeakScope reading;
        openError(dir.queue());
        EXPECT_GT(reading.peakAbove(), room);
    }
}

// Finished record `n` holding `outcome`, with `extra` members put in before its last brace.
std::string finishedRecord(const std::string& outcome, const std::string& extra = {}, int n = 1) {
    json::Json stored = liveRecordJson(n, "settled");
    stored["consumed"] = true;
    stored["reservation"] = 0;
    stored["outcome"] = outcome;
    std::string record = json::dump(AuctionRecord::fromJson(stored).toJson());
    record.insert(record.size() - 1, extra);
    return record;
}

std::string repeated(const std::string& item, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) (text += i ? "," : "") += item;
    return text;
}

// Every shape queue.json can take, in the ledger's own form and in another, opens in no more
// memory than its check admits it to, and the check does not ask for far more than it takes.
// The least memory admitted is found by halving.
TEST(LedgerMemory, EachShapeOpensWithinWhatItsCheckAdmits) {
    // Just past a doubling of the reader's buffers, where they hold most room for their token.
    const std::string longOutcome((std::size_t(1) << 20) + 1, 'x');
    const std::string escapedOutcome(std::size_t(1) << 19, '\n');
    std::string deep;
    for (int i = 0; i < 250; ++i) deep += "[";
    deep += "0";
    for (int i = 0; i < 250; ++i) deep += "]";
    const std::string written = finishedQueue(600);
    const std::string head = R"({"capCents":10000,"records":[)";
    const struct {
        const char* name;
        std::string records;
    } shapes[] = {
        {"a long outcome", finishedRecord(longOutcome)},
        {"a long outcome of escapes", finishedRecord(escapedOutcome)},
        {"records as the ledger writes them", written.substr(head.size(), written.size() - head.size() - 2)},
        {"a record padded with empty arrays", finishedRecord("", R"(,"pad":[)" + repeated("[]", 60000) + "]")},
        {"a record padded with small objects", finishedRecord("", R"(,"pad":[)" + repeated(R"({"a":0})", 20000) + "]")},
        {"a record padded with nesting", finishedRecord("", R"(,"pad":[)" + repeated(deep, 400) + "]")},
        {"a record padded with zeros", finishedRecord("", R"(,"pad":[)" + repeated("0", 500000) + "]")},
        {"records with their keys in another order", [&] {
             // Each read as the ledger's, encoded afresh: none is its slice of the file.
             const json::Json records = json::parse(written)["records"];
             std::string sorted;
             for (const json::Json& record : records) (sorted += sorted.empty() ? "" : ",") += json::dump(record);
             return sorted;
         }()},
        {"records padded with long strings", [] {
             std::string records;
             for (int n = 1; n <= 150; ++n)
                 (records += n > 1 ? "," : "") += finishedRecord("", R"(,"pad":")" + std::string(5000, 's') + "\"", n);
             return records;
         }()},
    };
    for (const auto& shape : shapes) {
        for (const bool own : {true, false}) {
            SCOPED_TRACE(std::string(shape.name) + (own ? ", in the ledger's form" : ", in another form"));
            const std::string text = (own ? "" : " ") + head + shape.records + "]}";
            TempDir dir;
            // Opening may rewrite the file in the ledger's form: each opening starts from the shape.
            const auto opened = [&] {
                writeFile(dir.queue(), text);
                return openError(dir.queue());
            };
            std::size_t measured = 0;
            {
                AllocationPeakScope reading;
                ASSERT_EQ(opened(), "opened");
                measured = reading.peakAbove();
            }
            const double least = own ? fileio::decodedJsonReading.peak : fileio::wholeJsonReading.peak;
            // From far above what it takes: refused there, it stays there, and fails the checks below.
            std::uint64_t refused = 0, admitted = 4 * measured + times(least, text.size());
            while (admitted - refused > admitted / 50) {
                const std::uint64_t tried = refused + (admitted - refused) / 2;
                testing::ScopedAvailableMemory memory([&] { return tried; });
                const std::string words = opened();
                if (words == "opened") {
                    admitted = tried;
                } else {
                    ASSERT_TRUE(words.starts_with("queue.json (" + dir.queue().string() + ") is ") &&
                                words.ends_with(", more than this computer\u2019s memory can hold to open it."))
                        << words;
                    refused = tried;
                }
            }
            const double size = static_cast<double>(text.size());
            std::printf("%-38s %-6s %5.1f MB  measured %5.2fx  admitted %5.2fx  ratio %.2f\n", shape.name,
                        own ? "own" : "other", size / 1e6, static_cast<double>(measured) / size,
                        static_cast<double>(admitted) / size,
                        static_cast<double>(measured) / static_cast<double>(admitted));
            EXPECT_LE(measured, admitted);
            // Nor far above it, but for the least each form's check asks.
            EXPECT_LE(static_cast<double>(admitted), std::max(3.0 * static_cast<double>(measured), 1.01 * least * size));
        }
    }
}

// Memory that runs out while a change is made is no storage fault: the change fails with the
// sentence that says so, the ledger and queue.json are as they were, nothing is latched, and
// the next change is saved. The change runs in a child whose address space has room for the
// outcome it is given but not for the copies its encoding takes.
TEST(LedgerMemory, MemoryThatRunsOutAtAChangeChangesNothingAndLatchesNothing) {
    TempDir dir;
    writeFile(dir.queue(), finishedQueue(50));
    QueueLedger ledger(dir.queue(), openedAt);
    const AuctionRecord practice = AuctionRecord::fromJson(practiceRecordJson(1));
    ledger.registerRecord(practice);
    const std::string before = readFile(dir.queue());
    const QueueSnapshot registered = ledger.snapshot();
    const std::uint64_t revision = ledger.revision();
    const std::size_t outcomeBytes = std::size_t(64) << 20;

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Each check that fails exits with its own number.
        int failed = 0;
        const auto check = [&](bool holds, int number) {
            if (!holds && !failed) failed = number;
        };
        const std::string outcome(outcomeBytes, 'x');
        std::ifstream statm("/proc/self/statm");
        std::uint64_t pages = 0;
        statm >> pages;
        rlimit limit{};
        ::getrlimit(RLIMIT_AS, &limit);
        const rlimit wide = limit;
        limit.rlim_cur = pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) + outcomeBytes * 3 / 2;
        ::setrlimit(RLIMIT_AS, &limit);
        std::string words = "ok";
        try {
            ledger.finish(practice.id, RecordState::cancelled, outcome);
        } catch (const QueueError& error) {
            words = error.message();
        } catch (...) {
            words = "another error";
        }
        ::setrlimit(RLIMIT_AS, &wide);
        check(words == memorySentence, 1);
        check(!ledger.storageFault(), 2);
        check(ledger.snapshot() == registered, 3);
        check(ledger.revision() == revision, 4);
        check(readFile(dir.queue()) == before, 5);
        ledger.setCap(4321);
        check(ledger.snapshot().capCents == 4321 && readFile(dir.queue()).find("4321") != std::string::npos, 6);
        ::_exit(failed);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the sentence, 2: no latch, 3: the ledger, 4: the revision, "
                                         "5: the file, 6: the next change";
}

// The reading of queue.json as the app writes it (each record decoded from a tree of its own)
// whose allocations fail in turn, one per run, the first to the last: each run ends in
// std::bad_alloc, which the opening turns into the file's refusal for memory, or in the records
// read, never in an abort (a record's tree destroyed while memory ran out).
TEST(LedgerMemory, AReadingThatRunsOutOfMemoryAtAnyAllocationEndsInMemorysError) {
    const std::string text = finishedQueue(3);
    const QueueSnapshot expected = QueueSnapshot::decode(text);
    std::size_t outOfMemory = 0;
    for (std::size_t n = 1;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        std::optional<QueueSnapshot> read;
        AllocationMeter::failAt(n);
        try {
            read = QueueSnapshot::read(text).snapshot;
        } catch (const std::bad_alloc&) {
            ++outOfMemory;
        }
        const bool failed = AllocationMeter::disarm();
        if (read) {
            ASSERT_EQ(*read, expected);
        }
        if (!failed) break;  // past the reading's last allocation
    }
    EXPECT_GT(outOfMemory, 0u);
}

// Owner actions whose allocations fail in turn, one per run, the first to the last: an arm (a
// live record's admission, which appends), the cap, Clear History (which replaces many records)
// and a removal (which erases one). Each run ends in memory's sentence with the ledger and
// queue.json as they were, or in the action done, never in an abort (a tree destroyed while
// memory ran out) or the storage latch (memory that ran out inside the write), and the ledger in
// memory is always what queue.json holds.
TEST(LedgerMemory, AnOwnerActionThatRunsOutOfMemoryAtAnyAllocationEndsInTheSentence) {
    TempDir dir;
    const AuctionRecord practice = AuctionRecord::fromJson(practiceRecordJson(1));
    writeFile(dir.queue(), finishedQueue(3));
    QueueLedger(dir.queue(), openedAt).registerRecord(practice);
    QueueLedger(dir.queue(), openedAt);  // what opening it recovers is in the file
    const std::string original = readFile(dir.queue());
    const LiveGrants grants;
    const LiveAuthorization grant = grants.grant(100, openedAt);
    const struct {
        const char* name;
        std::function<void(QueueLedger&)> run;
    } actions[] = {
        {"arm", [&](QueueLedger& ledger) { grants.admit(ledger, grant); }},
        {"the cap", [](QueueLedger& ledger) { ledger.setCap(4321); }},
        {"Clear History", [](QueueLedger& ledger) { ledger.clearHistory(openedAt); }},
        {"remove", [&](QueueLedger& ledger) { ledger.remove(practice.id); }},
    };
    for (const auto& action : actions) {
        std::size_t sentences = 0;
        for (std::size_t n = 1;; ++n) {
            SCOPED_TRACE(std::string(action.name) + ", allocation " + std::to_string(n));
            writeFile(dir.queue(), original);
            QueueLedger ledger(dir.queue(), openedAt);
            const QueueSnapshot before = ledger.snapshot();
            std::string words = "done";
            AllocationMeter::failAt(n);
            try {
                action.run(ledger);
            } catch (const std::exception& error) {
                words = errorSentence(error);
            }
            const bool failed = AllocationMeter::disarm();
            ASSERT_FALSE(ledger.storageFault());
            ASSERT_EQ(ledger.snapshot(), QueueSnapshot::decode(readFile(dir.queue())));
            if (words == "done") {
                // The failure, when there was one, was one the action goes on without.
                ASSERT_NE(ledger.snapshot(), before);
            } else {
                ASSERT_EQ(words, memorySentence);
                ASSERT_EQ(ledger.snapshot(), before);
                ASSERT_EQ(readFile(dir.queue()), original);
                ++sentences;
            }
            if (!failed) break;  // past the action's last allocation
        }
        EXPECT_GT(sentences, 0u) << action.name;
    }
}

}  // namespace
}  // namespace lotmark
