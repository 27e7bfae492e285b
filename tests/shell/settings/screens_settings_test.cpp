#include "base/file_io.hpp"
#include "shell/settings/settings_model.hpp"
#include "shell/support/screens_coordinator.hpp"
#include "shell/support/screens_ledger.hpp"
#include "support/scoped_write_fault.hpp"
#include "update_build_settings.hpp"

#include <cerrno>

#include <gtest/gtest.h>

namespace lotmark {
namespace {

TEST(ScreensSettings, AmountsText) {
    struct Case {
        std::int64_t reserved, cap;
        const char* text;
    };
    const Case cases[] = {
        {0, 10000, "$0.00 of $100.00"},
        {2500, 10000, "$25.00 of $100.00"},
        {1, 100000, "$0.01 of $1000.00"},
        {100000, 100000, "$1000.00 of $1000.00"},
    };
    for (const Case& c : cases) EXPECT_EQ(SettingsModel::amountsText(c.reserved, c.cap), c.text);
}

TEST(ScreensSettings, VersionLine) {
    EXPECT_EQ(SettingsModel::versionLine(std::nullopt, std::nullopt), "Version Development · Build —");
    EXPECT_EQ(SettingsModel::versionLine("7.12.0", std::nullopt), "Version 7.12.0 · Build —");
    EXPECT_EQ(SettingsModel::versionLine(std::nullopt, "71200"), "Version Development · Build 71200");
    EXPECT_EQ(SettingsModel::versionLine("7.12.0", "71200"), "Version 7.12.0 · Build 71200");
    // This build's own line follows its settings, an empty one standing for none.
    const std::string version = *build::appVersion ? build::appVersion : "Development";
    const std::string number = *build::appBuild ? build::appBuild : "—";
    EXPECT_EQ(SettingsModel::versionLine(), "Version " + version + " · Build " + number);
}

TEST(ScreensSettings, UpdateButton) {
    EXPECT_EQ(SettingsModel::updateButtonTitle(false), "Check for Updates");
    EXPECT_TRUE(SettingsModel::updateButtonEnabled(false));
    EXPECT_EQ(SettingsModel::updateButtonTitle(true), "Checking for Updates…");
    EXPECT_FALSE(SettingsModel::updateButtonEnabled(true));
}

TEST(ScreensSettings, UpdateAreaTable) {
    VerifiedUpdate release;
    release.version = "7.12.0";
    release.build = 71200;
    release.artifact = "https://releases.corvanta.invalid/lotmark/7.12.0/lotmark-linux-x86_64.tar.gz";
    VerifiedUpdate unsafe = release;
    unsafe.artifact = "file:///usr/bin/xterm";
    const std::string failed = "Update available. The release catalog couldn’t be refreshed.";
    const std::string note =
        "Quit Lotmark and replace it in your file manager after scheduled actions finish. The update will not install "
        "or restart automatically.";

    struct Case {
        const char* name;
        std::optional<VerifiedUpdate> update;
        std::string message;
        bool rows;
        std::optional<std::string> download;
        std::optional<std::string> shownMessage;
    };
    const Case cases[] = {
        {"nothing", std::nullopt, "", false, std::nullopt, std::nullopt},
        {"message only", std::nullopt, "You have the latest compatible version.", false, std::nullopt,
         "You have the latest compatible version."},
        {"release only", release, "", true, release.artifact, std::nullopt},
        {"release, then the message", release, failed, true, release.artifact, failed},
        {"release at an address that may not be opened", unsafe, "", true, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto area = SettingsModel::updateArea(c.update, c.message);
        EXPECT_EQ(area.rows.has_value(), c.rows);
        EXPECT_EQ(area.message, c.shownMessage);
        EXPECT_EQ(area.empty(), !c.rows && !c.shownMessage);
        if (!area.rows) continue;
        EXPECT_EQ(area.rows->headline, "Update available · 7.12.0");
        EXPECT_EQ(area.rows->downloadTitle, "Download Build 71200");
        EXPECT_EQ(area.rows->downloadAddress, c.download);
        EXPECT_EQ(area.rows->note, note);
    }
}

TEST(ScreensSettings, OnlyHttpsAddressesReachTheDesktop) {
    struct Case {
        const char* address;
        bool opens;
    };
    const Case cases[] = {
        {"https://lotmark.corvanta.invalid/support", true},
        {"https://lotmark.corvanta.invalid", true},
        {"HTTPS://lotmark.corvanta.invalid/terms?x=1#top", true},
        {"https://lotmark.corvanta.invalid:8443/privacy", true},
        {"http://lotmark.corvanta.invalid/support", false},
        {"file:///etc/passwd", false},
        {"lotmark-fixture://prepared/item/1", false},
        {"javascript:alert(1)", false},
        {"https:///no-host", false},
        {"https:relative", false},
        {"/support", false},
        {"", false},
        {"https://user@lotmark.corvanta.invalid/", false},
        {"https://user:secret@lotmark.corvanta.invalid/", false},
        {"https://@lotmark.corvanta.invalid/", false},
        {"https://lotmark.corvanta.invalid/a b", false},
        {"https://lotmark.corvanta.invalid\\@evil.example/", false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> opened;
        const bool result = SettingsModel::openLink(c.address, [&](const std::string& a) { opened.push_back(a); });
        EXPECT_EQ(result, c.opens) << c.address;
        EXPECT_EQ(SettingsModel::isOpenableAddress(c.address), c.opens) << c.address;
        EXPECT_EQ(opened, c.opens ? std::vector<std::string>{c.address} : std::vector<std::string>{}) << c.address;
    }
    // The configured pages pass the same check.
    const auto links = SettingsModel::links();
    ASSERT_EQ(links.size(), 3u);
    EXPECT_EQ(links[0].title, "Support");
    EXPECT_EQ(links[1].title, "Privacy");
    EXPECT_EQ(links[2].title, "Terms");
    for (const auto& link : links) EXPECT_TRUE(SettingsModel::isOpenableAddress(link.address)) << link.address;
}

TEST(ScreensSettings, UpdateAreaFollowsTheDiscoveryAsItChecks) {
    testing::TempFolder folder;
    FetchCompletion pending;
    UpdateDiscovery discovery(folder.path(), "7.11.0", 71100, "6.1.0",
                              [&](FetchCompletion done) { pending = std::move(done); });
    EXPECT_TRUE(SettingsModel::updateArea(discovery).empty());
    EXPECT_EQ(SettingsModel::updateButtonTitle(discovery.isChecking()), "Check for Updates");

    discovery.check(true);
    ASSERT_TRUE(pending);
    EXPECT_EQ(SettingsModel::updateButtonTitle(discovery.isChecking()), "Checking for Updates…");
    EXPECT_FALSE(SettingsModel::updateButtonEnabled(discovery.isChecking()));

    pending(CatalogAnswer{"", 503});
    EXPECT_EQ(SettingsModel::updateButtonTitle(discovery.isChecking()), "Check for Updates");
    const auto area = SettingsModel::updateArea(discovery);
    EXPECT_FALSE(area.rows);
    EXPECT_EQ(area.message, "Couldn’t check for updates. Try again from Settings.");
}

// Save on the page is the coordinator's setCap(); what the owner then reads is the notice,
// the field and the "In use" line.
TEST(ScreensSettingsCap, WhatEachTypedCapShows) {
    screens_test::ScreensCoordinator harness;
    auto model = harness.open();
    model->sync();
    const std::string invalid = "Enter a bid limit from $0.01 to $1,000.";
    const std::string saved = "Local cap saved. It covers this queue only.";
    struct Case {
        const char* typed;
        std::string notice;
        const char* field;
        const char* inUse;
    };
    const Case cases[] = {
        // A refusal keeps what was typed, for the owner to correct.
        {"", invalid, "", "$0.00 of $100.00"},
        {"abc", invalid, "abc", "$0.00 of $100.00"},
        {"1000.001", invalid, "1000.001", "$0.00 of $100.00"},
        {"1000.01", invalid, "1000.01", "$0.00 of $100.00"},
        {"0", invalid, "0", "$0.00 of $100.00"},
        {" 25", invalid, " 25", "$0.00 of $100.00"},
        {"1000", saved, "1000.00", "$0.00 of $1000.00"},
        {"250", saved, "250.00", "$0.00 of $250.00"},
        {"250", saved, "250.00", "$0.00 of $250.00"},
        {"0.01", saved, "0.01", "$0.00 of $0.01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("typed '") + c.typed + "'");
        model->setCapInput(c.typed);
        model->setCap();
        EXPECT_EQ(model->notice(), c.notice);
        EXPECT_EQ(model->capInput(), c.field);
        EXPECT_EQ(SettingsModel::amountsText(model->reserved(), model->cap()), c.inUse);
    }
}

TEST(ScreensSettingsCap, ReservedTotalAndLatchedLedger) {
    screens_test::ScreensCoordinator harness;
    auto model = harness.open();
    screens_test::ScreensLedger records(model->ledger());
    records.unknown(1, 2500);
    model->setCapInput("100");
    model->setCap();
    EXPECT_EQ(SettingsModel::amountsText(model->reserved(), model->cap()), "$25.00 of $100.00");

    model->setCapInput("24.99");
    model->setCap();
    EXPECT_EQ(model->notice(), "Existing reservations total 2500 cents. The cap cannot be lowered below them.");
    EXPECT_EQ(model->capInput(), "24.99");
    model->setCapInput("25");
    model->setCap();
    EXPECT_EQ(model->notice(), "Local cap saved. It covers this queue only.");
    EXPECT_EQ(SettingsModel::amountsText(model->reserved(), model->cap()), "$25.00 of $25.00");

    // A failed write latches the ledger; from then on the storage sentence.
    {
        const testing::ScopedWriteFault fault([](fileio::WriteStep step, const std::filesystem::path& target) {
            return step == fileio::WriteStep::write && target.filename() == "queue.json" ? ENOSPC : 0;
        });
        model->setCapInput("50");
        model->setCap();
    }
    EXPECT_TRUE(model->ledger().storageFault());
    EXPECT_NE(model->notice(), "Local cap saved. It covers this queue only.");
    model->setCapInput("60");
    model->setCap();
    EXPECT_EQ(model->notice(), "Queue storage failed. Execution is blocked; preserve this session for review.");
}

}  // namespace
}  // namespace lotmark
