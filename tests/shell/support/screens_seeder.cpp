/*
 * Creates records in many states on the coordinator's own ledger, then saves three previews and
 * refreshes the coordinator. Each record takes its own number from 1 to 12, which keeps ids, items
 * and synchronization dates apart. The returned seed holds the records as they stand at the end,
 * for tests to compare with what is shown.
 */
#include "shell/support/screens_seeder.hpp"

#include "base/url.hpp"
#include "shell/support/screens_ledger.hpp"

namespace lotmark::screens_test {

namespace {

// `item` must form a valid URL, since the parse result is dereferenced unchecked. A preview
// without `cancelledAt` is the open one.
AuctionPreview preview(const std::string& item, std::optional<Date> cancelledAt, const std::string& amount) {
    AuctionPreview value(item, *Url::parse("https://www.ebay.com/itm/" + item));
    value.amount = amount;
    value.cancelledAt = cancelledAt;
    return value;
}

}  // namespace

ScreensSeed seedScreens(Prototype& model) {
    // This wrapper raises the cap of the coordinator's ledger to 100000, which stays in force
    // until the setCap() below.
    ScreensLedger records(model.ledger());
    QueueLedger& ledger = model.ledger();
    const auto cancelled = records.cancelled(1, 2200);
    auto interrupted = records.armed(2, 3100);
    ledger.interruptLive(interrupted.id, RecordState::interrupted);
    auto expired = records.armed(3, 1575);
    ledger.interruptLive(expired.id, RecordState::expired);
    const auto absent = records.rejected(4, ReviewFinding::absent, 990);
    const auto rejected = records.rejected(5, ReviewFinding::rejected, 12500);
    const auto notPlaced = records.invalid(6, 4400);
    // The ledger brings this record to the same state as notPlaced. Only the event logged next,
    // tied to it by record and authorization id, tells the two apart.
    const auto gated = records.invalid(7, 6000);
    // The final control was disabled when the gate looked again: the auction was already lost.
    model.log("liveDispatchGate", {{"recordID", gated.id.string()},
                                   {"authorizationID", gated.live()->id.string()},
                                   {"phase", "final-control-revalidation"},
                                   {"invocationResult", "no-invocation"},
                                   {"refusalReason", "disabled-control"}});
    const auto outbid = records.settled(8, 8725);
    ledger.setManualHistoryOutcome(outbid.id, AuctionResult::outbid);
    const auto won = records.settled(9, 15050);
    ledger.setManualHistoryOutcome(won.id, AuctionResult::won);
    const auto settled = records.settled(10, 6400);
    const auto accepted = records.accepted(11, 1800);
    const auto unknown = records.unknown(12, 4250);
    const std::int64_t cap = 30000;
    // Lowered only after the last record is made. The accepted and unknown records still hold 1800
    // + 4250 = 6050 cents, well under 30000.
    ledger.setCap(cap);

    const AuctionPreview open = preview("256000000101", std::nullopt, "45.00");
    const std::vector<AuctionPreview> cancelledPreviews = {preview("256000000102", ScreensLedger::sync(20), "30.00"),
                                                           preview("256000000103", ScreensLedger::sync(21), "12.75")};
    model.savePreviews({cancelledPreviews[0], open, cancelledPreviews[1]});
    // The records were written straight to the ledger, so the refresh has to follow the last
    // change.
    model.sync();
    // The values follow the field order of ScreensSeed, and two swapped records would still
    // compile. Those changed after their helper returned are read again, as the local copies are
    // out of date.
    return ScreensSeed{cancelled,
                       records.current(interrupted.id),
                       records.current(expired.id),
                       absent,
                       rejected,
                       notPlaced,
                       gated,
                       records.current(outbid.id),
                       records.current(won.id),
                       settled,
                       accepted,
                       unknown,
                       open,
                       cancelledPreviews,
                       cap};
}

}  // namespace lotmark::screens_test
