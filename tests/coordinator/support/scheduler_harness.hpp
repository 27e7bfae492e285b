#pragma once

#include "base/json_codec.hpp"
#include "browser/observation_tab.hpp"
#include "coordinator/prototype.hpp"
#include "support/web/browser_test_support.hpp"
#include "support/web/fake_web_view.hpp"
#include "support/web/live_fixture.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lotmark::scheduler_test {

// A coordinator on a fresh folder with every seam under the test's hand: the clock (after
// the shipped policy's start), manual tabs on fake views whose scripts the test answers,
// the watchdog's sleep (fired by advance()), no buses. Events are collected as logged.
class Harness {
public:
    // Launched with "--qa-root" unless told otherwise.
    explicit Harness(std::vector<std::string> arguments = {"lotmark", "--qa-root"});
    ~Harness();
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    // Moves the three clocks together and fires the sleeps that fall due.
    void advance(double seconds);
    // Moves only the wall clock.
    void jumpWall(double seconds) { clock.wall = clock.wall + seconds; }
    // Lets posted tasks (the calibration) run.
    void runPosted();
    // Wakes of the sleep seam not yet fired.
    std::size_t pendingSleeps() const;

    // A manual tab showing `url`, its final control bound with `nonce`.
    std::shared_ptr<ObservationTab> openBoundTab(const std::string& url = testing::fixtureItemURL,
                                                 const std::string& item = testing::fixtureItem,
                                                 const std::string& nonce = "nonce-1");
    web::FakeWebView& view(const std::shared_ptr<ObservationTab>& tab) const;
    // The page's answers.
    json::Json bound(const std::string& nonce, const std::string& url) const;
    json::Json pageVerification(bool valid, const json::Json& reason = nullptr) const;
    // Answers the view's last script call.
    void answer(const std::shared_ptr<ObservationTab>& tab, json::Json value);
    void answerError(const std::shared_ptr<ObservationTab>& tab, web::WebError error);
    std::size_t pendingScripts(const std::shared_ptr<ObservationTab>& tab) const;
    // The pending click script call of the tab, if the click reached the page.
    const web::FakeWebView::ScriptCall* clickCall(const std::shared_ptr<ObservationTab>& tab) const;
    std::size_t clickCalls(const std::shared_ptr<ObservationTab>& tab) const;
    // The page's report of a click inside the window it was granted.
    json::Json clickReport(const std::shared_ptr<ObservationTab>& tab) const;

    // The moment of synchronization: the clocks as they read now.
    LiveClockSample sampleNow() const { return {clock.wall, clock.continuousNow(), clock.suspendingNow()}; }
    // Admits a fixture authorization for the tab with countdown 0:0:`seconds` (target
    // `seconds` − 10 s after now), answering the page check; the admitted record.
    AuctionRecord admitFixture(const std::shared_ptr<ObservationTab>& tab, std::int64_t seconds = 12,
                               std::int64_t cents = 1500);
    // The completion of an intake, as received.
    struct Outcome {
        bool answered = false;
        int answers = 0;
        std::exception_ptr error;
        bool succeeded() const { return answered && !error; }
        // The error's sentence (what()), or its case for the error types without one.
        std::string text() const;
    };
    Prototype::Completion record(Outcome& outcome);

    // Ledger and log.
    std::optional<AuctionRecord> stored(const Uuid& id) const { return coordinator->record(id); }
    std::vector<std::string> names() const;
    std::vector<std::string> namesSince(std::size_t from) const;
    const json::Json* last(const std::string& name) const;
    std::string eventsFile() const;
    std::string queueFile() const;
    // The record's state as queue.json holds it.
    std::string fileState(const Uuid& id) const;
    // Nothing of the id's timing is kept.
    bool noTiming(const Uuid& id) const;
    // A last-second calibration was asked for the record / its page-clock reading is kept.
    bool calibrationRequested(const Uuid& id) const;
    bool calibrated(const Uuid& id) const;

    testing::TempFolder folder;
    testing::ManualClock clock;
    std::shared_ptr<web::FakeNetworkSession> session = std::make_shared<web::FakeNetworkSession>(false);
    std::shared_ptr<Prototype> coordinator;
    std::vector<json::Json> logged;
    // events.json as it was when "engineStart" and "engineEnd" were logged.
    std::vector<std::string> fileAtEngineStart, fileAtEngineEnd;
    std::uint64_t pageOrigin = 0;

    struct Sleep {
        double due;  // continuous seconds of `clock`
        std::function<void()> wake;
        bool fired = false;
    };
    std::vector<Sleep> sleeps;
};

}  // namespace lotmark::scheduler_test
