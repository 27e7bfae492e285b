#include "platform/idle_inhibitor.hpp"

namespace lotmark::platform {

namespace {
class NoInhibitor final : public IdleInhibitor {
public:
    void begin(const std::string&) override {}
    void end() override {}
};
}  // namespace

std::shared_ptr<IdleInhibitor> IdleInhibitor::portal() { return std::make_shared<NoInhibitor>(); }
std::shared_ptr<IdleInhibitor> IdleInhibitor::portalOnBus(const std::string&) { return std::make_shared<NoInhibitor>(); }
std::shared_ptr<IdleInhibitor> IdleInhibitor::none() { return std::make_shared<NoInhibitor>(); }

}  // namespace lotmark::platform
