#pragma once

#include "base/json_codec.hpp"
#include "ledger/auction_record.hpp"
#include "rules/limits.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace lotmark {

// The records one thread takes when many are decoded or encoded side by side: enough that
// starting it pays.
inline constexpr std::size_t recordsPerThread = 256;

// The records a ledger read with `count` of them can take before its arrays of records move:
// moving them would cost a second array of every record at once, so the room is kept from the
// start and counted in what opening costs.
inline constexpr std::size_t recordRoom(std::size_t count) { return count / 16 + 16; }

// The whole content of queue.json: the local exposure cap and every record, in the
// order they were added.
struct QueueReading;

struct QueueSnapshot {
    std::int64_t capCents = limits::defaultCapCents;
    std::vector<AuctionRecord> records;

    // Cents held against the cap by all records together.
    std::int64_t reserved() const;

    json::OrderedJson toJson() const;
    // Any failure anywhere in the document fails the whole snapshot (json::DecodeError).
    static QueueSnapshot fromJson(const json::Json& document);
    static QueueSnapshot decode(std::string_view text);
    // Asked, before any tree or array of records is built, whether a reading whose peak is
    // `peak` times the text's size (the text's own bytes included) may go on; throws to refuse.
    using Admit = std::function<void(double peak)>;
    // decode() that also answers where each record stands in `text`. A text in any other form
    // than the ledger's own is parsed as one tree. `admit` is asked about every reading in
    // another form, and about one in the ledger's own form that costs more than
    // fileio::decodedJsonReading allows (values the ledger never writes, packed close).
    static QueueReading read(std::string_view text, const Admit& admit = {});

    bool operator==(const QueueSnapshot&) const = default;
};

// What reading queue.json's text gives: the snapshot and, for a text in the ledger's own form,
// each record's text as a slice of it, at the same position (none for any other form).
struct QueueReading {
    QueueSnapshot snapshot;
    std::vector<std::string_view> recordTexts;
    // What the records hold, the text they were read from included, counted when they were cut
    // from it (0 when they were not).
    std::uint64_t held = 0;
    // Told, before the records keep texts that are not their slices of the text (a file the
    // ledger did not encode as it does), what the records will then hold at most: `held`, the
    // texts, and as much again for the encodings that make them. It may throw to refuse them.
    std::function<void(std::uint64_t bytes)> keepTexts = {};
};

}  // namespace lotmark
