/*
 * Brings live records into a wanted state by chaining real ledger operations. armed() admits a
 * grant, claimAndResolve() claims it and stores a chosen result, and the reviewed states build on
 * unknown() or accepted(). A helper that changes a record after admission ends with current(),
 * because the copy it started from still shows the earlier state.
 */
#include "shell/support/screens_ledger.hpp"

#include <stdexcept>

namespace lotmark::screens_test {

// Members are initialized in declaration order, so dir_ must stay ahead of owned_, and owned_
// ahead of ledger_.
ScreensLedger::ScreensLedger() : owned_(std::make_unique<QueueLedger>(dir_.queue(), sync(0))), ledger_(owned_.get()) {
    // Room for many held amounts at once.
    ledger_->setCap(100000);
}

// Here owned_ stays null and the borrowed ledger must outlive this object. The raised cap is left
// on it, so a caller that wants another cap sets it afterwards.
ScreensLedger::ScreensLedger(QueueLedger& ledger) : ledger_(&ledger) { ledger_->setCap(100000); }

AuctionRecord ScreensLedger::armed(int n, std::int64_t cents) {
    const LiveAuthorization grant = grants_.grant(n, sync(n), CountdownEntry(0, 5, std::nullopt), cents);
    return grants_.admit(*ledger_, grant);
}

AuctionRecord ScreensLedger::claimed(int n, std::int64_t cents) {
    const AuctionRecord record = armed(n, cents);
    grants_.claimAtTarget(*ledger_, record);
    return current(record.id);
}

AuctionRecord ScreensLedger::claimAndResolve(int n, std::int64_t cents, bool invoked, bool noInvocation,
                                             int conflicting) {
    const AuctionRecord record = armed(n, cents);
    const LiveAuthorization& grant = *record.live();
    grants_.claimAtTarget(*ledger_, record);
    std::vector<LiveAcknowledgement> evidence;
    for (int i = 0; i < conflicting; ++i) {
        LiveAcknowledgement a;
        a.authorization = grant.id;
        a.prepared = grant.prepared;
        // With `conflicting` 2, one authorization gets "accepted" at target + 2 and "rejected" at
        // target + 3, which contradict each other. Both come before the resolution at target + 5.
        a.outcome = i == 0 ? LiveOutcome::accepted : LiveOutcome::rejected;
        a.reference = "ref-" + std::to_string(i);
        a.observedAt = grant.target + 2 + i;
        evidence.push_back(a);
    }
    // The click's time of target + 0.1 follows the claim, which claimAtTarget() puts at target +
    // 0.05.
    const std::optional<Date> invokedAt = invoked ? std::optional<Date>(grant.target + 0.1) : std::nullopt;
    ledger_->resolveLive(record.id, invokedAt, noInvocation, evidence, grant.target + 5, std::nullopt);
    return current(record.id);
}

AuctionRecord ScreensLedger::unknown(int n, std::int64_t cents, bool invoked) {
    return claimAndResolve(n, cents, invoked, false, 0);
}

AuctionRecord ScreensLedger::conflicted(int n, std::int64_t cents) { return claimAndResolve(n, cents, true, false, 2); }

AuctionRecord ScreensLedger::invalid(int n, std::int64_t cents) { return claimAndResolve(n, cents, false, true, 0); }

AuctionRecord ScreensLedger::accepted(int n, std::int64_t cents) {
    const AuctionRecord record = unknown(n, cents);
    // later() is 100000 seconds past the base date while sync(12) is only 1200 past it, so the
    // review comes after the click.
    ledger_->reconcileLiveManually(record.id, record.item, ReviewFinding::accepted, true, later());
    return current(record.id);
}

AuctionRecord ScreensLedger::settled(int n, std::int64_t cents) {
    const AuctionRecord record = accepted(n, cents);
    ledger_->settleAcceptedLiveManually(record.id, record.item, true, later());
    return current(record.id);
}

AuctionRecord ScreensLedger::rejected(int n, ReviewFinding finding, std::int64_t cents) {
    const AuctionRecord record = unknown(n, cents);
    ledger_->reconcileLiveManually(record.id, record.item, finding, true, later());
    return current(record.id);
}

AuctionRecord ScreensLedger::cancelled(int n, std::int64_t cents) {
    const AuctionRecord record = armed(n, cents);
    ledger_->interruptLive(record.id, RecordState::cancelled);
    return current(record.id);
}

AuctionRecord ScreensLedger::current(const Uuid& id) const {
    for (const AuctionRecord& record : ledger_->snapshot().records)
        if (record.id == id) return record;
    throw std::runtime_error("no such record");
}

}  // namespace lotmark::screens_test
