/*
 * Keeps the rows of the section and carries the owner's decisions into the ledger. refresh()
 * filters the live records into a new set of rows, while reconcile() and settle() differ only in
 * the ledger call and failure sentence they pass to act(). A Row pointer is good only until the
 * next refresh(), so act() searches by id again after calling out.
 */
#include "shell/auctions/live_exposure_review_model.hpp"

#include "base/numbers.hpp"
#include "coordinator/prototype.hpp"
#include "ledger/queue_ledger.hpp"

#include <unordered_map>

namespace lotmark {

std::string LiveExposureReviewModel::Row::itemLine() const { return "Item " + record_.item; }

std::string LiveExposureReviewModel::Row::amountText() const { return numbers::formatCents(record_.reservation); }

std::string LiveExposureReviewModel::Row::amountLine() const {
    const char* status =
        record_.state == RecordState::accepted ? "accepted on eBay" : "attempted · acceptance unconfirmed";
    return "$" + amountText() + " held · " + status;
}

// The conflict test comes first, so an accepted record with conflicting results gets no release
// button.
LiveExposureReviewModel::ActionBlock LiveExposureReviewModel::Row::actionBlock() const {
    if (record_.acknowledgementConflict() == true) return ActionBlock::conflict;
    if (record_.state == RecordState::unknown) return ActionBlock::review;
    if (record_.state == RecordState::accepted) return ActionBlock::release;
    return ActionBlock::none;
}

std::string LiveExposureReviewModel::Row::releaseTitle() const { return "Auction ended · release $" + amountText(); }

// The lambdas hold the coordinator by reference, so the time is read when act() calls now(), not
// when the target is built.
LiveExposureReviewModel::Target LiveExposureReviewModel::Target::of(Prototype& coordinator) {
    return {coordinator.ledger(), [&coordinator] { return coordinator.clock().wallNow(); },
            [&coordinator] { coordinator.sync(); }};
}

bool LiveExposureReviewModel::belongsInSection(const AuctionRecord& record) {
    return record.live() && !record.occupiesActiveCapacity() && record.reservation >= 1;
}

void LiveExposureReviewModel::refresh(const std::vector<AuctionRecord>& liveRecords) {
    std::unordered_map<Uuid, std::string> errors;
    // Failure lines are saved from the current rows only, so a record that leaves the section and
    // returns later starts without one.
    for (Row& row : rows_)
        if (!row.error_.empty()) errors.emplace(row.record_.id, std::move(row.error_));
    std::vector<Row> rows;
    for (const AuctionRecord& record : liveRecords) {
        if (!belongsInSection(record)) continue;
        Row row(record);
        if (const auto kept = errors.find(record.id); kept != errors.end()) row.error_ = kept->second;
        rows.push_back(std::move(row));
    }
    // The new rows are in place before the signal, so listeners that read rows() see the finished
    // set.
    rows_ = std::move(rows);
    changed_.emit();
}

const LiveExposureReviewModel::Row* LiveExposureReviewModel::row(const Uuid& id) const {
    for (const Row& row : rows_)
        if (row.record_.id == id) return &row;
    return nullptr;
}

LiveExposureReviewModel::Row* LiveExposureReviewModel::find(const Uuid& id) {
    return const_cast<Row*>(std::as_const(*this).row(id));
}

// Works on a copy of the record, since the call or the sync may rebuild the rows and free the one
// it came from. An id without a row is ignored, with no signal.
void LiveExposureReviewModel::act(const Target& target, const Uuid& id, const char* failure,
                                  const std::function<void(QueueLedger&, const AuctionRecord&, Date)>& call) {
    Row* row = find(id);
    if (!row) return;
    // The row acts on the record as it was shown; the ledger refuses a stale one.
    const AuctionRecord shown = row->record_;
    try {
        call(target.ledger, shown, target.now());
    } catch (...) {
        // A throw from now() lands here too, as it is evaluated inside the try.
        if ((row = find(id))) row->error_ = failure;
        changed_.emit();
        return;
    }
    // Stands outside the try: the ledger has already accepted the change, so an exception from the
    // sync must not be shown as a failed save.
    if (target.sync) target.sync();
    // The refresh may have rebuilt the rows; the record may have left the section.
    if ((row = find(id))) row->error_.clear();
    changed_.emit();
}

void LiveExposureReviewModel::reconcile(const Target& target, const Uuid& id, ReviewFinding outcome) {
    act(target, id, reconcileFailure, [&](QueueLedger& ledger, const AuctionRecord& record, Date now) {
        ledger.reconcileLiveManually(record.id, record.item, outcome, true, now);
    });
}

void LiveExposureReviewModel::settle(const Target& target, const Uuid& id) {
    act(target, id, settleFailure, [](QueueLedger& ledger, const AuctionRecord& record, Date now) {
        ledger.settleAcceptedLiveManually(record.id, record.item, true, now);
    });
}

}  // namespace lotmark
