#pragma once

#include "base/date.hpp"
#include "base/uuid.hpp"
#include "ledger/auction_record.hpp"

#include <sigc++/signal.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace lotmark {

class Prototype;
class QueueLedger;

// The "Outstanding exposure" rows: one per live record that no longer takes an auction slot
// and still holds at least one cent. Rows are keyed by record id, so a row's failure line
// outlives refreshes while its record stays in the section and goes with the row.
//
// The two actions change the ledger directly. Only after the ledger accepted the change
// is the coordinator refreshed (`sync`); a refusal or a failed write shows the row's own
// fixed sentence, never the thrown text, and refreshes nothing.
class LiveExposureReviewModel {
public:
    enum class ActionBlock { conflict, review, release, none };

    static constexpr const char* conflictText = "Conflicting eBay results · amount remains held";
    static constexpr const char* bidAcceptedTitle = "Bid accepted";
    static constexpr const char* noBidTitle = "No bid";
    static constexpr const char* rejectedItemTitle = "eBay rejected the bid";
    static constexpr const char* absentItemTitle = "Auction ended; no bid recorded";
    static constexpr const char* reviewCaption = "Check this item on eBay first. An accepted bid stays reserved.";
    static constexpr const char* releaseTooltip =
        "Confirm the matching auction ended on eBay to release this bid amount.";
    static constexpr const char* reconcileFailure = "Bid status could not be saved. The reserved amount remains held.";
    static constexpr const char* settleFailure = "Exposure remains held until the matching auction is confirmed ended.";

    class Row {
    public:
        explicit Row(AuctionRecord record) : record_(std::move(record)) {}

        const AuctionRecord& record() const { return record_; }
        std::string itemLine() const;    // "Item " + item
        std::string amountText() const;  // the reservation with two decimals
        std::string amountLine() const;  // "$" + amount + " held · " + status
        ActionBlock actionBlock() const;
        std::string releaseTitle() const;  // "Auction ended · release $" + amount
        // The failure line; empty when there is none.
        const std::string& error() const { return error_; }

    private:
        friend class LiveExposureReviewModel;
        AuctionRecord record_;
        std::string error_;
    };

    // The section's records, in the order given (ledger order).
    static bool belongsInSection(const AuctionRecord& record);

    // Rebuilds the rows from the coordinator's live records, keeping each remaining row's
    // failure line.
    void refresh(const std::vector<AuctionRecord>& liveRecords);
    const std::vector<Row>& rows() const { return rows_; }
    // The row of the record, or none when it left the section.
    const Row* row(const Uuid& id) const;
    // Emitted after the rows or a failure line changed.
    sigc::signal<void()>& changed() { return changed_; }

    // What an action needs: the ledger, the wall clock and the coordinator's refresh.
    struct Target {
        QueueLedger& ledger;
        std::function<Date()> now;
        std::function<void()> sync;

        // The coordinator's ledger, its wall clock and its `sync()`; `coordinator` must outlive it.
        static Target of(Prototype& coordinator);
    };
    // The owner's review of an "unknown" record.
    void reconcile(const Target& target, const Uuid& id, ReviewFinding outcome);
    // The owner's confirmation that the auction of an accepted bid ended.
    void settle(const Target& target, const Uuid& id);

private:
    Row* find(const Uuid& id);
    void act(const Target& target, const Uuid& id, const char* failure,
             const std::function<void(QueueLedger&, const AuctionRecord&, Date)>& call);

    std::vector<Row> rows_;
    sigc::signal<void()> changed_;
};

}  // namespace lotmark
