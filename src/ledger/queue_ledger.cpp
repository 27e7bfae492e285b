#include "ledger/queue_ledger.hpp"

#include "base/errors.hpp"
#include "base/file_io.hpp"
#include "rules/auction_queue_limits.hpp"
#include "rules/limits.hpp"
#include "rules/manual_input.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <set>
#include <string>
#include <system_error>
#include <unordered_set>

namespace lotmark {

namespace {

const char* const alreadyOpen = "This local queue is already open.";
const char* const faultSentence = "Queue storage failed. Execution is blocked; preserve this session for review.";

bool inRange(std::int64_t value, std::int64_t low, std::int64_t high) { return value >= low && value <= high; }

bool practiceItemMatches(const AuctionRecord& record) {
    try {
        return ManualInput::item(record.url) == record.item;
    } catch (const SafetyError&) {
        return false;
    }
}

bool liveRecordConsistent(const AuctionRecord& record) {
    const LiveAuthorization& grant = *record.live();
    const LivePreparedIdentity& prepared = grant.prepared;
    if (!prepared.valid(grant.scope.value_or(LiveExecutionScope::ebay))) return false;
    if (record.authorization != grant.id) return false;
    if (record.item != prepared.item || record.tab != prepared.tab || record.url != prepared.url ||
        record.cents != prepared.maximumCents)
        return false;
    if (record.pageGeneration != prepared.generation) return false;
    if (record.document != prepared.selection) return false;
    if (record.deadline != grant.target || record.synchronizedAt != grant.synchronizedAt) return false;
    if (!inRange(grant.totalExposureCents, record.cents, limits::maximumAmountCents)) return false;

    using enum RecordState;
    const RecordState s = record.state;
    const bool held = record.reservation == grant.totalExposureCents;
    if (s == armed) return !record.consumed && held && !record.invokedAt();
    if (s == claimed || s == attempted || s == unknown || s == accepted) return record.consumed && held;
    if (s == cancelled || s == expired || s == interrupted || s == invalid || s == rejected || s == settled)
        return record.reservation == 0;
    return false;
}

bool practiceRecordConsistent(const AuctionRecord& record) {
    using enum RecordState;
    static const std::set<RecordState> allowed = {ready,     armed,   attempting, executed,   unknown,
                                                  cancelled, invalid, expired,    interrupted};
    const RecordState s = record.state;
    if (!allowed.contains(s)) return false;
    if (!practiceItemMatches(record)) return false;
    if (s == armed || s == attempting || s == unknown) {
        return record.authorization && record.deadline && record.synchronizedAt && record.reservation == record.cents &&
               (s == armed || record.consumed);
    }
    return record.reservation == 0;
}

bool recordConsistent(const AuctionRecord& record) {
    const bool isLive = record.live().has_value();
    const bool acceptedOrSettled = AuctionRecord::isAcceptedState(record.state);
    if (const auto& result = record.marketplaceResult()) {
        if (!isLive || !record.consumed || !acceptedOrSettled) return false;
        if (*result == AuctionResult::outbid) {
            if (record.winningCents()) return false;
        } else if (*result == AuctionResult::won) {
            if (!record.winningCents() || !inRange(*record.winningCents(), 1, record.cents)) return false;
        } else {
            return false;
        }
    } else if (record.winningCents()) {
        return false;
    }
    if (const auto& mark = record.manualHistoryOutcome()) {
        if (*mark != AuctionResult::won && *mark != AuctionResult::outbid) return false;
        if (!isLive || !record.consumed || !acceptedOrSettled) return false;
        if (record.acknowledgementConflict() == true) return false;
    }
    if (record.historyClearedAt()) {
        if (record.occupiesActiveCapacity() || record.reservation != 0 || !record.isTerminal()) return false;
    }
    return isLive ? liveRecordConsistent(record) : practiceRecordConsistent(record);
}

// The load rules, in their order; the first that fails refuses the whole file.
void validate(const QueueSnapshot& data) {
    auto refuse = [] { throw SafetyError::storageFailure(); };

    std::int64_t occupying = 0;
    for (const auto& record : data.records)
        if (record.occupiesActiveCapacity()) ++occupying;
    if (occupying > AuctionQueueLimits::legacyStorageMaximum) refuse();

    std::unordered_set<Uuid> ids;
    for (const auto& record : data.records)
        if (!ids.insert(record.id).second) refuse();

    if (!inRange(data.capCents, limits::minimumAmountCents, limits::maximumAmountCents)) refuse();

    for (const auto& record : data.records) {
        if (!inRange(record.cents, limits::minimumAmountCents, limits::maximumAmountCents) ||
            !inRange(record.reservation, 0, limits::maximumAmountCents))
            refuse();
        const std::int64_t bound = record.live() ? record.live()->totalExposureCents : record.cents;
        if (record.reservation > bound) refuse();
    }

    if (data.reserved() > data.capCents) refuse();

    for (const auto& record : data.records)
        if (!recordConsistent(record)) refuse();

    std::unordered_set<Uuid> authorizations;
    for (const auto& record : data.records)
        if (record.authorization && !authorizations.insert(*record.authorization).second) refuse();

    std::set<std::string> items;
    std::unordered_set<Uuid> tabs;
    for (const auto& record : data.records) {
        if (record.isTerminal()) continue;
        if (!tabs.insert(record.tab).second || !items.insert(record.item).second) refuse();
    }
}

// Nothing armed or in flight survives a restart as it was: armed auctions end, and
// anything that may have reached the page waits in "unknown" with its amount held.
// Answers the records it changes, each with its position.
std::vector<std::pair<std::size_t, AuctionRecord>> recovered(const QueueSnapshot& data, Date now) {
    std::vector<std::pair<std::size_t, AuctionRecord>> changed;
    for (std::size_t i = 0; i < data.records.size(); ++i) {
        const AuctionRecord& stored = data.records[i];
        const bool isLive = stored.live().has_value();
        const bool deadlinePassed = stored.deadline.value_or(Date::distantPast()) <= now;
        using enum RecordState;
        const RecordState s = stored.state;
        // Only these states change, and each change below changes the state.
        if (!(s == claimed || s == attempted || s == attempting || s == armed || s == ready)) continue;
        AuctionRecord record = stored;
        if (isLive && (s == claimed || s == attempted)) {
            record.state = unknown;
            record.reservation = record.live()->totalExposureCents;
            record.outcome = AuctionRecord::recoveredClaimOutcome;
        } else if (s == attempting || (s == armed && record.consumed)) {
            record.state = unknown;
            record.reservation = record.cents;
            record.outcome = "Restart after consumed attempt. No replay; reservation retained.";
        } else if (isLive && s == armed) {
            record.state = deadlinePassed ? expired : interrupted;
            record.reservation = 0;
            record.outcome = "Restart disarmed this live authorization. Authorize again explicitly; no timer restored.";
        } else if (s == armed) {
            record.state = deadlinePassed ? expired : interrupted;
            record.reservation = 0;
            record.outcome = "Restart disarmed this operation. No timer restored.";
        } else if (s == ready) {
            record.state = invalid;
            record.outcome = "Browser context was not restored. Prepare a new tab.";
        }
        if (record.state != s) changed.emplace_back(i, std::move(record));
    }
    return changed;
}

// queue.json's text, read whole into memory it shares with the records' texts cut from it;
// null when there is no file. `claim` holds what its reading was admitted to, for the caller
// to keep while it decodes.
std::shared_ptr<const std::string> readText(const std::filesystem::path& url, fileio::MemoryReservation& claim) {
    std::optional<std::string> text = fileio::readFileIfPresent(url, fileio::decodedJsonReading, claim);
    if (!text) return nullptr;
    return std::make_shared<const std::string>(std::move(*text));
}

// Refuses the reading of `file`'s `size` bytes when it costs more than the memory holds, as a
// file too large for it is refused; `claim`, the reading's own, is not counted against it.
QueueSnapshot::Admit admitting(const std::filesystem::path& file, std::size_t size,
                               const fileio::MemoryReservation& claim) {
    return [&file, size, &claim](double peak) { fileio::refuseBeyondMemory(file, size, {peak}, &claim); };
}

// Lets the records of `file` keep the texts their slices of it are not (a file the ledger did
// not encode as it does) when the memory holds what they then hold; refuses the file's `size`
// bytes as too large for it otherwise. `claim`, the reading's own when it still holds one, is
// not counted against them.
std::function<void(std::uint64_t)> keeping(const std::filesystem::path& file, std::size_t size,
                                           const fileio::MemoryReservation* claim) {
    return [&file, size, claim](std::uint64_t bytes) {
        if (bytes > fileio::memoryToAdmit(claim)) fileio::refuseForMemory(file, size);
    };
}

// The snapshot in `text`; a decoding error names the file. A text whose reading the memory
// cannot hold is refused as a read of that size is.
QueueReading decoded(const std::string& text, const std::filesystem::path& file,
                     const fileio::MemoryReservation& claim) {
    try {
        return QueueSnapshot::read(text, admitting(file, text.size(), claim));
    } catch (const json::DecodeError& error) {
        throw json::FileDecodeError(file.string(), error);
    }
}

}  // namespace

std::optional<QueueLedger::Preread> QueueLedger::preread(const std::filesystem::path& url) {
    try {
        fileio::MemoryReservation claim;
        std::shared_ptr<const std::string> text = readText(url, claim);
        if (!text) return std::nullopt;
        QueueReading reading = QueueSnapshot::read(*text, admitting(url, text->size(), claim));
        reading.keepTexts = keeping(url, text->size(), &claim);
        QueueRecords records(std::move(reading), text);
        return Preread(std::move(text), std::move(records));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

QueueLedger::QueueLedger(std::filesystem::path url, Date now, std::optional<Preread> early) : url_(std::move(url)) {
    const std::filesystem::path folder = url_.has_parent_path() ? url_.parent_path() : std::filesystem::path(".");
    fileio::createDirectories(folder, 0700);

    // O_CLOEXEC: a spawned process (a web process, a URL opener) must not inherit the
    // descriptor, or the lock would outlive this process.
    fd_ = ::open((folder / "queue.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0 || ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        throw QueueError::rejected(alreadyOpen);
    }

    // A constructor that throws runs no destructor: release the lock here on every failure.
    try {
        // Only ENOENT means there is no file; any other failure to read it is thrown.
        // Under the lock no write of this ledger can be running: what an interrupted one
        // left behind goes.
        fileio::removeStaleTemporaries(folder);
        fileio::removeStaleTemporaries(folder / "History");
        // What was read ahead stands only for the bytes the file holds now, under the lock.
        std::optional<QueueRecords> taken;
        std::shared_ptr<const std::string> text;
        QueueReading read;
        if (early && fileio::holdsExactly(url_, *early->text_)) {
            taken = std::move(early->records_);
        } else {
            early.reset();
            fileio::MemoryReservation claim;
            text = readText(url_, claim);
            if (!text) return;
            read = decoded(*text, url_, claim);
        }
        early.reset();
        try {
            validate(taken ? taken->data() : read.snapshot);
        } catch (const SafetyError& refusal) {
            throw refusal.inFile(url_.string());
        }
        if (!taken) read.keepTexts = keeping(url_, text->size(), nullptr);
        records_ = taken ? std::move(*taken) : QueueRecords(std::move(read), std::move(text));
        auto changed = recovered(records_.data(), now);
        commit([&] { records_.replace(std::move(changed)); });
    } catch (const std::bad_alloc&) {
        ::close(fd_);
        fd_ = -1;
        // Memory that ran out while the file was read: refused as a file too large for it.
        std::error_code unknown;
        const std::uintmax_t size = std::filesystem::file_size(url_, unknown);
        fileio::refuseForMemory(url_, unknown ? 0 : size);
    } catch (...) {
        ::close(fd_);
        fd_ = -1;
        throw;
    }
}

QueueLedger::~QueueLedger() {
    if (fd_ >= 0) ::close(fd_);
}

QueueSnapshot QueueLedger::snapshot() const {
    std::lock_guard guard(lock_);
    return records_.data();
}

bool QueueLedger::storageFault() const {
    std::lock_guard guard(lock_);
    return faulted_;
}

std::uint64_t QueueLedger::revision() const {
    std::lock_guard guard(lock_);
    return revision_;
}

std::unique_lock<std::recursive_mutex> QueueLedger::enter() const {
    std::unique_lock guard(lock_);
    if (faulted_) throw QueueError::rejected(faultSentence);
    return guard;
}

std::vector<AuctionRecord> QueueLedger::pendingRecords() const {
    std::lock_guard guard(lock_);
    std::vector<AuctionRecord> records;
    records.reserve(records_.pending().size());
    for (const std::size_t index : records_.pending()) records.push_back(records_.data().records[index]);
    return records;
}

void QueueLedger::commit(const std::function<void()>& change) {
    std::vector<std::string_view> pieces;
    // What an earlier change that never reached the disk touched is not this one's.
    records_.takeTouched();
    try {
        // The pieces' room is taken before the change (which appends a record at most), so
        // nothing between the change and the write can run out of memory.
        pieces.reserve(records_.pieceCount() + 1);
        change();
        records_.piecesInto(pieces);
    } catch (const std::bad_alloc&) {
        // Memory is no storage fault: the change was not made, and nothing was written.
        throw QueueError::rejected(memorySentence);
    } catch (...) {
        ++revision_;
        faulted_ = true;
        throw;
    }
    try {
        fileio::atomicWrite(url_, pieces, {.mode = 0600, .durable = true});
    } catch (const std::bad_alloc&) {
        // Only ever before the rename: queue.json is as it was, and so are the records again.
        records_.revert();
        throw QueueError::rejected(memorySentence);
    } catch (...) {
        records_.settle();
        ++revision_;
        faulted_ = true;
        throw;
    }
    // Past the rename the records are the file's: nothing below allocates but a failure's words.
    records_.settle();
    ++revision_;
    try {
        if (::chmod(url_.c_str(), 0600) != 0)
            throw std::system_error(errno, std::generic_category(), "cannot set the mode of " + url_.string());
    } catch (...) {
        faulted_ = true;
        throw;
    }
    noteChange();
}

void QueueLedger::noteChange() noexcept {
    try {
        // A revision taken without its note (a failed write) leaves a gap: what came before it is
        // no longer enough to know what changed.
        if (!journal_.empty() && journal_.back().revision + 1 != revision_) journal_.clear();
        journal_.push_back({revision_, records_.takeTouched()});
        if (journal_.size() > journalLength) journal_.pop_front();
    } catch (...) {
        journal_.clear();
    }
}

std::optional<std::vector<QueueRecords::Touched>> QueueLedger::changedSince(std::uint64_t revision) const {
    std::lock_guard guard(lock_);
    if (revision == revision_) return std::vector<QueueRecords::Touched>();
    if (revision > revision_ || journal_.empty() || journal_.back().revision != revision_ ||
        journal_.front().revision > revision + 1)
        return std::nullopt;
    std::vector<QueueRecords::Touched> touched;
    for (auto change = journal_.end() - static_cast<std::ptrdiff_t>(revision_ - revision); change != journal_.end();
         ++change) {
        if (!change->touched) return std::nullopt;
        touched.insert(touched.end(), change->touched->begin(), change->touched->end());
    }
    return touched;
}

void QueueLedger::saveRecord(std::size_t index, AuctionRecord changed) {
    commit([&] { records_.replace(index, std::move(changed)); });
}

void QueueLedger::saveAppended(AuctionRecord record) {
    commit([&] { records_.append(std::move(record)); });
}

void QueueLedger::saveRemoved(std::size_t index) {
    commit([&] { records_.erase(index); });
}

void QueueLedger::saveCap(std::int64_t cents) {
    commit([&] { records_.setCap(cents); });
}

// --- Cap ---

void QueueLedger::setCap(std::int64_t cents) {
    auto guard = enter();
    if (!inRange(cents, limits::minimumAmountCents, limits::maximumAmountCents))
        throw QueueError::rejected("Local cap must be between $0.01 and $1,000 USD.");
    const std::int64_t reserved = records_.data().reserved();
    if (cents < reserved)
        throw QueueError::rejected("Existing reservations total " + std::to_string(reserved) +
                                   " cents. The cap cannot be lowered below them.");
    saveCap(cents);
}

}  // namespace lotmark
