/*
 * Opens and seeds a coordinator, then puts a ProductView on it inside a GTK window. Tests drive
 * the view through show() and go(), and check the outcome on disk through queueFile() and
 * storedRecord(), which read the file anew on each call.
 */
#include "shell/support/screens_window.hpp"

#include "base/file_io.hpp"
#include "base/json_codec.hpp"
#include "support/web/widget_test_support.hpp"

#include <stdexcept>

namespace lotmark::screens_test {

namespace {

// The changes must come before open(), which passes the environment on to the coordinator. An
// empty function is skipped.
std::shared_ptr<Prototype> openConfigured(ScreensCoordinator& harness,
                                          const std::function<void(PrototypeEnvironment&)>& configure) {
    if (configure) configure(harness.environment);
    return harness.open();
}

}  // namespace

// The harness, coordinator and seed are built in declaration order, each needing the one before.
ScreensWindow::ScreensWindow(const std::function<void(PrototypeEnvironment&)>& configure)
    : configure(configure), coordinator(openConfigured(harness, configure)), seed(seedScreens(*coordinator)) {
    window = std::make_unique<Gtk::Window>();
    window->set_title("Lotmark");
    window->set_default_size(1040, 900);
    view = Gtk::make_managed<ProductView>(*coordinator);
    window->set_child(*view);
}

// Takes the view down while the coordinator it refers to still exists, as members are destroyed
// only after this body.
ScreensWindow::~ScreensWindow() {
    if (window) {
        window->unset_child();
        window->hide();
        window.reset();
        testing::settle();
    }
}

void ScreensWindow::show() {
    testing::showWindow(*window);
    testing::focusWindow(*window);
    testing::settle();
}

void ScreensWindow::go(Destination destination) {
    view->state().setSection(destination);
    testing::settle();
}

json::Json ScreensWindow::queueFile() const {
    const auto text = fileio::readFileIfPresent(harness.folder.path() / "queue.json");
    if (!text) throw std::runtime_error("no queue.json");
    return json::parse(*text);
}

json::Json ScreensWindow::storedRecord(const Uuid& id) const {
    // Kept in a local because the loop walks a reference into it.
    const json::Json file = queueFile();
    for (const json::Json& record : file.at("records"))
        if (record.at("id").get<std::string>() == id.string()) return record;
    throw std::runtime_error("record not stored");
}

}  // namespace lotmark::screens_test
