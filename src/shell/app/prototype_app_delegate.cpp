/*
 * Carries one process from its argument list to its exit status and serves its menu actions and
 * Browser shortcuts. run() begins reading the data folder on another thread and enters the main
 * loop; the startup signal installs actions and menu, and the activate signal turns what was read
 * into the coordinator and the window. A failure there shows an alert instead and sets exit status
 * 1. Menu and window quit requests pass through the guard, while signals go straight to quitNow().
 * The actions tolerate a missing coordinator or window, since either may be absent after a failed
 * start or a shutdown.
 */
#include "shell/app/prototype_app_delegate.hpp"

#include "base/errors.hpp"
#include "base/json_codec.hpp"
#include "browser/auction_tab.hpp"
#include "browser/fixture_resources.hpp"
#include "coordinator/prototype.hpp"
#include "platform/data_directory.hpp"
#include "shell/app/launch_arguments.hpp"
#include "shell/app/main_menu.hpp"
#include "shell/app/window_placement.hpp"
#include "shell/browser/inspection_target.hpp"
#include "shell/browser/managed_browser_window.hpp"
#include "shell/browser/observation_address_bar.hpp"
#include "shell/main_view/product_view.hpp"
#include "shell/settings/settings_model.hpp"
#include "ui/brand.hpp"
#include "ui/view_support.hpp"

#include <giomm/simpleaction.h>
#include <glib-unix.h>
#include <gtkmm/aboutdialog.h>
#include <gtkmm/application.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <system_error>

namespace lotmark {

namespace {

// GTK's own response ids are negative, so these positive ones cannot be mistaken for a dialog
// closed without a button.
constexpr int keepRunningResponse = 1;
constexpr int quitResponse = 2;

// The selected practice tab (test mode): the first of `tabs` with the selected id.
std::shared_ptr<AuctionTab> selectedPractice(const Prototype& coordinator) {
    // An id that matches no tab gives null just as no selection does, so callers test the result.
    if (!coordinator.selectedID()) return nullptr;
    for (const auto& tab : coordinator.tabs())
        if (tab->id() == *coordinator.selectedID()) return tab;
    return nullptr;
}

// The code point of one UTF-8 character (as the reader reports it: valid, whole).
char32_t codePoint(const std::string& character) {
    // The step through unsigned char matters where char is signed: byte 0xC3 would otherwise widen
    // to 0xFFFFFFC3 and spoil the shifts below.
    const auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(character[i])); };
    switch (character.size()) {
    case 0: return 0;
    case 1: return byte(0);
    // For "é", bytes C3 A9: 0x03 << 6 is 0xC0, and with 0x29 that makes U+00E9.
    case 2: return (byte(0) & 0x1F) << 6 | (byte(1) & 0x3F);
    // For the byte-order mark, EF BB BF: 0xF000, 0x0EC0 and 0x3F combine to U+FEFF.
    case 3: return (byte(0) & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
    default: return (byte(0) & 0x07) << 18 | (byte(1) & 0x3F) << 12 | (byte(2) & 0x3F) << 6 | (byte(3) & 0x3F);
    }
}

// Characters that show nothing between quotes: controls, format characters (a byte-order
// mark, zero-width and direction marks), and spaces other than the plain one.
bool invisible(char32_t c) {
    // The plain space 0x20 lies just outside the first range, so it is quoted like a letter. The
    // second range runs from delete through the no-break space 0xA0.
    return c < 0x20 || (c >= 0x7F && c <= 0xA0) || c == 0xAD || c == 0x034F || c == 0x061C || c == 0x115F ||
           c == 0x1160 || c == 0x1680 || c == 0x180E || (c >= 0x2000 && c <= 0x200F) ||
           (c >= 0x2028 && c <= 0x202F) || (c >= 0x205F && c <= 0x206F) || c == 0x3000 || c == 0x3164 ||
           (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF || c == 0xFFA0 || (c >= 0xFFF0 && c <= 0xFFFB) ||
           (c >= 0xE0000 && c <= 0xE0FFF);
}

// "U+FEFF": a code point as Unicode names it, four hex digits at least.
std::string codePointName(char32_t c) {
    // Even eight hex digits need only 11 bytes with "U+" and the terminator, so the name is not
    // cut short.
    char name[16];
    std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(c));
    return name;
}

// What the reader stopped at, in words: a character that shows itself is quoted, one that
// would show nothing between the quotes is named by its code point.
std::string foundWords(const std::string& found) {
    // These three are control characters too, so they must be matched before the general test
    // below would name them by number.
    if (found == "\n") return "at a line break";
    if (found == "\r") return "at a carriage return";
    if (found == "\t") return "at a tab";
    const char32_t c = codePoint(found);
    // Comes before invisible(), which accepts these values as well. The controls from 0x80 to 0x9F
    // are not caught here and are reported as invisible characters.
    if (c < 0x20 || c == 0x7F) return "at the control character " + codePointName(c);
    if (invisible(c)) return "at the invisible character " + codePointName(c);
    return "at \u201C" + found + "\u201D";
}

// The reader's account of a damaged file in the app's words: where a text that is not JSON
// breaks, or the rule it breaks as a sentence.
std::string damageDetail(const json::FileDecodeError& damaged) {
    if (const auto& at = damaged.breaksAt) {
        const std::string where =
            "It breaks at line " + std::to_string(at->line) + ", column " + std::to_string(at->column);
        return where + (at->found.empty() ? ", where the text ends." : ", " + foundWords(at->found) + ".");
    }
    // A library's message has no place in the alert, should one ever get this far.
    if (damaged.detail.find("json.exception") != std::string::npos || damaged.detail.empty())
        return "It is not in the form Lotmark writes.";
    std::string sentence = damaged.detail;
    // Only an ASCII letter is raised, independent of the locale: "unknown key" becomes "Unknown
    // key." once the full stop is added. The empty case has already returned, so index 0 exists.
    if (sentence[0] >= 'a' && sentence[0] <= 'z') sentence[0] = static_cast<char>(sentence[0] - 'a' + 'A');
    if (!sentence.ends_with('.')) sentence += '.';
    return sentence;
}

// GLib calls this from the main loop rather than inside the signal handler itself, so it may use
// GTK.
gboolean quitOnSignal(gpointer delegate) {
    // Nobody can answer an alert here: quit in order without asking.
    static_cast<PrototypeAppDelegate*>(delegate)->quitNow();
    // Keeps the source installed. run() removes it by id later, and GLib complains when asked to
    // remove a source that is already gone.
    return G_SOURCE_CONTINUE;
}

}  // namespace

// The delegate lives on this stack frame while the signal handlers and Unix sources hold its
// address, so it must outlast the main loop, and the sources must go before it does.
int PrototypeAppDelegate::run(int argc, char** argv) {
    Launch launch;
    launch.arguments.assign(argv, argv + argc);
    // The folder is read while the toolkit starts, which takes a while of its own; it is
    // opened (and written) only in activate(), once there is a display.
    std::future<Prototype::Preread> reading = readAhead(launch);
    // NON_UNIQUE makes each process its own instance, so a second launch is not forwarded to one
    // that is already running.
    auto application = Gtk::Application::create(applicationID, Gio::Application::Flags::NON_UNIQUE);
    // The launch is moved only now, after readAhead() has taken the directory it needs from it.
    PrototypeAppDelegate delegate(application, std::move(launch), std::move(reading));
    application->signal_startup().connect([&delegate] { delegate.startup(); });
    application->signal_activate().connect([&delegate] { delegate.activate(); });
    const guint sources[] = {
        g_unix_signal_add(SIGINT, quitOnSignal, &delegate),
        g_unix_signal_add(SIGTERM, quitOnSignal, &delegate),
        g_unix_signal_add(SIGHUP, quitOnSignal, &delegate),
    };
    // GApplication parses no options: it sees the program path only.
    char* programOnly[] = {argv[0], nullptr};
    const int status = application->run(1, programOnly);
    for (guint source : sources) g_source_remove(source);
    // Tears everything down while the application object still exists. The destructor calls
    // shutdown() again, which then finds nothing left to release.
    delegate.shutdown();
    // The toolkit's status says nothing of a failed start: after the start-up alert it can be 0
    // while exitStatus() is 1, so the delegate's value wins.
    return delegate.exitStatus() != 0 ? delegate.exitStatus() : status;
}

// `launch` is copied, not moved, into the first use: arguments are evaluated in no fixed order,
// and a move could empty it before readAhead() looks at it.
PrototypeAppDelegate::PrototypeAppDelegate(Glib::RefPtr<Gtk::Application> application, Launch launch)
    : PrototypeAppDelegate(std::move(application), launch, readAhead(launch)) {}

PrototypeAppDelegate::PrototypeAppDelegate(Glib::RefPtr<Gtk::Application> application, Launch launch,
                                           std::future<Prototype::Preread> reading)
    : application_(std::move(application)), launch_(std::move(launch)), reading_(std::move(reading)) {}

std::future<Prototype::Preread> PrototypeAppDelegate::readAhead(const Launch& launch) {
    std::filesystem::path directory;
    try {
        // Found on the calling thread, which alone reads the environment.
        directory = launch.directory ? *launch.directory : LaunchArguments::resolvedDataDirectory(platform::dataDirectory());
    } catch (const std::exception&) {
        // The future returned here is not valid(). activate() looks the folder up again, and its
        // own try block turns the repeated failure into the alert.
        return {};
    }
    try {
        // The lambda copies the path because this function returns while the thread may still be
        // reading. An exception thrown by the read is kept in the future and comes out of get() in
        // activate(). Destroying an untaken future waits for the thread to finish.
        return std::async(std::launch::async, [directory] { return Prototype::Preread::read(directory); });
    } catch (const std::system_error&) {
        return {};  // no thread to be had: activate() reads the folder itself
    }
}

PrototypeAppDelegate::~PrototypeAppDelegate() {
    // Ended before anything is released, so callbacks holding a watch() see that the delegate is
    // going away and leave its members alone.
    alive_.end();
    shutdown();
}

void PrototypeAppDelegate::startup() {
    Brand::install();
    addActions();
    application_->set_menubar(MainMenu::build());
}

void PrototypeAppDelegate::activate() {
    // After a failed start there is no window, so a further activation does nothing; opening the
    // data is not tried again.
    if (activated_) {
        if (window_) window_->present();
        return;
    }
    activated_ = true;
    try {
        // Without an absolute home there is no folder: the same alert as for data that cannot open.
        const std::filesystem::path directory =
            launch_.directory ? *launch_.directory : LaunchArguments::resolvedDataDirectory(platform::dataDirectory());
        PrototypeEnvironment environment = launch_.environment ? launch_.environment() : PrototypeEnvironment{};
        // Set after the factory has run, so these two replace whatever it put there.
        environment.arguments = launch_.arguments;
        environment.application = application_;
        // get() waits for the reading thread and rethrows its exception, so it has to stay inside
        // this try block. It also leaves the future invalid, hence it can be taken only once. With
        // no future, an empty Preread is passed.
        coordinator_ = Prototype::create(directory, std::move(environment),
                                         reading_.valid() ? reading_.get() : Prototype::Preread{});
    } catch (const std::exception& error) {
        showStartupFailure(startupFailureText(error));
        return;
    }
    openWindow();
    // Started after openWindow(), so the product view is already built on the coordinator when the
    // checks begin.
    coordinator_->updateDiscovery().startAutomaticChecks();
}

std::string PrototypeAppDelegate::startupFailureText(const std::exception& error) {
    const auto* damaged = dynamic_cast<const json::FileDecodeError*>(&error);
    // Every other kind of exception is shown as its own sentence, without the advice on renaming a
    // file.
    if (!damaged) return errorSentence(error);
    // For /data/queue.json the text suggests the name queue.json.damaged and gives /data as the
    // folder to move the file out of.
    const std::filesystem::path file(damaged->file);
    // Only the damaged file is set aside: the folder's other files (held claims, the sign-in
    // session, the queue or the events, whichever is sound) stay for the next start.
    return "The stored file " + damaged->file +
           " is damaged and was left untouched. To start without it, quit Lotmark, then rename " +
           file.filename().string() + " (for example to " + file.filename().string() +
           ".damaged) or move that one file out of the folder " + file.parent_path().string() +
           ". The other files stay as they are. Nothing is deleted, so you can put the file back.\n\n(" +
           damageDetail(*damaged) + ")";
}

void PrototypeAppDelegate::showStartupFailure(const std::string& description) {
    // The flags turn markup off, so characters such as < in the text are shown literally, and make
    // the alert modal.
    alert_ = std::make_unique<Gtk::MessageDialog>(std::string(startupFailureMessage), false, Gtk::MessageType::ERROR,
                                                  Gtk::ButtonsType::OK, true);
    alert_->set_title(std::string(startupFailureTitle));
    alert_->set_secondary_text(description);
    if (auto* ok = dynamic_cast<Gtk::Button*>(alert_->get_widget_for_response(Gtk::ResponseType::OK))) {
        // The platform's own button text, without its mnemonic mark.
        std::string text = ok->get_label();
        // With underlines in use, a label of "_OK" is passed on as "OK". Without them an
        // underscore is ordinary text and stays.
        if (ok->get_use_underline()) std::erase(text, '_');
        viewSupport::readOnce(*ok, text);
    }
    alert_->set_default_response(Gtk::ResponseType::OK);
    // Closing must only hide the dialog, because alert_ owns it and shutdown() still uses it.
    alert_->set_hide_on_close(true);
    // A GTK application keeps running while it has a window. No main window exists on this path,
    // so without this the main loop would end before the alert could be answered.
    application_->add_window(*alert_);
    centreOnScreen(*alert_);
    // The response value is ignored: OK and closing the alert both end the process with status 1.
    alert_->signal_response().connect([this](int) {
        exitStatus_ = 1;
        quitNow();
    });
    alert_->present();
}

void PrototypeAppDelegate::openWindow() {
    window_ = std::make_unique<ManagedBrowserWindow>(application_);
    // The window's widget tree owns the view. productView_ only borrows it and must be cleared
    // before the window is destroyed.
    auto* view = Gtk::make_managed<ProductView>(*coordinator_);
    productView_ = view;
    window_->set_child(*view);
    window_->browserKey = [this, alive = alive_.watch()](const BrowserKeyPress& press) {
        if (!alive) return false;
        return routeBrowserKey(press);
    };
    // The final `false` connects this ahead of the default handler, so returning true stops GTK
    // from destroying the window while the guard decides.
    window_->signal_close_request().connect(
        [this] {
            requestQuit();
            return true;  // the window stays; a quit destroys it in order
        },
        false);
    window_->present();
}

void PrototypeAppDelegate::shutdown() {
    // Each step accepts a member that is already empty, so the function can run more than once.
    // Dialogs go first because they may be transient for the window.
    if (alert_) alert_->hide();
    alert_.reset();
    aboutDialog_.reset();
    productView_ = nullptr;
    // The views observe the coordinator: they go first, then the coordinator (which flushes
    // buffered audit events as it goes).
    window_.reset();
    coordinator_.reset();
}

// ---- quitting ----

void PrototypeAppDelegate::requestQuit() {
    std::optional<QueueSnapshot> snapshot;
    // Without a coordinator there is no ledger to consult, and the guard receives a null pointer.
    // The optional keeps the snapshot alive for as long as the guard reads it.
    if (coordinator_) snapshot = coordinator_->ledger().snapshot();
    switch (guard_.request(snapshot ? &*snapshot : nullptr)) {
    case QuitGuard::Request::quitNow: quitNow(); return;
    case QuitGuard::Request::alreadyAsking:
        // A second request while the question is open brings the same dialog forward instead of
        // stacking another.
        if (alert_) alert_->present();
        return;
    case QuitGuard::Request::ask: break;
    }
    alert_ = std::make_unique<Gtk::MessageDialog>(*window_, std::string(QuitGuard::message), false,
                                                  Gtk::MessageType::WARNING, Gtk::ButtonsType::NONE, true);
    alert_->set_title("Lotmark");
    alert_->set_secondary_text(std::string(QuitGuard::informativeText));
    viewSupport::readOnce(*alert_->add_button(std::string(QuitGuard::keepRunningButton), keepRunningResponse),
                          std::string(QuitGuard::keepRunningButton));
    viewSupport::readOnce(*alert_->add_button(std::string(QuitGuard::quitButton), quitResponse),
                          std::string(QuitGuard::quitButton));
    // Pressing Enter keeps the application running; quitting takes a deliberate choice of the
    // other button.
    alert_->set_default_response(keepRunningResponse);
    alert_->set_hide_on_close(true);
    alert_->signal_response().connect([this](int response) {
        // Closing the dialog or pressing Escape yields one of GTK's negative ids, which falls
        // through to dismissed.
        const auto answer = response == keepRunningResponse ? QuitGuard::Answer::keepRunning
                            : response == quitResponse      ? QuitGuard::Answer::quit
                                                            : QuitGuard::Answer::dismissed;
        alert_->hide();
        // The dialog is not destroyed inside its own signal.
        Glib::signal_idle().connect_once([this, alive = alive_.watch()] {
            // A new quit request may arrive before this idle call runs. alert_ then holds the new
            // dialog, which must not be destroyed, so the guard is asked again here.
            if (alive && !guard_.asking()) alert_.reset();
        });
        if (guard_.answer(answer)) quitNow();
    });
    alert_->present();
}

void PrototypeAppDelegate::quitNow() {
    // Only ends the main loop. Releasing the window and the coordinator is left to shutdown(),
    // which run() calls once the loop has returned.
    quitRequested_ = true;
    application_->quit();
}

// ---- actions ----

void PrototypeAppDelegate::addActions() {
    auto add = [this](const char* name, std::function<void()> action) {
        // The wrapper drops whatever add_action would pass on, so each command is a plain function
        // without arguments.
        application_->add_action(name, [action = std::move(action)] { action(); });
    };
    add("about", [this] { about(); });
    add("hide", [this] {
        // Linux has no application hide; the main window is minimized.
        if (window_) window_->minimize();
    });
    add("quit", [this] { requestQuit(); });
    add("cut", [this] { edit("cut"); });
    add("copy", [this] { edit("copy"); });
    add("paste", [this] { edit("paste"); });
    add("select-all", [this] { edit("select-all"); });
    add("focus-address", [this] { focusAddress(); });
    add("new-tab", [this] { newBrowserTab(); });
    add("close-tab", [this] { closeBrowserTab(); });
    add("back", [this] { browserBack(); });
    add("forward", [this] { browserForward(); });
    add("reload", [this] { browserReload(); });
    add("stop", [this] { browserStop(); });
    add("next-tab", [this] { nextTab(); });
    add("previous-tab", [this] { previousTab(); });
    for (const auto& destination : allDestinations) {
        const Destination value = destination.destination;
        // The temporary string behind c_str() lives until the end of this whole statement, long
        // enough for add_action to copy the name. The handler tests productView_ on each call
        // because shutdown() clears it.
        add(MainMenu::destinationAction(value).c_str(), [this, value] {
            if (productView_) productView_->state().setSection(value);
        });
        application_->set_accels_for_action("app." + MainMenu::destinationAction(value),
                                            {std::string(destination.accelerator)});
    }
    application_->set_accels_for_action("app.quit", {"<Control>q"});
    application_->set_accels_for_action("app.hide", {"<Control>h"});
}

void PrototypeAppDelegate::about() {
    // Built at the first request and kept: closing only hides it, so later requests present the
    // same dialog.
    if (!aboutDialog_) {
        aboutDialog_ = std::make_unique<Gtk::AboutDialog>();
        aboutDialog_->set_program_name("Lotmark");
        aboutDialog_->set_version(SettingsModel::versionLine());
        if (auto logo = Brand::logo()) aboutDialog_->set_logo(logo);
        aboutDialog_->set_hide_on_close(true);
        if (window_) aboutDialog_->set_transient_for(*window_);
    }
    aboutDialog_->present();
}

void PrototypeAppDelegate::edit(const char* command) {
    if (!window_) return;
    // The command goes to whatever has the focus in the main window; with no focus there is
    // nothing to act on and it is dropped.
    Gtk::Widget* focus = window_->get_focus();
    if (!focus) return;
    const std::string name = command;
    if (coordinator_) {
        for (const auto& tab : coordinator_->observationTabs()) {
            Gtk::Widget* view = tab->web().widget();
            // Focus may sit on the web view itself or on a widget inside it, and both count as the
            // page. A tab without a widget is skipped.
            if (view && (focus == view || focus->is_ancestor(*view))) {
                // The page takes its own command names, so "copy" becomes "Copy" here but
                // "clipboard.copy" for a GTK widget below. The last branch stands for
                // "select-all", the one remaining name that addActions() passes.
                const char* editing = name == "cut"     ? "Cut"
                                      : name == "copy"  ? "Copy"
                                      : name == "paste" ? "Paste"
                                                        : "SelectAll";
                tab->web().executeEditingCommand(editing);
                return;
            }
        }
    }
    const char* action = name == "cut"     ? "clipboard.cut"
                         : name == "copy"  ? "clipboard.copy"
                         : name == "paste" ? "clipboard.paste"
                                           : "selection.select-all";
    // GTK searches from the focused widget up through its parents for the action. If none of them
    // has it, the call returns false and nothing happens.
    focus->activate_action(action);
}

bool PrototypeAppDelegate::hasModel() const { return coordinator_ != nullptr; }

bool PrototypeAppDelegate::routeBrowserKey(const BrowserKeyPress& press) {
    // The qualification is needed because this member hides the free function of the same name.
    // Passing *this lets the router reach the overrides below.
    return lotmark::routeBrowserKey(press, *this);
}

void PrototypeAppDelegate::focusAddress() {
    if (!coordinator_) return;
    if (auto tab = coordinator_->selectedBrowser()) tab->focusAddress();
}

void PrototypeAppDelegate::newBrowserTab() {
    if (!coordinator_) return;
    coordinator_->addObservation();
}

void PrototypeAppDelegate::closeBrowserTab() {
    // Tries the selected browser tab, then the selected practice tab, then the window. Closing the
    // window raises its close request, so with nothing else to close the command ends in
    // requestQuit() rather than an immediate exit.
    if (!coordinator_) {
        if (window_) window_->close();
        return;
    }
    if (auto tab = coordinator_->selectedBrowser()) {
        coordinator_->removeObservation(tab);
        return;
    }
    if (auto practice = selectedPractice(*coordinator_)) {
        coordinator_->closePractice(practice);
        return;
    }
    if (window_) window_->close();
}

void PrototypeAppDelegate::browserBack() {
    if (!coordinator_) return;
    if (auto tab = coordinator_->selectedBrowser()) ObservationAddressBar::goBack(*tab);
}

void PrototypeAppDelegate::browserForward() {
    if (!coordinator_) return;
    if (auto tab = coordinator_->selectedBrowser()) ObservationAddressBar::goForward(*tab);
}

void PrototypeAppDelegate::browserReload() {
    if (!coordinator_) return;
    // Reload also works on a practice tab when no browser tab is selected; back, forward and stop
    // act on a browser tab only.
    if (auto tab = coordinator_->selectedBrowser())
        tab->reload();
    else if (auto practice = selectedPractice(*coordinator_))
        practice->reload();
}

void PrototypeAppDelegate::browserStop() {
    if (!coordinator_) return;
    if (auto tab = coordinator_->selectedBrowser()) ObservationAddressBar::stop(*tab);
}

void PrototypeAppDelegate::nextTab() {
    if (coordinator_) coordinator_->cycleTabs(1);
}

void PrototypeAppDelegate::previousTab() {
    if (coordinator_) coordinator_->cycleTabs(-1);
}

void PrototypeAppDelegate::inspectUnderPointer() {
    // Gathers what is on screen into Inputs, lets InspectionTarget::find() choose a tab and an
    // item, and then inspects that item.
    if (!coordinator_ || !window_ || !productView_) return;
    InspectionTarget::Inputs inputs;
    inputs.auctionsShown = productView_->state().section() == Destination::auctions;
    inputs.selectedAuction = coordinator_->selectedAuction();
    // A borrowed pointer to the coordinator's own list, used only within this call.
    inputs.previews = &coordinator_->previews();
    // Turns a preview into the id of its browser tab, or nothing when the coordinator has no tab
    // for it.
    inputs.tabOf = [this](const AuctionPreview& preview) -> std::optional<Uuid> {
        if (auto tab = coordinator_->browser(preview)) return tab->id;
        return std::nullopt;
    };
    inputs.selectedObservationID = coordinator_->selectedObservationID();
    const auto target = InspectionTarget::find(inputs);
    if (!target) return;
    // The target names a tab by id, which need not be the selected one. Without the comparison,
    // the item could be looked up in a different page from the one it belongs to.
    if (auto tab = coordinator_->selectedBrowser(); tab && tab->id == target->tab) {
        tab->inspectUnderPointer(window_.get(), target->item);
    }
}

}  // namespace lotmark
