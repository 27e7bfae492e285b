/*
 * Checks that a kernel release is cut down to three plain numbers, missing ones filled with zero.
 */
#include "platform/operating_system_version.hpp"

#include <gtest/gtest.h>

using namespace lotmark::platform;

TEST(OperatingSystemVersion, LeadingVersionOfKernelRelease) {
    const std::pair<const char*, const char*> cases[] = {
        {"6.1.0-18-amd64", "6.1.0"},
        {"5.15.153.1-microsoft-standard-WSL2", "5.15.153"},
        {"6.8-rc1", "6.8.0"},
        {"6", "6.0.0"},
        {"6.1.", "6.1.0"},
        {"06.01.010", "6.1.10"},
        {"", "0.0.0"},
        {"linux-6.1", "0.0.0"},
    };
    for (const auto& [release, expected] : cases) EXPECT_EQ(leadingVersion(release), expected) << release;

    const std::string running = operatingSystemVersion();
    // Cutting it again changes nothing, so the running version already has the three-part form.
    EXPECT_EQ(leadingVersion(running), running);
    EXPECT_NE(running, "0.0.0");
}
