/*
 * Prepares the environment a coordinator is opened with in tests: a fixed wall time and session
 * id, no sleep monitor, and network sessions that are fakes. The constructor opens no coordinator,
 * so a test can still change the environment or write files into the folder before calling open().
 */
#include "coordinator/support/coordinator_harness.hpp"

#include "base/file_io.hpp"
#include "platform/main_loop.hpp"

#include <stdexcept>

namespace lotmark::testing {

CoordinatorHarness::CoordinatorHarness() {
    clock.wall = Date(800000000.0);
    clock.session = Uuid::parse("5B2E2A47-0B55-4F0E-9D5C-4D0E1C2B3A41");
    environment.clock = &clock;
    environment.sleepMonitor = nullptr;
    environment.idleInhibitor = inhibitor;
    environment.sessionOpener = [this](const std::filesystem::path&,
                                       const Uuid&) -> std::shared_ptr<web::NetworkSession> {
        // With the counter at 2, two calls throw and the third succeeds; a refused call adds
        // nothing to sessions.
        if (sessionFailures > 0) {
            --sessionFailures;
            throw std::runtime_error("session refused");
        }
        sessions.push_back(std::make_shared<web::FakeNetworkSession>());
        return sessions.back();
    };
    // The update check never asks the network in these tests.
    environment.fetchCatalog = [](FetchCompletion) {};
}

std::shared_ptr<Prototype> CoordinatorHarness::open() { return Prototype::create(folder.path(), environment); }

void CoordinatorHarness::write(const std::string& name, const std::string& bytes) const {
    fileio::atomicWrite(folder / name, bytes);
}

std::string CoordinatorHarness::read(const std::string& name) const {
    // The marker tells an absent file from an empty one.
    return fileio::readFileIfPresent(folder / name).value_or("<absent>");
}

void spinMainLoop(double seconds) {
    platform::runMainLoopUntil([] { return false; }, seconds);
}

}  // namespace lotmark::testing
