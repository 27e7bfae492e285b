#pragma once

#include "base/json_codec.hpp"
#include "ledger/auction_record.hpp"
#include "rules/limits.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace lotmark {

// The records one thread takes when many are decoded or encoded side by side: enough that
// starting it pays.
inline constexpr std::size_t recordsPerThread = 256;

// The whole content of queue.json: the local exposure cap and every record, in the
// order they were added.
struct QueueSnapshot {
    std::int64_t capCents = limits::defaultCapCents;
    std::vector<AuctionRecord> records;

    // Cents held against the cap by all records together.
    std::int64_t reserved() const;

    json::OrderedJson toJson() const;
    // Any failure anywhere in the document fails the whole snapshot (json::DecodeError).
    static QueueSnapshot fromJson(const json::Json& document);
    static QueueSnapshot decode(std::string_view text);

    bool operator==(const QueueSnapshot&) const = default;
};

}  // namespace lotmark
