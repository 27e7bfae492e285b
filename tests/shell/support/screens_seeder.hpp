#pragma once

#include "coordinator/auction_preview.hpp"
#include "coordinator/prototype.hpp"
#include "ledger/auction_record.hpp"

#include <vector>

// Fills a coordinator's data folder the way the application fills it: live records through the
// ledger's own operations (synthetic dates), the audit events through the coordinator's log
// (so events.json is in its form), the previews through its one writer of the previews file.
namespace lotmark::screens_test {

struct ScreensSeed {
    // Finished, one per History outcome, in admission order.
    AuctionRecord cancelled;    // "Cancelled before execution"
    AuctionRecord interrupted;  // "Interrupted · no bid sent"
    AuctionRecord expired;      // "Expired · no bid sent"
    AuctionRecord absent;       // "No bid recorded"
    AuctionRecord rejected;     // "Rejected by eBay"
    AuctionRecord notPlaced;    // "Not submitted": invalid, nothing invoked
    AuctionRecord gated;        // "Outbid · No bid placed": invalid, with the disabled-control gate event
    AuctionRecord outbid;       // settled, the owner's "outbid"
    AuctionRecord won;          // settled, the owner's "won"
    AuctionRecord settled;      // "Accepted · outcome unknown", released, no result yet
    // Still holding their amounts: the Outstanding exposure section.
    AuctionRecord accepted;  // "accepted", reviewed by the owner
    AuctionRecord unknown;   // "unknown", the click invoked: "Attempted · acceptance unconfirmed"
    AuctionPreview openPreview;
    std::vector<AuctionPreview> cancelledPreviews;  // in saved order
    std::int64_t cap = 30000;
};

// Seeds `model`'s folder and refreshes the coordinator. The cap ends at `seed.cap`.
ScreensSeed seedScreens(Prototype& model);

}  // namespace lotmark::screens_test
