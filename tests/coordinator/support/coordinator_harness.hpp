#pragma once

#include "coordinator/prototype.hpp"
#include "platform/idle_inhibitor.hpp"
#include "support/web/browser_test_support.hpp"
#include "support/web/fake_web_view.hpp"
#include "support/web/live_fixture.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// What the coordinator's tests share: a data folder, a hand-moved clock, fake network
// sessions for the manual tabs, a counting idle inhibitor and no buses.
namespace lotmark::testing {

// Counts what the coordinator asks of the idle-sleep activity.
class CountingInhibitor final : public platform::IdleInhibitor {
public:
    void begin(const std::string& why) override {
        ++begins;
        held = true;
        reason = why;
    }
    void end() override {
        ++ends;
        held = false;
    }
    int begins = 0;
    int ends = 0;
    bool held = false;
    std::string reason;
};

class CoordinatorHarness {
public:
    CoordinatorHarness();

    // The environment create() gets; tests may change it before open().
    PrototypeEnvironment environment;
    std::shared_ptr<Prototype> open();

    std::filesystem::path path(const std::string& name) const { return folder / name; }
    void write(const std::string& name, const std::string& bytes) const;
    std::string read(const std::string& name) const;

    // The profile's session fails to open this many more times.
    int sessionFailures = 0;
    // Sessions the opener handed out (one per profile).
    std::vector<std::shared_ptr<web::FakeNetworkSession>> sessions;

    TempFolder folder;
    ManualClock clock;
    std::shared_ptr<CountingInhibitor> inhibitor = std::make_shared<CountingInhibitor>();
};

// Lets queued main-loop work run (deferred tab work, released tabs).
void spinMainLoop(double seconds = 0.01);

}  // namespace lotmark::testing
