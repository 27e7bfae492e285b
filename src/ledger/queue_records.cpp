/*
 * Keeps auction records in memory beside the encoded text of each, so that a save can be assembled
 * from ready pieces without encoding all records again. data_.records and texts_ are parallel
 * arrays, and frame_, pending_ and clearable_ are derived from the same data, so a change has to
 * keep them in step. Each change first does what may run out of memory or fail to encode, then
 * calls beginChange(), which drops the previous undo, and leaves what it displaced in undo_. Only
 * the latest change can therefore be reverted.
 */
#include "ledger/queue_records.hpp"

#include "base/json_codec.hpp"
#include "base/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <utility>

namespace lotmark {

namespace {

// A record's text as queue.json holds it, with the comma that separates it from the next.
std::string encoded(const AuctionRecord& record) { return json::dump(record.toJson()) + ','; }

// The whole-snapshot encoder's own text for no records: the records' texts go between its
// last bracket and what follows, so the file stays byte for byte what that encoder writes.
std::string frameFor(std::int64_t cents) {
    QueueSnapshot empty;
    empty.capCents = cents;
    return json::dump(empty.toJson());
}

// The offset just past the last '[': with that bracket at offset 20 this gives 21, so 21 bytes of
// the frame go before the records and the rest after them. It holds only while the records' array
// is the last one the encoder opens.
std::size_t recordsStart(std::string_view frame) { return frame.rfind('[') + 1; }

std::int64_t clearableOf(const std::vector<AuctionRecord>& records) {
    return std::count_if(records.begin(), records.end(), QueueRecords::clearable);
}

// Scanning in index order makes the result ascending, which the binary search in updatePending()
// depends on.
std::vector<std::size_t> pendingOf(const std::vector<AuctionRecord>& records) {
    std::vector<std::size_t> pending;
    for (std::size_t i = 0; i < records.size(); ++i)
        if (AuctionRecord::isPendingState(records[i].state)) pending.push_back(i);
    return pending;
}

void checkPosition(std::size_t position, std::size_t count) {
    if (position >= count) throw std::out_of_range("no record at position " + std::to_string(position));
}

// Room for `count` records and those that may follow them (recordRoom), so that the first
// changes after opening move no record; an array read with its room keeps it.
template <typename T>
void keepRoom(std::vector<T>& array, std::size_t count) {
    const std::size_t wanted = count + recordRoom(count);
    if (array.capacity() < wanted) array.reserve(wanted);
}

}  // namespace

QueueRecords::QueueRecords() : QueueRecords(QueueSnapshot()) {}

// Members are initialised in the order of their declaration, data_ first, so the others must read
// data_ and not the parameter it was moved from.
QueueRecords::QueueRecords(QueueSnapshot data)
    : data_(std::move(data)),
      frame_(frameFor(data_.capCents)),
      pending_(pendingOf(data_.records)),
      clearable_(clearableOf(data_.records)) {
    keepRoom(data_.records, data_.records.size());
    keepRoom(texts_, data_.records.size());
    // Sized before the parallel loop, so that each index writes a slot of its own and the array
    // does not move under a running thread.
    texts_.resize(data_.records.size());
    parallel::forRanges(texts_.size(), recordsPerThread, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) texts_[i].owned = encoded(data_.records[i]);
    });
    verify();
}

QueueRecords::QueueRecords(QueueReading reading, std::shared_ptr<const std::string> file)
    : data_(std::move(reading.snapshot)),
      frame_(frameFor(data_.capCents)),
      pending_(pendingOf(data_.records)),
      clearable_(clearableOf(data_.records)) {
    keepRoom(data_.records, data_.records.size());
    keepRoom(texts_, data_.records.size());
    texts_.resize(data_.records.size());
    const std::vector<std::string_view>& slices = reading.recordTexts;
    // Slices are matched to records by index, so when the counts differ none is used and every
    // record gets its own text.
    const bool sliced = file && slices.size() == data_.records.size();
    const std::string_view whole = file ? std::string_view(*file) : std::string_view();
    // A record's slice with the comma after it, when it lies in the file. The last has none
    // in the file, so it is always encoded.
    const auto sliceOf = [&](std::size_t i) -> std::string_view {
        if (!sliced || i + 1 >= slices.size()) return {};
        const char* begin = slices[i].data();
        // The start is compared first because a negative difference would turn into a huge
        // unsigned one. The slice must also leave a byte for its comma: 50 bytes at offset 100
        // need a file of at least 151, and in one of 150 the test is 150 >= 150, so the slice is
        // refused.
        if (begin < whole.data() || static_cast<std::size_t>(begin - whole.data()) + slices[i].size() >= whole.size())
            return {};
        return {begin, slices[i].size() + 1};
    };
    std::atomic<bool> anySlice = false;
    // The texts of records that are not their slices: with `keep`, counted first and kept by a
    // second encoding once it allows them (a text is never empty, so an empty one is still due).
    const std::function<void(std::uint64_t)>& keep = reading.keepTexts;
    std::atomic<std::uint64_t> unkept = 0;
    parallel::forRanges(texts_.size(), recordsPerThread, [&](std::size_t begin, std::size_t end) {
        bool kept = false;
        std::uint64_t counted = 0;
        for (std::size_t i = begin; i < end; ++i) {
            std::string text = encoded(data_.records[i]);
            const std::string_view slice = sliceOf(i);
            // The comparison takes in the comma, so a record followed by a space, or written
            // otherwise than the encoder writes it, does not keep its slice.
            if (!slice.empty() && slice == text) {
                texts_[i].slice = slice;
                kept = true;
            } else if (keep && sliced && i + 1 < texts_.size()) {
                counted += text.capacity() + 1;
            } else {
                texts_[i].owned = std::move(text);
            }
        }
        // Each range reports to the shared atomics once, at its end, and not for each record.
        if (kept) anySlice = true;
        unkept += counted;
    });
    if (unkept > 0) {
        // This returns nothing, so it can refuse only by throwing, which abandons the construction
        // before the second encoding starts.
        keep(reading.held + 2 * unkept);
        parallel::forRanges(texts_.size(), recordsPerThread, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i)
                if (texts_[i].slice.empty() && texts_[i].owned.empty()) texts_[i].owned = encoded(data_.records[i]);
        });
    }
    // Moving the shared pointer leaves the string where it is, so the slices stay valid. With no
    // slice in use, the file's text is not held on to.
    if (anySlice) file_ = std::move(file);
    verify();
}

void QueueRecords::setCap(std::int64_t cents) {
    // Encoded before beginChange(), so a failure here leaves the cap, the frame and the previous
    // change's undo as they were.
    std::string frame = frameFor(cents);
    beginChange();
    undo_.cents = std::exchange(data_.capCents, cents);
    undo_.frame = std::exchange(frame_, std::move(frame));
    undo_.kind = Undo::Kind::cap;
    verify();
}

void QueueRecords::replace(std::size_t position, AuctionRecord record) {
    std::vector<std::pair<std::size_t, AuctionRecord>> changes;
    changes.reserve(1);
    changes.emplace_back(position, std::move(record));
    replace(std::move(changes));
}

void QueueRecords::replace(std::vector<std::pair<std::size_t, AuctionRecord>> changes) {
    // All positions are checked before the first swap, so one bad position rejects the whole batch
    // with nothing changed.
    for (const auto& change : changes) checkPosition(change.first, data_.records.size());
    std::vector<Text> texts(changes.size());
    parallel::forRanges(changes.size(), recordsPerThread, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) texts[i].owned = encoded(changes[i].second);
    });
    // Each change adds at most one pending position, so with this room the inserts in
    // updatePending() below need no memory once the swaps have begun.
    pending_.reserve(pending_.size() + changes.size());
    touchMany(changes.size());
    for (const auto& change : changes) touch(change.second.id, change.first);
    // Swapped in, so that `changes` and `texts` keep what they displaced.
    beginChange();
    undo_.clearable = clearable_;
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const std::size_t position = changes[i].first;
        // Counted before the swap, while changes[i] still holds the new record and the array the
        // old one. A clearable record replaced by one that is not gives 0 - 1, so the count falls
        // by one.
        clearable_ += clearable(changes[i].second) - clearable(data_.records[position]);
        std::swap(data_.records[position], changes[i].second);
        std::swap(texts_[position], texts[i]);
        updatePending(position);
    }
    undo_.records = std::move(changes);
    undo_.texts = std::move(texts);
    undo_.kind = Undo::Kind::replace;
    verify();
}

void QueueRecords::append(AuctionRecord record) {
    std::string text = encoded(record);
    pending_.reserve(pending_.size() + 1);
    touch(record.id, data_.records.size());
    const bool isClearable = clearable(record);
    // The text goes in first and comes out again if the record cannot follow, so the two arrays
    // keep the same length.
    texts_.push_back({{}, std::move(text)});
    try {
        data_.records.push_back(std::move(record));
    } catch (...) {
        texts_.pop_back();
        throw;
    }
    beginChange();
    undo_.kind = Undo::Kind::append;
    undo_.clearable = std::exchange(clearable_, clearable_ + isClearable);
    updatePending(data_.records.size() - 1);
    verify();
}

void QueueRecords::erase(std::size_t position) {
    checkPosition(position, data_.records.size());
    touch(data_.records[position].id, position);
    std::vector<std::pair<std::size_t, AuctionRecord>> erased;
    // Memory for the undo is taken before the record is moved out of the array, so running out of
    // it cannot lose the record.
    erased.reserve(1);
    std::vector<Text> text(1);
    const bool wasClearable = clearable(data_.records[position]);
    erased.emplace_back(position, std::move(data_.records[position]));
    text[0] = std::move(texts_[position]);
    beginChange();
    undo_.clearable = std::exchange(clearable_, clearable_ - wasClearable);
    // The arrays keep their room, so putting the record back moves nothing to new memory.
    data_.records.erase(data_.records.begin() + static_cast<std::ptrdiff_t>(position));
    texts_.erase(texts_.begin() + static_cast<std::ptrdiff_t>(position));
    // Positions after the gap move down by one: erasing 3 from a pending list of 1, 3, 5 leaves 1,
    // 5 and then 1, 4.
    std::erase(pending_, position);
    for (std::size_t& at : pending_)
        if (at > position) --at;
    undo_.records = std::move(erased);
    undo_.texts = std::move(text);
    undo_.kind = Undo::Kind::erase;
    verify();
}

void QueueRecords::beginChange() noexcept { settle(); }

// With the kind set to none, revert() has nothing to put back. The undo's cents and clearable keep
// old values, which are read only under a kind that has set them.
void QueueRecords::settle() noexcept {
    undo_.kind = Undo::Kind::none;
    undo_.frame = std::string();
    undo_.records = {};
    undo_.texts = {};
}

// The touched list is left alone, so takeTouched() still names the records of a change taken back.
// A second call finds no change and restores nothing.
void QueueRecords::revert() noexcept {
    switch (undo_.kind) {
    case Undo::Kind::none: break;
    case Undo::Kind::cap:
        std::swap(data_.capCents, undo_.cents);
        std::swap(frame_, undo_.frame);
        break;
    case Undo::Kind::replace:
        // Backwards, because a position may occur twice. If A became B and then C, undo_ holds A,
        // B; swapping B in and then A ends at A, while going forwards would end at B.
        for (std::size_t i = undo_.records.size(); i-- > 0;) {
            const std::size_t position = undo_.records[i].first;
            std::swap(data_.records[position], undo_.records[i].second);
            std::swap(texts_[position], undo_.texts[i]);
            updatePending(position);  // its room was taken for the change
        }
        break;
    case Undo::Kind::append: {
        const std::size_t last = data_.records.size() - 1;
        // The list is ascending, so the appended record's position can only be its last entry.
        if (!pending_.empty() && pending_.back() == last) pending_.pop_back();
        data_.records.pop_back();
        texts_.pop_back();
        break;
    }
    case Undo::Kind::erase: {
        const std::size_t position = undo_.records.front().first;
        // The reverse of erase(): with position 3 coming back, 1, 4 becomes 1, 5. Once the record
        // is in place, updatePending() adds the 3 if it is pending.
        for (std::size_t& at : pending_)
            if (at >= position) ++at;
        data_.records.insert(data_.records.begin() + static_cast<std::ptrdiff_t>(position),
                             std::move(undo_.records.front().second));
        texts_.insert(texts_.begin() + static_cast<std::ptrdiff_t>(position), std::move(undo_.texts.front()));
        updatePending(position);
        break;
    }
    }
    // setCap() does not store a clearable count, so the one in undo_ may belong to an earlier
    // change and must not be used for a cap.
    if (undo_.kind != Undo::Kind::none && undo_.kind != Undo::Kind::cap) clearable_ = undo_.clearable;
    settle();
    verify();
}

// Reads the state from the array, so the record must already be in place. Calling it again changes
// nothing, since a position is inserted only when absent and erased only when listed.
void QueueRecords::updatePending(std::size_t position) {
    const bool isPending = AuctionRecord::isPendingState(data_.records[position].state);
    const auto at = std::lower_bound(pending_.begin(), pending_.end(), position);
    const bool listed = at != pending_.end() && *at == position;
    if (isPending && !listed) pending_.insert(at, position);
    if (!isPending && listed) pending_.erase(at);
}

bool QueueRecords::clearable(const AuctionRecord& record) {
    return record.isTerminal() && record.reservation == 0 && !record.historyClearedAt();
}

void QueueRecords::touch(const Uuid& id, std::size_t position) {
    if (touchedAll_) return;
    if (touched_.size() >= touchedLimit) {
        touchedAll_ = true;
        touched_.clear();
        return;
    }
    touched_.push_back({id, position});
}

// Decides for the whole batch: with 250 noted, 6 more make 256 and are named, while 7 make 257, so
// the list is dropped and the touch() calls that follow return at once.
void QueueRecords::touchMany(std::size_t count) {
    if (touched_.size() + count > touchedLimit) {
        touchedAll_ = true;
        touched_.clear();
    }
}

std::optional<std::vector<QueueRecords::Touched>> QueueRecords::takeTouched() {
    const bool all = touchedAll_;
    touchedAll_ = false;
    std::vector<Touched> touched = std::move(touched_);
    touched_.clear();
    // No value means that any record may have changed; an empty list means that none was touched.
    if (all) return std::nullopt;
    return touched;
}

std::vector<std::string_view> QueueRecords::pieces() const {
    std::vector<std::string_view> pieces;
    pieces.reserve(pieceCount());
    piecesInto(pieces);
    return pieces;
}

void QueueRecords::piecesInto(std::vector<std::string_view>& pieces) const {
    const std::string_view frame(frame_);
    const std::size_t start = recordsStart(frame);
    pieces.clear();
    pieces.push_back(frame.substr(0, start));
    for (const Text& text : texts_) pieces.push_back(text.view());
    // Must come before the frame's tail is added, while the last piece is still the last record's
    // text. Three records give five pieces, and only the fourth loses its comma.
    if (!texts_.empty()) pieces.back().remove_suffix(1);
    pieces.push_back(frame.substr(start));
}

std::string QueueRecords::drift(const QueueSnapshot& data, const std::vector<std::string_view>& pieces,
                                const std::vector<std::size_t>& pending) {
    const std::size_t count = data.records.size();
    // Checked first, since the accesses to front(), back() and pieces[i + 1] below rely on this
    // count.
    if (pieces.size() != count + 2)
        return std::to_string(pieces.size()) + " pieces for " + std::to_string(count) + " records";
    const std::string frame = frameFor(data.capCents);
    const std::size_t start = recordsStart(frame);
    if (pieces.front() != std::string_view(frame).substr(0, start) ||
        pieces.back() != std::string_view(frame).substr(start))
        return "the frame is not the cap's";
    for (std::size_t i = 0; i < count; ++i) {
        std::string text = encoded(data.records[i]);
        if (i + 1 == count) text.pop_back();
        if (pieces[i + 1] != text) return "the text at position " + std::to_string(i) + " is not its record's";
    }
    if (pending != pendingOf(data.records)) return "the pending positions are not those of the records";
    return {};
}

void QueueRecords::verify() const {
#ifndef NDEBUG
    // The check allocates; a change it cannot check for want of memory stands all the same,
    // since the caller takes a throw from here for a change not made.
    std::string found;
    try {
        found = drift(data_, pieces(), pending_);
    } catch (const std::bad_alloc&) {
        return;
    }
    // Compared here because drift() is not given the count.
    if (found.empty() && clearable_ != clearableOf(data_.records)) found = "the clearable count is not the records'";
    if (!found.empty()) {
        std::fprintf(stderr, "queue records out of step: %s\n", found.c_str());
        std::abort();
    }
#endif
}

}  // namespace lotmark
