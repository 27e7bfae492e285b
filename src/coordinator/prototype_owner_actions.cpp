/*
 * Reads lists of live records out of the ledger's snapshot and carries out two of the owner's
 * actions, changing the cap and canceling a record. The ledger decides first and refuses by
 * throwing; what it accepts goes on to sync() and the log. A refused cap is still synced and
 * logged, while a refused cancel only raises a notice.
 */
#include "coordinator/prototype.hpp"

#include "base/errors.hpp"
#include "rules/manual_input.hpp"

namespace lotmark {

std::vector<AuctionRecord> Prototype::liveRecords() const {
    return ledger_->read([](const QueueSnapshot& snapshot) {
        std::vector<AuctionRecord> live;
        for (const auto& record : snapshot.records)
            if (record.live()) live.push_back(record);
        return live;
    });
}

// A live record is shown while it occupies capacity or has a reservation of 1 or more.
std::vector<AuctionRecord> Prototype::workspaceRecords() const {
    return ledger_->read([](const QueueSnapshot& snapshot) {
        std::vector<AuctionRecord> shown;
        for (const auto& record : snapshot.records)
            if (record.live() && (record.occupiesActiveCapacity() || record.reservation >= 1))
                shown.push_back(record);
        return shown;
    });
}

// Searches from the back, so of several live records for one item the latest in snapshot order
// wins.
std::optional<Uuid> Prototype::lastLiveRecord(const std::string& item) const {
    return ledger_->read([&](const QueueSnapshot& snapshot) -> std::optional<Uuid> {
        for (auto record = snapshot.records.rbegin(); record != snapshot.records.rend(); ++record)
            if (record->live() && record->item == item) return record->id;
        return std::nullopt;
    });
}

void Prototype::setCap() {
    std::int64_t cents = 0;
    try {
        cents = ManualInput::cents(capInput_);
    } catch (const SafetyError&) {
        refuseCap(invalidCapMessage);
        return;
    }
    try {
        ledger_->setCap(cents);
    } catch (const std::exception& refusal) {
        refuseCap(errorSentence(refusal));
        return;
    }
    sync();
    setNotice("Local cap saved. It covers this queue only.");
    log("capChanged", json::Writer().put("capCents", cap_).take());
}

void Prototype::refuseCap(const std::string& reason) {
    // The owner corrects what they typed: the field keeps it, the saved cap stays as it was.
    std::string typed = capInput_;
    setNotice(reason);
    sync();
    // Put back after sync() and before publish(), so that what is published carries the typed
    // text.
    capInput_ = std::move(typed);
    publish();
    log("capRejected", json::Writer().put("reason", notice_).take());
}

void Prototype::cancelLive(const Uuid& id) {
    try {
        ledger_->interruptLive(id, RecordState::cancelled);
    } catch (const std::exception&) {
        setNotice("This action can no longer be canceled safely. Check its status on eBay.");
        return;
    }
    sync();
    log("liveCancelled", json::Writer().put("record", id).take());
    // Told only once the ledger has accepted the cancel; a refused one returns above and does not
    // reach dispatch_.
    dispatch_.recordEnded(id);
}

}  // namespace lotmark
