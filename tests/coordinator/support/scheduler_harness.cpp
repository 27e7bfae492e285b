/*
 * Runs a coordinator on a hand-moved clock and fake web views, so a test decides when time passes
 * and what the page answers. Work goes in through the coordinator and comes back out as script
 * calls that the test answers, as events gathered in `logged`, and as files in the temporary
 * folder. Sleeps the coordinator asks for are stored with a due time and wait for advance(), while
 * tasks posted to the main loop wait for runPosted(). A bound tab comes first, then an admission
 * on it, and after that the click helpers have something to find.
 */
#include "coordinator/support/scheduler_harness.hpp"

#include "base/errors.hpp"
#include "base/file_io.hpp"
#include "browser/native_final_click.hpp"
#include "coordinator/prototype_test_probe.hpp"
#include "platform/main_loop.hpp"
#include "rules/countdown_entry.hpp"
#include "rules/live_admission_error.hpp"
#include "rules/preparation_timing.hpp"

#include <gtest/gtest.h>

namespace lotmark::scheduler_test {

using json::Json;

namespace {
const std::string documentID(32, 'd');
}

// The continuous and awake clocks start 500 s apart (2000 s and 1500 s), so code that mixes them
// up gets a visibly wrong result. The page's time origin lies 7 s before the awake reading.
Harness::Harness(std::vector<std::string> arguments) {
    clock.wall = Date(818'596'800.0);  // 2026-12-10 12:00 UTC, after the shipped policy's start
    clock.continuous = 2'000'000'000'000;
    clock.awake = 1'500'000'000'000;
    clock.session = Uuid::random();  // so preparation samples are valid
    pageOrigin = clock.awake - 7'000'000'000ULL;
    PrototypeEnvironment environment;
    environment.arguments = std::move(arguments);
    environment.clock = &clock;
    environment.sessionOpener = [this](const std::filesystem::path&, const Uuid&) { return session; };
    environment.fetchCatalog = [](FetchCompletion) {};
    // The returned timer has no link to the stored entry, so dropping it cancels nothing: the wake
    // stays listed until advance() reaches its due time.
    environment.sleep = [this](double seconds, std::function<void()> wake) {
        sleeps.push_back({static_cast<double>(clock.continuous) / 1e9 + seconds, std::move(wake)});
        return platform::Timer();
    };
    environment.sleepMonitor = nullptr;
    environment.idleInhibitor = nullptr;
    coordinator = Prototype::create(folder.path(), std::move(environment));
    // The observer is attached after create() returns, so events logged during construction are
    // not in `logged`.
    Prototype::TestProbe::setEventObserver(*coordinator, [this](const Json& event) {
        logged.push_back(event);
        const std::string name = event.value("event", "");
        if (name == "engineStart") fileAtEngineStart.push_back(eventsFile());
        if (name == "engineEnd") fileAtEngineEnd.push_back(eventsFile());
    });
}

// The coordinator is let go first, then the loop runs once more so that tasks it left behind
// finish while the harness's members still exist.
Harness::~Harness() {
    coordinator.reset();
    runPosted();
}

// The clock jumps to its end point before any wake runs. From 2000 s, advance(0.05) fires a sleep
// due at 2000.02, but a 20 ms sleep requested by that wake is due at 2000.07 and waits for a later
// call.
void Harness::advance(double seconds) {
    clock.advance(seconds);
    const double now = static_cast<double>(clock.continuous) / 1e9;
    // Indexing and rereading size() are needed because a wake may append to `sleeps`. The 1e-9
    // tolerance absorbs rounding in the summed seconds.
    for (std::size_t i = 0; i < sleeps.size(); ++i) {
        if (sleeps[i].fired || sleeps[i].due > now + 1e-9) continue;
        sleeps[i].fired = true;
        // A copy is called because an append during the wake can reallocate the vector and destroy
        // the stored function while it runs.
        auto wake = sleeps[i].wake;
        wake();
    }
}

// The coordinator's own 20 ms timer also fires while the loop runs; its ticks are held
// off so that only the test's explicit ticks act on the hand-moved clock.
void Harness::runPosted() {
    // The earlier flag is put back afterwards, so a stop the test set itself survives this call.
    const bool stopped = coordinator && coordinator->executionStopped();
    if (coordinator) Prototype::TestProbe::setExecutionStopped(*coordinator, true);
    platform::runMainLoopUntil([] { return false; }, 0.01);
    if (coordinator) Prototype::TestProbe::setExecutionStopped(*coordinator, stopped);
}

std::size_t Harness::pendingSleeps() const {
    std::size_t n = 0;
    for (const auto& sleep : sleeps) n += !sleep.fired;
    return n;
}

// The order matters: the page must be loaded before the control search, and the search must have
// issued its script before answer() can reply. A refused tab gives null; a failed binding is
// reported, but the tab is still returned.
std::shared_ptr<ObservationTab> Harness::openBoundTab(const std::string& url, const std::string& item,
                                                      const std::string& nonce) {
    auto tab = coordinator->addObservation();
    EXPECT_NE(tab, nullptr) << coordinator->browserNotice();
    if (!tab) return nullptr;
    tab->setWallClockForTesting([this] { return clock.wall; });
    view(tab).loadPage(url);
    runPosted();
    tab->findFinalControl(item);
    answer(tab, bound(nonce, url));
    EXPECT_TRUE(tab->control.has_value()) << tab->notice;
    return tab;
}

web::FakeWebView& Harness::view(const std::shared_ptr<ObservationTab>& tab) const {
    return dynamic_cast<web::FakeWebView&>(tab->web());
}

Json Harness::bound(const std::string& nonce, const std::string& url) const {
    return {{"status", "bound"},       {"nonce", nonce},     {"documentID", documentID},
            {"frame", "main"},         {"mode", "semantic"}, {"context", "bid-confirmation"},
            {"action", "confirm-bid"}, {"url", url},         {"tag", "BUTTON"}};
}

// `performance` is the page's age in milliseconds on the awake clock: 7000 at the start, 9000
// after advance(2).
Json Harness::pageVerification(bool valid, const Json& reason) const {
    return {{"valid", valid}, {"reason", reason}, {"performance", static_cast<double>(clock.awake - pageOrigin) / 1e6}};
}

void Harness::answer(const std::shared_ptr<ObservationTab>& tab, Json value) {
    view(tab).answerScript(web::ScriptResult{std::nullopt, std::move(value)});
}

void Harness::answerError(const std::shared_ptr<ObservationTab>& tab, web::WebError error) {
    view(tab).answerScript(web::ScriptResult{std::move(error), std::nullopt});
}

std::size_t Harness::pendingScripts(const std::shared_ptr<ObservationTab>& tab) const {
    return view(tab).pendingScripts();
}

const web::FakeWebView::ScriptCall* Harness::clickCall(const std::shared_ptr<ObservationTab>& tab) const {
    for (const auto& call : view(tab).scripts)
        if (call.body.find("makeFinalClick") != std::string::npos) return &call;
    return nullptr;
}

std::size_t Harness::clickCalls(const std::shared_ptr<ObservationTab>& tab) const {
    std::size_t n = 0;
    for (const auto& call : view(tab).scripts) n += call.body.find("makeFinalClick") != std::string::npos;
    return n;
}

// Call this once a click script exists, because the result of clickCall() is dereferenced
// unchecked.
Json Harness::clickReport(const std::shared_ptr<ObservationTab>& tab) const {
    return testing::invokedClickReport(clickCall(tab)->arguments, clock.wall);
}

// The authorization waits for a page check, which answer() supplies. The completion writes to the
// local `outcome`, so it has to arrive before this function returns.
AuctionRecord Harness::admitFixture(const std::shared_ptr<ObservationTab>& tab, std::int64_t seconds,
                                    std::int64_t cents) {
    Outcome outcome;
    const std::size_t before = coordinator->liveRecords().size();
    coordinator->authorizeFixture(tab, CountdownEntry(0, 0, seconds), cents, sampleNow(), record(outcome));
    answer(tab, pageVerification(true));
    EXPECT_TRUE(outcome.succeeded()) << outcome.text();
    const auto live = coordinator->liveRecords();
    EXPECT_EQ(live.size(), before + 1);
    return live.back();
}

std::string Harness::Outcome::text() const {
    if (!answered) return "(no answer)";
    if (!error) return "";
    try {
        std::rethrow_exception(error);
    } catch (const web::WebError& failure) {
        return "web error " + std::to_string(failure.code);
    } catch (const std::exception& failure) {
        return failure.what();
    } catch (...) {
        return "(unknown)";
    }
}

// The completion keeps a reference, so `outcome` must outlive it. `answers` lets a test notice a
// completion that was called twice.
Prototype::Completion Harness::record(Outcome& outcome) {
    return [&outcome](std::exception_ptr error) {
        outcome.answered = true;
        outcome.answers += 1;
        outcome.error = std::move(error);
    };
}

std::vector<std::string> Harness::names() const { return namesSince(0); }

std::vector<std::string> Harness::namesSince(std::size_t from) const {
    std::vector<std::string> list;
    for (std::size_t i = from; i < logged.size(); ++i) list.push_back(logged[i].value("event", ""));
    return list;
}

// The pointer leads into `logged`, so the next logged event may invalidate it; copy values that
// are needed longer.
const Json* Harness::last(const std::string& name) const {
    for (auto it = logged.rbegin(); it != logged.rend(); ++it)
        if (it->value("event", "") == name) return &*it;
    return nullptr;
}

// Waiting for the audit writes first makes the read include events still queued for the file.
std::string Harness::eventsFile() const {
    if (coordinator) Prototype::TestProbe::waitForAuditWrites(*coordinator);
    return fileio::readFileIfPresent(folder / "events.json").value_or("");
}
std::string Harness::queueFile() const { return fileio::readFileIfPresent(folder / "queue.json").value_or(""); }

std::string Harness::fileState(const Uuid& id) const {
    const Json document = json::parse(queueFile());
    for (const auto& record : document.at("records"))
        if (record.value("id", "") == id.string()) return record.value("state", "");
    return "";
}

bool Harness::noTiming(const Uuid& id) const { return Prototype::TestProbe::timings(*coordinator).find(id) == nullptr; }

// An id with no timing entry reads as false, the same as an entry without a request; noTiming()
// tells the two apart.
bool Harness::calibrationRequested(const Uuid& id) const {
    const LiveTiming* timing = Prototype::TestProbe::timings(*coordinator).find(id);
    return timing && timing->calibrationRequested;
}

bool Harness::calibrated(const Uuid& id) const {
    const LiveTiming* timing = Prototype::TestProbe::timings(*coordinator).find(id);
    return timing && timing->dispatchClock;
}

}  // namespace lotmark::scheduler_test
