#include "coordinator/prototype.hpp"

#include "base/errors.hpp"
#include "rules/manual_input.hpp"

namespace lotmark {

std::vector<AuctionRecord> Prototype::liveRecords() const {
    std::vector<AuctionRecord> live;
    for (auto& record : ledger_->snapshot().records)
        if (record.live()) live.push_back(std::move(record));
    return live;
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
    clearLiveTiming(id);
    sync();
    log("liveCancelled", json::Writer().put("record", id).take());
}

}  // namespace lotmark
