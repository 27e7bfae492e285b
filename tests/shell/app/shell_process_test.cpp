// The built executable without a display: the test-mode refusal comes first, before the display,
// the environment's folders or any file.
#include <gtest/gtest.h>

#include "support/session/launched_process.hpp"
#include "support/web/browser_test_support.hpp"

#include <filesystem>

namespace lotmark {
namespace {

using session::LaunchedProcess;

TEST(ShellProcess, WithoutADisplayTheRefusalStillAnswersAndNothingIsCreated) {
    struct Case {
        const char* argument;
        int status;
        bool refused;
    };
    for (const auto& c : {Case{"--qa-root", 2, true}, Case{"--qa-", 2, true}, Case{"--QA-root", 1, false},
                          Case{"a--qa-", 1, false}, Case{"--other", 1, false}}) {
        testing::TempFolder home;
        LaunchedProcess process(
            {"lotmark", c.argument},
            {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}, {"XDG_DATA_HOME", home.path().string()}});
        const auto status = process.wait(30);
        ASSERT_TRUE(status) << c.argument;
        EXPECT_EQ(*status, c.status) << c.argument;
        const std::string error = process.standardError();
        if (c.refused) {
            EXPECT_EQ(error, "This application does not support QA launches.\n") << c.argument;
        } else {
            // GTK's own message about the missing display.
            EXPECT_NE(error.find("display"), std::string::npos) << c.argument << ": " << error;
            EXPECT_EQ(error.find("QA launches"), std::string::npos) << c.argument;
        }
        EXPECT_TRUE(std::filesystem::is_empty(home.path())) << c.argument;
    }
}

}  // namespace
}  // namespace lotmark
