#pragma once

#include "base/json_codec.hpp"
#include "coordinator/audit_facts.hpp"
#include "ledger/auction_record.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lotmark {

// One audit event as the log holds it: an object of JSON values.
using AuditEvent = json::Json;

// How a finished live auction ended, as far as the record and its audit events tell.
// Computed on every draw and never stored; classifying cannot fail.
class AuctionHistoryOutcome {
public:
    // In declaration order; each case's display text is its raw value.
    enum Case {
        won,
        outbidAfterPlacement,
        inferredOutbidBeforePlacement,
        notPlaced,
        attempted,
        placed,
        rejected,
        absent,
        expired,
        interrupted,
        cancelled,
    };
    static constexpr std::size_t caseCount = 11;
    static const std::vector<AuctionHistoryOutcome>& allCases();

    constexpr AuctionHistoryOutcome(Case value) : case_(value) {}

    // Classifies `record` from its fields and what its relevant events tell (the audit log
    // keeps that per record as events are logged: audit::RecordFacts).
    static AuctionHistoryOutcome of(const AuctionRecord& record, const audit::ClickFacts& facts);

    // The exact display text, and back: only the eleven texts, compared case-sensitively.
    std::string_view rawValue() const;
    static std::optional<AuctionHistoryOutcome> fromRawValue(std::string_view text);

    Case value() const { return case_; }
    constexpr bool operator==(const AuctionHistoryOutcome&) const = default;
    constexpr bool operator==(Case other) const { return case_ == other; }

private:
    Case case_;
};

// Under which key the audit log keeps what a record's events tell: its id and its live
// authorization's id, or none (its events must carry none) when it has none.
audit::RecordKey historyKey(const AuctionRecord& record);

}  // namespace lotmark

template <>
struct std::hash<lotmark::AuctionHistoryOutcome> {
    std::size_t operator()(const lotmark::AuctionHistoryOutcome& outcome) const noexcept {
        return std::hash<std::string_view>{}(outcome.rawValue());
    }
};
