#pragma once

#include "base/clock.hpp"
#include "browser/auction_tab.hpp"
#include "browser/browser_profile.hpp"
#include "platform/idle_inhibitor.hpp"
#include "platform/sleep_monitor.hpp"
#include "platform/system_clock.hpp"
#include "update/release_catalog_fetch.hpp"
#include "update/update_discovery.hpp"

#include <glibmm/refptr.h>

#include <memory>
#include <string>
#include <vector>

// Only a pointer is kept here, so the coordinator's headers pull in no GTK.
namespace Gtk {
class Application;
}

namespace lotmark {

// Every platform seam of the coordinator, with the production value as its default.
// Tests replace what they need (a hand-moved clock, fake network sessions, no buses).
struct PrototypeEnvironment {
    // The process's launch arguments (argv as captured by main).
    std::vector<std::string> arguments;
    // The clocks of every deadline and sample; must outlive the coordinator.
    const Clock* clock = &platform::systemClock();
    // Opens the manual browser's persistent session.
    BrowserProfile::SessionOpener sessionOpener = BrowserProfile::openPersistent;
    // Where practice tabs get their views (test mode).
    AuctionTabEnvironment practiceTabs = AuctionTabEnvironment::webkit();
    // The update check's fetch and verification.
    FetchCatalog fetchCatalog = fetchProductionCatalog;
    UpdateDiscovery::VerifyCatalog verifyCatalog = UpdateDiscovery::verifyWithBuildKey;
    // Every watchdog and short wait: calls `wake` once after `seconds` unless the timer
    // is destroyed first.
    UpdateDiscovery::Sleep sleep = platform::Timer::after;
    // Will-sleep and did-wake; null for none.
    platform::SleepMonitor::Factory sleepMonitor = platform::SleepMonitor::system;
    // The activity that keeps the desktop from idling into sleep; null for none.
    std::shared_ptr<platform::IdleInhibitor> idleInhibitor = platform::IdleInhibitor::portal();
    // The running application, whose windows give "appActive" and "appHidden"; none in tests.
    Glib::RefPtr<Gtk::Application> application;

    // A launch argument begins with "--qa-".
    bool testMode() const;
    // The launch arguments contain "--qa-root".
    bool qaRoot() const;
};

}  // namespace lotmark
