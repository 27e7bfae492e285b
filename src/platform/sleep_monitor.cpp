#include "platform/sleep_monitor.hpp"

namespace lotmark::platform {

struct SleepMonitor::State {};

SleepMonitor::SleepMonitor(std::shared_ptr<State> state) : state_(std::move(state)) {}
SleepMonitor::~SleepMonitor() = default;
std::unique_ptr<SleepMonitor> SleepMonitor::system(Handlers) { return nullptr; }
std::unique_ptr<SleepMonitor> SleepMonitor::onBus(const std::string&, Handlers) { return nullptr; }
bool SleepMonitor::holdsDelay() const { return false; }

}  // namespace lotmark::platform
