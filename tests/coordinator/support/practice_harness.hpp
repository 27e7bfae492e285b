#pragma once

#include "base/json_codec.hpp"
#include "browser/auction_tab.hpp"
#include "coordinator/prototype.hpp"
#include "coordinator/support/scheduler_harness.hpp"
#include "support/web/browser_test_support.hpp"
#include "support/web/fake_web_view.hpp"
#include "support/web/practice_resources.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lotmark::practice_test {

// A test-mode coordinator whose practice tabs run on fake views: the hand-moved clock,
// the sleep seam fired by advance(), manual tabs on a fake session, no buses. Events are
// collected as logged.
class PracticeHarness {
public:
    PracticeHarness();
    ~PracticeHarness();
    PracticeHarness(const PracticeHarness&) = delete;
    PracticeHarness& operator=(const PracticeHarness&) = delete;

    // Moves the three clocks together and fires the sleeps that fall due.
    void advance(double seconds);
    // Lets posted tasks run (the dispatch's own task).
    void runPosted();
    // One tick, then the task it started.
    void tick();

    web::FakeWebView& view(const std::shared_ptr<AuctionTab>& tab) const;
    // The practice page of the tab's item loaded and announced with `nonce`.
    void load(const std::shared_ptr<AuctionTab>& tab, const std::string& nonce = "nonce-1");
    // Loaded, and the page's control bound for `cents`.
    void bind(const std::shared_ptr<AuctionTab>& tab, std::int64_t cents = 1250, const std::string& nonce = "nonce-1");
    // A page message of the tab's document.
    json::Json message(const std::shared_ptr<AuctionTab>& tab, const std::string& type,
                       json::Json extra = json::Json::object()) const;
    void post(const std::shared_ptr<AuctionTab>& tab, json::Json body);

    // The ready record of the tab's binding, registered.
    AuctionRecord registered(const std::shared_ptr<AuctionTab>& tab);
    // Registered and armed with countdown 0:0:`seconds` (target `seconds` − 10 s from
    // now), with its timing entries stored.
    AuctionRecord armed(const std::shared_ptr<AuctionTab>& tab, std::int64_t seconds = 12);
    // Moves the clocks so that the record has `remaining` seconds left.
    void toRemaining(const Uuid& id, double remaining);

    // Answers the view's last script call.
    void answer(const std::shared_ptr<AuctionTab>& tab, json::Json value);
    void answerError(const std::shared_ptr<AuctionTab>& tab);
    std::size_t pendingScripts(const std::shared_ptr<AuctionTab>& tab) const;
    // Script calls that asked the page to act.
    std::size_t performCalls(const std::shared_ptr<AuctionTab>& tab) const;

    std::optional<AuctionRecord> stored(const Uuid& id) const { return coordinator->record(id); }
    std::vector<std::string> names() const;
    std::size_t count(const std::string& name) const;
    const json::Json* last(const std::string& name) const;

    practice_test::PracticeResources resources;
    testing::TempFolder folder;
    testing::ManualClock clock;
    std::shared_ptr<web::FakeNetworkSession> practiceSession = std::make_shared<web::FakeNetworkSession>(true);
    std::shared_ptr<web::FakeWebContext> context = std::make_shared<web::FakeWebContext>();
    std::shared_ptr<web::FakeNetworkSession> manualSession = std::make_shared<web::FakeNetworkSession>(false);
    std::shared_ptr<Prototype> coordinator;
    std::vector<json::Json> logged;

    struct Sleep {
        double due;  // continuous seconds of `clock`
        double seconds;
        std::function<void()> wake;
    };
    std::vector<Sleep> sleeps;
};

}  // namespace lotmark::practice_test
