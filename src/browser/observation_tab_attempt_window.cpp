#include "browser/observation_tab.hpp"

namespace lotmark {

// Until attempt observation exists there is never an open window: nothing is recorded.
void ObservationTab::recordAttemptWindowEvent(const std::string&, json::Json, const std::optional<std::string>&) {}

}  // namespace lotmark
