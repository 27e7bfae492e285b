// The built executable under the X server: its window, its data folder, Ctrl+Q, and the start-up
// alert over auction data that cannot open.
#include <gtest/gtest.h>

#include "shell/support/launched_process.hpp"
#include "support/ledger_support.hpp"
#include "support/web/browser_test_support.hpp"

#include <sys/stat.h>

#include <filesystem>

namespace lotmark {
namespace {

using shell_test::LaunchedProcess;

const char* const folderPath = "com.corvanta.lotmark-next-dev/Quorvel4Queue";

unsigned mode(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

std::map<std::string, std::optional<std::string>> environmentFor(const testing::TempFolder& home) {
    return {{"XDG_DATA_HOME", home.path().string()}, {"WAYLAND_DISPLAY", std::nullopt}, {"GDK_BACKEND", "x11"}};
}

TEST(ShellProcessGui, OpensItsWindowOverAFreshFolderAndQuitsWithCtrlQ) {
    testing::TempFolder home;
    LaunchedProcess process({"lotmark"}, environmentFor(home));
    const auto window = shell_test::waitForWindow(process.pid(), "Lotmark", 60);
    ASSERT_TRUE(window) << process.standardError();
    EXPECT_EQ(window->width, 1040);
    EXPECT_EQ(window->height, 900);

    const auto folder = home.path() / folderPath;
    EXPECT_EQ(mode(folder), 0700u);
    // A missing queue.json stays missing until the first change (the ledger's rule).
    EXPECT_FALSE(std::filesystem::exists(folder / "queue.json"));
    EXPECT_EQ(mode(folder / "queue.lock"), 0600u);

    shell_test::focus(*window);
    shell_test::chord({"Control_L", "q"});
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
    const auto alert = shell_test::waitForWindow(process.pid(), "", 60);
    ASSERT_TRUE(alert) << process.standardError();
    EXPECT_NE(alert->name, "Lotmark");
    for (const auto& shown : shell_test::shownWindows(process.pid())) EXPECT_NE(shown.name, "Lotmark");

    shell_test::focus(*alert);
    shell_test::chord({"Return"});
    const auto status = process.wait(30);
    ASSERT_TRUE(status) << "Return did not end the alert";
    EXPECT_EQ(*status, 1) << process.standardError();
    EXPECT_EQ(ledger_test::readFile(folder / "queue.json"), bytes);
}

}  // namespace
}  // namespace lotmark
