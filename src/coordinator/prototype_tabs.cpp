#include "coordinator/prototype.hpp"

namespace lotmark {

std::shared_ptr<ObservationTab> Prototype::addObservation(std::optional<web::WebViewConfiguration>,
                                                          std::shared_ptr<BrowserProfile>,
                                                          const std::optional<AuctionPreview>&) {
    return nullptr;
}
void Prototype::removeObservation(const std::shared_ptr<ObservationTab>&) {}
void Prototype::cycleTabs(int) {}
std::shared_ptr<ObservationTab> Prototype::selectedBrowser() const { return nullptr; }
std::int64_t Prototype::totalTabCount() const { return 0; }
void Prototype::wire(const std::shared_ptr<ObservationTab>&) {}
bool Prototype::canAssociate(const ObservationTab&, const std::string&) const { return false; }
void Prototype::disarmLostPreparation(const Uuid&, const std::string&) {}

}  // namespace lotmark
