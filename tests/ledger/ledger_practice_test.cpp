/*
 * Runs one QueueLedger per test through the life of practice records: registering, arming,
 * consuming, finishing, cancelling and removing. Each test builds records with practice(), calls
 * the ledger, and then looks at the returned record, a snapshot or the files on disk. Order
 * matters, because arm needs a registered record, consume needs an armed one, and finish with an
 * outcome such as unknown comes after consume. Refused calls are compared by their exact sentence,
 * so these tests also pin which check speaks first. Times derive from fixed constants, which lets
 * deadlines be compared exactly.
 */
#include "base/file_io.hpp"
#include "ledger/queue_ledger.hpp"
#include "support/ledger_support.hpp"
#include "support/record_state_printer.hpp"
#include "support/scoped_write_fault.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace lotmark {
namespace {

using namespace ledger_test;

const Date now0(storedSync + 10000);

// Equal n gives equal id, item and tab, so calling practice(n) again names the record registered
// earlier. For n = 7 the item is 123456789007 and the url ends in that same number. A nonzero tab
// changes only the tab, as practice(1, 9) does to keep item 1 while using tab 9.
AuctionRecord practice(int n, int tab = 0) {
    char item[24];
    std::snprintf(item, sizeof item, "123456789%03d", n);
    return AuctionRecord(*Uuid::parse(uuidText(1, n)), item, *Uuid::parse(uuidText(2, tab ? tab : n)),
                         std::string("lotmark-fixture://prepared/item/") + item, "doc", "confirm", 1500);
}

class LedgerPractice : public ::testing::Test {
protected:
    void SetUp() override { ledger = std::make_unique<QueueLedger>(dir.queue(), now0); }

    // Takes a new snapshot at every call and returns a copy, so a value kept from before a change
    // still shows the old state. An id that is not there throws, which fails the test instead of
    // comparing a default record.
    AuctionRecord record(int n) const {
        for (const auto& r : ledger->snapshot().records)
            if (r.id == practice(n).id) return r;
        throw std::runtime_error("missing");
    }

    // Declared before the ledger, so it is destroyed after it: the ledger closes while its
    // directory still exists.
    TempDir dir;
    std::unique_ptr<QueueLedger> ledger;
};

TEST_F(LedgerPractice, RegistrationRefusals) {
    ledger->registerRecord(practice(1));
    ledger->registerRecord(practice(2));
    ledger->cancel(practice(2).id);

    auto withUrl = [](AuctionRecord r, std::string url) {
        r.url = std::move(url);
        return r;
    };
    auto changed = [](AuctionRecord r, auto&& change) {
        change(r);
        return r;
    };
    struct Case {
        const char* name;
        AuctionRecord record;
        const char* expected;
    };
    // Each case from the third on starts from practice(3), which is valid, and spoils one field.
    // The first case repeats both the id and the item of record 1 and gets the item sentence, so
    // the item check speaks before the id check. In the second, item 2 belongs to a cancelled
    // record and no longer blocks, which leaves the repeated id as the reason.
    const Case cases[] = {
        {"same item as a pending record", practice(1, 9), "Item 123456789001 is already in this queue."},
        {"same id as a cancelled record", practice(2, 9), "This tab is already registered."},
        {"same tab as a pending record", changed(practice(3), [](AuctionRecord& r) { r.tab = practice(1).tab; }),
         "This tab is already registered."},
        {"url without an item", withUrl(practice(3), "https://example.com/"), "SafetyError 0"},
        {"url of another item", withUrl(practice(3), "lotmark-fixture://prepared/item/123456789004"),
         "Invalid prepared-tab registration."},
        {"no cents", changed(practice(3), [](AuctionRecord& r) { r.cents = 0; }), "Invalid prepared-tab registration."},
        {"empty document", changed(practice(3), [](AuctionRecord& r) { r.document.clear(); }),
         "Invalid prepared-tab registration."},
        {"not ready", changed(practice(3), [](AuctionRecord& r) { r.state = RecordState::armed; }),
         "Invalid prepared-tab registration."},
        {"already reserving", changed(practice(3), [](AuctionRecord& r) { r.reservation = 1; }),
         "Invalid prepared-tab registration."},
        {"with an authorization", changed(practice(3), [](AuctionRecord& r) { r.authorization = Uuid::random(); }),
         "Invalid prepared-tab registration."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refusedUnchanged(*ledger, [&] { ledger->registerRecord(c.record); }), c.expected);
    }
    // A cancelled record on the same tab and item does not block a new id.
    AuctionRecord again = practice(2);
    again.id = Uuid::random();
    EXPECT_EQ(errorOf([&] { ledger->registerRecord(again); }), "ok");
}

// A record carrying verdicts only the ledger may set (here read back from a History
// archive) would be refused by the next opening; it is refused here instead.
TEST_F(LedgerPractice, RegistrationRefusesRecordsTheNextOpeningWouldRefuse) {
    json::Json object = practice(3).toJson();
    // The mark is put in through JSON and decodes without complaint, so it is registration that
    // turns the record away.
    object["historyClearedAt"] = 5.0;
    EXPECT_EQ(refusedUnchanged(*ledger, [&] { ledger->registerRecord(AuctionRecord::fromJson(object)); }),
              "Invalid prepared-tab registration.");
    json::Json live = liveRecordJson(3);
    live["state"] = "ready";
    live["reservation"] = 0;
    EXPECT_EQ(refusedUnchanged(*ledger, [&] { ledger->registerRecord(AuctionRecord::fromJson(live)); }),
              "Item 200000000003 is already in this queue.");
}

TEST_F(LedgerPractice, ArmingChecksCountdownCapacityAndSpacing) {
    ledger->registerRecord(practice(1));
    // An entry with seconds aims 10 seconds before its end. Ten seconds left therefore puts the
    // target at now0 itself, which is too late.
    EXPECT_EQ(refusedUnchanged(*ledger, [&] { ledger->arm(practice(1).id, CountdownEntry(0, 0, 10), now0); }),
              "countdown: The submission target is already passed. Synchronize with a longer remaining time.");
    // Two minutes without seconds puts the deadline at now0 + 60, not now0 + 120. Arming also
    // reserves the record's full 1500 cents.
    const AuctionRecord armed = ledger->arm(practice(1).id, CountdownEntry(0, 2, std::nullopt), now0);
    EXPECT_EQ(armed.state, RecordState::armed);
    EXPECT_EQ(armed.reservation, 1500);
    EXPECT_EQ(armed.deadline, now0 + 60.0);
    EXPECT_EQ(armed.synchronizedAt, now0);
    EXPECT_FALSE(armed.secondsSpecified);
    EXPECT_TRUE(armed.authorization);
    EXPECT_EQ(armed.outcome, "One action authorized");
    EXPECT_EQ(refusedUnchanged(*ledger, [&] { ledger->arm(practice(1).id, CountdownEntry(0, 5, 0), now0); }),
              "This auction cannot be authorized again.");

    // Spacing against the armed deadline (now0 + 60): 2.5 s refused, exactly 3.0 s passes.
    ledger->registerRecord(practice(2));
    // 70 seconds entered at now0 + 2.5, less 10, gives a target of now0 + 62.5, which is 2.5
    // seconds after the first. Entered at now0 + 3.0 it gives now0 + 63, and the limit itself is
    // allowed.
    EXPECT_EQ(refusedUnchanged(*ledger, [&] { ledger->arm(practice(2).id, CountdownEntry(0, 1, 10), now0 + 2.5); }),
              "Deadline conflicts with item 123456789001. Separate submission targets by at least 3 seconds; no "
              "target was shifted.");
    const AuctionRecord spaced = ledger->arm(practice(2).id, CountdownEntry(0, 1, 10), now0 + 3.0);
    EXPECT_TRUE(spaced.secondsSpecified);
    EXPECT_EQ(spaced.seconds, 10);

    // 10000 cap, 3000 reserved, 9000 wanted after raising the record's amount.
    ledger->setCap(10000);
    AuctionRecord big = practice(3);
    // Two armed records hold 2 x 1500 = 3000 of the 10000 cap, so 7000 is left and 7001 is one
    // cent too many. Registration accepts the amount; capacity is checked on arming. The one hour
    // entry keeps the deadline far from the other two, so spacing cannot be the reason.
    big.cents = 7001;
    ledger->registerRecord(big);
    EXPECT_EQ(refusedUnchanged(*ledger, [&] { ledger->arm(big.id, CountdownEntry(1, 0, std::nullopt), now0); }),
              "Insufficient local capacity: 7000 cents available; 7001 required.");
}

TEST_F(LedgerPractice, ConsumeFinishCancel) {
    ledger->registerRecord(practice(1));
    ledger->registerRecord(practice(2));
    ledger->arm(practice(1).id, CountdownEntry(0, 2, std::nullopt), now0);
    // Record 2 is registered but was never armed, so there is no authorization to consume.
    EXPECT_EQ(refusedUnchanged(*ledger, [&] { ledger->consume(practice(2).id); }), "Authorization is not available.");
    // An armed record cannot jump to executed; it has to be consumed first.
    EXPECT_EQ(refusedUnchanged(*ledger, [&] { ledger->finish(practice(1).id, RecordState::executed, "done"); }),
              "This outcome is terminal or uncertain; it cannot be cleared.");
    const AuctionRecord consumed = ledger->consume(practice(1).id);
    EXPECT_EQ(consumed.state, RecordState::attempting);
    EXPECT_TRUE(consumed.consumed);
    EXPECT_EQ(consumed.outcome, "Claim persisted before dispatch");
    // The first consume used up the authorization, so one arming cannot lead to two dispatches.
    EXPECT_EQ(refusedUnchanged(*ledger, [&] { ledger->consume(practice(1).id); }), "Authorization is not available.");
    // Once attempting, the action may already be out, so it can no longer be called cancelled.
    EXPECT_EQ(refusedUnchanged(*ledger, [&] { ledger->finish(practice(1).id, RecordState::cancelled, "x"); }),
              "This outcome is terminal or uncertain; it cannot be cleared.");

    // Unknown keeps the 1500 cents reserved, and the refused removal below stops that reservation
    // from vanishing with its record.
    ledger->finish(practice(1).id, RecordState::unknown, "Submission may have occurred; no retry.");
    EXPECT_EQ(record(1).state, RecordState::unknown);
    EXPECT_EQ(record(1).reservation, 1500);
    EXPECT_EQ(refusedUnchanged(*ledger, [&] { ledger->remove(practice(1).id); }),
              "Cancel a pending action first. UNKNOWN reservations cannot be removed.");

    ledger->cancel(practice(2).id);
    EXPECT_EQ(record(2).state, RecordState::cancelled);
    EXPECT_EQ(record(2).outcome, "Cancelled before dispatch; no action submitted.");
    EXPECT_EQ(refusedUnchanged(*ledger, [&] { ledger->finish(Uuid::random(), RecordState::cancelled, "x"); }),
              "Auction not found.");
}

TEST_F(LedgerPractice, LiveRecordsAreNotPracticeRecords) {
    // The open ledger has to go before its file is replaced and opened again. The live records are
    // seeded through the file, since registration takes prepared practice tabs.
    ledger.reset();
    writeFile(dir.queue(), json::dump(snapshotJson({liveRecordJson(1, "unknown"), liveRecordJson(2, "cancelled")})));
    ledger = std::make_unique<QueueLedger>(dir.queue(), now0);
    const Uuid live1 = *Uuid::parse(uuidText(6, 1));
    const Uuid live2 = *Uuid::parse(uuidText(6, 2));
    EXPECT_EQ(refusedUnchanged(*ledger, [&] { ledger->consume(live1); }), "Authorization is not available.");
    EXPECT_EQ(refusedUnchanged(*ledger, [&] { ledger->finish(live1, RecordState::invalid, "x"); }),
              "This outcome is terminal or uncertain; it cannot be cleared.");
    // This record is cancelled, a state that holds nothing, yet remove still refuses it because it
    // is live.
    EXPECT_EQ(refusedUnchanged(*ledger, [&] { ledger->remove(live2); }),
              "Cancel a pending action first. UNKNOWN reservations cannot be removed.");
}

TEST_F(LedgerPractice, RemovalArchivesBeforeTheRecordLeaves) {
    ledger->registerRecord(practice(1));
    ledger->registerRecord(practice(2));
    // Copied before the removal, as the ledger has no such record afterwards.
    const AuctionRecord removed = record(1);
    ledger->remove(removed.id);
    const auto archive = dir.path() / "History" / (removed.id.string() + ".json");
    EXPECT_EQ(AuctionRecord::fromJson(json::parse(readFile(archive))), removed);
    // Beyond decoding to an equal record, the archive must hold the encoder's exact bytes.
    EXPECT_EQ(readFile(archive), json::dump(removed.toJson()));
    const QueueSnapshot onDisk = QueueSnapshot::decode(readFile(dir.queue()));
    ASSERT_EQ(onDisk.records.size(), 1u);
    EXPECT_EQ(onDisk.records[0].id, practice(2).id);
}

// An archive that cannot be written leaves the ledger as it was, unlatched.
TEST_F(LedgerPractice, ArchiveFailureNeitherChangesNorLatches) {
    ledger->registerRecord(practice(1));
    // A plain file in the place of the folder makes it impossible to create the archive there. The
    // error number is left out of the comparison because it can differ by platform.
    writeFile(dir.path() / "History", "not a folder");
    EXPECT_TRUE(refusedUnchanged(*ledger, [&] { ledger->remove(practice(1).id); }).starts_with("system_error "));
    std::filesystem::remove(dir.path() / "History");

    std::string error;
    {
        // The hook returns an errno to fail a step and 0 to let it pass. It picks out files whose
        // parent folder is History, so a write of the queue file itself would still succeed.
        const testing::ScopedWriteFault fault([](fileio::WriteStep step, const std::filesystem::path& target) {
            return step == fileio::WriteStep::write && target.parent_path().filename() == "History" ? EIO : 0;
        });
        error = refusedUnchanged(*ledger, [&] { ledger->remove(practice(1).id); });
    }
    EXPECT_EQ(error, "system_error " + std::to_string(EIO));
    // The same removal now succeeds on the same ledger, which shows that neither failure blocked
    // later changes.
    ledger->remove(practice(1).id);
    EXPECT_TRUE(ledger->snapshot().records.empty());
}

}  // namespace
}  // namespace lotmark
