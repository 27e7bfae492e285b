#pragma once

#include "base/date.hpp"
#include "base/json_codec.hpp"
#include "base/json_fields.hpp"
#include "base/uuid.hpp"
#include "ledger/auction_result.hpp"
#include "ledger/record_state.hpp"
#include "rules/live_authorization.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lotmark {

class QueueLedger;

// One attempt at one auction and, once it has ended, its History row.
//
// The first nineteen fields may be changed on a caller's own copy. The last ten
// (`live` to `historyClearedAt`) carry the ledger's verdicts and are set only by the
// decoder and the ledger, so they are private with read accessors.
class AuctionRecord {
public:
    // A fresh practice-style record: state "ready", nothing reserved, every optional absent.
    AuctionRecord(Uuid id, std::string item, Uuid tab, std::string url, std::string document, std::string control,
                  std::int64_t cents, std::optional<std::int64_t> pageGeneration = std::nullopt);

    Uuid id;
    std::string item;
    Uuid tab;
    std::string url;
    std::string document;
    std::string control;
    std::optional<std::int64_t> pageGeneration;
    std::int64_t cents = 0;
    RecordState state = RecordState::ready;
    std::optional<Uuid> authorization;
    std::optional<std::int64_t> hours;
    std::optional<std::int64_t> minutes;
    std::optional<std::int64_t> seconds;
    bool secondsSpecified = false;
    std::optional<Date> synchronizedAt;
    std::optional<Date> deadline;
    bool consumed = false;
    std::int64_t reservation = 0;
    std::string outcome = "Prepared tab registered";

    const std::optional<LiveAuthorization>& live() const { return live_; }
    const std::optional<Date>& invokedAt() const { return invokedAt_; }
    const std::optional<std::vector<std::string>>& acknowledgementReferences() const {
        return acknowledgementReferences_;
    }
    const std::optional<Date>& acknowledgedAt() const { return acknowledgedAt_; }
    const std::optional<bool>& acknowledgementConflict() const { return acknowledgementConflict_; }
    const std::optional<std::string>& acknowledgementMethod() const { return acknowledgementMethod_; }
    const std::optional<AuctionResult>& marketplaceResult() const { return marketplaceResult_; }
    const std::optional<std::int64_t>& winningCents() const { return winningCents_; }
    const std::optional<AuctionResult>& manualHistoryOutcome() const { return manualHistoryOutcome_; }
    const std::optional<Date>& historyClearedAt() const { return historyClearedAt_; }

    // The seven states a record never leaves.
    static bool isTerminalState(RecordState state);
    bool isTerminal() const { return isTerminalState(state); }
    // Armed, claimed, attempting or attempted: an auction that may still act at its target.
    static bool isPendingState(RecordState state);
    // Accepted or settled: the marketplace took the bid.
    static bool isAcceptedState(RecordState state);
    // Ready or armed: nothing has been attempted yet.
    static bool isBeforeAttemptState(RecordState state);
    // Cancelled, expired, invalid or interrupted: the ends a record takes without acting.
    static bool isNoActionEndState(RecordState state);
    // Whether the record takes one of the active auction slots.
    bool occupiesActiveCapacity() const;

    // Texts the ledger writes that History tells apart. The outcome of a live record whose
    // claim was durable when the application stopped: the click may have been sent.
    static constexpr std::string_view recoveredClaimOutcome = "Restart after durable claim. Review outcome manually.";
    // The acknowledgement method of the owner's finding that the ended item shows no bid.
    static constexpr std::string_view bidAbsenceReviewMethod = "owner_manual_ebay_bid_absence_review";

    // The record object of queue.json and of the History archive.
    json::OrderedJson toJson() const;
    // Throws json::DecodeError for a missing required key, a wrong type or a bad UUID or date.
    static AuctionRecord fromJson(const json::Json& object);

    bool operator==(const AuctionRecord&) const = default;

private:
    friend class QueueLedger;

    // An empty record for the decoder to fill.
    AuctionRecord() = default;
    // The keys of the record object in their stored order, with their codecs.
    static const json::Field<AuctionRecord> fields[];

    std::optional<LiveAuthorization> live_;
    std::optional<Date> invokedAt_;
    std::optional<std::vector<std::string>> acknowledgementReferences_;
    std::optional<Date> acknowledgedAt_;
    std::optional<bool> acknowledgementConflict_;
    std::optional<std::string> acknowledgementMethod_;
    std::optional<AuctionResult> marketplaceResult_;
    std::optional<std::int64_t> winningCents_;
    std::optional<AuctionResult> manualHistoryOutcome_;
    std::optional<Date> historyClearedAt_;
};

}  // namespace lotmark
