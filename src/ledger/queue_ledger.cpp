#include "ledger/queue_ledger.hpp"

#include "base/errors.hpp"
#include "base/file_io.hpp"
#include "base/parallel.hpp"
#include "rules/auction_queue_limits.hpp"
#include "rules/limits.hpp"
#include "rules/manual_input.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <numeric>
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
// Answers the positions of the records it changed.
std::vector<std::size_t> recover(QueueSnapshot& data, Date now) {
    std::vector<std::size_t> changed;
    for (std::size_t i = 0; i < data.records.size(); ++i) {
        AuctionRecord& record = data.records[i];
        const bool isLive = record.live().has_value();
        const bool deadlinePassed = record.deadline.value_or(Date::distantPast()) <= now;
        using enum RecordState;
        const RecordState s = record.state;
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
        // Every change above changes the state.
        if (record.state != s) changed.push_back(i);
    }
    return changed;
}

// A record's text as queue.json holds it, with the comma that separates it from the next.
std::string encodedRecord(const AuctionRecord& record) { return json::dump(record.toJson()) + ','; }

// The texts of `records`, encoded side by side on the usable CPUs.
void encodeRecords(const std::vector<AuctionRecord>& records, const std::vector<std::size_t>& positions,
                   std::vector<std::string>& texts) {
    parallel::forRanges(positions.size(), recordsPerThread, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) texts[positions[i]] = encodedRecord(records[positions[i]]);
    });
}

// The snapshot in `text`; a decoding error names the file.
QueueSnapshot decoded(const std::string& text, const std::filesystem::path& file) {
    try {
        return QueueSnapshot::decode(text);
    } catch (const json::DecodeError& error) {
        throw json::FileDecodeError(file.string(), error);
    }
}

}  // namespace

std::optional<QueueLedger::Preread> QueueLedger::preread(const std::filesystem::path& url) {
    try {
        std::optional<std::string> text = fileio::readFileIfPresent(url);
        if (!text) return std::nullopt;
        Preread early;
        early.snapshot = QueueSnapshot::decode(*text);
        early.text = std::move(*text);
        std::vector<std::size_t> all(early.snapshot.records.size());
        std::iota(all.begin(), all.end(), 0);
        early.encoded.resize(all.size());
        encodeRecords(early.snapshot.records, all, early.encoded);
        return early;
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
        QueueSnapshot loaded;
        std::vector<std::string> encoded;
        if (early && fileio::holdsExactly(url_, early->text)) {
            loaded = std::move(early->snapshot);
            encoded = std::move(early->encoded);
        } else {
            const std::optional<std::string> text = fileio::readFileIfPresent(url_);
            if (!text) return;
            loaded = decoded(*text, url_);
        }
        early.reset();
        try {
            validate(loaded);
        } catch (const SafetyError& refusal) {
            throw refusal.inFile(url_.string());
        }
        const std::vector<std::size_t> changed = recover(loaded, now);
        save(std::move(loaded), std::move(encoded), changed);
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
    return data_;
}

bool QueueLedger::storageFault() const {
    std::lock_guard guard(lock_);
    return faulted_;
}

std::unique_lock<std::recursive_mutex> QueueLedger::enter() const {
    std::unique_lock guard(lock_);
    if (faulted_) throw QueueError::rejected(faultSentence);
    return guard;
}

std::vector<AuctionRecord> QueueLedger::pendingRecords() const {
    std::lock_guard guard(lock_);
    std::vector<AuctionRecord> records;
    records.reserve(pending_.size());
    for (const std::size_t index : pending_) records.push_back(data_.records[index]);
    return records;
}

void QueueLedger::save(QueueSnapshot next, std::vector<std::string> encoded, const std::vector<std::size_t>& changed) {
    data_ = std::move(next);
    pending_.clear();
    for (std::size_t i = 0; i < data_.records.size(); ++i)
        if (AuctionRecord::isPendingState(data_.records[i].state)) pending_.push_back(i);
    if (encoded.size() == data_.records.size()) {
        encoded_ = std::move(encoded);
        commit(changed);
        return;
    }
    std::vector<std::size_t> all(data_.records.size());
    std::iota(all.begin(), all.end(), 0);
    encoded_.assign(all.size(), std::string());
    commit(all);
}

void QueueLedger::saveRecord(std::size_t index, AuctionRecord changed) {
    data_.records[index] = std::move(changed);
    trackPending(index);
    commit({index});
}

void QueueLedger::saveAppended(AuctionRecord record) {
    data_.records.push_back(std::move(record));
    encoded_.emplace_back();
    trackPending(data_.records.size() - 1);
    commit({data_.records.size() - 1});
}

void QueueLedger::saveRemoved(std::size_t index) {
    data_.records.erase(data_.records.begin() + static_cast<std::ptrdiff_t>(index));
    encoded_.erase(encoded_.begin() + static_cast<std::ptrdiff_t>(index));
    std::erase(pending_, index);
    for (std::size_t& position : pending_)
        if (position > index) --position;
    commit({});
}

void QueueLedger::saveCap(std::int64_t cents) {
    data_.capCents = cents;
    commit({});
}

void QueueLedger::trackPending(std::size_t index) {
    const bool isPending = AuctionRecord::isPendingState(data_.records[index].state);
    const auto at = std::lower_bound(pending_.begin(), pending_.end(), index);
    const bool listed = at != pending_.end() && *at == index;
    if (isPending && !listed) pending_.insert(at, index);
    if (!isPending && listed) pending_.erase(at);
}

void QueueLedger::commit(const std::vector<std::size_t>& touched) {
    try {
        // Only opening touches every record: that encoding is spread over the CPUs.
        encodeRecords(data_.records, touched, encoded_);
        // The whole-snapshot encoder's own text for no records gives the frame around them,
        // so the file stays byte for byte what it writes.
        QueueSnapshot frame;
        frame.capCents = data_.capCents;
        const std::string empty = json::dump(frame.toJson());
        const std::string_view text(empty);
        const std::size_t open = text.rfind('[');
        std::vector<std::string_view> pieces;
        pieces.reserve(encoded_.size() + 2);
        pieces.push_back(text.substr(0, open + 1));
        for (const std::string& record : encoded_) pieces.push_back(record);
        // Each record's text carries the comma that separates it from the next; the last has none.
        if (!encoded_.empty()) pieces.back().remove_suffix(1);
        pieces.push_back(text.substr(open + 1));
        fileio::atomicWrite(url_, pieces, {.mode = 0600, .durable = true});
        if (::chmod(url_.c_str(), 0600) != 0)
            throw std::system_error(errno, std::generic_category(), "cannot set the mode of " + url_.string());
    } catch (...) {
        faulted_ = true;
        throw;
    }
}

// --- Cap ---

void QueueLedger::setCap(std::int64_t cents) {
    auto guard = enter();
    if (!inRange(cents, limits::minimumAmountCents, limits::maximumAmountCents))
        throw QueueError::rejected("Local cap must be between $0.01 and $1,000 USD.");
    const std::int64_t reserved = data_.reserved();
    if (cents < reserved)
        throw QueueError::rejected("Existing reservations total " + std::to_string(reserved) +
                                   " cents. The cap cannot be lowered below them.");
    saveCap(cents);
}

}  // namespace lotmark
