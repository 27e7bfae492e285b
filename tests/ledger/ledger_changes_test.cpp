// What the ledger tells of each change: the records it touched (History re-reads those alone,
// whoever made the change) and the count behind "Clear History", kept as records change.
#include "ledger/queue_ledger.hpp"
#include "support/ledger_support.hpp"
#include "support/scoped_write_fault.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

namespace lotmark {
namespace {

using namespace ledger_test;

// Far past the stored live targets (storedSync + 240), so an opening at this date finds each of
// those deadlines gone.
const Date now0(storedSync + 5000);

// Gives the same id for the same n on each call, so a case can name a registered record by
// building it again: practice(22).id is the record SetUp cancelled.
AuctionRecord practice(int n) {
    char item[24];
    std::snprintf(item, sizeof item, "123456789%03d", n);
    return AuctionRecord(*Uuid::parse(uuidText(1, n)), item, *Uuid::parse(uuidText(2, n)),
                         std::string("lotmark-fixture://prepared/item/") + item, "doc", "confirm", 1500);
}

// What clearing History would stamp, counted afresh from the records.
std::int64_t recounted(const QueueSnapshot& data) {
    // Does not ask the ledger for its count, so a slip in the running count shows as a difference.
    // A record counts once it is terminal, holds nothing and carries no clearing date.
    return std::count_if(data.records.begin(), data.records.end(), [](const AuctionRecord& r) {
        return r.isTerminal() && r.reservation == 0 && !r.historyClearedAt();
    });
}

// Live n=1 "unknown" and n=2 "accepted" (both held), n=3 "settled" and n=5 "rejected"; then
// practice 21 "ready" and 22 "cancelled". Clearable: 3, 5 and 22.
class LedgerChanges : public ::testing::Test {
public:
    // Run by the framework before each test and again by the test itself for each case. The old
    // ledger must go first: assigning the new one to the pointer would open it on the file before
    // the old one was destroyed.
    void SetUp() override {
        ledger.reset();
        json::Json records = {liveRecordJson(1, "unknown"), liveRecordJson(2, "accepted"),
                              liveRecordJson(3, "settled"), liveRecordJson(5, "rejected")};
        writeFile(dir.queue(), json::dump(snapshotJson(records)));
        ledger = std::make_unique<QueueLedger>(dir.queue(), now0);
        ledger->registerRecord(practice(21));
        ledger->registerRecord(practice(22));
        ledger->cancel(practice(22).id);
        // Puts the registrations and the cancellation behind `from`, so that they do not show up
        // as touched.
        mark();
    }

    static Uuid live(int n) { return *Uuid::parse(uuidText(6, n)); }
    static std::string item(int n) { return AuctionRecord::fromJson(liveRecordJson(n)).item; }
    // From here on the changes are the case's.
    void mark() { from = ledger->revision(); }
    // Admission is itself a change; a case about a later step calls mark() after it.
    AuctionRecord admit(int n) {
        const LiveAuthorization grant = grants.grant(n, now0);
        return grants.admit(*ledger, grant);
    }
    // Returns the record as it was admitted, not as claimed: its state is out of date, and callers
    // use only its id and its authorization.
    AuctionRecord admitAndClaim(int n) {
        const AuctionRecord record = admit(n);
        grants.claimAtTarget(*ledger, record);
        return record;
    }
    // Keeps the ledger's order and its repeats, so a record touched twice is listed twice. For use
    // where the ledger can still name the changes since `from`.
    std::vector<Uuid> touchedIds() const {
        std::vector<Uuid> ids;
        const auto changed = ledger->changedSince(from);
        for (const auto& touched : *changed) ids.push_back(touched.id);
        return ids;
    }

    // Declared before the ledger because members are destroyed in reverse: the ledger closes
    // before its folder is removed.
    TempDir dir;
    LiveGrants grants;
    std::unique_ptr<QueueLedger> ledger;
    std::uint64_t from = 0;
};

// Every operation that changes the ledger names what it touched, each at its position, and
// leaves the clearable count what the records give.
TEST_F(LedgerChanges, EveryChangeNamesTheRecordsItTouchedAndKeepsTheClearableCount) {
    using Self = LedgerChanges;
    struct Case {
        const char* name;
        // Makes the change (after a mark() past what prepares it) and answers what it touched.
        std::function<std::vector<Uuid>(Self&)> change;
        // The count after the change. Each case starts from 3, so 4 means that one more record
        // ended and holds nothing, and 3 that none joined or left.
        std::int64_t clearable;
    };
    const auto p = [](int n) { return practice(n).id; };
    // The expected ids are compared in order, as a list and not as a set. Cases that need a record
    // in a later state prepare it first and then mark, so only the last operation is judged.
    const Case cases[] = {
        {"admission", [](Self& t) { return std::vector{t.admit(11).id}; }, 3},
        {"claim",
         [](Self& t) {
             const AuctionRecord r = t.admit(11);
             t.mark();
             t.grants.claimAtTarget(*t.ledger, r);
             return std::vector{r.id};
         },
         3},
        {"result: no invocation",
         [](Self& t) {
             // With no invocation the record ends and lets its amount go, which takes the count
             // from 3 to 4.
             const AuctionRecord r = t.admitAndClaim(11);
             t.mark();
             t.ledger->resolveLive(r.id, std::nullopt, true, {}, r.live()->target + 1, std::nullopt);
             return std::vector{r.id};
         },
         4},
        {"result: invoked, then classified",
         [](Self& t) {
             // One call, yet the id is expected twice: the invocation and its classification are
             // separate touches of the same record. The count stays at 3, as the record is not
             // clearable yet.
             const AuctionRecord r = t.admitAndClaim(11);
             t.mark();
             const Date at = r.live()->target + 0.1;
             t.ledger->resolveLive(r.id, at, false, {}, at + 0.1, std::nullopt);
             return std::vector{r.id, r.id};
         },
         3},
        {"reconciled from the page", [](Self& t) { t.ledger->reconcileLive(live(1), {}, now0); return std::vector{live(1)}; }, 3},
        {"watchdog: claim expired before invocation",
         [](Self& t) {
             const AuctionRecord r = t.admitAndClaim(11);
             t.mark();
             t.ledger->expireClaimedLiveBeforeInvocation(r.id, r.live()->expires + 1, std::nullopt);
             return std::vector{r.id};
         },
         4},
        {"interruption",
         [](Self& t) {
             const AuctionRecord r = t.admit(11);
             t.mark();
             t.ledger->interruptLive(r.id, RecordState::interrupted);
             return std::vector{r.id};
         },
         4},
        {"owner's review",
         [](Self& t) {
             // Live 1 starts as "unknown" with its amount held; the rejection ends it and releases
             // the amount, so it becomes clearable.
             t.ledger->reconcileLiveManually(live(1), item(1), ReviewFinding::rejected, true, now0);
             return std::vector{live(1)};
         },
         4},
        {"release after the auction ended",
         [](Self& t) {
             t.ledger->settleAcceptedLiveManually(live(2), item(2), true, now0);
             return std::vector{live(2)};
         },
         4},
        {"marketplace result",
         [](Self& t) {
             // Unlike the release above, a recorded win leaves live 2 out of the clearable
             // records, so the count stays at 3.
             t.ledger->recordAcceptedMarketplaceResult(live(2), item(2), AuctionResult::won, 400, true);
             return std::vector{live(2)};
         },
         3},
        {"History result",
         [](Self& t) {
             // Live 3 was clearable already, and marking its result does not change that.
             t.ledger->setManualHistoryOutcome(live(3), AuctionResult::won);
             return std::vector{live(3)};
         },
         3},
        {"Clear History", [p](Self& t) { t.ledger->clearHistory(now0); return std::vector{live(3), live(5), p(22)}; }, 0},
        {"cap", [](Self& t) { t.ledger->setCap(20000); return std::vector<Uuid>{}; }, 3},
        {"practice registration", [p](Self& t) { t.ledger->registerRecord(practice(23)); return std::vector{p(23)}; }, 3},
        {"practice arming",
         [p](Self& t) {
             t.ledger->arm(p(21), CountdownEntry(0, 5, std::nullopt), now0);
             return std::vector{p(21)};
         },
         3},
        {"practice claim",
         [p](Self& t) {
             t.ledger->arm(p(21), CountdownEntry(0, 5, std::nullopt), now0);
             t.mark();
             t.ledger->consume(p(21));
             return std::vector{p(21)};
         },
         3},
        {"practice result",
         [p](Self& t) {
             // Arming and claiming lie before the mark; otherwise practice 21 would be listed for
             // them as well.
             t.ledger->arm(p(21), CountdownEntry(0, 5, std::nullopt), now0);
             t.ledger->consume(p(21));
             t.mark();
             t.ledger->finish(p(21), RecordState::executed, "done");
             return std::vector{p(21)};
         },
         4},
        {"practice cancel", [p](Self& t) { t.ledger->cancel(p(21)); return std::vector{p(21)}; }, 4},
        {"removal", [p](Self& t) { t.ledger->remove(p(22)); return std::vector{p(22)}; }, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case changes the ledger, so each gets a newly written file and a new ledger;
        // without this the starting count of 3 would hold for the first case alone.
        SetUp();
        ASSERT_EQ(ledger->historyClearableCount(), 3);
        // Needed for the removal case, whose record can no longer be found in the later snapshot.
        const QueueSnapshot before = ledger->snapshot();
        const std::vector<Uuid> expected = c.change(*this);
        const auto changed = ledger->changedSince(from);
        ASSERT_TRUE(changed);
        EXPECT_EQ(touchedIds(), expected);
        // Each at the position it has, or had when it was removed.
        const QueueSnapshot after = ledger->snapshot();
        for (const auto& touched : *changed) {
            // The id is compared as well as the range, since after a removal another record may
            // have moved into the position. Were practice 22 at position 5 of six, 5 < 5 would
            // fail against the five left and the earlier snapshot would be used.
            const auto& records = touched.position < after.records.size() &&
                                          after.records[touched.position].id == touched.id
                                      ? after.records
                                      : before.records;
            ASSERT_LT(touched.position, records.size());
            EXPECT_EQ(records[touched.position].id, touched.id);
        }
        EXPECT_EQ(ledger->historyClearableCount(), c.clearable);
        // The figure in the table catches a wrong rule shared by both counts; the recount catches
        // a running count that drifted from the records.
        EXPECT_EQ(ledger->historyClearableCount(), recounted(after));
        // A reader that is up to date gets an empty list, which differs from no answer: the first
        // means nothing to read, the second means read everything.
        EXPECT_EQ(ledger->changedSince(ledger->revision()), std::vector<QueueRecords::Touched>{});
    }

    // Restart recovery, the change the opening makes, names what it disarmed.
    ledger.reset();
    // Record 8 is stored armed, so the opening ends it and frees its amount. With the settled
    // record 3 that makes two clearable.
    json::Json records = {liveRecordJson(3, "settled"), liveRecordJson(8, "armed")};
    writeFile(dir.queue(), json::dump(snapshotJson(records)));
    ledger = std::make_unique<QueueLedger>(dir.queue(), now0);
    // mark() would come too late here, because the constructor has already made its change; asking
    // from 0 includes it.
    from = 0;
    EXPECT_EQ(touchedIds(), std::vector{live(8)});
    EXPECT_EQ(ledger->historyClearableCount(), 2);
}

// Where the ledger cannot name every record changed since a revision it answers nothing, so a
// reader reads everything: a change whose write failed, one too large to name, one too old.
TEST_F(LedgerChanges, WhatCannotBeNamedAnswersNothing) {
    {
        // Fails the rename step alone, and only within this block, so that the openings and writes
        // below work again.
        const testing::ScopedWriteFault fault([](fileio::WriteStep step, const std::filesystem::path&) {
            return step == fileio::WriteStep::rename ? ENOSPC : 0;
        });
        EXPECT_ANY_THROW(ledger->setManualHistoryOutcome(live(3), AuctionResult::won));
    }
    EXPECT_FALSE(ledger->changedSince(from)) << "the change stands in memory, unnamed";
    EXPECT_EQ(ledger->historyClearableCount(), recounted(ledger->snapshot()));

    json::Json many = json::Json::array();
    // One record more than a single change may name, all of them clearable, so the one
    // clearHistory call below goes just over the limit.
    for (int n = 1; n <= static_cast<int>(QueueRecords::touchedLimit) + 1; ++n) many.push_back(liveRecordJson(n, "rejected"));
    ledger.reset();
    writeFile(dir.queue(), json::dump(snapshotJson(many)));
    ledger = std::make_unique<QueueLedger>(dir.queue(), now0);
    mark();
    EXPECT_EQ(ledger->clearHistory(now0), static_cast<std::int64_t>(QueueRecords::touchedLimit) + 1);
    EXPECT_FALSE(ledger->changedSince(from));
    EXPECT_EQ(ledger->historyClearableCount(), 0);
    // Only questions reaching back across the large change go unanswered; from this mark on the
    // ledger can name records again.
    mark();
    const AuctionRecord admitted = admit(400);
    EXPECT_EQ(touchedIds(), std::vector{admitted.id}) << "what follows is named again";

    mark();
    const std::uint64_t old = from;
    // A hundred further changes, each with its own cap, push the marked revision out of what the
    // ledger remembers.
    for (int n = 0; n < 100; ++n) ledger->setCap(20000 + n);
    EXPECT_FALSE(ledger->changedSince(old)) << "too old";
    // Covers the last setCap alone. It is recent enough to be answered, and as a cap touches no
    // record the answer is an empty list.
    from = ledger->revision() - 1;
    EXPECT_EQ(touchedIds(), std::vector<Uuid>{});
}

}  // namespace
}  // namespace lotmark
