#pragma once

#include "base/liveness.hpp"
#include "coordinator/prototype.hpp"
#include "coordinator/prototype_environment.hpp"
#include "shell/app/quit_guard.hpp"
#include "shell/browser/browser_key_router.hpp"

#include <gtkmm/application.h>
#include <gtkmm/messagedialog.h>

#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Gtk {
class AboutDialog;
}

namespace lotmark {

class Prototype;
class ManagedBrowserWindow;
class ProductView;

// The application object: the launch sequence, the menu actions and the Browser shortcuts, and
// the quit guard. Main thread only.
class PrototypeAppDelegate : public BrowserKeyTarget {
public:
    static constexpr const char* applicationID = "com.corvanta.lotmark";
    static constexpr std::string_view startupFailureTitle = "Lotmark";
    static constexpr std::string_view startupFailureMessage = "Lotmark could not open your auction data";

    // The alert's text for a start-up that failed with `error`: a file that does not decode
    // gets a plain sentence (damaged, left untouched, how to start over) before the
    // reader's own words; other errors their sentence.
    static std::string startupFailureText(const std::exception& error);

    // The process: runs the application with argv[0] only; returns the exit status
    // (0 after a quit, 1 after the start-up alert).
    static int run(int argc, char** argv);

    struct Launch {
        std::vector<std::string> arguments;
        // The data directory; the user's, standardized and resolved, when none.
        std::optional<std::filesystem::path> directory;
        // The coordinator's platform seams; production ones when none.
        std::function<PrototypeEnvironment()> environment;
    };
    // Reads the launch's folder ahead (readAhead()); activate() takes what was read.
    PrototypeAppDelegate(Glib::RefPtr<Gtk::Application> application, Launch launch);
    PrototypeAppDelegate(Glib::RefPtr<Gtk::Application> application, Launch launch,
                         std::future<Prototype::Preread> reading);
    // Prototype::Preread::read() of the launch's data folder on a thread of its own; nothing
    // when the launch has no folder (activate() says why).
    static std::future<Prototype::Preread> readAhead(const Launch& launch);
    ~PrototypeAppDelegate() override;
    PrototypeAppDelegate(const PrototypeAppDelegate&) = delete;
    PrototypeAppDelegate& operator=(const PrototypeAppDelegate&) = delete;

    // The application's startup: the menu, its actions and the accelerators.
    void startup();
    // The launch sequence; runs once, later activations only present the window.
    void activate();
    // Destroys the window and its views, then the coordinator.
    void shutdown();

    const std::shared_ptr<Prototype>& coordinator() const { return coordinator_; }
    ManagedBrowserWindow* window() const { return window_.get(); }
    ProductView* productView() const { return productView_; }
    int exitStatus() const { return exitStatus_; }
    bool quitRequested() const { return quitRequested_; }
    Gtk::MessageDialog* alert() const { return alert_.get(); }

    // The quit guard: "Quit Lotmark", Ctrl+Q and the main window's close request.
    void requestQuit();
    // Quits without asking (signals, the guard's answer).
    void quitNow();

    // The Browser menu's actions, shared with the shortcuts.
    bool hasModel() const override;
    void focusAddress() override;
    void newBrowserTab() override;
    void closeBrowserTab() override;
    void browserBack() override;
    void browserForward() override;
    void browserReload() override;
    void browserStop() override;
    void nextTab() override;
    void previousTab() override;
    void inspectUnderPointer() override;

    bool routeBrowserKey(const BrowserKeyPress& press);

private:
    void showStartupFailure(const std::string& description);
    void openWindow();
    void addActions();
    void about();
    void edit(const char* command);

    Glib::RefPtr<Gtk::Application> application_;
    Launch launch_;
    std::future<Prototype::Preread> reading_;
    std::shared_ptr<Prototype> coordinator_;
    std::unique_ptr<ManagedBrowserWindow> window_;
    ProductView* productView_ = nullptr;  // owned by the window
    std::unique_ptr<Gtk::MessageDialog> alert_;
    std::unique_ptr<Gtk::AboutDialog> aboutDialog_;
    QuitGuard guard_;
    bool activated_ = false;
    bool quitRequested_ = false;
    int exitStatus_ = 0;
    Liveness alive_;
};

}  // namespace lotmark
