// A tab closed while something still holds it — the preparation card's page check, or a
// final click whose script has not answered — must not take the application down when
// its page keeps changing its history and navigates away after the close. Meanwhile
// another tab's fixture auction stays armed and clicks once at its target. All of it
// under intermittent CPU load of the test's own making, which is what exposes the fault.
#include "coordinator/support/scheduler_live_page.hpp"

#include "ledger/queue_ledger.hpp"
#include "preparation/compact_preparation.hpp"
#include "rules/live_admission_error.hpp"
#include "support/web/intermittent_load.hpp"

#include "support/record_state_printer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <sstream>
#include <type_traits>
#include <variant>

namespace lotmark {
namespace {

using json::Json;
using platform::runMainLoopUntil;
using scheduler_test::Coordinated;
using scheduler_test::MovableClock;
using testing::LoopbackHttpServer;
using testing::TempFolder;

constexpr int kRounds = 20;
// What the armed auction's timer needs after the last round: it calibrates and claims in its
// last seconds, after the load has stopped.
constexpr double kRoomBeforeTarget = 6.0;

// The last gate a click of `record` passed or stopped at (with the page's refusal, if any).
const Json* lastGate(const Coordinated& run, const Uuid& record) {
    for (auto it = run.events.rbegin(); it != run.events.rend(); ++it)
        if (it->value("event", "") == "liveDispatchGate" && it->value("recordID", "") == record.string()) return &*it;
    return nullptr;
}

// The armed record as a failure should show it: its state and outcome, and its click's last
// gate or the coordinator's stop.
std::string describe(const Coordinated& run) {
    const AuctionRecord now = run.stored();
    std::ostringstream out;
    out << "the armed record is " << now.state << ", outcome \"" << now.outcome << "\", " << now.reservation << " held";
    const Json* gate = lastGate(run, now.id);
    out << "; its click's last gate: " << (gate ? json::dump(*gate) : "none");
    if (const Json* stopped = run.last("liveExecutionStopped")) out << "; stopped: " << json::dump(*stopped);
    return out.str();
}

std::string describe(const NativeFinalClick::Invocation& invocation) {
    if (const auto* result = std::get_if<NativeFinalClick::Result>(&invocation)) {
        switch (result->kind()) {
        case NativeFinalClick::Result::Case::invoked: return "invoked";
        case NativeFinalClick::Result::Case::blocked: return "blocked";
        case NativeFinalClick::Result::Case::noInvocation: return "no invocation";
        case NativeFinalClick::Result::Case::uncertain: return "uncertain";
        }
    }
    return std::visit(
        [](const auto& value) -> std::string {
            if constexpr (std::is_base_of_v<std::exception, std::decay_t<decltype(value)>>)
                return std::string("error: ") + value.what();
            else
                return "error";
        },
        invocation);
}

// A bid confirmation page that keeps adding history entries (at its own URL, so the tab
// keeps its binding) in busy slices that hold back the tab's scripts, and that navigates
// away once it is hidden.
std::string churningPage(const std::string& item) {
    return "<!doctype html><html><head><meta charset=\"utf-8\"><title>Review and confirm your bid</title></head>"
           "<body><h1>Review your bid</h1><p>Item " +
           item +
           " · Your max bid: US $1.00</p>"
           "<form method=\"post\" action=\"/bid\"><input type=\"hidden\" name=\"amount\" value=\"100\">"
           "<button type=\"submit\" id=\"confirm\">Confirm bid</button></form><script>"
           "let n = 0;"
           "function churn() { const end = performance.now() + 15; while (performance.now() < end) {}"
           " history.pushState({n: ++n}, '', location.href); setTimeout(churn, 0); }"
           "churn();"
           "document.addEventListener('visibilitychange', () => {"
           " if (document.hidden) location.href = '/itm/" +
           item +
           "?left'; });"
           "</script></body></html>";
}

std::string otherItem(int round) { return "2345678901" + std::string(round < 10 ? "0" : "") + std::to_string(round); }

// The armed auction's page is the harness's; every other item gets a churning page.
LoopbackHttpServer::Response serve(const LoopbackHttpServer::Request& request) {
    if (request.path.rfind("/itm/2345678901", 0) == 0) return {200, churningPage(request.path.substr(5))};
    return scheduler_test::serve(request);
}

// A second tab in a window of its own, on a churning page, with its button bound.
struct OtherTab {
    std::shared_ptr<ObservationTab> tab;
    GtkWindow* window = nullptr;
    std::string item;

    OtherTab(Prototype& coordinator, std::string itemNumber) : item(std::move(itemNumber)) {
        tab = coordinator.addObservation();
        window = GTK_WINDOW(gtk_window_new());
        gtk_window_set_default_size(window, 480, 360);
        gtk_window_set_child(window, tab->web().widget()->gobj());
        gtk_window_present(window);
    }
    ~OtherTab() {
        if (window) gtk_window_destroy(window);
    }
    bool bind() {
        const std::string url = std::string(testing::fixtureOrigin) + "/itm/" + item;
        if (!runMainLoopUntil([&] { return tab->web().isInWindow(); }, 5)) return false;
        tab->navigate(*Url::parse(url));
        if (!runMainLoopUntil([&] { return tab->registrationURL() && tab->currentURL == url && !tab->loading; }, 20))
            return false;
        bool found = false;
        tab->findFinalControl(item, [&] { found = true; });
        return runMainLoopUntil([&] { return found; }, 10) && tab->control.has_value();
    }
    // As the shell does it: the coordinator closes and drops the tab, and its pane (here the
    // window) lets go of the view in the same turn.
    void close(Prototype& coordinator) {
        coordinator.removeObservation(tab);
        gtk_window_set_child(window, nullptr);
        gtk_window_destroy(window);
        window = nullptr;
        tab.reset();
    }
};

// The preparation card reviews the tab's page; the tab closes while that check is out.
void closeDuringPreparationCheck(Coordinated& run, int round) {
    OtherTab other(*run.coordinator, otherItem(round));
    ASSERT_TRUE(other.bind()) << other.tab->notice;
    run.coordinator->addPreview(other.tab, "", false, std::nullopt);
    const auto previews = run.coordinator->previews();
    const auto preview =
        std::find_if(previews.begin(), previews.end(), [&](const auto& p) { return p.item == other.item; });
    ASSERT_NE(preview, previews.end());
    auto card = CompactPreparation::create(run.coordinator, *preview);
    card->setAmount("1.00");
    card->setHours("0");
    card->setMinutes("0");
    card->setSeconds("40");
    bool reviewed = false;
    card->review(true, [&] { reviewed = true; });
    ASSERT_TRUE(card->busy());  // its page check is out
    other.close(*run.coordinator);
    ASSERT_TRUE(runMainLoopUntil([&] { return reviewed; }, 10));
    EXPECT_EQ(card->message(), CompactPreparation::prepareConfirmationMessage);
    runMainLoopUntil([] { return false; }, 0.3);  // the page churns and navigates on, if it still can
    std::vector<AuctionPreview> kept;
    for (const auto& each : run.coordinator->previews())
        if (each.item != other.item) kept.push_back(each);
    run.coordinator->savePreviews(std::move(kept));
}

// A final click of the tab's own fixture authorization, on a ledger of its own; the tab
// closes while the click script is out. `closed` is false when a loaded machine made the
// click too late to leave (its claim or a gate found its window gone or too short): nothing
// was out to close on.
void closeDuringClickScript(Coordinated& run, const std::filesystem::path& folder, int round, bool& closed) {
    closed = false;
    Prototype& coordinator = *run.coordinator;
    OtherTab other(coordinator, otherItem(round));
    ASSERT_TRUE(other.bind()) << other.tab->notice;
    ObservationTab& tab = *other.tab;

    const LiveReleasePolicy policy = LiveReleasePolicy::practice();
    const LiveBuildDecision decision = LiveBuildDecision::fixture();
    // The ledger is open before the countdown is synchronized, as the application's is: opening
    // a fresh one writes and syncs its folder, which a busy disk can stretch past the seconds
    // an authorization has to be admitted in.
    const auto ledgerFolder = folder / ("ledger-" + std::to_string(round));
    QueueLedger ledger(ledgerFolder / "queue.json", Date::now());
    const Date synchronizedAt = Date::now();
    const std::uint64_t syncContinuous = platform::continuousNanoseconds();
    const std::uint64_t syncAwake = platform::awakeNanoseconds();
    LivePreparedIdentity draft;
    draft.item = other.item;
    draft.maximumCents = 100;
    draft.currency = "USD";
    const auto prepared = NativeFinalClick::prepared(tab, testing::fixtureAuthorization(draft, synchronizedAt, 11));
    ASSERT_TRUE(prepared.has_value());
    const LiveAuthorization authorization = testing::fixtureAuthorization(*prepared, synchronizedAt, 11);
    const Date admittedAt = Date::now();
    std::optional<AuctionRecord> admitted;
    try {
        admitted = ledger.admitLive(authorization, authorization, *prepared, decision, policy, admittedAt);
    } catch (const LiveAdmissionError& error) {
        // A loaded machine stalled this round past the seconds its authorization is admitted in.
        const bool late = admittedAt - synchronizedAt > 5.0 || !(admittedAt < authorization.target);
        ASSERT_TRUE(error.kind() == LiveAdmissionError::Kind::target && late) << error.what();
        std::cout << "round " << round << " came too late to admit its click: " << error.what() << std::endl;
        other.close(coordinator);
        runMainLoopUntil([] { return false; }, 0.3);
        return;
    }
    const AuctionRecord& record = *admitted;

    std::optional<NativeFinalClick::Verification> verified;
    NativeFinalClick::verifyPrepared(authorization, tab, platform::systemClock(), nullptr, {},
                                     [&](NativeFinalClick::Verification v) { verified = v; });
    ASSERT_TRUE(runMainLoopUntil([&] { return verified.has_value(); }, 10));
    ASSERT_TRUE(std::holds_alternative<bool>(*verified) && std::get<bool>(*verified));

    auto elapsed = [&] { return static_cast<double>(platform::continuousNanoseconds() - syncContinuous) / 1e9; };
    auto awakeElapsed = [&] { return static_cast<double>(platform::awakeNanoseconds() - syncAwake) / 1e9; };
    const double targetElapsed = authorization.target - synchronizedAt;
    runMainLoopUntil([&] { return awakeElapsed() >= targetElapsed; }, 30);
    std::optional<ClosedInterval<Date>> window;
    try {
        window = ledger.claimLive(record.id, *prepared, decision, policy, Date::now(), elapsed(), awakeElapsed());
    } catch (const LiveAdmissionError& error) {
        // A loaded machine woke this round past its own click's window: nothing to click.
        ASSERT_EQ(error.kind(), LiveAdmissionError::Kind::targetExpired) << error.what();
        std::cout << "round " << round << " came too late to claim its click: " << error.what() << std::endl;
        other.close(coordinator);
        runMainLoopUntil([] { return false; }, 0.3);
        return;
    }
    std::optional<NativeFinalClick::Invocation> outcome;
    Liveness ledgerAlive;
    platform::Timer marginWait;
    NativeFinalClick::invoke(
        record, tab, platform::systemClock(), {&ledger, &marginWait, ledgerAlive.watch()}, *window, policy, decision,
        LiveExecutionScope::fixtureOnly,
        [&] {
            return NativeFinalClick::TimingReading{Date::now(), elapsed(), awakeElapsed()};
        },
        std::nullopt, [&](NativeFinalClick::Invocation result) { outcome = result; });
    ASSERT_TRUE(runMainLoopUntil([&] { return tab.liveClickInProgress() || outcome.has_value(); }, 10));
    if (!tab.liveClickInProgress()) {
        const Json* gate = lastGate(run, record.id);
        const std::string seen = describe(*outcome) + ", its last gate: " + (gate ? json::dump(*gate) : "none");
        // Too late: a gate found the window too short, or the window had gone by the invocation.
        const auto* refused = std::get_if<LiveAdmissionError>(&*outcome);
        const bool late = (gate && gate->value("phase", "") == "execution-window") ||
                          (refused && refused->kind() == LiveAdmissionError::Kind::targetExpired);
        ASSERT_TRUE(late) << "the click script was not sent: " << seen;
        std::cout << "round " << round << " came too late to send its click: " << seen << std::endl;
    }
    closed = tab.liveClickInProgress();
    other.close(coordinator);
    ASSERT_TRUE(runMainLoopUntil([&] { return outcome.has_value(); }, 10));
    runMainLoopUntil([] { return false; }, 0.3);
}

class SchedulerClosedTab : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testing::gtkReady()) << "these tests need a display (xvfb-run)";
        server = scheduler_test::listenOnTestPort(serve);
        ASSERT_NE(server, nullptr) << "127.0.0.1:18752 stayed in use";
    }
    // POSTs of the armed auction's page (the others send another amount).
    std::size_t armedPosts() const {
        std::size_t n = 0;
        for (const auto& request : server->requests())
            n += request.method == "POST" && request.path == "/bid" && request.body == "amount=1500";
        return n;
    }

    std::unique_ptr<LoopbackHttpServer> server;
    TempFolder folder;
    MovableClock clock;
};

// Says what the armed record was when a failure was recorded while it lived.
class DescribeOnFailure {
public:
    explicit DescribeOnFailure(const Coordinated& run) : run_(run), parts_(failures()) {}
    ~DescribeOnFailure() {
        if (failures() != parts_) std::cout << "at the failure, " << describe(run_) << std::endl;
    }
    DescribeOnFailure(const DescribeOnFailure&) = delete;
    DescribeOnFailure& operator=(const DescribeOnFailure&) = delete;

private:
    static int failures() {
        const auto* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
        int n = 0;
        for (int i = 0; i < result->total_part_count(); ++i) n += result->GetTestPartResult(i).failed();
        return n;
    }
    const Coordinated& run_;
    int parts_;
};

TEST_F(SchedulerClosedTab, AClosedTabsPageNeitherCrashesNorDisturbsAnArmedAuction) {
    struct Row {
        const char* name;
        std::int64_t armedCountdownSeconds;  // room for the rounds before the armed target
        // One round; `closed` tells whether it closed its tab while the page was held.
        std::function<void(Coordinated&, const std::filesystem::path&, int, bool& closed)> round;
    };
    const Row rows[] = {
        {"held by the preparation card's page check", 70,
         [](Coordinated& run, const std::filesystem::path&, int round, bool& closed) {
             closeDuringPreparationCheck(run, round);
             closed = true;
         }},
        {"held by a pending click script", 100, closeDuringClickScript},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A try that a loaded machine made late sends nothing and releases its amount; the next
        // one, with a fresh auction, tries again.
        bool clicked = false;
        for (int attempt = 0; attempt < 3 && !clicked; ++attempt) {
            SCOPED_TRACE(attempt);
            TempFolder fresh;
            MovableClock moved;
            const std::size_t before = armedPosts();
            Coordinated run(fresh.path(), moved);
            run.openTab();
            ASSERT_TRUE(run.bound);
            run.authorize(row.armedCountdownSeconds);
            ASSERT_TRUE(run.record.has_value());
            const DescribeOnFailure described(run);
            // A loaded machine runs fewer rounds: they stop while the longest one so far still
            // fits before the armed timer's last seconds.
            int rounds = 0;
            int tried = 0;
            {
                testing::IntermittentLoad load;
                double longest = 0;
                while (rounds < kRounds && tried < 2 * kRounds &&
                       moved.wallNow() + longest + kRoomBeforeTarget < run.target) {
                    SCOPED_TRACE(tried);
                    ASSERT_EQ(run.stored().state, RecordState::armed);
                    const auto start = std::chrono::steady_clock::now();
                    bool closed = false;
                    row.round(run, fresh.path(), tried++, closed);
                    if (::testing::Test::HasFatalFailure()) return;
                    longest = std::max(longest,
                                       std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
                    rounds += closed;
                }
            }
            std::cout << row.name << ", try " << attempt << ": " << rounds << " of " << tried
                      << " rounds closed a held tab" << std::endl;
            if (rounds == 0) {  // every round came too late: this try tested nothing
                std::cout << "try " << attempt << " closed no held tab: " << describe(run) << std::endl;
                continue;
            }
            ASSERT_TRUE(runMainLoopUntil([&] { return moved.wallNow() >= run.target + 1.0; }, 150));
            run.runUntilSettled();
            if (run.endedLate()) {
                runMainLoopUntil([] { return false; }, 0.5);
                EXPECT_EQ(armedPosts(), before) << "a try that missed its window sent a bid";
                std::cout << "try " << attempt << " ended late: " << describe(run) << std::endl;
                continue;
            }
            ASSERT_TRUE(runMainLoopUntil([&] { return armedPosts() >= before + 1; }, 5));
            runMainLoopUntil([] { return false; }, 0.5);
            EXPECT_EQ(armedPosts(), before + 1);
            const AuctionRecord armed = run.stored();
            EXPECT_EQ(armed.state, RecordState::unknown);
            ASSERT_TRUE(armed.invokedAt().has_value());
            EXPECT_LE(std::fabs(*armed.invokedAt() - run.target), 0.25);
            clicked = true;
        }
        ASSERT_TRUE(clicked) << "every try ended late";
    }
}

}  // namespace
}  // namespace lotmark
