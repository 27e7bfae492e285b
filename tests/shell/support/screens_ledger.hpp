#pragma once

#include "ledger/queue_ledger.hpp"
#include "support/ledger_support.hpp"

#include <memory>
#include <optional>

// A real ledger on a fresh folder whose live records are brought into the states the
// screens show by the ledger's own operations: admission, claim, the click's result, the
// owner's review. Each record n has its own synchronization date, so targets are spaced.
namespace lotmark::screens_test {

class ScreensLedger {
public:
    // A ledger of its own on a fresh folder.
    ScreensLedger();
    // Records made on another ledger (the coordinator's).
    explicit ScreensLedger(QueueLedger& ledger);

    QueueLedger& ledger() { return *ledger_; }
    const QueueLedger& ledger() const { return *ledger_; }

    static Date sync(int n) { return Date(810000000.0 + 100.0 * n); }
    // A moment after every record's target.
    static Date later() { return Date(810000000.0 + 100000.0); }

    // "armed", holding `cents`.
    AuctionRecord armed(int n, std::int64_t cents = 500);
    // Claimed at its target and left so, as a crash after the durable claim leaves it.
    AuctionRecord claimed(int n, std::int64_t cents = 500);
    // Claimed and resolved without acknowledgement: "unknown", consumed, still holding.
    // With `invoked` the click's invocation time is stored.
    AuctionRecord unknown(int n, std::int64_t cents = 500, bool invoked = true);
    // "unknown" with conflicting acknowledgements.
    AuctionRecord conflicted(int n, std::int64_t cents = 500);
    // Resolved with nothing invoked: "invalid", consumed, released.
    AuctionRecord invalid(int n, std::int64_t cents = 500);
    // "accepted" by the owner's review, still holding.
    AuctionRecord accepted(int n, std::int64_t cents = 500);
    // "settled" by the owner's confirmation, released.
    AuctionRecord settled(int n, std::int64_t cents = 500);
    // "rejected" by the owner's review (the finding rejected or absent).
    AuctionRecord rejected(int n, ReviewFinding finding = ReviewFinding::rejected, std::int64_t cents = 500);
    // An armed record ended by the owner: "cancelled".
    AuctionRecord cancelled(int n, std::int64_t cents = 500);

    AuctionRecord current(const Uuid& id) const;

private:
    AuctionRecord claimAndResolve(int n, std::int64_t cents, bool invoked, bool noInvocation, int conflicting);

    ledger_test::TempDir dir_;
    ledger_test::LiveGrants grants_;
    std::unique_ptr<QueueLedger> owned_;
    QueueLedger* ledger_ = nullptr;
};

}  // namespace lotmark::screens_test
