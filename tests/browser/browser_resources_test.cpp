// Resource lookup and digest verification.
#include "browser/fixture_resources.hpp"
#include "resource_digests.hpp"
#include "support/web/browser_test_support.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace lotmark {
namespace {

using testing::TempFolder;

// Checks that a resource is handed out only when its bytes match the given digest, and that plain
// lookups return a path only for a file that exists. The fixture builds a temporary bundle and
// points the static lookup at it; TearDown removes that override, because the last test reads the
// real files beside the binary and would otherwise look in a deleted folder.
class Resources : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(bundle / "Resources" / "Brand");
        FixtureResources::setBundleForTesting(bundle.path());
    }
    void TearDown() override { FixtureResources::setBundleForTesting(std::nullopt); }

    void write(const std::string& relative, const std::string& bytes) {
        // The temporary stream closes at the end of the statement, so the bytes are written before
        // the next lookup. Opening truncates, so a second write replaces the file.
        std::ofstream(bundle / "Resources" / relative, std::ios::binary) << bytes;
    }

    TempFolder bundle;
};

TEST_F(Resources, VerifiedHandsOutOnlyTheExactBytes) {
    const std::string script = "window.x = 1;\n";
    const std::string digest = FixtureResources::sha256(script);
    write("page.js", script);
    EXPECT_EQ(FixtureResources::verified("page", "js", digest), script);

    std::string upper = digest;
    // The cast matters because toupper is undefined for negative char values.
    for (auto& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(FixtureResources::verified("page", "js", upper), std::nullopt) << "letter case matters";
    // The digest is right, but no page.html exists: a digest does not find a file under another
    // name.
    EXPECT_EQ(FixtureResources::verified("page", "html", digest), std::nullopt);
    EXPECT_EQ(FixtureResources::verified("missing", "js", digest), std::nullopt);

    // Replaced while running: judged afresh at the next use.
    write("page.js", "window.x = 2;\n");
    EXPECT_EQ(FixtureResources::verified("page", "js", digest), std::nullopt);

    // An empty file matches only the digest of nothing.
    write("empty.js", "");
    // An empty string is a found resource and differs from nullopt, so callers must test for
    // presence, not for content.
    EXPECT_EQ(
        FixtureResources::verified("empty", "js", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"),
        "");
    EXPECT_EQ(FixtureResources::verified("empty", "js", digest), std::nullopt);
}

TEST_F(Resources, UncheckedFilesAndTheLogoFolder) {
    write("lotmark-live-policy.json", "{}");
    EXPECT_EQ(FixtureResources::url("lotmark-live-policy", "json"), bundle / "Resources" / "lotmark-live-policy.json");
    EXPECT_EQ(FixtureResources::logoURL(), std::nullopt);
    write("lotmark-logo.png", "png");
    EXPECT_EQ(FixtureResources::logoURL(), std::nullopt) << "the logo lives in Resources/Brand";
    write("Brand/lotmark-logo.png", "png");
    EXPECT_EQ(FixtureResources::logoURL(), bundle / "Resources" / "Brand" / "lotmark-logo.png");

    // The same files were found a moment ago, so a remembered path would show up here.
    FixtureResources::setBundleForTesting(bundle / "nowhere");
    EXPECT_EQ(FixtureResources::logoURL(), std::nullopt);
    EXPECT_EQ(FixtureResources::url("lotmark-live-policy", "json"), std::nullopt);
}

TEST(ResourceBundle, TheBuildTreeCopyMatchesTheGeneratedDigests) {
    // The test binary finds the Resources folder copied beside it.
    EXPECT_TRUE(FixtureResources::verified("observation-binding", "js", ResourceDigests::observationBindingJs));
    // The digests come from a generated header, so a script that changed without its digest being
    // generated again fails here.
    EXPECT_TRUE(FixtureResources::verified("final-click", "js", ResourceDigests::finalClickJs));
}

}  // namespace
}  // namespace lotmark
