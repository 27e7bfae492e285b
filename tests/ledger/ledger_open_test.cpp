/*
 * Opens QueueLedger on queue files written into temporary folders and checks what comes out: the
 * loaded snapshot, the bytes left on disk, the file modes, or the error thrown. Most refusals go
 * through openError, which turns one opening into a short text that a test can compare. Opening is
 * not passive: it takes a lock, applies restart recovery and rewrites an existing file, so tests
 * close one ledger before opening the next on the same path, unless the clash is the point. The
 * last part injects write faults through a fixture and checks how a ledger behaves after a failed
 * write.
 */
#include "base/errors.hpp"
#include "base/file_io.hpp"
#include "ledger/queue_ledger.hpp"
#include "support/ledger_support.hpp"
#include "support/record_state_printer.hpp"
#include "support/scoped_write_fault.hpp"
#include "support/wide_json.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <system_error>

// POSIX leaves this declaration to the program; the spawn test passes it on as the child's
// environment.
extern char** environ;

namespace lotmark {
namespace {

using namespace ledger_test;

// A fixed clock keeps openings independent of the real time. The recovery test passes its own,
// later time instead.
const Date storedNow(storedSync + 120);

// Makes one opening and reports it as text. The ledger is destroyed before the function returns,
// so a successful call leaves no lock, though it may have rewritten the file. Exception types not
// listed here pass through to the test.
std::string openError(const std::filesystem::path& url) {
    try {
        QueueLedger ledger(url, storedNow);
    } catch (const QueueError& e) {
        return std::string("QueueError: ") + e.what();
    } catch (const SafetyError& e) {
        // What the owner is shown names the file that broke a rule.
        const bool named = e.sentence().find(url.string()) != std::string::npos;
        // The suffix makes an exact comparison fail when the sentence omits the path, so expecting
        // "SafetyError 4" checks the number and the file name together.
        return "SafetyError " + std::to_string(e.number()) + (named ? "" : " (file not named)");
    } catch (const json::DecodeError&) {
        return "DecodeError";
    } catch (const std::system_error& e) {
        return "system_error " + std::to_string(e.code().value());
    }
    return "opened";
}

// The mask drops the file type bits and keeps the permission, set-id and sticky bits. A failed
// stat gives 0, which matches none of the modes expected here, so a missing file fails the check.
mode_t modeOf(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Every fixture that breaks a load rule or does not decode is refused with its own
// error, leaves the file byte for byte as it was, and leaves no lock behind.
TEST(LedgerOpen, RefusedFixturesStayUntouched) {
    int checked = 0;
    for (const auto& entry : std::filesystem::directory_iterator(ledgerFixture(""))) {
        const std::string name = entry.path().filename().string();
        // Fixtures with the "valid-" prefix belong to the next test; other files in the folder are
        // passed over.
        if (entry.path().extension() != ".json" || name.starts_with("valid-")) continue;
        SCOPED_TRACE(name);
        TempDir dir;
        const std::string bytes = readFile(entry.path());
        writeFile(dir.queue(), bytes);
        // The fixture's name picks the expected error: the prefix "rule" means the text decodes
        // but breaks a load rule, and any other name means it does not decode.
        const std::string expected = name.starts_with("rule") ? "SafetyError 4" : "DecodeError";
        EXPECT_EQ(openError(dir.queue()), expected);
        EXPECT_EQ(readFile(dir.queue()), bytes);
        // The lock was released: the same error again, not "already open".
        EXPECT_EQ(openError(dir.queue()), expected);
        ++checked;
    }
    // Without a lower bound, a folder with no matching fixtures would let the test pass having
    // checked nothing.
    EXPECT_GE(checked, 40);
}

TEST(LedgerOpen, ValidFixturesLoadAndRewriteToTheirOwnEncoding) {
    for (const char* name : {"valid-25-armed.json", "valid-mixed-history.json"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        writeFile(dir.queue(), readFile(ledgerFixture(name)));
        // Declared outside the inner block so that the snapshot outlives the first ledger, which
        // must release its lock before the second one opens.
        std::optional<QueueSnapshot> first;
        {
            QueueLedger ledger(dir.queue(), storedNow);
            first = ledger.snapshot();
            // No change was made through the ledger, so a match here shows that opening alone
            // wrote the file in the encoder's form.
            EXPECT_EQ(readFile(dir.queue()), json::dump(first->toJson()));
        }
        // What the ledger wrote opens again to the same content.
        QueueLedger again(dir.queue(), storedNow);
        EXPECT_EQ(again.snapshot(), *first);
    }
    TempDir dir;
    writeFile(dir.queue(), readFile(ledgerFixture("valid-25-armed.json")));
    QueueLedger ledger(dir.queue(), storedNow);
    EXPECT_EQ(ledger.snapshot().records.size(), 25u);
}

// An integer the ledger cannot hold in 64 bits fails the file; it is never clamped to the
// nearest limit and written back changed.
TEST(LedgerOpen, IntegersAtTheLimitsLoadAndOnePastFailsTheFile) {
    struct Row {
        const char* token;
        // An empty value means that the token must be refused.
        std::optional<std::int64_t> hours;
    };
    // Two pairs of neighbours: the least and greatest 64-bit values, which must load, and the
    // numbers one step outside them, which must not.
    const Row rows[] = {
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775809", std::nullopt},
        {"9223372036854775808", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.token);
        std::string record = json::dump(practiceRecordJson(1, "executed"));
        // Position 1 is just after the opening brace, so the record begins
        // {"hours":9223372036854775807, and goes on with its other keys. Splicing text puts the
        // digits in the file exactly, even when no 64-bit integer could hold them.
        record.insert(1, std::string("\"hours\":") + row.token + ",");
        const std::string bytes = R"({"capCents":10000,"records":[)" + record + "]}";
        TempDir dir;
        writeFile(dir.queue(), bytes);
        if (!row.hours) {
            EXPECT_EQ(openError(dir.queue()), "DecodeError");
            EXPECT_EQ(readFile(dir.queue()), bytes);
            continue;
        }
        QueueLedger ledger(dir.queue(), storedNow);
        EXPECT_EQ(ledger.snapshot().records.at(0).hours, row.hours);
        // The key in front and the comma behind bound the number, so a rewritten value with digits
        // missing or added would not match.
        EXPECT_NE(readFile(dir.queue()).find(std::string("\"hours\":") + row.token + ","), std::string::npos);
    }
}

// A file in the ledger's own form is read a record at a time; whatever the whole document's
// reading refuses is refused all the same, with that reading's error word for word, read
// ahead or not, and the file stays as it was. What that reading takes opens as it reads.
TEST(LedgerOpen, TheFileOpensAsTheWholeDocumentReadsOrFailsWithItsErrorUntouched) {
    const std::string record = json::dump(practiceRecordJson(1, "executed"));
    // The cap is pasted in as raw text, which allows forms that no encoder would produce: an empty
    // cap gives {"capCents":,"records":[ and so on.
    const auto withCap = [&](const std::string& cap) {
        return R"({"capCents":)" + cap + R"(,"records":[)" + record + "]}";
    };
    const std::string plain = withCap("10000");
    const std::string bom = "\xEF\xBB\xBF";
    // The rows carry no expected result, because wholeReading decides it for each text. The row
    // with the second cap after the records cuts the final brace off the plain form and appends
    // ,"capCents":9000} in its place.
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"a cap of 2^63", withCap("9223372036854775808")},
        {"a cap of 2^64", withCap("18446744073709551616")},
        {"a cap of 10^20 in digits", withCap("100000000000000000000")},
        {"a cap below the least 64-bit integer", withCap("-9223372036854775809")},
        {"a cap of 1e20", withCap("1e20")},
        {"a cap of 1.5", withCap("1.5")},
        {"no cap", withCap("")},
        {"a cap with a plus sign", withCap("+10000")},
        {"a byte order mark before a record", R"({"capCents":10000,"records":[)" + bom + record + "]}"},
        {"the records twice", R"({"capCents":10000,"records":[],"records":[)" + record + "]}"},
        {"the cap twice, before the records", R"({"capCents":10000,"capCents":9000,"records":[)" + record + "]}"},
        {"the cap twice, after them", plain.substr(0, plain.size() - 1) + R"(,"capCents":9000})"},
        {"the plain form", plain},
        {"a cap written as a whole float", withCap("1e4")},
        {"whitespace around the values", R"({"capCents": 10000 ,"records":[ )" + record + " ]}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Either whole holds the snapshot or it is empty and refusal holds the error text to
        // match.
        const auto [whole, refusal] = wholeReading(c.text);
        TempDir dir;
        writeFile(dir.queue(), c.text);
        // The early reading happens before any ledger exists, and its result is moved into the
        // constructor. It must be present for a text the whole reading takes and empty for one it
        // refuses.
        std::optional<QueueLedger::Preread> early = QueueLedger::preread(dir.queue());
        if (whole) {
            EXPECT_TRUE(early);
            QueueLedger ledger(dir.queue(), storedNow, std::move(early));
            EXPECT_TRUE(ledger.snapshot() == *whole);
            continue;
        }
        EXPECT_FALSE(early);
        try {
            // Opened without an early reading, so the constructor has to find the error itself.
            QueueLedger ledger(dir.queue(), storedNow);
            ADD_FAILURE() << "opened what the whole reading refuses: " << refusal;
        } catch (const json::FileDecodeError& error) {
            EXPECT_EQ(error.detail, refusal);
        }
        EXPECT_EQ(readFile(dir.queue()), c.text);
    }
}

// Unknown keys are ignored, however many: reading stays close to linear in the size of
// the file. Measured against a file of the same size whose values sit in one array; an
// insertion-ordered object made this ratio several hundred.
TEST(LedgerOpen, FileWithManyUnknownKeysReadsInTimeLinearInItsSize) {
    const std::size_t keys = 190000;
    // Both texts share this head, so they decode to the same cap and record and differ only in the
    // shape of the padding.
    const std::string head = R"({"capCents":7000,"records":[)" + json::dump(practiceRecordJson(1, "executed")) + "],";
    const std::string wide = head + testing::wideMembers(keys) + "}";
    const std::string narrow = head + R"("padding":[)" + testing::narrowElements(keys) + "]}";
    // Guards the measurement: on a small text, fixed costs could hide growth that is worse than
    // linear.
    ASSERT_GT(wide.size(), 2000000u);
    // Decoding is timed directly on strings, which keeps disk and lock out of the ratio. The check
    // inside each timed call also confirms that the text was really decoded.
    const double ratio = testing::bestTimeRatio([&] { EXPECT_EQ(QueueSnapshot::decode(wide).capCents, 7000); },
                                                [&] { EXPECT_EQ(QueueSnapshot::decode(narrow).capCents, 7000); });
    std::printf("wide %zu-key queue.json read in %.1f times the time of the narrow one\n", keys, ratio);
    // Linear reading gives about 2, quadratic several hundred; the margin absorbs a busy machine.
    EXPECT_LT(ratio, 50.0);

    // The timed part never touched a ledger, so the wide text is also opened from disk once.
    TempDir dir;
    writeFile(dir.queue(), wide);
    QueueLedger ledger(dir.queue(), storedNow);
    EXPECT_EQ(ledger.snapshot().capCents, 7000);
    EXPECT_EQ(ledger.snapshot().records.size(), 1u);
}

// Opening alone must not create the file: the snapshot equals a default one and the path stays
// absent until setCap writes it.
TEST(LedgerOpen, MissingFileIsAnEmptyLedgerUntilTheFirstChange) {
    TempDir dir;
    QueueLedger ledger(dir.queue(), storedNow);
    EXPECT_EQ(ledger.snapshot(), QueueSnapshot{});
    EXPECT_FALSE(std::filesystem::exists(dir.queue()));
    ledger.setCap(5000);
    EXPECT_EQ(readFile(dir.queue()), R"({"capCents":5000,"records":[]})");
    EXPECT_EQ(modeOf(dir.queue()), 0600);
}

TEST(LedgerOpen, UnchangedFileIsRewrittenInTheEncodersForm) {
    TempDir dir;
    // Differs from the encoder's form in key order, whitespace and an unknown key. The wider mode
    // set next shows that the rewrite also tightens permissions to 0600.
    writeFile(dir.queue(), "{ \"records\" : [ ],\n \"capCents\" : 10000, \"extra\": 1 }");
    ::chmod(dir.queue().c_str(), 0644);
    QueueLedger ledger(dir.queue(), storedNow);
    EXPECT_EQ(readFile(dir.queue()), R"({"capCents":10000,"records":[]})");
    EXPECT_EQ(modeOf(dir.queue()), 0600);
}

// Only a missing file is an empty ledger; a file that cannot be read is an error, so
// the first change can never replace data that was merely unreadable.
TEST(LedgerOpen, UnreadableFileIsAnErrorNotAnEmptyLedger) {
    TempDir dir;
    // A folder in the file's place makes reading fail with EISDIR whoever runs the test, whereas
    // removed permission bits would not stop root.
    std::filesystem::create_directory(dir.queue());
    writeFile(dir.queue() / "inside", "x");
    EXPECT_EQ(openError(dir.queue()), "system_error " + std::to_string(EISDIR));
    EXPECT_TRUE(std::filesystem::exists(dir.queue() / "inside"));
}

TEST(LedgerOpen, CreatesMissingFoldersPrivatelyAndKeepsExistingOnes) {
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    const auto url = dir.path() / "a" / "b" / "queue.json";
    // With the mask cleared, the modes seen are the ones the ledger asked for; a mask of 077 would
    // turn a folder requested as 0777 into 0700 and hide the mistake. The mask belongs to the
    // whole process, so it is put back before the checks.
    const mode_t previous = ::umask(0);
    {
        QueueLedger ledger(url, storedNow);
        // A change is needed because opening a missing queue writes no file, and the last check
        // reads that file's mode.
        ledger.setCap(100);
    }
    ::umask(previous);
    EXPECT_EQ(modeOf(dir.path()), 0755u);
    EXPECT_EQ(modeOf(dir.path() / "a"), 0700u);
    EXPECT_EQ(modeOf(dir.path() / "a" / "b"), 0700u);
    // The ledger is closed by now, so the lock file itself stays behind, empty; its presence does
    // not mean that the queue is open.
    EXPECT_EQ(modeOf(dir.path() / "a" / "b" / "queue.lock"), 0600u);
    EXPECT_EQ(std::filesystem::file_size(dir.path() / "a" / "b" / "queue.lock"), 0u);
    EXPECT_EQ(modeOf(url), 0600u);
}

TEST(LedgerOpen, FolderThatCannotBeCreatedThrowsTheFileSystemError) {
    TempDir dir;
    // A plain file used as a parent folder makes creation fail with ENOTDIR.
    writeFile(dir.path() / "file", "");
    EXPECT_EQ(openError(dir.path() / "file" / "queue.json"), "system_error " + std::to_string(ENOTDIR));
}

// --- The lock ---

const std::string alreadyOpen = "QueueError: This local queue is already open.";

// The clash must be seen within one process too, which POSIX record locks alone would not give,
// since they never conflict inside the process that owns them.
TEST(LedgerLock, SecondLedgerInTheSameProcessIsRefusedUntilTheFirstCloses) {
    TempDir dir;
    {
        QueueLedger first(dir.queue(), storedNow);
        EXPECT_EQ(openError(dir.queue()), alreadyOpen);
        first.setCap(200);  // the refused opening touched nothing
        EXPECT_EQ(first.snapshot().capCents, 200);
    }
    EXPECT_EQ(openError(dir.queue()), "opened");
}

TEST(LedgerLock, LedgerHeldByAForkedChildIsRefused) {
    TempDir dir;
    // Two pipes order the processes: the child reports on ready once it holds the ledger, then
    // waits on release until the parent has tried to open it.
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int status = 1;
        try {
            QueueLedger ledger(dir.queue(), storedNow);
            char c = 'r';
            (void)!::write(ready[1], &c, 1);
            (void)!::read(release[0], &c, 1);
            // Reached only after the ledger opened and the parent answered. Exceptions are
            // swallowed below and the child leaves through _exit, so it never runs on into the
            // parent's tests or exit handlers.
            status = 0;
        } catch (...) {
        }
        ::_exit(status);
    }
    char c;
    // Blocks until the child holds the lock; without this wait the parent could open the queue
    // first.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    EXPECT_EQ(openError(dir.queue()), alreadyOpen);
    (void)!::write(release[1], &c, 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(openError(dir.queue()), "opened");
    for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
}

// A process spawned while the ledger is open (a web process, a URL opener) must not
// inherit the lock: once the ledger is gone, a new one opens although the child lives.
TEST(LedgerLock, SpawnedChildDoesNotInheritTheLock) {
    TempDir dir;
    pid_t child = -1;
    {
        QueueLedger ledger(dir.queue(), storedNow);
        char sleepPath[] = "/bin/sleep";
        char seconds[] = "30";
        char* argv[] = {sleepPath, seconds, nullptr};
        // With no file actions given, the child keeps each descriptor that is not marked
        // close-on-exec. An inherited lock descriptor could keep the queue locked while the child
        // sleeps.
        ASSERT_EQ(::posix_spawn(&child, sleepPath, nullptr, nullptr, argv, environ), 0);
    }
    // The ledger is gone but the child is still asleep, so only an inherited lock could refuse
    // this opening. The child is then killed and reaped rather than waited for.
    EXPECT_EQ(openError(dir.queue()), "opened");
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

// --- Restart recovery ---

struct RecoveryCase {
    const char* name;
    json::Json record;
    RecordState state;
    std::int64_t reservation;
    const char* outcome;
};

// Takes the record by value, so the caller's copy stays as it was. It sets a top-level key only,
// adding it if absent.
json::Json with(json::Json record, const char* key, json::Json value) {
    record[key] = std::move(value);
    return record;
}

// A live record stores this time in two places; both are set so that they agree.
json::Json withTarget(json::Json record, double target) {
    record["deadline"] = target;
    record["live"]["target"] = target;
    return record;
}

// A record whose action may have happened becomes unknown and keeps its reservation, 500 for live
// and 100 for practice. An armed record that was not consumed drops to 0 and becomes expired if
// its deadline is at or before now, else interrupted: a deadline equal to now is expired, one at
// now + 0.001 is interrupted. A consumed mark outweighs the armed state. Settled records keep
// their state and stored outcome.
TEST(LedgerRecovery, EachStateBeforeARestartAndWhatItBecomes) {
    const char* claimOutcome = "Restart after durable claim. Review outcome manually.";
    const char* consumedOutcome = "Restart after consumed attempt. No replay; reservation retained.";
    const char* liveDisarmed =
        "Restart disarmed this live authorization. Authorize again explicitly; no timer restored.";
    const char* practiceDisarmed = "Restart disarmed this operation. No timer restored.";
    const double now = storedSync + 240;
    const std::vector<RecoveryCase> cases = {
        {"live claimed", liveRecordJson(1, "claimed"), RecordState::unknown, 500, claimOutcome},
        {"live attempted", liveRecordJson(2, "attempted"), RecordState::unknown, 500, claimOutcome},
        {"live armed, deadline at now", withTarget(liveRecordJson(3), now), RecordState::expired, 0, liveDisarmed},
        {"live armed, deadline 1 ms ahead", withTarget(liveRecordJson(4), now + 0.001), RecordState::interrupted, 0,
         liveDisarmed},
        {"live unknown", liveRecordJson(5, "unknown"), RecordState::unknown, 500, "One live action authorized"},
        {"live accepted", liveRecordJson(6, "accepted"), RecordState::accepted, 500, "One live action authorized"},
        {"live cancelled", liveRecordJson(7, "cancelled"), RecordState::cancelled, 0, "One live action authorized"},
        {"practice attempting", practiceRecordJson(8, "attempting"), RecordState::unknown, 100, consumedOutcome},
        {"practice armed, consumed", with(practiceRecordJson(9, "armed"), "consumed", true), RecordState::unknown, 100,
         consumedOutcome},
        {"practice armed, deadline passed", practiceRecordJson(10, "armed"), RecordState::expired, 0, practiceDisarmed},
        {"practice armed, deadline ahead", with(practiceRecordJson(11, "armed"), "deadline", now + 0.001),
         RecordState::interrupted, 0, practiceDisarmed},
        {"practice ready", practiceRecordJson(12, "ready"), RecordState::invalid, 0,
         "Browser context was not restored. Prepare a new tab."},
        {"practice unknown", practiceRecordJson(13, "unknown"), RecordState::unknown, 100, "Prepared tab registered"},
        {"practice executed", practiceRecordJson(14, "executed"), RecordState::executed, 0, "Prepared tab registered"},
    };
    // All cases go into one file, so a single opening recovers them together and the results are
    // matched to the cases by position.
    json::Json records = json::Json::array();
    for (const auto& c : cases) records.push_back(c.record);
    TempDir dir;
    writeFile(dir.queue(), json::dump(snapshotJson(records)));
    QueueLedger ledger(dir.queue(), Date(now));
    const auto after = ledger.snapshot();
    // Must stop the test on a mismatch, because the loop indexes both lists with the same counter.
    ASSERT_EQ(after.records.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        const auto& record = after.records[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(record.state, c.state);
        EXPECT_EQ(record.reservation, c.reservation);
        EXPECT_EQ(record.outcome, c.outcome);
        // Only state, reservation and outcome change.
        auto expected = AuctionRecord::fromJson(c.record);
        // The three fields checked above are copied into the original record, so the comparison
        // below fails on a change to any other field it covers, such as the deadline.
        expected.state = record.state;
        expected.reservation = record.reservation;
        expected.outcome = record.outcome;
        EXPECT_EQ(record, expected);
    }
    // The recovered state is what is on disk now.
    EXPECT_EQ(QueueSnapshot::decode(readFile(dir.queue())), after);
}

// --- Durable write and the fault latch ---

class LedgerFault : public ::testing::Test {
protected:
    // The hook answers 0 to let a step go ahead and EIO at the chosen one. Calling this again
    // replaces the earlier fault.
    void failAt(fileio::WriteStep failing) {
        fault.emplace(
            [failing](fileio::WriteStep step, const std::filesystem::path&) { return step == failing ? EIO : 0; });
    }
    // Empty means that no fault is set. Tests reset it before the steps that must succeed, and it
    // ends with the fixture at the latest.
    std::optional<testing::ScopedWriteFault> fault;
};

TEST_F(LedgerFault, FailedWriteLatchesAndLaterChangesGetTheFaultSentence) {
    for (auto step : {fileio::WriteStep::write, fileio::WriteStep::rename, fileio::WriteStep::syncFolder}) {
        TempDir dir;
        QueueLedger ledger(dir.queue(), storedNow);
        // A successful write first, so there is a file on disk to compare with after the failure.
        ledger.setCap(3000);
        const std::string before = readFile(dir.queue());

        failAt(step);
        try {
            ledger.setCap(4000);
            ADD_FAILURE() << "the write did not fail";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code().value(), EIO);
        }
        // Lifted before the next change, so the second refusal can only come from the ledger's own
        // latch and not from another failing write.
        fault.reset();
        EXPECT_TRUE(ledger.storageFault());
        // The refused change shows in memory, not necessarily on disk.
        EXPECT_EQ(ledger.snapshot().capCents, 4000);
        const std::string afterFault = readFile(dir.queue());
        // A failure at write or rename must leave the file with the cap of 3000. At the folder
        // sync the new file may already be in place, so its content is not fixed here.
        if (step != fileio::WriteStep::syncFolder) {
            EXPECT_EQ(afterFault, before);
        }

        try {
            ledger.setCap(5000);
            ADD_FAILURE() << "a latched ledger accepted a change";
        } catch (const QueueError& e) {
            EXPECT_STREQ(e.what(), "Queue storage failed. Execution is blocked; preserve this session for review.");
        }
        EXPECT_EQ(readFile(dir.queue()), afterFault);
        // The cap is still 4000, not 5000: a latched ledger refuses before it touches memory,
        // unlike the first failed change.
        EXPECT_EQ(ledger.snapshot().capCents, 4000);
    }
}

TEST_F(LedgerFault, FailedRewriteAtOpenThrowsAndReleasesTheLock) {
    TempDir dir;
    const std::string bytes = json::dump(snapshotJson(json::Json::array({practiceRecordJson(1)})));
    writeFile(dir.queue(), bytes);
    // Recovery changes this record, and opening has to write the result; the failing sync
    // therefore strikes inside the constructor.
    failAt(fileio::WriteStep::sync);
    EXPECT_EQ(openError(dir.queue()), "system_error " + std::to_string(EIO));
    fault.reset();
    EXPECT_EQ(readFile(dir.queue()), bytes);
    // Opening works because the failed attempt gave up its lock. Recovery starts again from the
    // unchanged bytes and reaches the same state, and the new ledger carries no fault from the old
    // one.
    QueueLedger ledger(dir.queue(), storedNow);
    EXPECT_FALSE(ledger.storageFault());
    EXPECT_EQ(ledger.snapshot().records.at(0).state, RecordState::invalid);
}

}  // namespace
}  // namespace lotmark
