#include "shell/support/app_fixture.hpp"

#include "shell/browser/managed_browser_window.hpp"
#include "support/web/widget_test_support.hpp"

#include <glibmm/main.h>

namespace lotmark::shell_test {

using namespace lotmark::testing;

void AppTest::SetUp() {
    if (!gtkReady()) GTEST_SKIP() << "needs a display";
    trapGtkWarnings();
}

void AppTest::TearDown() {
    if (delegate) delegate->shutdown();
    delegate.reset();
    if (application) settle();
}

void AppTest::launch(std::vector<std::string> arguments, bool window) {
    static int serial = 0;
    application = Gtk::Application::create("com.corvanta.lotmark.test" + std::to_string(++serial),
                                           Gio::Application::Flags::NON_UNIQUE);
    PrototypeAppDelegate::Launch launch;
    launch.arguments = std::move(arguments);
    launch.directory = directory();
    launch.environment = [] {
        PrototypeEnvironment environment;
        environment.sleepMonitor = nullptr;
        environment.idleInhibitor = nullptr;
        // On a later turn, as a real fetch would answer.
        environment.fetchCatalog = [](FetchCompletion done) {
            Glib::signal_idle().connect_once([done] { done(CatalogAnswer{"", 410}); });
        };
        return environment;
    };
    delegate = std::make_unique<PrototypeAppDelegate>(application, std::move(launch));
    application->signal_startup().connect([this] { delegate->startup(); });
    ASSERT_TRUE(application->register_application());
    delegate->activate();
    if (!window) {
        settle();
        return;
    }
    ASSERT_TRUE(delegate->window()) << "no main window";
    showWindow(*delegate->window());
    focusWindow(*delegate->window());
    settle();
}

void AppTest::key(std::string_view keysym, const std::vector<std::string_view>& modifiers) {
    pressKey(keysym, modifiers);
    settle();
}

}  // namespace lotmark::shell_test
