#include "shell/support/screens_seeder.hpp"

#include "base/url.hpp"
#include "shell/support/screens_ledger.hpp"

namespace lotmark::screens_test {

namespace {

AuctionPreview preview(const std::string& item, std::optional<Date> cancelledAt, const std::string& amount) {
    AuctionPreview value(item, *Url::parse("https://www.ebay.com/itm/" + item));
    value.amount = amount;
    value.minutes = "5";
    value.cancelledAt = cancelledAt;
    return value;
}

}  // namespace

ScreensSeed seedScreens(Prototype& model) {
    ScreensLedger records(model.ledger());
    ScreensSeed seed;
    seed.cancelled = records.cancelled(1, 2200);
    seed.interrupted = records.armed(2, 3100);
    model.ledger().interruptLive(seed.interrupted.id, "interrupted");
    seed.interrupted = records.current(seed.interrupted.id);
    seed.expired = records.armed(3, 1575);
    model.ledger().interruptLive(seed.expired.id, "expired");
    seed.expired = records.current(seed.expired.id);
    seed.absent = records.rejected(4, "absent", 990);
    seed.rejected = records.rejected(5, "rejected", 12500);
    seed.notPlaced = records.invalid(6, 4400);
    seed.gated = records.invalid(7, 6000);
    // The final control was disabled when the gate looked again: the auction was already lost.
    model.log("liveDispatchGate", {{"recordID", seed.gated.id.string()},
                                   {"authorizationID", seed.gated.live()->id.string()},
                                   {"phase", "final-control-revalidation"},
                                   {"invocationResult", "no-invocation"},
                                   {"refusalReason", "disabled-control"}});
    seed.outbid = records.settled(8, 8725);
    model.ledger().setManualHistoryOutcome(seed.outbid.id, "outbid");
    seed.outbid = records.current(seed.outbid.id);
    seed.won = records.settled(9, 15050);
    model.ledger().setManualHistoryOutcome(seed.won.id, "won");
    seed.won = records.current(seed.won.id);
    seed.settled = records.settled(10, 6400);
    seed.accepted = records.accepted(11, 1800);
    seed.unknown = records.unknown(12, 4250);
    model.ledger().setCap(seed.cap);

    seed.openPreview = preview("256000000101", std::nullopt, "45.00");
    seed.cancelledPreviews = {preview("256000000102", ScreensLedger::sync(20), "30.00"),
                              preview("256000000103", ScreensLedger::sync(21), "12.75")};
    std::vector<AuctionPreview> previews = {seed.cancelledPreviews[0], seed.openPreview, seed.cancelledPreviews[1]};
    model.savePreviews(std::move(previews));
    model.sync();
    return seed;
}

}  // namespace lotmark::screens_test
