/*
 * Builds a real coordinator on a temporary folder, a hand-moved clock and fake web sessions, and
 * plays the part of the web page for it. Tabs are opened through the coordinator and paired with
 * the fake view created for them; loading a page also turns the main loop so that deferred updates
 * arrive. Page scripts stay unanswered until a test calls one of the answer helpers, which first
 * check the kind of script waiting unless given an index.
 */
#include "preparation/support/preparation_world.hpp"

#include "base/file_io.hpp"
#include "browser/native_final_click.hpp"
#include "browser/page_script_texts.hpp"
#include "platform/main_loop.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace lotmark::testing {

PreparationWorld::PreparationWorld(std::vector<std::string> arguments, std::optional<std::string> previewsFile) {
    clock.wall = Date(819'000'000.0);  // mid-December 2026
    clock.continuous = 5'000'000'000'000;
    clock.awake = 4'000'000'000'000;
    clock.session = Uuid::random();
    // Written before the coordinator is created, so that it finds the file at its start. The
    // temporary stream closes at the end of the statement, which puts the bytes on disk in time.
    if (previewsFile) std::ofstream(folder / Prototype::previewsFileName, std::ios::binary) << *previewsFile;
    session = std::make_shared<web::FakeNetworkSession>();
    PrototypeEnvironment environment;
    environment.arguments = std::move(arguments);
    environment.clock = &clock;
    // The lambda holds its own pointer to the session and returns the same one for each call,
    // which is why openTab() can find new views through `session`.
    environment.sessionOpener = [session = session](const std::filesystem::path&, const Uuid&) { return session; };
    environment.practiceTabs = AuctionTabEnvironment{
        [] { return std::make_shared<web::FakeNetworkSession>(true); },
        [] { return std::make_shared<web::FakeWebContext>(); },
    };
    // The completion is never called, so a catalog fetch stays pending for the whole test.
    environment.fetchCatalog = [](FetchCompletion) {};
    environment.sleepMonitor = nullptr;
    environment.idleInhibitor = nullptr;
    coordinator = Prototype::create(folder.path(), std::move(environment));
}

// Lets go of the coordinator while the folder, the clock and the session it was given still exist;
// it holds the clock by plain pointer.
PreparationWorld::~PreparationWorld() { coordinator.reset(); }

void PreparationWorld::spin() {
    // The condition is never true, so the loop runs for the full 0.005 and then returns.
    platform::runMainLoopUntil([] { return false; }, 0.005);
}

PreparationWorld::OpenTab PreparationWorld::openTab(const std::string& url) {
    OpenTab open;
    open.tab = coordinator->addObservation();
    EXPECT_NE(open.tab, nullptr) << coordinator->browserNotice();
    if (!open.tab) return open;
    // Has to be read right after the tab is added, before another one replaces it as the session's
    // last view.
    open.view = session->lastView();
    if (!url.empty()) load(open, url);
    return open;
}

void PreparationWorld::load(const OpenTab& tab, const std::string& url) {
    tab.view->loadPage(url);
    spin();
}

AuctionPreview PreparationWorld::addPreview(const OpenTab& tab) {
    coordinator->addPreview(tab.tab, "", false, std::nullopt);
    // A tab's associated item takes precedence over the item of its page when looking up the new
    // preview.
    auto preview = openPreview(tab.tab->associatedItem.empty() ? tab.tab->item : tab.tab->associatedItem);
    EXPECT_TRUE(preview.has_value());
    return preview.value_or(AuctionPreview(preparedItem, *Url::parse(preparedItemURL)));
}

std::optional<AuctionPreview> PreparationWorld::openPreview(const std::string& item) const {
    for (const auto& preview : coordinator->previews()) {
        if (preview.item == item && preview.isOpen()) return preview;
    }
    return std::nullopt;
}

std::string PreparationWorld::previewsFileBytes() const {
    // If the file does not exist, nothing is read and the result is an empty string.
    std::ifstream in(folder / Prototype::previewsFileName, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

json::Json PreparationWorld::bound(const std::string& nonce, const std::string& url) {
    return {{"status", "bound"},       {"nonce", nonce},     {"documentID", std::string(32, 'd')},
            {"frame", "main"},         {"mode", "semantic"}, {"context", "bid-confirmation"},
            {"action", "confirm-bid"}, {"url", url},         {"tag", "BUTTON"}};
}

void PreparationWorld::answerBound(const OpenTab& tab, const std::string& nonce) {
    // A failed ASSERT leaves this helper only, not the calling test: the script is then left
    // unanswered and the test runs on.
    ASSERT_EQ(pendingKind(tab), "inspection");
    tab.view->answerScript(web::ScriptResult{std::nullopt, bound(nonce, tab.tab->currentURL)});
}

void PreparationWorld::answerRefusal(const OpenTab& tab) {
    ASSERT_EQ(pendingKind(tab), "inspection");
    tab.view->answerScript(web::ScriptResult{std::nullopt, json::Json{{"status", "no-final-control"}}});
}

void PreparationWorld::answerVerified(const OpenTab& tab, bool valid, std::optional<std::size_t> index) {
    // With an index the caller picks the script itself, and the check is skipped because
    // pendingKind() knows only the newest one waiting.
    if (!index) {
        ASSERT_EQ(pendingKind(tab), "verification");
    }
    tab.view->answerScript(web::ScriptResult{std::nullopt, json::Json{{"valid", valid}, {"reason", nullptr}}}, index);
}

void PreparationWorld::answerPrepared(const OpenTab& tab, bool valid, std::optional<std::size_t> index) {
    if (!index) {
        ASSERT_EQ(pendingKind(tab), "prepared");
    }
    // Ties the page's clock to the awake clock. The starting value 4'000'000'000'000 gives 0, and
    // moving it on by 2'500'000 gives 2.5.
    const double performance = static_cast<double>(clock.awake % 1'000'000'000'000ULL) / 1e6;
    tab.view->answerScript(
        web::ScriptResult{std::nullopt,
                          json::Json{{"valid", valid}, {"reason", nullptr}, {"performance", performance}}},
        index);
}

std::string PreparationWorld::pendingKind(const OpenTab& tab) {
    // Searches from the newest call backwards and passes over those without a completion left to
    // call. A body that matches neither known text counts as an inspection.
    for (auto call = tab.view->scripts.rbegin(); call != tab.view->scripts.rend(); ++call) {
        if (!call->done) continue;
        if (call->body == PageScriptTexts::controlVerification()) return "verification";
        if (call->body == PageScriptTexts::preparedVerification()) return "prepared";
        return "inspection";
    }
    return "";
}

}  // namespace lotmark::testing
