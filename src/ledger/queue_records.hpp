#pragma once

#include "ledger/queue_snapshot.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lotmark {

// The ledger's data together with what a save and the tick need from it: each record's text
// as queue.json holds it and the positions of the pending records. The records change only
// through replace, append and erase, which re-encode what they change and move the pending
// positions themselves, so no text can drift from its record. A change whose record cannot be
// encoded, or that runs out of memory, throws and changes nothing. The arrays of records keep
// room for more (recordRoom), so the first records appended after opening move none. Builds
// with assertions check after every change that every text and position is what a fresh
// encoding and scan of the records give, and abort when one is not.
//
// A ledger read from its file keeps the records' texts as slices of the file's text, which it
// shares, rather than a copy of each: a record's text is its own only once it changes.
//
// Since every change passes through here, here too are kept how many records clearing History
// would stamp, and which records the changes since takeTouched() touched.
class QueueRecords {
public:
    // A record a change touched, at the position it had then (a removed one's last position).
    struct Touched {
        Uuid id;
        std::size_t position = 0;
        bool operator==(const Touched&) const = default;
    };
    // More touched records than this at once are not named: the change is taken as touching all.
    static constexpr std::size_t touchedLimit = 256;

    QueueRecords();
    // Encodes every record, side by side on the usable CPUs.
    explicit QueueRecords(QueueSnapshot data);
    // The records of `file`, read as `reading`: each record whose slice of `file` is what the
    // encoder writes for it keeps that slice as its text; any other is encoded (with the
    // reading's keepTexts, only once it allows what they take).
    QueueRecords(QueueReading reading, std::shared_ptr<const std::string> file);

    const QueueSnapshot& data() const { return data_; }
    // The positions in data().records of its pending records, ascending.
    const std::vector<std::size_t>& pending() const { return pending_; }

    void setCap(std::int64_t cents);
    void replace(std::size_t position, AuctionRecord record);
    // Several records at once, each at its own position; many are encoded side by side.
    void replace(std::vector<std::pair<std::size_t, AuctionRecord>> changes);
    void append(AuctionRecord record);
    void erase(std::size_t position);

    // The records clearing History would stamp: finished, holding nothing, not cleared yet.
    static bool clearable(const AuctionRecord& record);
    std::int64_t clearableCount() const { return clearable_; }

    // The records touched since the last take, in order (one may come more than once); nothing
    // when more than touchedLimit were, or one could not be noted for want of memory.
    std::optional<std::vector<Touched>> takeTouched();

    // The change made last, until settle(): revert() puts the records, their texts and the
    // pending positions back as they were before it, allocating nothing (what it displaced is
    // kept, and every array keeps its room), so a write that could not be made takes it back.
    void revert() noexcept;
    // Lets the change made last stand: what it displaced goes.
    void settle() noexcept;

    // queue.json's bytes, in order: exactly what the whole-snapshot encoder writes for data().
    // Valid until the next change.
    std::vector<std::string_view> pieces() const;
    // How many pieces there are.
    std::size_t pieceCount() const { return texts_.size() + 2; }
    // pieces() into `pieces`, which allocates nothing when it has room for pieceCount().
    void piecesInto(std::vector<std::string_view>& pieces) const;

    // What keeps `pieces` and `pending` from being those of `data`, or nothing when they are.
    static std::string drift(const QueueSnapshot& data, const std::vector<std::string_view>& pieces,
                             const std::vector<std::size_t>& pending);

private:
    // A record's text: a slice of file_, or its own once encoded here.
    struct Text {
        std::string_view slice;
        std::string owned;
        std::string_view view() const { return slice.empty() ? std::string_view(owned) : slice; }
    };

    void updatePending(std::size_t position);
    // Notes `id` at `position` before a change is made: a throw leaves the change unmade.
    void touch(const Uuid& id, std::size_t position);
    void touchMany(std::size_t count);
    // Readies undo_ for a change: what a change before it displaced goes.
    void beginChange() noexcept;
    // The check of builds with assertions; nothing otherwise.
    void verify() const;

    QueueSnapshot data_;
    // The encoder's text for no records: the frame the records' texts go in.
    std::string frame_;
    // The text of each record, at the same position, followed by the comma that separates it
    // from the next; pieces() leaves the last one's out.
    std::vector<Text> texts_;
    // The text the slices among texts_ are cut from; null when there are none.
    std::shared_ptr<const std::string> file_;
    std::vector<std::size_t> pending_;
    std::int64_t clearable_ = 0;
    std::vector<Touched> touched_;
    bool touchedAll_ = false;

    // What the change made last displaced, for revert().
    struct Undo {
        enum class Kind { none, cap, replace, append, erase } kind = Kind::none;
        std::int64_t cents = 0;
        std::int64_t clearable = 0;
        std::string frame;
        // The displaced records with their positions and texts, in the order they were changed.
        std::vector<std::pair<std::size_t, AuctionRecord>> records;
        std::vector<Text> texts;
    };
    Undo undo_;
};

}  // namespace lotmark
