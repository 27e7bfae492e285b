/*
 * Builds the surroundings in which an application runs as a child process, and drives it there.
 * The OwnerSession constructor makes certificates, enters the private network, then starts the
 * display, the bus, the accessibility reader and the HTTPS server, stopping at the first failure
 * and keeping its reason. launch() hands out a LaunchedApp that refers back to the session, so the
 * session must outlive it. Waits go through the session's main loop, and LaunchedApp combines them
 * with window lists and accessibility trees looked up by the child's process id.
 */
#include "support/session/owner_session.hpp"

#include "platform/main_loop.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

namespace lotmark::session {
namespace {

// Relative to the folder passed to the child as XDG_DATA_HOME, so dataFolder() depends on
// appEnvironment() using the same "data" folder under home().
const char* const dataPath = "com.corvanta.lotmark-next-dev/Quorvel4Queue";

// Gives "Suite.Name" while a test runs; outside one there is no test info and the fixed word keeps
// the artifacts path usable.
std::string testName() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return info ? std::string(info->test_suite_name()) + "." + info->name() : "session";
}

}  // namespace

const std::vector<std::string>& OwnerSession::marketplaceHosts() {
    static const std::vector<std::string> hosts = {"www.ebay.com", "signin.ebay.com", "www.ebay.co.uk", "www.ebay.de"};
    return hosts;
}

// An early return leaves the later members null, so server() and accessibility() may be used only
// once ready() is true. Certificates come first because entering the network mounts the authority
// file they produce.
OwnerSession::OwnerSession() {
    std::string error;
    const auto certificates = makeTestCertificates(scratch_.path(), marketplaceHosts(), error);
    if (!certificates) {
        reason_ = error;
        return;
    }
    // Has to come before the display, the bus and the server: child processes inherit the
    // namespaces of the process that starts them, and the server's port 443 must be the one
    // inside.
    const auto network = PrivateNetwork::enter(scratch_.path(), marketplaceHosts(), certificates->authorityFile);
    if (network.result != PrivateNetwork::Result::entered) {
        // Only an unavailable namespace counts as a skip; a failure after entering leaves skipped_
        // false, so the test fails instead.
        skipped_ = network.result == PrivateNetwork::Result::unavailable;
        reason_ = network.reason;
        return;
    }
    display_ = std::make_unique<VirtualDisplay>(scratch_.path());
    if (!display_->error().empty()) {
        reason_ = display_->error();
        return;
    }
    // Started after the display, which has by then set DISPLAY, so the bus process inherits it.
    bus_ = std::make_unique<SessionBus>(scratch_.path());
    if (!bus_->error().empty()) {
        reason_ = bus_->error();
        return;
    }
    accessibility_ = std::make_unique<AccessibilityReader>();
    if (!accessibility_->error().empty()) {
        reason_ = accessibility_->error();
        return;
    }
    try {
        server_ = std::make_unique<testing::LoopbackHttpServer>(
            [this](const Request& request) {
                // handler_ is looked up per request, so serve() can install or replace the pages
                // after the server has started.
                return handler_ ? handler_(request) : Response{404, "<html><body>not found</body></html>"};
            },
            443, testing::LoopbackHttpServer::Tls{certificates->certificatePem, certificates->keyPem});
    } catch (const std::exception& failure) {
        reason_ = failure.what();
    }
}

// The scratch folder is declared first and so destroyed last, after the display and bus processes
// that log into it.
OwnerSession::~OwnerSession() = default;

std::filesystem::path OwnerSession::home() const { return scratch_.path() / "home"; }

std::filesystem::path OwnerSession::dataFolder() const { return home() / "data" / dataPath; }

std::filesystem::path OwnerSession::artifacts() const {
    return std::filesystem::path(LOTMARK_BINARY_DIR) / "session-artifacts" / testName();
}

// Returns the app even if no window came within the 60 s; the caller finds out through shown().
std::unique_ptr<LaunchedApp> OwnerSession::launch(const std::vector<std::string>& arguments, bool window) {
    for (const char* folder : {"data", "config", "cache"}) std::filesystem::create_directories(home() / folder);
    auto app = std::make_unique<LaunchedApp>(*this, arguments);
    if (window) app->waitForWindow(60);
    return app;
}

bool OwnerSession::waitUntil(const std::function<bool()>& done, double seconds) {
    return platform::runMainLoopUntil(done, seconds);
}

// The condition never holds, so the loop runs for the full time and keeps serving its events,
// which a plain sleep would not.
void OwnerSession::pause(double seconds) {
    platform::runMainLoopUntil([] { return false; }, seconds);
}

// ---- the launched application ----

namespace {

// An entry without a value removes the variable from the child. The last two could otherwise carry
// over a setting that turns off the accessibility support the tree reading needs.
std::map<std::string, std::optional<std::string>> appEnvironment(const OwnerSession& owner) {
    const auto home = owner.home();
    return {
        {"HOME", home.string()},
        {"XDG_DATA_HOME", (home / "data").string()},
        {"XDG_CONFIG_HOME", (home / "config").string()},
        {"XDG_CACHE_HOME", (home / "cache").string()},
        {"GDK_BACKEND", "x11"},
        // Xvfb has no GL.
        {"GSK_RENDERER", "cairo"},
        {"WAYLAND_DISPLAY", std::nullopt},
        {"NO_AT_BRIDGE", std::nullopt},
        {"GTK_A11Y", std::nullopt},
    };
}

// The first argument a process receives is its program name, so the caller's arguments follow it.
std::vector<std::string> withProgram(const std::vector<std::string>& arguments) {
    std::vector<std::string> all = {"lotmark"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return all;
}

}  // namespace

LaunchedApp::LaunchedApp(OwnerSession& owner, const std::vector<std::string>& arguments)
    : owner_(owner), process_(withProgram(arguments), appEnvironment(owner)) {}

// Title and exact size must both match: a "Lotmark" window of 800 × 600 is passed over. An id of 0
// means not found, and the wait also ends when the process does.
bool LaunchedApp::waitForWindow(double seconds) {
    owner_.waitUntil(
        [&] {
            for (const auto& each : shownWindows(process_.pid()))
                if (each.name == "Lotmark" && each.width == 1040 && each.height == 900) window_ = each;
            return window_.id != 0 || !running();
        },
        seconds);
    // Key presses go to whichever window has the keyboard, so it is given to this one as soon as
    // it is found.
    if (window_.id) focus(window_);
    return window_.id != 0;
}

std::vector<Accessible> LaunchedApp::read() { return owner_.accessibility().read(process_.pid()); }

bool LaunchedApp::waitForTree(const std::function<bool(const std::vector<Accessible>&)>& holds, double seconds) {
    bool held = false;
    owner_.waitUntil(
        [&] {
            // Ends the wait without setting held, so an ended process is reported as false.
            if (!running()) return true;
            held = holds(read());
            // Spaces out the tree reads while the main loop goes on running inside the condition.
            if (!held) owner_.pause(0.05);
            return held;
        },
        seconds);
    return held;
}

std::optional<Accessible> LaunchedApp::waitFor(std::string_view role, std::string_view name, double seconds) {
    std::optional<Accessible> found;
    waitForTree(
        [&](const std::vector<Accessible>& tree) {
            const Accessible* element = find(tree, role, name);
            // A width of 0 is treated as not shown yet and the wait goes on. The element is copied
            // because the tree it points into lives only for this check.
            if (element && element->width > 0) found = *element;
            return found.has_value();
        },
        seconds);
    return found;
}

bool LaunchedApp::waitForGone(std::string_view role, std::string_view name, double seconds) {
    // A process that ends during the read can leave a tree without the element, which would look
    // like success; the final running() check turns that into false.
    return waitForTree([&](const std::vector<Accessible>& tree) { return !find(tree, role, name); }, seconds) &&
           running();
}

void LaunchedApp::press(std::string_view keysym, const std::vector<std::string_view>& modifiers) {
    // Modifiers come before the key: "t" with Control_L becomes {"Control_L", "t"}.
    std::vector<std::string> keys(modifiers.begin(), modifiers.end());
    keys.emplace_back(keysym);
    chord(keys);
}

// A failed ASSERT leaves just this function; the calling test is marked failed but carries on.
void LaunchedApp::type(std::string_view ascii) { ASSERT_TRUE(typeText(ascii)) << "no key types \"" << ascii << "\""; }

void LaunchedApp::click(const Accessible& element) { clickAt(element.centreX(), element.centreY()); }

// The qualifier picks the free function; without it the method would call itself.
void LaunchedApp::clickAt(int x, int y) { session::clickAt(x, y); }

std::string LaunchedApp::diagnostics() {
    std::ostringstream text;
    text << "lotmark: " << process_.outcome() << "\n";
    if (running()) {
        const auto directory = owner_.artifacts();
        std::error_code ignored;
        std::filesystem::create_directories(directory, ignored);
        // Counts across all apps of the process, so repeated calls within a test give
        // screen-1.png, screen-2.png and so on instead of overwriting.
        static int count = 0;
        const auto picture = directory / ("screen-" + std::to_string(++count) + ".png");
        if (capture(0, 0, screenSize().width, screenSize().height).save(picture))
            text << "screenshot: " << picture << "\n";
        text << "accessibility tree:\n" << describe(read());
    }
    text << "standard error:\n" << process_.standardError();
    return text.str();
}

}  // namespace lotmark::session
