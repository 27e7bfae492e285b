#pragma once

#include "coordinator/prototype.hpp"
#include "support/web/browser_test_support.hpp"
#include "support/web/live_fixture.hpp"

#include <memory>

// A real coordinator on a fresh data folder, with a hand-moved clock and no buses, no
// network and no idle inhibitor.
namespace lotmark::screens_test {

class ScreensCoordinator {
public:
    ScreensCoordinator();

    PrototypeEnvironment environment;
    std::shared_ptr<Prototype> open() { return Prototype::create(folder.path(), environment); }

    testing::TempFolder folder;
    testing::ManualClock clock;
};

}  // namespace lotmark::screens_test
