/*
 * Fills the environment that open() hands to Prototype::create with a fixed clock, null services
 * and callbacks that need no network.
 */
#include "shell/support/screens_coordinator.hpp"

namespace lotmark::screens_test {

ScreensCoordinator::ScreensCoordinator() {
    clock.wall = Date(810000000.0 + 200000.0);
    clock.session = Uuid::parse("5B2E2A47-0B55-4F0E-9D5C-4D0E1C2B3A41");
    // The environment points at this object's own clock, so a coordinator opened from it must not
    // outlive the harness.
    environment.clock = &clock;
    environment.sleepMonitor = nullptr;
    environment.idleInhibitor = nullptr;
    environment.sessionOpener = [](const std::filesystem::path&, const Uuid&) -> std::shared_ptr<web::NetworkSession> {
        throw std::runtime_error("no browser session in these tests");
    };
    environment.fetchCatalog = [](FetchCompletion) {};
}

}  // namespace lotmark::screens_test
