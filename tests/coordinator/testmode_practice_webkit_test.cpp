// A practice auction on the real engine: a practice tab opened by the coordinator shows
// its practice page, the owner binds the control, and the coordinator's own 20 ms timer
// dispatches the armed record to the page exactly once.
#include "coordinator/prototype.hpp"
#include "coordinator/prototype_test_probe.hpp"
#include "platform/main_loop.hpp"
#include "rules/countdown_entry.hpp"
#include "support/web/browser_test_support.hpp"
#include "support/web/practice_resources.hpp"

#include "support/record_state_printer.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/widget.h>

#include <iostream>
#include <set>

namespace lotmark {
namespace {

using json::Json;
using platform::runMainLoopUntil;

// Tests drive the page from a world of their own, as the owner would with the mouse.
const char* kDriverWorld = "lotmark-test-driver";

// Gives a test its own folder, a coordinator on the real engine and a list of the events it
// logged. The window and tab start empty and are filled by the test body.
class PracticeAuction : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testing::gtkReady()) << "these tests need a display (xvfb-run)";
        PrototypeEnvironment environment;
        environment.arguments = {"lotmark", "--qa-root"};
        // The completion is never called, so no catalogue arrives during the test and nothing here
        // waits for one.
        environment.fetchCatalog = [](FetchCompletion) {};
        environment.sleepMonitor = nullptr;
        environment.idleInhibitor = nullptr;
        coordinator = Prototype::create(folder.path(), std::move(environment));
        // The observer writes into the fixture's own list through this, so the coordinator must be
        // gone before the fixture is. TearDown sees to that.
        Prototype::TestProbe::setEventObserver(*coordinator, [this](const Json& event) { events.push_back(event); });
    }

    // The view is taken out of the window before the tab and coordinator are released, and the
    // window goes last. The predicate is never true, so the loop runs its full 0.05 s and lets
    // deferred cleanup finish. The window is null if the test stopped early.
    void TearDown() override {
        if (window) gtk_window_set_child(window, nullptr);
        tab.reset();
        coordinator.reset();
        if (window) gtk_window_destroy(window);
        runMainLoopUntil([] { return false; }, 0.05);
    }

    // The comparison adds one or zero. An event without a name counts as "", so it matches no real
    // name.
    std::size_t count(const std::string& name) const {
        std::size_t n = 0;
        for (const auto& event : events) n += event.value("event", "") == name;
        return n;
    }
    // Searches from the newest event back and gives null when there is none. The pointer leads
    // into the vector, so it must not be used once the main loop has run again and may have
    // appended events.
    const Json* last(const std::string& name) const {
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (it->value("event", "") == name) return &*it;
        return nullptr;
    }

    // Members are destroyed in reverse order, so the resources and the folder outlive the
    // coordinator that is built on them.
    practice_test::PracticeResources resources;
    testing::TempFolder folder;
    std::shared_ptr<Prototype> coordinator;
    std::shared_ptr<AuctionTab> tab;
    GtkWindow* window = nullptr;
    std::vector<Json> events;
};

// The outcomes of a dispatch that the machine's load made late: each sends nothing.
const std::set<std::string> lateOutcomes = {
    "Execution deadline missed; no catch-up action.",
    "Readiness check was late; no action.",
    "Readiness response missed its deadline.",
    "Durable claim missed dispatch window. No action sent; consumed reservation retained for review.",
    "Fixture rejected the bound action. No retry.",
};

TEST_F(PracticeAuction, TheTickDispatchesAnArmedPracticeRecordOnceAndTheReportConfirmsIt) {
    window = GTK_WINDOW(gtk_window_new());
    gtk_window_set_default_size(window, 800, 600);
    gtk_window_present(window);

    // A loaded machine may hold the main loop past the 0.25 s tolerance; such a run ends
    // late without acting, and the next one, on a fresh tab, tries again.
    std::optional<AuctionRecord> executed;
    for (int attempt = 0; attempt < 3 && !executed; ++attempt) {
        SCOPED_TRACE(attempt);
        if (tab) tab->stopLoading();
        tab = coordinator->add();
        ASSERT_NE(tab, nullptr) << coordinator->browserNotice();
        // A window holds one child, so this also replaces the view of the previous late attempt.
        gtk_window_set_child(window, tab->web().widget()->gobj());

        tab->openFixture();
        ASSERT_TRUE(runMainLoopUntil([&] { return tab->ready(); }, 20)) << tab->notice();
        EXPECT_EQ(tab->currentURL(), tab->addressInput());
        // The page must be ready first, since the script looks up its elements by id. Its result
        // is ignored: the sign of success is the binding, which arrives later through the main
        // loop and is waited for below.
        tab->web().callAsyncJavaScript(
            "document.getElementById('bid-amount').value = '8.40';"
            " document.getElementById('review-bid').click(); return true;",
            {}, kDriverWorld, [](web::ScriptResult) {});
        ASSERT_TRUE(runMainLoopUntil([&] { return tab->binding().has_value(); }, 20)) << "no binding";

        // Registered and armed for the bound control, one second ahead, as no operation does.
        const ControlBinding binding = *tab->binding();
        // The fields are taken from the binding, so the record agrees with the page in item,
        // address, nonce, control and generation. The typed 8.40 arrives here as 840 cents.
        AuctionRecord record(Uuid::random(), binding.item, binding.tab, binding.url, binding.nonce, binding.control,
                             binding.cents, binding.generation);
        coordinator->ledger().registerRecord(record);
        // Both clocks are read back to back so that they stand for the same moment. The deadline
        // is then carried over as start + (deadline - wall): one second ahead on the wall clock
        // becomes one second after start on the continuous clock.
        const Date wall = coordinator->clock().wallNow();
        const ContinuousInstant start = coordinator->clock().continuousNow();
        const AuctionRecord armed = coordinator->ledger().arm(record.id, CountdownEntry(0, 0, 11), wall);
        // Arming directly on the ledger bypasses the coordinator, so its timing is stored by hand,
        // ahead of sync. The main loop does not run between arming and sync, so the timer cannot
        // meet a record that is only half set up.
        Prototype::TestProbe::timings(*coordinator)
            .store(record.id, start + (*armed.deadline - wall), start,
                   LiveClockSample{wall, start, coordinator->clock().suspendingNow()});
        coordinator->sync();

        const std::size_t submissions = count("fixtureSubmission");
        // Leaving armed and attempting is not enough: busyID must be empty too, so that the
        // coordinator has finished with the dispatch before the results are read. A record that
        // cannot be found counts as not finished.
        const auto finished = [&] {
            const auto now = coordinator->record(record.id);
            return now && now->state != RecordState::armed && now->state != RecordState::attempting &&
                   !coordinator->busyID();
        };
        ASSERT_TRUE(runMainLoopUntil(finished, 10)) << coordinator->record(record.id)->state;
        const AuctionRecord after = *coordinator->record(record.id);
        if (after.state == RecordState::executed) {
            executed = after;
            break;
        }
        // Only the known late outcomes allow another attempt without failing the test. The three
        // checks together require that a late run sent nothing: no new submission event and no
        // report counted on its tab.
        EXPECT_EQ(lateOutcomes.count(after.outcome), 1u) << after.state << ": " << after.outcome;
        EXPECT_EQ(count("fixtureSubmission"), submissions);
        EXPECT_EQ(tab->events, 0);
        std::cout << "attempt " << attempt << " ended late: " << after.outcome << std::endl;
    }
    ASSERT_TRUE(executed.has_value()) << "every attempt was late";
    EXPECT_EQ(executed->outcome, "One local fixture action acknowledged.");
    EXPECT_EQ(executed->reservation, 0);
    EXPECT_EQ(tab->events, 1);
    // Counted over all attempts, so the late ones before the successful run must have contributed
    // none. The engine events must also balance, one end for each start.
    EXPECT_EQ(count("fixtureSubmission"), 1u);
    EXPECT_EQ(count("rejectedEvent"), 0u);
    EXPECT_EQ(count("engineStart"), count("engineEnd"));

    const Json* submission = last("fixtureSubmission");
    ASSERT_NE(submission, nullptr);
    EXPECT_EQ((*submission)["record"], executed->id.string());
    EXPECT_EQ((*submission)["tab"], tab->id().string());
    EXPECT_EQ((*submission)["cents"], 840);
    // The types are asserted before get<double>, which throws on a missing or non-numeric value.
    ASSERT_TRUE((*submission)["clickLateMs"].is_number());
    ASSERT_TRUE((*submission)["nativeDispatchEpochMs"].is_number());
    ASSERT_TRUE((*submission)["browserActionLatencyMs"].is_number());
    // The range is the 0.25 s tolerance in milliseconds: a click before the deadline would be
    // negative, and one after the window would exceed 250.
    EXPECT_GE((*submission)["clickLateMs"].get<double>(), 0.0) << "the page acts inside its window";
    EXPECT_LE((*submission)["clickLateMs"].get<double>(), 250.0);
    std::cout << "clickLateMs " << (*submission)["clickLateMs"].get<double>() << " browserActionLatencyMs "
              << (*submission)["browserActionLatencyMs"].get<double>() << " schedulerLateMs "
              << (*submission)["schedulerLateMs"].get<double>() << std::endl;

    // Another second of ticks sends nothing more.
    const std::size_t logged = events.size();
    runMainLoopUntil([] { return false; }, 1.0);
    EXPECT_EQ(events.size(), logged);
    EXPECT_EQ(tab->events, 1);
    EXPECT_EQ(coordinator->record(executed->id)->state, RecordState::executed);
}

}  // namespace
}  // namespace lotmark
