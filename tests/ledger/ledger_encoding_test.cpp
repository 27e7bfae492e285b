#include "ledger/queue_ledger.hpp"
#include "rules/countdown_entry.hpp"
#include "support/ledger_support.hpp"
#include "support/record_state_printer.hpp"
#include "support/scoped_write_fault.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lotmark {
namespace {

using namespace ledger_test;

const Date sync0(810000000.0);

Uuid uuid(int kind, int n) { return *Uuid::parse(uuidText(kind, n)); }
Uuid practiceID(int n) { return uuid(1, n); }
Uuid liveID(int n) { return uuid(6, n); }

// A stored queue with a record of every kind and state, every optional field in use, and
// many finished live records around them, so that a change touches one record among many.
json::Json storedQueue() {
    json::Json records = json::Json::array();
    for (int n = 100; n < 160; ++n) {
        static const char* const finished[] = {"settled", "rejected", "invalid", "expired", "cancelled"};
        json::Json record = liveRecordJson(n, finished[n % 5]);
        record["consumed"] = true;
        record["reservation"] = 0;
        records.push_back(record);
    }
    int n = 1;
    for (const char* state :
         {"ready", "armed", "attempting", "executed", "unknown", "cancelled", "invalid", "expired", "interrupted"})
        records.push_back(practiceRecordJson(n++, state));
    for (const char* state : {"armed", "claimed", "attempted", "unknown", "accepted", "settled", "rejected", "invalid",
                              "expired", "cancelled", "interrupted"})
        records.push_back(liveRecordJson(n++, state));
    // Verdicts and marks that only the ledger sets, with the text escapes the encoder writes.
    for (auto& record : records) {
        if (record["id"] == uuidText(6, 14)) {  // accepted
            record["invokedAt"] = storedSync + 240.1;
            record["acknowledgementReferences"] = {"ref-a", "ref-\"b\"\n"};
            record["acknowledgedAt"] = storedSync + 243;
            record["acknowledgementMethod"] = "owner_manual_ebay_review";
            record["manualHistoryOutcome"] = "won";
        }
        if (record["id"] == uuidText(6, 15)) {  // settled
            record["marketplaceResult"] = "won";
            record["winningCents"] = 321;
            record["historyClearedAt"] = storedSync + 900.5;
            record["outcome"] = "Caf\u00e9 \u2014 settled\t/";
        }
    }
    return snapshotJson(records);
}

std::vector<Uuid> ids(const std::vector<AuctionRecord>& records) {
    std::vector<Uuid> out;
    for (const auto& record : records) out.push_back(record.id);
    return out;
}

class LedgerEncoding : public ::testing::Test {
protected:
    void SetUp() override {
        writeFile(dir.queue(), json::dump(storedQueue()));
        reopen();
    }

    void reopen() {
        ledger.reset();
        ledger = std::make_unique<QueueLedger>(dir.queue(), sync0);
    }

    AuctionRecord admit(int n) { return grants.admit(*ledger, grants.grant(n, sync0 + 10 * n)); }

    // The file is what the whole-snapshot encoder writes for the ledger's data, and the
    // pending records the ledger hands out are exactly the pending ones of that data.
    void expectInStep(const std::string& step) const {
        const QueueSnapshot snapshot = ledger->snapshot();
        EXPECT_EQ(readFile(dir.queue()), json::dump(snapshot.toJson())) << step;
        std::vector<AuctionRecord> pending;
        for (const auto& record : snapshot.records)
            if (AuctionRecord::isPendingState(record.state)) pending.push_back(record);
        EXPECT_EQ(ledger->pendingRecords(), pending) << step;
    }

    TempDir dir;
    LiveGrants grants;
    std::unique_ptr<QueueLedger> ledger;
};

// Every operation, in turn, on one ledger: each keeps the file byte for byte what the
// whole-snapshot encoder writes, and the pending index in step, through a refusal and
// a reload.
TEST_F(LedgerEncoding, EveryOperationWritesTheWholeSnapshotEncodersBytesAndTracksPendingRecords) {
    std::optional<AuctionRecord> first, second, third, practice;
    const std::function<void()> none = [] {};
    struct Step {
        const char* name;
        std::function<void()> run;
        std::size_t pending;  // how many records are pending after it
    };
    const Step steps[] = {
        {"open, with restart recovery", none, 0},
        {"setCap", [&] { ledger->setCap(9000); }, 0},
        {"admitLive", [&] { first = admit(50); }, 1},
        {"admitLive, a second", [&] { second = admit(51); }, 2},
        {"claimLive", [&] { grants.claimAtTarget(*ledger, *first); }, 2},
        {"resolveLive, invoked",
         [&] {
             const LiveAuthorization& grant = *first->live();
             ledger->resolveLive(first->id, grant.target + 0.1, false, {}, grant.target + 1, std::nullopt);
         },
         1},
        {"interruptLive", [&] { ledger->interruptLive(second->id, RecordState::cancelled); }, 0},
        {"expireClaimedLiveBeforeInvocation",
         [&] {
             third = admit(52);
             grants.claimAtTarget(*ledger, *third);
             ledger->expireClaimedLiveBeforeInvocation(third->id, third->live()->expires + 1, std::nullopt);
         },
         0},
        {"reconcileLiveManually",
         [&] { ledger->reconcileLiveManually(liveID(13), "200000000013", ReviewFinding::accepted, true, sync0); }, 0},
        {"setManualHistoryOutcome", [&] { ledger->setManualHistoryOutcome(liveID(13), AuctionResult::outbid); }, 0},
        {"settleAcceptedLiveManually",
         [&] { ledger->settleAcceptedLiveManually(liveID(13), "200000000013", true, sync0 + 5); }, 0},
        {"recordAcceptedMarketplaceResult",
         [&] { ledger->recordAcceptedMarketplaceResult(liveID(14), "200000000014", AuctionResult::won, 250, true); },
         0},
        {"registerRecord",
         [&] {
             practice = AuctionRecord(practiceID(60), "123456789060", uuid(2, 60),
                                      "lotmark-fixture://prepared/item/123456789060", "doc-60", "confirm", 100);
             ledger->registerRecord(*practice);
         },
         0},
        {"arm", [&] { ledger->arm(practice->id, CountdownEntry(0, 2, std::nullopt), sync0 + 20); }, 1},
        {"consume", [&] { ledger->consume(practice->id); }, 1},
        {"finish", [&] { ledger->finish(practice->id, RecordState::executed, "Practice click executed"); }, 0},
        {"admitLive, then a refused claim",
         [&] {
             first = admit(53);
             EXPECT_EQ(errorOf([&] {
                           ledger->claimLive(liveID(15), first->live()->prepared, grants.decision, grants.policy, sync0,
                                             1, 1);
                       }),
                       "state");
         },
         1},
        {"remove, a record before a pending one", [&] { ledger->remove(practiceID(4)); }, 1},
        {"cancel a pending practice record",
         [&] {
             practice = AuctionRecord(practiceID(61), "123456789061", uuid(2, 61),
                                      "lotmark-fixture://prepared/item/123456789061", "doc-61", "confirm", 100);
             ledger->registerRecord(*practice);
             ledger->arm(practice->id, CountdownEntry(0, 4, std::nullopt), sync0 + 30);
             ledger->cancel(practice->id);
         },
         1},
        {"clearHistory", [&] { EXPECT_GT(ledger->clearHistory(sync0 + 40), 60); }, 1},
        {"reload, with restart recovery", [&] { reopen(); }, 0},
        {"setCap after the reload", [&] { ledger->setCap(8000); }, 0},
    };
    for (const Step& step : steps) {
        step.run();
        ASSERT_FALSE(ledger->storageFault()) << step.name;
        expectInStep(step.name);
        EXPECT_EQ(ledger->pendingRecords().size(), step.pending) << step.name;
    }
    // What the last reload read back is what was written.
    const QueueSnapshot before = ledger->snapshot();
    reopen();
    EXPECT_EQ(ledger->snapshot(), before);
    expectInStep("reopened");
}

// What was read ahead of the lock stands only for the bytes the file still holds once the
// lock is held: taken, the opening gives what it gives without it (restart recovery
// included) and writes the same bytes; after another write, or none, the file is read again.
TEST_F(LedgerEncoding, AReadingAheadIsTakenOnlyForTheBytesTheFileStillHolds) {
    const std::string stored = json::dump(storedQueue());
    json::Json other = storedQueue();
    other["capCents"] = 9000;
    const struct {
        const char* name;
        std::optional<std::string> after;  // what the file holds once read ahead; none: removed
        std::int64_t cap;                  // what the opening gives; 0: the decoder's refusal
    } cases[] = {
        {"unchanged", stored, 10000},
        {"written again", json::dump(other), 9000},
        {"removed", std::nullopt, 10000},
        {"damaged", stored.substr(0, stored.size() / 2), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ledger.reset();
        std::filesystem::remove(dir.queue());
        if (c.after) writeFile(dir.queue(), *c.after);
        std::optional<QueueSnapshot> expected;
        std::string expectedBytes;
        if (c.cap != 0) {
            QueueLedger plain(dir.queue(), sync0);
            expected = plain.snapshot();
            if (c.after) expectedBytes = readFile(dir.queue());
        }

        writeFile(dir.queue(), stored);
        std::optional<QueueLedger::Preread> early = QueueLedger::preread(dir.queue());
        ASSERT_TRUE(early);
        std::filesystem::remove(dir.queue());
        if (c.after) writeFile(dir.queue(), *c.after);
        if (c.cap == 0) {
            EXPECT_THROW(QueueLedger(dir.queue(), sync0, std::move(early)), json::FileDecodeError);
            continue;
        }
        ledger = std::make_unique<QueueLedger>(dir.queue(), sync0, std::move(early));
        EXPECT_EQ(ledger->snapshot().capCents, c.cap);
        EXPECT_TRUE(ledger->snapshot() == *expected);
        if (c.after) {
            EXPECT_EQ(readFile(dir.queue()), expectedBytes);
            expectInStep(c.name);
        }
    }
}

// A latched ledger keeps its index in step with what it holds, though nothing was written.
TEST_F(LedgerEncoding, AFailedClaimLatchesWithTheClaimedRecordStillPending) {
    const AuctionRecord record = admit(50);
    const std::string bytes = readFile(dir.queue());
    {
        testing::ScopedWriteFault fault([](fileio::WriteStep step, const std::filesystem::path&) {
            return step == fileio::WriteStep::sync ? EIO : 0;
        });
        EXPECT_NE(errorOf([&] { grants.claimAtTarget(*ledger, record); }), "ok");
    }
    EXPECT_TRUE(ledger->storageFault());
    EXPECT_EQ(readFile(dir.queue()), bytes);
    const auto pending = ledger->pendingRecords();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending.front().state, RecordState::claimed);
    EXPECT_EQ(ids(pending), std::vector<Uuid>{record.id});
}

}  // namespace
}  // namespace lotmark
