#include "coordinator/auction_preview.hpp"

namespace lotmark {

AuctionPreview::AuctionPreview(std::string item, Url listing) : item(std::move(item)), listing(std::move(listing)) {}
std::string AuctionPreview::id() const { return item; }
CountdownEntry AuctionPreview::countdownEntry() const { return SynchronizedCountdown::parse(hours, minutes, seconds); }
std::optional<std::int64_t> AuctionPreview::validatedAmount() const { return std::nullopt; }
PreparationTiming AuctionPreview::checkedTiming(const PreparationClock&) const { throw PreparationTimingError::missing(); }
json::Json AuctionPreview::toJson() const { return json::Json::object(); }
AuctionPreview AuctionPreview::fromJson(const json::Json&) { throw json::DecodeError("not yet"); }
CountdownEntry SynchronizedCountdown::parse(std::string_view, std::string_view, std::string_view) {
    return CountdownEntry(0, 0, std::nullopt);
}

}  // namespace lotmark
