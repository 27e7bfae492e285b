/*
 * Drives a coordinator through practice auctions on a clock that the test moves by hand, with fake
 * pages whose messages and script answers the test supplies. A record is made by loading a tab,
 * binding its control, then registering and arming; advance() and tick() carry it towards its
 * deadline. Sleeps the coordinator asks for are queued and woken by advance(), while work posted
 * to the main loop needs runPosted(). Events are collected in order for the lookups at the end.
 */
#include "coordinator/support/practice_harness.hpp"

#include "coordinator/prototype_test_probe.hpp"
#include "platform/main_loop.hpp"
#include "rules/countdown_entry.hpp"

#include <gtest/gtest.h>

namespace lotmark::practice_test {

using json::Json;

PracticeHarness::PracticeHarness() {
    clock.wall = Date(818'596'800.0);  // 2026-12-10 12:00 UTC
    // The two clocks start 500 s apart, so a reading taken from the wrong one is far off.
    clock.continuous = 2'000'000'000'000;
    clock.awake = 1'500'000'000'000;
    clock.session = Uuid::random();
    PrototypeEnvironment environment;
    environment.arguments = {"lotmark", "--qa-root"};
    environment.clock = &clock;
    environment.sessionOpener = [this](const std::filesystem::path&, const Uuid&) { return manualSession; };
    environment.practiceTabs = AuctionTabEnvironment{[this] { return practiceSession; }, [this] { return context; }};
    environment.fetchCatalog = [](FetchCompletion) {};
    environment.sleep = [this](double seconds, std::function<void()> wake) {
        // The due time is absolute, in seconds on the continuous clock: a 0.25 s sleep begun at
        // 2000 s is due at 2000.25. The timer returned is a default one with no tie to this entry,
        // so dropping it does not remove the wake.
        sleeps.push_back({static_cast<double>(clock.continuous) / 1e9 + seconds, seconds, std::move(wake)});
        return platform::Timer();
    };
    environment.sleepMonitor = nullptr;
    environment.idleInhibitor = nullptr;
    coordinator = Prototype::create(folder.path(), std::move(environment));
    // Attached after create() returns, so events sent during creation are not collected.
    Prototype::TestProbe::setEventObserver(*coordinator, [this](const Json& event) { logged.push_back(event); });
}

PracticeHarness::~PracticeHarness() {
    // Wakes that never fired may hold a dispatch, and with it the coordinator.
    sleeps.clear();
    coordinator.reset();
    // Work still queued runs here, while the clock and the event list it may use still exist.
    runPosted();
}

void PracticeHarness::advance(double seconds) {
    clock.advance(seconds);
    const double now = static_cast<double>(clock.continuous) / 1e9;
    // Indexed, with the size read again each pass, because a wake may start another sleep and grow
    // the list. The clock has already moved the whole step, so a wake sees the final time, not its
    // own due time.
    for (std::size_t i = 0; i < sleeps.size(); ++i) {
        if (!sleeps[i].wake || sleeps[i].due > now + 1e-9) continue;
        // Moved out before the call, since growth of the list could otherwise destroy the function
        // while it runs. The entry stays behind with an empty wake and is skipped from then on.
        auto wake = std::move(sleeps[i].wake);
        sleeps[i].wake = nullptr;
        wake();
    }
}

// The coordinator's own 20 ms timer may fire meanwhile; on the unmoved clock it does
// what the test's last tick did.
void PracticeHarness::runPosted() {
    platform::runMainLoopUntil([] { return false; }, 0.01);
}

void PracticeHarness::tick() {
    coordinator->tick();
    runPosted();
}

web::FakeWebView& PracticeHarness::view(const std::shared_ptr<AuctionTab>& tab) const {
    return dynamic_cast<web::FakeWebView&>(tab->web());
}

Json PracticeHarness::message(const std::shared_ptr<AuctionTab>& tab, const std::string& type, Json extra) const {
    const std::string url = view(tab).uri_.value_or("");
    Json body = {
        {"type", type}, {"url", url}, {"item", tab->itemInput()}, {"nonce", tab->documentNonce().value_or("")}};
    // Applied last, so a test can replace a standard field, such as the nonce, as well as add new
    // ones.
    for (auto& [key, value] : extra.items()) body[key] = value;
    return body;
}

void PracticeHarness::post(const std::shared_ptr<AuctionTab>& tab, Json body) { view(tab).postMessage("host", body); }

void PracticeHarness::load(const std::shared_ptr<AuctionTab>& tab, const std::string& nonce) {
    view(tab).loadPage(tab->addressInput());
    runPosted();
    // Built by hand because message() would send the nonce the tab already holds, not the one
    // given here.
    Json ready = {{"type", "ready"}, {"url", tab->currentURL()}, {"item", tab->itemInput()}, {"nonce", nonce}};
    post(tab, ready);
    EXPECT_TRUE(tab->ready());
}

void PracticeHarness::bind(const std::shared_ptr<AuctionTab>& tab, std::int64_t cents, const std::string& nonce) {
    load(tab, nonce);
    post(tab, message(tab, "binding", {{"control", "confirm"}, {"cents", cents}}));
    EXPECT_TRUE(tab->binding().has_value());
}

AuctionRecord PracticeHarness::registered(const std::shared_ptr<AuctionTab>& tab) {
    // value() throws when the tab has no binding, so bind() has to come first.
    const ControlBinding& b = tab->binding().value();
    AuctionRecord record(Uuid::random(), b.item, b.tab, b.url, b.nonce, b.control, b.cents, b.generation);
    coordinator->ledger().registerRecord(record);
    coordinator->sync();
    return *coordinator->record(record.id);
}

AuctionRecord PracticeHarness::armed(const std::shared_ptr<AuctionTab>& tab, std::int64_t seconds) {
    const AuctionRecord ready = registered(tab);
    const Date wall = clock.wall;
    const ContinuousInstant start = clock.continuousNow();
    const AuctionRecord armed = coordinator->ledger().arm(ready.id, CountdownEntry(0, 0, seconds), wall);
    // Carries the ledger's wall deadline over to the continuous clock: a deadline 12 s after wall,
    // armed at 2000 s, is stored as 2012 s.
    Prototype::TestProbe::timings(*coordinator)
        .store(armed.id, start + (*armed.deadline - wall), start, LiveClockSample{wall, start, clock.suspendingNow()});
    coordinator->sync();
    return armed;
}

void PracticeHarness::toRemaining(const Uuid& id, double remaining) {
    // With the deadline at 2012 s and the clock at 2000 s, a remaining of 0.5 advances 11.5 s, and
    // -0.1 advances 12.1 s, just past the deadline.
    advance((Prototype::TestProbe::timings(*coordinator).at(id).deadline - clock.continuousNow()) - remaining);
}

void PracticeHarness::answer(const std::shared_ptr<AuctionTab>& tab, Json value) {
    view(tab).answerScript(web::ScriptResult{std::nullopt, std::move(value)});
}

void PracticeHarness::answerError(const std::shared_ptr<AuctionTab>& tab) {
    view(tab).answerScript(web::ScriptResult{web::WebError{"test", 7, "script failed"}, std::nullopt});
}

std::size_t PracticeHarness::pendingScripts(const std::shared_ptr<AuctionTab>& tab) const {
    return view(tab).pendingScripts();
}

std::size_t PracticeHarness::performCalls(const std::shared_ptr<AuctionTab>& tab) const {
    std::size_t n = 0;
    for (const auto& call : view(tab).scripts) n += call.body.find("lotmarkHost.execute") != std::string::npos;
    return n;
}

std::vector<std::string> PracticeHarness::names() const {
    std::vector<std::string> list;
    for (const auto& event : logged) list.push_back(event.value("event", ""));
    return list;
}

std::size_t PracticeHarness::count(const std::string& name) const {
    std::size_t n = 0;
    for (const auto& event : logged) n += event.value("event", "") == name;
    return n;
}

const Json* PracticeHarness::last(const std::string& name) const {
    // Searched from the newest event back; the result points into the list itself, and is null
    // when no event has that name.
    for (auto it = logged.rbegin(); it != logged.rend(); ++it)
        if (it->value("event", "") == name) return &*it;
    return nullptr;
}

}  // namespace lotmark::practice_test
