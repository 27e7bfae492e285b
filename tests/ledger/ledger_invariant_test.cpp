/*
 * Drives a ledger through 400 random steps and checks after each operation that memory, file and
 * held amounts still agree. A step picks an operation and a record likely to suit it, takes a
 * snapshot and the file's bytes, then runs the operation through errorOf. A refusal must leave
 * both as they were; a success must pass the checks on releases, encoded bytes and pending
 * records. After that a forked child reopens a copy of the file, so restart recovery cannot
 * disturb the parent's ledger, and reports by exit status. The choices share one seeded generator,
 * so adding or moving a draw changes the rest of the walk.
 */
#include "ledger/queue_ledger.hpp"
#include "support/ledger_support.hpp"
#include "support/record_state_printer.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <set>

namespace lotmark {
namespace {

using namespace ledger_test;

// The walk's clock starts here and only moves forward. The child opens its copies at this same
// date, whatever the clock has reached.
const Date start(820000000.0);

// The transitions that may let go of a held amount, live or practice.
bool releaseAllowed(RecordState from, RecordState to) {
    using enum RecordState;
    // A pair that is absent must keep its amount. {attempted, rejected} is listed but {attempted,
    // unknown} is not: while it is unclear whether the page took the action, the money stays held.
    static const std::set<std::pair<RecordState, RecordState>> allowed = {
        {armed, cancelled},  {armed, expired},    {armed, invalid},       {armed, interrupted},
        {claimed, invalid},  {claimed, expired},  {claimed, rejected},    {attempted, rejected},
        {unknown, rejected}, {accepted, settled}, {attempting, executed}, {attempting, invalid},
    };
    return allowed.contains({from, to});
}

// What a restart may change: nothing but state, reservation and outcome.
bool sameBesidesRecovery(AuctionRecord a, const AuctionRecord& b) {
    // `a` is a copy, so the three fields recovery may change can be overwritten with those of `b`;
    // the comparison then covers whatever else the records' equality looks at.
    a.state = b.state;
    a.reservation = b.reservation;
    a.outcome = b.outcome;
    return a == b;
}

// Runs in a child process: the file on disk is exactly `expected`, and a ledger opened
// on a copy of it loads; the restart keeps every held amount of a record that may have
// reached the page, and changes nothing it must not.
int checkInChild(const std::filesystem::path& queue, const QueueSnapshot& expected) {
    // Nothing may be thrown out of the child's check, or the child would unwind into the test
    // framework as a second copy of the parent. Each failure has its own number, so the exit
    // status tells which check failed.
    try {
        if (!(QueueSnapshot::decode(readFile(queue)) == expected)) return 10;
        // Opening a ledger may rewrite its file through recovery, hence the copy. Both the copy
        // and the ledger on it are destroyed when this function returns, which matters because the
        // _exit that follows runs no destructors.
        TempDir copy;
        writeFile(copy.queue(), readFile(queue));
        QueueLedger reopened(copy.queue(), start);
        const QueueSnapshot loaded = reopened.snapshot();
        // Equal sizes are settled first, as the loop below uses one index for both lists. Pairing
        // by position also demands that a reopening keeps the order.
        if (loaded.capCents != expected.capCents || loaded.records.size() != expected.records.size()) return 11;
        for (std::size_t i = 0; i < loaded.records.size(); ++i) {
            const AuctionRecord& before = expected.records[i];
            const AuctionRecord& after = loaded.records[i];
            if (!sameBesidesRecovery(before, after)) return 12;
            using enum RecordState;
            // "armed" is left out on purpose: such a record was never claimed, so a restart may
            // end it and free its amount.
            const bool mayHaveReachedPage = before.state == claimed || before.state == attempted ||
                                            before.state == attempting || before.state == unknown ||
                                            before.state == accepted;
            // The amount must be the same, not merely above zero.
            if (mayHaveReachedPage && after.reservation != before.reservation) return 13;
            // Stricter than the check before it: for a finished record not even the outcome text
            // may differ.
            if (before.isTerminal() && !(after == before)) return 14;
        }
        if (loaded.reserved() > loaded.capCents) return 15;
        return 0;
    } catch (...) {
        // Covers a file that does not decode as well as an opening that refuses it.
        return 20;
    }
}

// The forked child has its own copy of the parent's memory, so `expected` reaches it without being
// written anywhere.
void expectChildAgrees(const std::filesystem::path& queue, const QueueSnapshot& expected, const std::string& step) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child must end here. If it returned, it would carry on with the walk on the parent's
    // file and finally remove the parent's folder. _exit also skips flushing inherited output
    // buffers, which would print text twice.
    if (child == 0) ::_exit(checkInChild(queue, expected));
    int status = 0;
    // Waiting keeps the parent from changing the file while the child reads it, and collects the
    // ended process.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // An exit status exists only after a normal exit; a child ended by a signal fails here.
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << step;
}

// Walks the records of the earlier snapshot, so newly admitted ones matter only for the sum
// checked at the end.
void expectHeldAmountsKept(const QueueSnapshot& before, const QueueSnapshot& after, const std::string& step) {
    // Holds pointers into `after`, which outlives the map and is not changed meanwhile.
    std::map<Uuid, const AuctionRecord*> now;
    for (const auto& record : after.records) now[record.id] = &record;
    for (const auto& old : before.records) {
        const auto found = now.find(old.id);
        // Removal is the one way for a record to vanish, and it is acceptable only when nothing
        // was held.
        if (found == now.end()) {
            EXPECT_EQ(old.reservation, 0) << step << ": a held record was removed";
            continue;
        }
        const AuctionRecord& record = *found->second;
        if (old.isTerminal()) {
            EXPECT_EQ(record.state, old.state) << step << ": a terminal record moved";
        }
        // One-way: once set, the mark must survive every later operation.
        if (old.consumed) {
            EXPECT_TRUE(record.consumed) << step;
        }
        // Looks at amounts that dropped to zero. Going from 500 to 0 is accepted for claimed ->
        // expired and fails for attempted -> unknown.
        if (old.reservation > 0 && record.reservation == 0) {
            EXPECT_TRUE(releaseAllowed(old.state, record.state))
                << step << ": released by " << old.state << " -> " << record.state;
        }
    }
    EXPECT_LE(after.reserved(), after.capCents) << step;
}

// A fixed-seed random walk through every operation, valid and invalid. After each
// success a child process finds exactly the parent's state on disk and a ledger that
// loads; a refusal leaves memory and disk as they were; no held amount is let go but
// by a rule that releases it, and the exposure never exceeds the cap.
TEST(LedgerInvariant, RandomOperationsKeepMemoryDiskAndReservationsInStep) {
    TempDir dir;
    auto ledger = std::make_unique<QueueLedger>(dir.queue(), start);
    const LiveGrants grants;
    std::mt19937 random(42);
    // Gives 0 to n - 1, so n must be at least 1; callers that pick from a list check first that it
    // is not empty.
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    auto chance = [&](int percent) { return pick(100) < percent; };

    Date clock = start;
    int nextGrant = 1;
    // Keeps refused grants too, so that one offered again may or may not have been admitted
    // before.
    std::vector<LiveAuthorization> issued;
    // Mostly a record in one of `states`, so the walk gets far; sometimes any record of
    // the kind, so that refusals are exercised too.
    auto recordIn = [&](bool live, std::set<RecordState> states) -> std::optional<AuctionRecord> {
        // Drawn once per call, so the whole list is filtered by the same rule: three times in four
        // only the wanted states count.
        const bool anyState = chance(25);
        std::vector<AuctionRecord> candidates;
        for (const auto& record : ledger->snapshot().records)
            if (record.live().has_value() == live && (anyState || states.contains(record.state)))
                candidates.push_back(record);
        if (candidates.empty()) return std::nullopt;
        // Returns a copy, which stays valid while the operation changes the ledger.
        return candidates[pick(static_cast<int>(candidates.size()))];
    };
    // The id is new each time while the item follows from n, so the same item can be registered
    // again under another id. Amounts run from 100 to 2000 cents.
    auto practiceRecord = [&](int n, int tab) {
        char item[24];
        std::snprintf(item, sizeof item, "123456789%03d", n);
        return AuctionRecord(Uuid::random(), item, *Uuid::parse(uuidText(2, tab)),
                             std::string("lotmark-fixture://prepared/item/") + item, "doc", "confirm",
                             100 * (1 + pick(20)));
    };
    using enum RecordState;
    // The order matters: interruptLive picks among the first five, while finish picks among all
    // seven, which adds `unknown` and `settled`.
    const std::vector<RecordState> endStates = {cancelled, expired, invalid, interrupted, executed, unknown, settled};

    std::map<std::string, int> successes;
    int refusals = 0;
    for (int step = 0; step < 400; ++step) {
        std::string name;
        std::function<void()> operation;
        const int kind = pick(16);
        // Kinds not listed (0, 1, 9, 10 and 11) need no existing record. They get an empty set,
        // and what recordIn returns for them is not used.
        static const std::map<int, std::set<RecordState>> wanted = {{2, {armed}},
                                                                    {3, {claimed}},
                                                                    {4, {armed, claimed, attempted}},
                                                                    {5, {claimed}},
                                                                    {6, {unknown}},
                                                                    {7, {accepted}},
                                                                    {8, {accepted, settled}},
                                                                    {12, {ready}},
                                                                    {13, {armed}},
                                                                    {14, {ready, armed, attempting}},
                                                                    {15, {ready, executed, cancelled, invalid}}};
        const auto states = wanted.contains(kind) ? wanted.at(kind) : std::set<RecordState>{};
        // Both records are drawn for every kind, so the draws happen even where the operation uses
        // neither.
        const auto live = recordIn(true, states);
        const auto practiceOne = recordIn(false, states);
        switch (kind) {
        case 0:
        case 1: {
            name = "admitLive";
            clock = clock + static_cast<double>(pick(12));
            const CountdownEntry countdown = chance(50) ? CountdownEntry(0, 5, std::nullopt) : CountdownEntry(0, 4, 50);
            // The numbers run 2 to 30, then 1, and start over, so items come round again during a
            // long walk. Amounts run from 100 to 3000 cents.
            LiveAuthorization grant = grants.grant(nextGrant++ % 30 + 1, clock, countdown, 100 * (1 + pick(30)));
            // Since the numbers recur, a fresh id makes each grant a new authorization.
            grant.id = Uuid::random();
            // One time in ten an earlier grant is offered again, id included.
            if (chance(10) && !issued.empty()) grant = issued[pick(static_cast<int>(issued.size()))];
            issued.push_back(grant);
            const bool confirmed = !chance(10);
            // The grant is captured by value because it belongs to this block and the operation
            // runs only after the switch; the ledger and the clock, which outlive it, are captured
            // by reference.
            operation = [&, grant, confirmed] {
                ledger->admitLive(grant, confirmed ? std::optional(grant) : std::nullopt, grant.prepared,
                                  grants.decision, grants.policy, LiveGrants::admitAt(grant));
            };
            break;
        }
        case 2:
            // This leaves the whole step, not just the switch, so it counts neither as a success
            // nor as a refusal.
            if (!live) continue;
            name = "claimLive";
            operation = [&, record = *live] {
                const LiveAuthorization& grant = *record.live();
                // Half a second early and three delays after the target, so the claim is tried on
                // both sides of it.
                const double late[] = {-0.5, 0.05, 0.2, 0.5};
                const Date now = grant.target + late[pick(4)];
                ledger->claimLive(record.id, grant.prepared, grants.decision, grants.policy, now,
                                  now - grant.synchronizedAt, now - grant.synchronizedAt);
            };
            break;
        case 3:
            if (!live) continue;
            name = "resolveLive";
            operation = [&, record = *live] {
                const LiveAuthorization& grant = *record.live();
                // Drawn when the operation runs: no invocation at all, one 0.1 seconds after the
                // target, or one 5 seconds after it.
                switch (pick(3)) {
                case 0: ledger->resolveLive(record.id, std::nullopt, true, {}, grant.target + 1, std::nullopt); break;
                case 1:
                    ledger->resolveLive(record.id, grant.target + 0.1, false, {}, grant.target + 1, std::nullopt);
                    break;
                default: ledger->resolveLive(record.id, grant.target + 5, false, {}, grant.target + 9, std::nullopt);
                }
            };
            break;
        case 4:
            if (!live) continue;
            name = "interruptLive";
            operation = [&, record = *live, state = endStates[pick(5)]] { ledger->interruptLive(record.id, state); };
            break;
        case 5:
            if (!live) continue;
            name = "expireClaimedLiveBeforeInvocation";
            // Tries the exact expiry and a tenth of a second before it, the two sides of the
            // boundary.
            operation = [&, record = *live, late = chance(50) ? 0.0 : -0.1] {
                ledger->expireClaimedLiveBeforeInvocation(record.id, record.live()->expires + late, std::nullopt);
            };
            break;
        case 6: {
            if (!live) continue;
            name = "reconcileLiveManually";
            // The last is a stray value outside the three findings.
            const ReviewFinding findings[] = {ReviewFinding::accepted, ReviewFinding::rejected, ReviewFinding::absent,
                                              static_cast<ReviewFinding>(3)};
            // The finding is picked while the capture is made, since the array is gone by the time
            // the operation runs.
            operation = [&, record = *live, finding = findings[pick(4)], confirmed = !chance(10)] {
                ledger->reconcileLiveManually(record.id, record.item, finding, confirmed, clock);
            };
            break;
        }
        case 7:
            if (!live) continue;
            name = "settleAcceptedLiveManually";
            operation = [&, record = *live] {
                ledger->settleAcceptedLiveManually(record.id, record.item, true, clock);
            };
            break;
        case 8:
            if (!live) continue;
            name = chance(50) ? "setManualHistoryOutcome" : "recordAcceptedMarketplaceResult";
            // The choice is read back from the name, so the label in a failure message and the
            // operation run cannot differ.
            operation = [&, record = *live, marking = name == "setManualHistoryOutcome"] {
                if (marking) {
                    ledger->setManualHistoryOutcome(record.id, chance(50) ? AuctionResult::won : AuctionResult::outbid);
                } else if (chance(50)) {
                    // A price from 1 to 3000 cents, drawn without regard to the record's own
                    // amount.
                    ledger->recordAcceptedMarketplaceResult(record.id, record.item, AuctionResult::won, 1 + pick(3000),
                                                            true);
                } else {
                    ledger->recordAcceptedMarketplaceResult(record.id, record.item, AuctionResult::outbid, std::nullopt,
                                                            true);
                }
            };
            break;
        case 9:
            name = "clearHistory";
            operation = [&] { ledger->clearHistory(clock); };
            break;
        case 10: {
            name = "setCap";
            // A cap below what is held has to be refused, or the check of reserved against cap
            // fails; 0 tests this whenever anything is held.
            const std::int64_t caps[] = {0, 800, 3000, 10000, 100000, 100001};
            operation = [&, cap = caps[pick(6)]] { ledger->setCap(cap); };
            break;
        }
        case 11: {
            name = "registerRecord";
            // Items 1 to 40 usually get the tab of their own number and otherwise the next one, so
            // item 5 can land on the tab of item 6.
            const int n = 1 + pick(40);
            operation = [&, record = practiceRecord(n, chance(80) ? n : n + 1)] { ledger->registerRecord(record); };
            break;
        }
        case 12:
            if (!practiceOne) continue;
            name = "arm";
            operation = [&, record = *practiceOne, minutes = pick(3), seconds = chance(50)] {
                // The clock moves on even when the arming is then refused. The countdown is built
                // inside the operation too, so an exception from an entry of no minutes and no
                // seconds would reach errorOf.
                clock = clock + 1.0;
                ledger->arm(record.id,
                            CountdownEntry(0, minutes, seconds ? std::optional<std::int64_t>(30) : std::nullopt),
                            clock);
            };
            break;
        case 13:
            if (!practiceOne) continue;
            name = "consume";
            operation = [&, record = *practiceOne] { ledger->consume(record.id); };
            break;
        case 14:
            if (!practiceOne) continue;
            name = "finish";
            operation = [&, record = *practiceOne, state = endStates[pick(7)]] {
                ledger->finish(record.id, state, "ended");
            };
            break;
        default: {
            if (!practiceOne && !live) continue;
            name = chance(80) && practiceOne ? "remove" : "cancel";
            // At least one record exists here. A live one is taken when there is no practice
            // record, and otherwise one time in ten, so both operations also meet records of the
            // other kind.
            const Uuid id = practiceOne && (chance(90) || !live) ? practiceOne->id : live->id;
            operation = [&, id, removing = name == "remove"] {
                if (removing)
                    ledger->remove(id);
                else
                    ledger->cancel(id);
            };
        }
        }

        const QueueSnapshot before = ledger->snapshot();
        // The walk starts in an empty folder, and until the first write there are no bytes to
        // compare.
        const bool hadFile = std::filesystem::exists(dir.queue());
        const std::string bytes = hadFile ? readFile(dir.queue()) : "";
        const std::string label = "step " + std::to_string(step) + " " + name;
        const std::string error = errorOf(operation);
        // A refusal must be one the ledger itself decided on; an unexpected kind of exception or a
        // system error stops the walk.
        ASSERT_FALSE(error.starts_with("other: ") || error.starts_with("system_error")) << label << ": " << error;
        ASSERT_FALSE(ledger->storageFault()) << label;
        const QueueSnapshot after = ledger->snapshot();
        if (error != "ok") {
            ++refusals;
            // A refusal halfway through an operation would show here as a changed record or cap.
            ASSERT_EQ(after, before) << label << " refused with " << error << " but changed memory";
            if (hadFile) {
                ASSERT_EQ(readFile(dir.queue()), bytes) << label << " refused but changed the file";
            }
            continue;
        }
        ++successes[name];
        expectHeldAmountsKept(before, after, label);
        // The pieces the ledger keeps add up to the whole-snapshot encoder's bytes, and its
        // pending index to the pending records.
        if (std::filesystem::exists(dir.queue())) {
            // Compares bytes, not decoded values, so a piece that reads back the same but is
            // written differently still fails.
            ASSERT_EQ(readFile(dir.queue()), json::dump(after.toJson())) << label;
        }
        std::vector<AuctionRecord> pending;
        for (const auto& record : after.records)
            if (AuctionRecord::isPendingState(record.state)) pending.push_back(record);
        // The order has to match as well: pending records come in the order of the snapshot.
        ASSERT_EQ(ledger->pendingRecords(), pending) << label;
        if (std::filesystem::exists(dir.queue())) expectChildAgrees(dir.queue(), after, label);
    }
    // The walk reached the paths it is meant to cover.
    for (const char* name : {"admitLive", "claimLive", "resolveLive", "interruptLive", "reconcileLiveManually",
                             "registerRecord", "arm", "consume", "finish", "remove"})
        EXPECT_GT(successes[name], 0) << name;
    // Without a refusal the branch that checks for unchanged memory and file would never have run.
    EXPECT_GT(refusals, 0);
    std::cout << "[ledger] " << refusals << " refusals;";
    for (const auto& [name, count] : successes) std::cout << " " << name << " " << count;
    std::cout << "\n";
}

}  // namespace
}  // namespace lotmark
