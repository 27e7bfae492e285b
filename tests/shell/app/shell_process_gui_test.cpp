// The built executable under the X server: its window, its data folder, Ctrl+Q, and the start-up
// alert over auction data that cannot open or a home that gives no folder.
#include <gtest/gtest.h>

#include "support/session/launched_process.hpp"
#include "support/session/x_display.hpp"
#include "support/ledger_support.hpp"
#include "support/web/browser_test_support.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace lotmark {
namespace {

using session::LaunchedProcess;

const char* const folderPath = "com.corvanta.lotmark-next-dev/Quorvel4Queue";

unsigned mode(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

std::map<std::string, std::optional<std::string>> environmentFor(const testing::TempFolder& home) {
    return {{"XDG_DATA_HOME", home.path().string()}, {"WAYLAND_DISPLAY", std::nullopt}, {"GDK_BACKEND", "x11"}};
}

// The start-up alert, titled "Lotmark" and, once placed, centred on the screen.
std::optional<session::ShownWindow> centredAlert(LaunchedProcess& process) {
    const auto alert = session::waitForWindow(process.pid(), "Lotmark", 60);
    if (!alert) return std::nullopt;
    const auto screen = session::screenSize();
    auto centred = [&](const session::ShownWindow& window) {
        return std::abs(window.x - (screen.width - window.width) / 2) <= 1 &&
               std::abs(window.y - (screen.height - window.height) / 2) <= 1;
    };
    for (int i = 0; i < 500; ++i) {
        for (const auto& window : session::shownWindows(process.pid()))
            if (window.id == alert->id && centred(window)) return window;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the alert sits at " << alert->x << "," << alert->y << " (" << alert->width << " × "
                  << alert->height << ") on a " << screen.width << " × " << screen.height << " screen";
    return alert;
}

TEST(ShellProcessGui, OpensItsWindowOverAFreshFolderAndQuitsWithCtrlQ) {
    testing::TempFolder home;
    LaunchedProcess process({"lotmark"}, environmentFor(home));
    const auto window = session::waitForWindow(process.pid(), "Lotmark", 60);
    ASSERT_TRUE(window) << process.standardError();
    EXPECT_EQ(window->width, 1040);
    EXPECT_EQ(window->height, 900);

    const auto folder = home.path() / folderPath;
    EXPECT_EQ(mode(folder), 0700u);
    // A missing queue.json stays missing until the first change (the ledger's rule).
    EXPECT_FALSE(std::filesystem::exists(folder / "queue.json"));
    EXPECT_EQ(mode(folder / "queue.lock"), 0600u);

    session::focus(*window);
    session::chord({"Control_L", "q"});
    const auto status = process.wait(30);
    ASSERT_TRUE(status) << "Ctrl+Q did not end the process";
    EXPECT_EQ(*status, 0) << process.standardError();
}

TEST(ShellProcessGui, AQueueThatIsNotJsonShowsOnlyTheAlertAndEndsWithStatusOne) {
    testing::TempFolder home;
    const auto folder = home.path() / folderPath;
    std::filesystem::create_directories(folder);
    const std::string bytes = "this is not JSON {";
    ledger_test::writeFile(folder / "queue.json", bytes);

    LaunchedProcess process({"lotmark"}, environmentFor(home));
    const auto alert = centredAlert(process);
    ASSERT_TRUE(alert) << process.standardError();
    // The alert bears the application's name too; the main window would be 1040 × 900.
    const auto shown = session::shownWindows(process.pid());
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_FALSE(shown[0].width == 1040 && shown[0].height == 900) << "the main window opened";

    session::focus(*alert);
    session::chord({"Return"});
    const auto status = process.wait(30);
    ASSERT_TRUE(status) << "Return did not end the alert";
    EXPECT_EQ(*status, 1) << process.standardError();
    EXPECT_EQ(ledger_test::readFile(folder / "queue.json"), bytes);
}

// No absolute home anywhere (HOME relative, no XDG_DATA_HOME, a user the password database
// does not know): no folder for the data, so the same alert and status 1, never an abort.
TEST(ShellProcessGui, WithoutAnAbsoluteHomeTheAlertShowsAndTheStatusIsOne) {
    const uid_t stranger = 48213;
    if (::geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
    if (::getpwuid(stranger)) GTEST_SKIP() << "user " << stranger << " exists";
    // That user reads the display's cookie from a copy of its own.
    testing::TempFolder scratch;
    std::filesystem::permissions(scratch.path(), std::filesystem::perms(0755));
    std::map<std::string, std::optional<std::string>> environment = {
        {"HOME", "relative/home"}, {"XDG_DATA_HOME", std::nullopt},   {"WAYLAND_DISPLAY", std::nullopt},
        {"GDK_BACKEND", "x11"},    {"XDG_RUNTIME_DIR", std::nullopt}, {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}};
    if (const char* cookie = std::getenv("XAUTHORITY")) {
        const auto copy = scratch.path() / "Xauthority";
        std::filesystem::copy_file(cookie, copy);
        std::filesystem::permissions(copy, std::filesystem::perms(0644));
        environment["XAUTHORITY"] = copy.string();
    }

    // Nor can it reach a build tree under a folder only its owner may enter: it runs a copy.
    const auto program = scratch.path() / "lotmark";
    std::filesystem::copy_file(session::executable(), program);
    std::filesystem::copy(session::executable().parent_path() / "Resources", scratch.path() / "Resources",
                          std::filesystem::copy_options::recursive);

    LaunchedProcess process({"lotmark"}, environment, stranger, program);
    const auto alert = centredAlert(process);
    ASSERT_TRUE(alert) << process.standardError();
    EXPECT_EQ(session::shownWindows(process.pid()).size(), 1u);
    session::focus(*alert);
    session::chord({"Return"});
    const auto status = process.wait(30);
    ASSERT_TRUE(status) << "Return did not end the alert";
    EXPECT_EQ(*status, 1) << process.standardError();
    EXPECT_EQ(process.standardError().find("unhandled exception"), std::string::npos) << process.standardError();
}

}  // namespace
}  // namespace lotmark
