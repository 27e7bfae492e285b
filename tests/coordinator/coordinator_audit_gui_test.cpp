// "appHidden" and "appActive" read from the application's windows.
#include "coordinator/support/coordinator_harness.hpp"

#include <gtest/gtest.h>
#include <gtkmm/application.h>
#include <gtkmm/window.h>

namespace lotmark {
namespace {

// Logs one event in each of three states: no window, a window added but not shown, and a window
// presented. The events are then checked by index in that order.
TEST(CoordinatorAuditWindows, HiddenUntilAWindowIsShown) {
    if (!testing::gtkReady()) GTEST_SKIP() << "no display";
    auto application = Gtk::Application::create("com.corvanta.lotmark.audit-test", Gio::Application::Flags::NON_UNIQUE);
    ASSERT_TRUE(application->register_application());
    testing::CoordinatorHarness harness;
    harness.environment.application = application;
    auto coordinator = harness.open();

    coordinator->log("noWindow");
    Gtk::Window window;
    application->add_window(window);
    coordinator->log("windowNotShown");
    window.present();
    // Presenting takes effect through the main loop, so it has to turn before the third event is
    // logged.
    testing::spinMainLoop(0.2);
    coordinator->log("windowShown");
    // The desktop may not give the window focus, so the event is compared with the window's actual
    // state rather than with true.
    const bool active = gtk_window_is_active(window.gobj());

    const auto& events = coordinator->events();
    EXPECT_EQ(events[0]["appHidden"], true);
    EXPECT_EQ(events[0]["appActive"], false);
    EXPECT_EQ(events[1]["appHidden"], true);
    EXPECT_EQ(events[2]["appHidden"], false);
    EXPECT_EQ(events[2]["appActive"], active);
    application->remove_window(window);
}

}  // namespace
}  // namespace lotmark
