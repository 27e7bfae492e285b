// From a typed bid to an armed record in a real window: a coordinator in the test mode on a
// temporary folder, a real manual tab showing the loopback test server's item page, and the
// preparation card beside it. The owner types, clicks and authorizes with real X input.
#include "support/record_state_printer.hpp"

#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/window.h>

#include <fstream>
#include <sstream>

#include "browser/webkit_web_view.hpp"
#include "coordinator/prototype.hpp"
#include "preparation/compact_preparation_view.hpp"
#include "rules/live_admission_error.hpp"
#include "support/web/browser_test_support.hpp"
#include "support/web/live_fixture.hpp"
#include "support/web/loopback_http_server.hpp"
#include "support/web/widget_test_support.hpp"

namespace lotmark {
namespace {

using namespace lotmark::testing;

// Follows a bid from keystrokes to a ledger record through a loopback server, a real web tab, the
// card and a coordinator that keeps its files in a temporary folder. SetUp depends on its order:
// the server must answer before the tab navigates, the page must be registered before the preview
// is added, and the card needs that preview. prepare() then brings the card to the authorize
// button, where each test takes over. Results are read from the ledger, the open preview and the
// server's count of bid requests, which has to stay at zero.
class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gtkReady()) GTEST_SKIP() << "no display";
        trapGtkWarnings();
        // The test server's port is fixed; another run on this machine may hold it for a while.
        waitUntil(
            [&] {
                // A port that cannot be taken makes the constructor throw; swallowing that
                // runtime_error turns it into another attempt until the 180 seconds are over.
                // Other exception types still escape.
                try {
                    server = std::make_unique<LoopbackHttpServer>(18752);
                } catch (const std::runtime_error&) {
                }
                return server != nullptr;
            },
            180);
        ASSERT_NE(server, nullptr) << "127.0.0.1:18752 stayed busy";
        server->page("/itm/123456789012", bidConfirmationPage());
        // Both tests finish by checking that this route received no POST.
        server->route("/bid", [](const LoopbackHttpServer::Request&) {
            return LoopbackHttpServer::Response(200, "<p>Bid placed</p>");
        });

        PrototypeEnvironment environment;
        environment.arguments = {"--qa-root"};
        // Ignores the folder and id it is given and opens an ephemeral session, so page data does
        // not carry over between runs.
        environment.sessionOpener = [](const std::filesystem::path&, const Uuid&) {
            return web::openEphemeralSession();
        };
        // Drops the completion without calling it, so no catalog result arrives during a test.
        environment.fetchCatalog = [](FetchCompletion) {};
        environment.sleepMonitor = nullptr;
        environment.idleInhibitor = nullptr;
        coordinator = Prototype::create(folder.path(), std::move(environment));

        tab = coordinator->addObservation();
        ASSERT_NE(tab, nullptr) << coordinator->browserNotice();
        // Lets the two children keep different widths: 560 for the tab, 12 spacing and 300 for the
        // card make 872, which fits the 900 wide window.
        row.set_homogeneous(false);
        tab->web().widget()->set_size_request(560, 420);
        row.append(*tab->web().widget());
        window.set_child(row);
        window.set_default_size(900, 480);
        showWindow(window);

        tab->navigate(*Url::parse(fixtureItemURL));
        // Both conditions are needed before the tab is associated with its item and handed to
        // addPreview.
        ASSERT_TRUE(waitUntil([&] { return tab->ready && tab->registrationURL().has_value(); }, 20))
            << "the item page loads";
        // The test mode's New Auction associates the tab with its item before adding it.
        tab->qaAssociate(fixtureItem);
        coordinator->addPreview(tab, "", false, std::nullopt);
        const auto preview = openPreview();
        ASSERT_TRUE(preview.has_value()) << coordinator->notice();

        card = std::make_unique<CompactPreparationView>(*coordinator, *preview);
        card->set_size_request(300, -1);
        host = coordinator->changed().connect([this] {
            // Once the bid is armed there is no open preview any more, and the card keeps the last
            // one it was given.
            if (auto current = openPreview(); current && card) card->setInitial(*current);
        });
        row.append(*card);
        settle();
    }

    void TearDown() override {
        // The order matters: first no callback may reach the card, then the row lets go of it, and
        // the coordinator it refers to is released after it. The card is null if SetUp stopped
        // early.
        host.disconnect();
        if (card) row.remove(*card);
        card.reset();
        coordinator.reset();
    }

    // Returns a copy of the first open preview for the fixture item, or nothing if it is missing
    // or no longer open.
    std::optional<AuctionPreview> openPreview() const {
        for (const auto& preview : coordinator->previews())
            if (preview.item == fixtureItem && preview.isOpen()) return preview;
        return std::nullopt;
    }

    std::string previewsFile() const {
        // A file that cannot be opened yields an empty string, in which a search for the item
        // finds nothing.
        std::ifstream in(folder / Prototype::previewsFileName, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }

    // Types the bid and 0 h 5 min, then synchronizes and reviews through the real page.
    void prepare() {
        // Expects empty fields, as the text is typed without clearing them first.
        click(require(window, "Maximum bid in USD"));
        typeText("15.00");
        click(require(window, "Hours"));
        typeText("0");
        click(require(window, "Minutes"));
        typeText("5");
        click(require(window, "Synchronize and review"));
        ASSERT_TRUE(waitUntil([&] { return find(window, "Authorize $15.00 USD") != nullptr; }, 20))
            << card->preparation()->message();
        EXPECT_NE(findText(window, "Review and authorize"), nullptr);
    }

    // Declared first so that it is destroyed last, after the coordinator that keeps its files in
    // it.
    TempFolder folder;
    std::unique_ptr<LoopbackHttpServer> server;
    std::shared_ptr<Prototype> coordinator;
    std::shared_ptr<ObservationTab> tab;
    Gtk::Window window;
    Gtk::Box row{Gtk::Orientation::HORIZONTAL, 12};
    std::unique_ptr<CompactPreparationView> card;
    sigc::connection host;
};

TEST_F(EndToEnd, ATypedBidBecomesOneArmedRecord) {
    prepare();
    // Establishes that the item is in the file before authorizing, which gives its absence
    // afterwards a meaning.
    EXPECT_NE(previewsFile().find(fixtureItem), std::string::npos);
    click(require(window, "Authorize $15.00 USD"));
    ASSERT_TRUE(waitUntil([&] { return !coordinator->ledger().snapshot().records.empty(); }, 20))
        << card->preparation()->message();
    // The record can appear while the card is still finishing, so the message is read after it is
    // idle. The result is not used; the checks below decide.
    waitUntil([&] { return !card->preparation()->busy(); }, 10);

    const auto records = coordinator->ledger().snapshot().records;
    ASSERT_EQ(records.size(), 1u);
    // Refers into the local copy above, so it stays valid whatever the ledger does next.
    const AuctionRecord& record = records.front();
    EXPECT_EQ(record.state, RecordState::armed);
    EXPECT_EQ(record.item, fixtureItem);
    // $15.00 is held as 1500 cents, and the reservation covers the whole maximum.
    EXPECT_EQ(record.cents, 1500);
    EXPECT_EQ(record.reservation, 1500);
    ASSERT_TRUE(record.live().has_value());
    EXPECT_EQ(record.live()->scope, std::optional<LiveExecutionScope>(LiveExecutionScope::fixtureOnly));
    EXPECT_EQ(previewsFile().find(fixtureItem), std::string::npos) << "the preview left the previews file";
    EXPECT_FALSE(openPreview().has_value());
    EXPECT_EQ(coordinator->selectedAuction(), std::optional<AuctionSelection>(AuctionSelection::live(record.id)));
    EXPECT_EQ(card->preparation()->message(), "");
    EXPECT_EQ(server->count("POST", "/bid"), 0u) << "arming clicks nothing";
}

TEST_F(EndToEnd, ACapBelowTheMaximumArmsNothingAndAReloadEndsTheReview) {
    // 1000 cents is $10.00, below the 1500 that the bid needs. The review still succeeds; the
    // refusal comes when the bid is authorized.
    coordinator->ledger().setCap(1000);
    coordinator->sync();
    prepare();
    click(require(window, "Authorize $15.00 USD"));
    // Taken from the error itself, so the test follows a change of wording.
    const std::string sentence(LiveAdmissionError::exposure().sentence());
    ASSERT_TRUE(waitUntil([&] { return findText(window, sentence) != nullptr; }, 20))
        << "the admission's sentence in the message line; got: " << card->preparation()->message();
    EXPECT_TRUE(coordinator->ledger().snapshot().records.empty());
    EXPECT_TRUE(openPreview().has_value());
    // A refusal also uses up the review: the preview stays open, but the authorize button gives
    // way to a new confirmation.
    ASSERT_TRUE(waitUntil([&] { return find(window, "Review confirmation") != nullptr; }, 5));

    // Brings the authorize button back without typing the bid or the time again.
    click(require(window, "Review confirmation"));
    ASSERT_TRUE(waitUntil([&] { return find(window, "Authorize $15.00 USD") != nullptr; }, 20))
        << card->preparation()->message();
    tab->reload();
    EXPECT_TRUE(waitUntil([&] { return find(window, "Authorize $15.00 USD") == nullptr; }, 1.5))
        << "a reloaded page takes the authorize button away";
    EXPECT_EQ(server->count("POST", "/bid"), 0u);
}

}  // namespace
}  // namespace lotmark
