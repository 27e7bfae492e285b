#pragma once

#include <string_view>

namespace lotmark {

// How an accepted bid's auction ended: the marketplace's result or the owner's own mark.
// Stored by name in the record; the names convert only through the two functions below.
enum class AuctionResult {
    won,
    outbid,
    // A stored name this version does not know. Decoding keeps it so that the load rules
    // refuse the file and History passes over it; the ledger refuses it as an argument.
    unrecognized,
};

// The stored name of `result` ("unrecognized" for the placeholder).
std::string_view auctionResultName(AuctionResult result);
// The result stored as `name`, case-sensitive; `unrecognized` for any other name.
AuctionResult auctionResultNamed(std::string_view name);

// The owner's finding on eBay for a record whose outcome is unknown. Never stored: the
// ledger writes what each finding means.
enum class ReviewFinding {
    accepted,  // the bid is on eBay
    rejected,  // eBay rejected it
    absent,    // the ended item shows no bid
};

}  // namespace lotmark
