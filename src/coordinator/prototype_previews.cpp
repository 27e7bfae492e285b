#include "coordinator/prototype.hpp"

namespace lotmark {

void Prototype::loadPreviews() {}
void Prototype::savePreviews(std::vector<AuctionPreview> previews) { previews_ = std::move(previews); }
void Prototype::addPreview(const std::shared_ptr<ObservationTab>&, const std::string&, bool,
                           const std::optional<std::string>&) {}
void Prototype::savePreview(const AuctionPreview&) {}
void Prototype::cancelPreparation(const AuctionPreview&) {}
void Prototype::removePreview(const AuctionPreview&) {}
std::int64_t Prototype::clearHistory() { return 0; }
std::int64_t Prototype::capacityInUse(const std::optional<Uuid>&) const { return 0; }
std::int64_t Prototype::auctionCount() const { return 0; }
std::shared_ptr<ObservationTab> Prototype::browser(const AuctionPreview&) const { return nullptr; }

}  // namespace lotmark
