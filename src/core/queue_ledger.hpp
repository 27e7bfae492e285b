#pragma once

#include "core/auction_record.hpp"
#include "core/date.hpp"
#include "core/queue_snapshot.hpp"
#include "core/uuid.hpp"

#include <cstdint>
#include <filesystem>
#include <mutex>

namespace lotmark {

// The one durable store of auction records and of the exposure cap.
//
// Opening takes an exclusive flock on queue.lock beside queue.json, held until the
// ledger is destroyed, so a second ledger on the same folder (in this process or any
// other) is refused. Every change runs in one frame: the recursive lock, the fault
// latch, the operation's checks on the current data, the change on a copy, the durable
// write, and only then the result. A failed write latches the ledger for its life.
class QueueLedger {
public:
    static constexpr int limit = 10;
    static constexpr double conflictMargin = 3.0;

    // `url` is queue.json; `now` is what restart recovery judges deadlines against.
    // Throws the file system's error, QueueError ("already open"), the decoder's error,
    // SafetyError::storageFailure for a file that breaks a load rule, or the rewrite's
    // error. A throw leaves no lock held and queue.json as it was.
    QueueLedger(std::filesystem::path url, Date now);
    ~QueueLedger();

    QueueLedger(const QueueLedger&) = delete;
    QueueLedger& operator=(const QueueLedger&) = delete;

    QueueSnapshot snapshot() const;
    bool storageFault() const;
    const std::filesystem::path& url() const { return url_; }

    // --- Cap ---
    void setCap(std::int64_t cents);

private:
    // Enters the operation frame: takes the recursive lock and refuses a latched ledger.
    std::unique_lock<std::recursive_mutex> enter() const;
    // The durable write. `data_` takes the new snapshot first; any failure latches.
    void save(QueueSnapshot next);

    mutable std::recursive_mutex lock_;
    QueueSnapshot data_;
    bool faulted_ = false;
    int fd_ = -1;
    const std::filesystem::path url_;
};

}  // namespace lotmark
