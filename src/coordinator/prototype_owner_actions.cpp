#include "coordinator/prototype.hpp"

#include "rules/manual_input.hpp"

namespace lotmark {

std::vector<AuctionRecord> Prototype::liveRecords() const {
    std::vector<AuctionRecord> live;
    for (auto& record : ledger_->snapshot().records)
        if (record.live()) live.push_back(std::move(record));
    return live;
}

void Prototype::setCap() {
    try {
        ledger_->setCap(ManualInput::cents(capInput_));
    } catch (const std::exception& refusal) {
        setNotice(refusal.what());
        sync();
        log("capRejected", json::Writer().put("reason", notice_).take());
        return;
    }
    sync();
    setNotice("Local cap saved. It covers this queue only.");
    log("capChanged", json::Writer().put("capCents", cap_).take());
}

void Prototype::cancelLive(const Uuid& id) {
    try {
        ledger_->interruptLive(id, "cancelled");
    } catch (const std::exception&) {
        setNotice("This action can no longer be canceled safely. Check its status on eBay.");
        return;
    }
    clearLiveTiming(id);
    sync();
    log("liveCancelled", json::Writer().put("record", id).take());
}

}  // namespace lotmark
