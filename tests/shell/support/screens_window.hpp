#pragma once

#include "shell/main_view/product_view.hpp"
#include "shell/support/screens_coordinator.hpp"
#include "shell/support/screens_seeder.hpp"

#include <gtkmm/window.h>

#include <memory>

// The main view in a 1040 × 900 window over a seeded coordinator; the widget tests and the
// screenshots share it. Needs GTK.
namespace lotmark::screens_test {

class ScreensWindow {
public:
    // `configure` may change the coordinator's environment before it opens.
    explicit ScreensWindow(const std::function<void(PrototypeEnvironment&)>& configure = {});
    ~ScreensWindow();

    // Shows the window and lets it draw.
    void show();
    // Selects a destination through the view's state and lets it draw.
    void go(Destination destination);
    // The queue file as the ledger last wrote it.
    json::Json queueFile() const;
    // The stored record of that id in the queue file.
    json::Json storedRecord(const Uuid& id) const;

    ScreensCoordinator harness;
    std::function<void(PrototypeEnvironment&)> configure;
    std::shared_ptr<Prototype> coordinator;
    ScreensSeed seed;
    std::unique_ptr<Gtk::Window> window;
    ProductView* view = nullptr;
};

}  // namespace lotmark::screens_test
