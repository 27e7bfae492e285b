#pragma once

#include "base/closed_interval.hpp"
#include "base/date.hpp"
#include "base/uuid.hpp"
#include "ledger/auction_record.hpp"
#include "ledger/queue_records.hpp"
#include "ledger/queue_snapshot.hpp"
#include "rules/live_acknowledgement.hpp"
#include "rules/live_authorization.hpp"
#include "rules/live_release_policy.hpp"

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lotmark {

class CountdownEntry;

// The one durable store of auction records and of the exposure cap.
//
// Opening takes an exclusive flock on queue.lock beside queue.json, held until the
// ledger is destroyed, so a second ledger on the same folder (in this process or any
// other) is refused. Every change runs in one frame: the recursive lock, the fault
// latch, the operation's checks on the current data, the change on a copy, the durable
// write, and only then the result. A failed write latches the ledger for its life.
//
// Finished records stay forever, so no change costs in proportion to them: the ledger
// keeps each record's encoded text and re-encodes only the records a change touches, and
// keeps the positions of its pending records for the tick.
class QueueLedger {
public:
    static constexpr double conflictMargin = 3.0;

    // queue.json as read and decoded ahead of the opening, without the lock: only the ledger
    // makes one and reads it; others carry it to the opening.
    class Preread {
        friend class QueueLedger;
        Preread(std::shared_ptr<const std::string> text, QueueRecords records)
            : text_(std::move(text)), records_(std::move(records)) {}
        // The text read, shared with the records' texts cut from it.
        std::shared_ptr<const std::string> text_;
        QueueRecords records_;
    };
    // Reads and decodes `url` without the lock, writing and creating nothing: a long file is
    // decoded while the caller does other work. Nothing when there is no file, or it cannot be
    // read or does not decode (the opening then says why).
    static std::optional<Preread> preread(const std::filesystem::path& url);

    // `url` is queue.json; `now` is what restart recovery judges deadlines against; `early`
    // is taken only when the file holds exactly its bytes once the lock is held.
    // Throws the file system's error, QueueError ("already open"), the decoder's error,
    // SafetyError::storageFailure for a file that breaks a load rule, or the rewrite's
    // error. A throw leaves no lock held and queue.json as it was.
    QueueLedger(std::filesystem::path url, Date now, std::optional<Preread> early = std::nullopt);
    ~QueueLedger();

    QueueLedger(const QueueLedger&) = delete;
    QueueLedger& operator=(const QueueLedger&) = delete;

    QueueSnapshot snapshot() const;
    // Runs `reader` on the current data under the ledger's lock, without copying it. The
    // reference is valid only inside `reader`, which must not change the ledger.
    template <class Reader>
    decltype(auto) read(Reader&& reader) const {
        std::lock_guard guard(lock_);
        return std::forward<Reader>(reader)(records_.data());
    }
    // Copies of the records in a pending state (armed, claimed, attempting, attempted), in
    // the ledger's order; the cost follows their number, not the ledger's.
    std::vector<AuctionRecord> pendingRecords() const;
    bool storageFault() const;
    const std::filesystem::path& url() const { return url_; }
    // Counts the changes to the records and the cap, a failed write's included (the data takes
    // the change first): a view that saw one count knows nothing changed while it still holds.
    std::uint64_t revision() const;
    // The records the changes after `revision` touched, in order, each at the position it had
    // then (a hint only: a later removal moves the records after it). Nothing when the ledger
    // cannot name them all (a change too old or too large to be named, or one whose write
    // failed): any record may then have changed. Every change passes through commit(), which
    // names what it touched.
    std::optional<std::vector<QueueRecords::Touched>> changedSince(std::uint64_t revision) const;

    // --- Live records ---
    // Refusals are LiveAdmissionError values (state, target, releaseReview) or the
    // capacity sentence; the grant's own rules throw their errors unchanged.

    // Admits a new grant: the record is "armed" and the grant's total is reserved on disk
    // before this returns.
    AuctionRecord admitLive(const LiveAuthorization& grant, const std::optional<LiveAuthorization>& confirmed,
                            const LivePreparedIdentity& current, const LiveBuildDecision& decision,
                            const LiveReleasePolicy& policy, Date now);
    // Claims the single dispatch ("claimed", consumed for good) and answers the execution
    // window, only once the claim is on disk.
    ClosedInterval<Date> claimLive(const Uuid& id, const LivePreparedIdentity& current,
                                   const LiveBuildDecision& decision, const LiveReleasePolicy& policy, Date now,
                                   double elapsed, double awakeElapsed);
    // Records what the click did, then classifies the record from `evidence`.
    void resolveLive(const Uuid& id, std::optional<Date> invokedAt, bool noInvocation,
                     const std::vector<LiveAcknowledgement>& evidence, Date now,
                     std::optional<ClosedInterval<Date>> invocationWindow);
    void reconcileLive(const Uuid& id, const std::vector<LiveAcknowledgement>& evidence, Date now);
    void expireClaimedLiveBeforeInvocation(const Uuid& id, Date now, std::optional<double> elapsed);
    // Ends a pending live record: an armed one takes `state` and is released; a claimed
    // or attempted one becomes "unknown" and stays held, unless `sent` is false: a claimed
    // record whose click is known to have handed nothing to the page takes `state` and is
    // released like an armed one.
    void interruptLive(const Uuid& id, RecordState state, bool sent = true);

    // --- Owner review, History and cap ---
    // Refusals are LiveAdmissionError::state(), whichever condition failed.
    void reconcileLiveManually(const Uuid& id, const std::string& item, ReviewFinding outcome, bool customerConfirmed,
                               Date now);
    void settleAcceptedLiveManually(const Uuid& id, const std::string& item, bool customerConfirmedAuctionEnded,
                                    Date now);
    void recordAcceptedMarketplaceResult(const Uuid& id, const std::string& item, AuctionResult result,
                                         std::optional<std::int64_t> winningCents, bool customerConfirmed);
    void setManualHistoryOutcome(const Uuid& id, AuctionResult result);
    // Marks every finished row without a reservation as cleared; answers how many.
    std::int64_t clearHistory(Date now);
    // What clearHistory would clear now; answers also while latched. Kept as records change.
    std::int64_t historyClearableCount() const;
    void setCap(std::int64_t cents);

    // --- Practice records ---
    // Refusals are QueueError sentences. (`register` is a keyword in C++.)
    void registerRecord(const AuctionRecord& record);
    AuctionRecord arm(const Uuid& id, const CountdownEntry& entry, Date now);
    AuctionRecord consume(const Uuid& id);
    void finish(const Uuid& id, RecordState state, const std::string& message);
    void cancel(const Uuid& id);
    // Archives the record as History/<UUID>.json, then removes it from the ledger.
    void remove(const Uuid& id);

private:
    // Enters the operation frame: takes the recursive lock and refuses a latched ledger.
    std::unique_lock<std::recursive_mutex> enter() const;
    const QueueSnapshot& data() const { return records_.data(); }
    // The durable write: `change` is made to records_ first, then the file is written; any
    // failure latches but memory that runs out, which throws memorySentence with records_ and
    // queue.json as they were (the write runs out only before its rename, and the change is
    // undone without allocating) and latches nothing. Past the rename nothing allocates, so the
    // records equal the file. A change whose record cannot be encoded leaves records_ as it was.
    void commit(const std::function<void()>& change);
    // After a change is on disk: keeps what it touched under its revision. Never throws; what
    // it cannot keep is a gap, which changedSince answers with nothing.
    void noteChange() noexcept;
    // The changes the operations make, each through commit.
    void saveRecord(std::size_t index, AuctionRecord changed);
    void saveAppended(AuctionRecord record);
    void saveRemoved(std::size_t index);
    void saveCap(std::int64_t cents);
    // The last step of resolveLive and reconcileLive, under their lock.
    void classifyLive(std::size_t index, const std::vector<LiveAcknowledgement>& evidence, Date now);

    mutable std::recursive_mutex lock_;
    // The data, with each record's text and the positions of the pending ones kept in step.
    QueueRecords records_;
    std::uint64_t revision_ = 0;
    // What the last changes touched, by revision, without gaps; the newest last.
    struct Change {
        std::uint64_t revision = 0;
        std::optional<std::vector<QueueRecords::Touched>> touched;
    };
    static constexpr std::size_t journalLength = 64;
    std::deque<Change> journal_;
    bool faulted_ = false;
    int fd_ = -1;
    const std::filesystem::path url_;
};

}  // namespace lotmark
