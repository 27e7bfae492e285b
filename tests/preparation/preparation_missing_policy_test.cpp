// A process whose resources lack the live-execution policy builds no authorization. The
// policy is read once per process, so this runs in a process of its own.
#include "preparation/compact_preparation.hpp"
#include "preparation/support/preparation_world.hpp"

#include "browser/fixture_resources.hpp"
#include "browser/native_final_click.hpp"
#include "rules/live_admission_error.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace lotmark {
namespace {

using testing::PreparationWorld;
using testing::preparedItemURL;

// Runs a card through a normal review and then arms it, so that the absent policy is the one thing
// that stops it.
TEST(PreparationWithoutPolicy, AuthorizingEndsOnTheFailurePathWithThePolicySentence) {
    // The resources as built, without the policy file.
    testing::TempFolder bundle;
    const std::filesystem::path built = std::filesystem::path(LOTMARK_BINARY_DIR) / "tests" / "Resources";
    // Works on a copy in a temporary folder, so removing the policy leaves the built resources
    // whole for other tests.
    std::filesystem::copy(built, bundle / "Resources", std::filesystem::copy_options::recursive);
    std::filesystem::remove(bundle / "Resources" / "lotmark-live-policy.json");
    // Must come before the first policy lookup, because the process keeps the outcome of that one
    // read.
    FixtureResources::setBundleForTesting(bundle.path());
    ASSERT_FALSE(NativeFinalClick::policy().has_value());

    {
        // The inner scope destroys the world and the card while the replacement resources are
        // still set.
        PreparationWorld world;
        auto tab = world.openTab(preparedItemURL);
        auto card = CompactPreparation::create(world.coordinator, world.addPreview(tab));
        card->setAmount("25.00");
        card->setHours("1");
        card->review(true);
        world.answerBound(tab);
        world.answerVerified(tab, true);
        // The review itself succeeds without a policy. Only arming needs one.
        ASSERT_EQ(card->message(), "");
        card->setInitial(*world.openPreview());
        int done = 0;
        card->arm([&] { ++done; });
        // Arming has the page verify the control again. The refusal comes after this answer, and
        // the completion still runs once.
        world.answerVerified(tab, true);
        EXPECT_EQ(done, 1);
        EXPECT_EQ(card->message(), "Live execution is not permitted under the current live-execution policy.");
        EXPECT_EQ(card->message(), LiveAdmissionError::releaseReview().sentence());
        EXPECT_FALSE(card->reviewedControl().has_value());
        EXPECT_FALSE(card->busy());
        EXPECT_EQ(PreparationWorld::pendingKind(tab), "") << "no admission was started";
        EXPECT_TRUE(world.coordinator->ledger().snapshot().records.empty());
        EXPECT_TRUE(world.openPreview().has_value());
    }
    FixtureResources::setBundleForTesting(std::nullopt);
}

}  // namespace
}  // namespace lotmark
