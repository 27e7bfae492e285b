// Manual browser tabs over fake network sessions: opening (slots, profile, popups),
// the callbacks, closing, the selection ring and the disarming of a lost preparation.
#include "coordinator/prototype_test_probe.hpp"
#include "coordinator/support/coordinator_harness.hpp"
#include "rules/auction_queue_limits.hpp"
#include "support/ledger_support.hpp"

#include "support/record_state_printer.hpp"

#include <gtest/gtest.h>

#include <cstdio>

namespace lotmark {
namespace {

using testing::CoordinatorHarness;

// Opens a coordinator over fake network sessions for each test. As the members are destroyed in
// reverse order, the fixture's hold on the coordinator goes before the harness.
class CoordinatorTabs : public ::testing::Test {
protected:
    void SetUp() override { coordinator = harness.open(); }

    // ASSERT macros cannot be used in a function that returns a value, so a refused opening is
    // recorded as a failure with the coordinator's notice, and null is still returned.
    std::shared_ptr<ObservationTab> open() {
        auto tab = coordinator->addObservation();
        EXPECT_TRUE(tab) << coordinator->browserNotice();
        return tab;
    }
    // Follows the coordinator's own list, where new tabs go to the end, so tests can check order
    // as well as membership.
    std::vector<Uuid> ids() const {
        std::vector<Uuid> out;
        for (const auto& tab : coordinator->observationTabs()) out.push_back(tab->id);
        return out;
    }
    // The tab is put into the grant before admission, which binds the live record to that tab;
    // closing the tab can then find it. Targets are 10 s apart by n, so n must differ within a
    // test.
    AuctionRecord admitOn(const Uuid& tab, int n) {
        LiveAuthorization grant = grants.grant(n, harness.clock.wall + 10.0 * n);
        grant.prepared.tab = tab;
        return grants.admit(coordinator->ledger(), grant);
    }

    CoordinatorHarness harness;
    ledger_test::LiveGrants grants;
    std::shared_ptr<Prototype> coordinator;
};

TEST_F(CoordinatorTabs, TheEleventhTabIsRefusedUntilOneCloses) {
    std::vector<std::shared_ptr<ObservationTab>> tabs;
    for (int n = 0; n < 10; ++n) tabs.push_back(open());
    EXPECT_EQ(coordinator->totalTabCount(), 10);
    EXPECT_EQ(coordinator->selectedObservationID(), tabs.back()->id);

    // A refusal gives null and a notice, and leaves the ten open tabs alone.
    EXPECT_EQ(coordinator->addObservation(), nullptr);
    EXPECT_EQ(coordinator->browserNotice(), AuctionQueueLimits::capacityMessage(10));
    EXPECT_EQ(coordinator->observationTabs().size(), 10u);

    // A tab from the middle is closed to show that any free slot will do. The new tab goes to the
    // end of the list, not into the gap, and opening it clears the refusal notice.
    coordinator->removeObservation(tabs[3]);
    auto eleventh = coordinator->addObservation();
    ASSERT_TRUE(eleventh);
    EXPECT_EQ(coordinator->browserNotice(), "");
    EXPECT_EQ(coordinator->observationTabs().back(), eleventh);
    // Every tab shares the one profile.
    EXPECT_EQ(eleventh->profile, tabs[0]->profile);
    EXPECT_EQ(harness.sessions.size(), 1u);
}

TEST(CoordinatorTabsProfile, AFailedProfileIsTriedAgainAtTheNextOpening) {
    CoordinatorHarness harness;
    // Makes the first session fail and lets the next one succeed. It is set before the coordinator
    // is opened, which the fixture would already have done.
    harness.sessionFailures = 1;
    auto coordinator = harness.open();
    EXPECT_EQ(coordinator->addObservation(), nullptr);
    EXPECT_EQ(coordinator->browserNotice(), "Private browser session unavailable. No fallback profile was opened.");
    // No session was opened, so none is kept.
    EXPECT_TRUE(harness.sessions.empty());
    EXPECT_TRUE(coordinator->observationTabs().empty());
    EXPECT_FALSE(coordinator->selectedObservationID());

    auto tab = coordinator->addObservation();
    ASSERT_TRUE(tab);
    // The profile is kept: the next tab opens on it, with no second session.
    auto next = coordinator->addObservation();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->profile, tab->profile);
    EXPECT_EQ(harness.sessions.size(), 1u);
    EXPECT_TRUE(std::filesystem::is_directory(harness.path("BrowserSession")));
}

TEST_F(CoordinatorTabs, APageWindowBecomesTheSelectedTabOnTheOpenersProfile) {
    auto opener = open();
    auto other = open();
    // Opening the second tab moved the selection there. It is put back on the opener so that the
    // popup's selection below is a visible change.
    coordinator->setSelectedObservationID(opener->id);

    web::WebViewConfiguration configuration;
    configuration.session = harness.sessions.back();
    configuration.relatedView = &opener->web();
    auto popup = opener->createTab(configuration);
    ASSERT_TRUE(popup);
    EXPECT_EQ(coordinator->observationTabs().back(), popup);
    EXPECT_EQ(coordinator->selectedObservationID(), popup->id);
    EXPECT_EQ(popup->profile, opener->profile);
    EXPECT_TRUE(popup->createTab) << "wired like every manual tab";

    // A configuration carrying a script is refused.
    configuration.userScripts.push_back(web::UserScript{});
    EXPECT_EQ(opener->createTab(configuration), nullptr);
    EXPECT_EQ(coordinator->browserNotice(), "This tab could not open in the browser.");
    EXPECT_EQ(coordinator->observationTabs().size(), 3u);
}

TEST_F(CoordinatorTabs, ClosingMovesTheSelectionToTheFirstRemainingTab) {
    auto a = open();
    auto b = open();
    auto c = open();
    auto d = open();
    coordinator->setSelectedObservationID(c->id);

    coordinator->removeObservation(a);  // not selected
    EXPECT_EQ(coordinator->selectedObservationID(), c->id);
    coordinator->removeObservation(c);  // selected: the first remaining, not the neighbour
    EXPECT_EQ(coordinator->selectedObservationID(), b->id);
    // From a, b, c, d, closing a and then c leaves b and d in their old order, and b, now first,
    // takes over the selection.
    EXPECT_EQ(ids(), (std::vector<Uuid>{b->id, d->id}));
    EXPECT_TRUE(c->closed);
    coordinator->removeObservation(b);
    coordinator->removeObservation(d);
    EXPECT_FALSE(coordinator->selectedObservationID());
    EXPECT_EQ(coordinator->totalTabCount(), 0);

    std::vector<std::string> removed;
    // Each closing logs its tab once, selected or not, so the ids come out in closing order: a, c,
    // b, d.
    for (const auto& event : coordinator->events())
        if (event["event"] == "observationRemoved") removed.push_back(event["tab"].get<std::string>());
    EXPECT_EQ(removed, (std::vector<std::string>{a->id.string(), c->id.string(), b->id.string(), d->id.string()}));
}

TEST_F(CoordinatorTabs, APageClosingItsWindowIsKeptAliveUntilTheCallbackReturns) {
    auto keep = open();
    std::weak_ptr<ObservationTab> weak;
    web::FakeWebView* view = nullptr;
    {
        // The inner scope drops the test's own reference. After it the weak pointer shows whether
        // anything else still holds the tab.
        auto tab = open();
        weak = tab;
        view = harness.sessions.back()->lastView();
    }
    // The close request comes from the tab's own view, so destroying the tab inside the call would
    // pull the view from under its caller. It leaves the list at once but is freed only when the
    // loop turns.
    view->delegate()->windowCloseRequested();
    EXPECT_EQ(ids(), std::vector<Uuid>{keep->id});
    EXPECT_FALSE(weak.expired()) << "released only on a later turn of the loop";
    testing::spinMainLoop();
    EXPECT_TRUE(weak.expired());
}

// The browser area drops the tab's pane when it hears of the removal: the page must be
// inert by then, however the tab was closed.
TEST_F(CoordinatorTabs, AClosedTabsViewIsInertBeforeItsRemovalIsPublished) {
    const std::pair<const char*, std::function<void(const std::shared_ptr<ObservationTab>&)>> ways[] = {
        {"closed by the owner",
         [&](const std::shared_ptr<ObservationTab>& tab) { coordinator->removeObservation(tab); }},
        {"closed by its page",
         [&](const std::shared_ptr<ObservationTab>& tab) {
             dynamic_cast<web::FakeWebView&>(tab->web()).delegate()->windowCloseRequested();
         }},
    };
    for (const auto& [name, close] : ways) {
        SCOPED_TRACE(name);
        auto tab = open();
        auto* view = &dynamic_cast<web::FakeWebView&>(tab->web());
        // Stays empty if the removal is never announced, which fails the check just as a live view
        // would.
        std::optional<bool> inertWhenRemoved;
        auto connection = coordinator->changed().connect([&] {
            // Only the first signal with an empty list is recorded, so a view made inert later
            // cannot pass. The empty list marks the removal because each pass has a single tab
            // open.
            if (!inertWhenRemoved && ids().empty()) inertWhenRemoved = view->inert;
        });
        close(tab);
        connection.disconnect();
        EXPECT_EQ(inertWhenRemoved, std::optional<bool>(true));
        // Lets go of the tab and runs the deferred work, so that nothing from this way of closing
        // is left over for the next.
        tab.reset();
        testing::spinMainLoop();
    }
}

TEST_F(CoordinatorTabs, SelectionRing) {
    auto a = open();
    auto b = open();
    auto c = open();
    struct Step {
        std::optional<Uuid> from;
        int step;
        Uuid to;
    };
    // The ring is a, b, c at positions 0 to 2 and wraps at both ends. With nothing selected, +1
    // goes from 0 to 1, which is b, and -1 wraps from 0 to 2, which is c.
    const Step steps[] = {
        {a->id, +1, b->id},        {b->id, +1, c->id},          {c->id, +1, a->id},
        {a->id, -1, c->id},        {std::nullopt, +1, b->id},    // nothing selected: position 0
        {std::nullopt, -1, c->id}, {Uuid::random(), +1, b->id},  // an id not in the ring counts as position 0
    };
    for (const auto& s : steps) {
        coordinator->setSelectedObservationID(s.from);
        coordinator->cycleTabs(s.step);
        EXPECT_EQ(coordinator->selectedObservationID(), s.to);
        EXPECT_FALSE(coordinator->selectedID());
    }
}

TEST_F(CoordinatorTabs, AssociationRule) {
    auto tab = open();
    auto other = open();
    other->associatedItem = "123456789001";
    EXPECT_FALSE(tab->canAssociate("123456789001")) << "another tab holds the item";
    EXPECT_TRUE(other->canAssociate("123456789001")) << "its own item";

    double armAt = 0;  // armed targets 10 s apart
    // Takes a record to the given state through the ledger, leaving at the matching step. A
    // cancelled one is ended straight from ready and never armed; unknown and executed go all the
    // way to finish().
    const auto practice = [&](const std::string& item, RecordState state) {
        AuctionRecord record(Uuid::random(), item, Uuid::random(), "lotmark-fixture://prepared/item/" + item, "doc",
                             "confirm", 100);
        coordinator->ledger().registerRecord(record);
        if (state == RecordState::ready) return;
        if (state == RecordState::cancelled) return coordinator->ledger().cancel(record.id);
        coordinator->ledger().arm(record.id, CountdownEntry(0, 5, std::nullopt),
                                  harness.clock.wall + 1000 + (armAt += 10));
        if (state == RecordState::armed) return;
        coordinator->ledger().consume(record.id);
        if (state == RecordState::attempting) return;
        coordinator->ledger().finish(record.id, state, "done");
    };
    struct Case {
        const char* item;
        RecordState state;
        bool allowed;
    };
    // A practice record blocks its item while it is pending or its outcome is uncertain, and frees
    // it once cancelled or executed. Each case has its own item, so records left by earlier cases
    // cannot affect it.
    const Case cases[] = {
        {"123456789002", RecordState::ready, false},      {"123456789003", RecordState::armed, false},
        {"123456789004", RecordState::attempting, false}, {"123456789005", RecordState::unknown, false},
        {"123456789006", RecordState::cancelled, true},   {"123456789007", RecordState::executed, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        practice(c.item, c.state);
        EXPECT_EQ(tab->canAssociate(c.item), c.allowed);
    }

    // A claimed live record does not block its item.
    auto claimed = admitOn(other->id, 9);
    grants.claimAtTarget(coordinator->ledger(), claimed);
    EXPECT_TRUE(tab->canAssociate(claimed.item));

    // Once the coordinator is gone, every callback answers the neutral value.
    coordinator.reset();
    // No tab or record uses this item, so the refusal can only come from the coordinator being
    // gone. The tabs outlive it because the test holds them, and the calls below must return
    // without reaching it.
    EXPECT_FALSE(tab->canAssociate("123456789099"));
    web::WebViewConfiguration configuration;
    configuration.session = harness.sessions.back();
    EXPECT_EQ(tab->createTab(configuration), nullptr);
    tab->closeRequested();
    tab->audit("anything", json::Json::object());
}

TEST_F(CoordinatorTabs, ClosingATabDisarmsItsArmedLiveRecordOnly) {
    auto armedTab = open();
    auto claimedTab = open();
    const AuctionRecord armed = admitOn(armedTab->id, 1);
    const AuctionRecord claimed = admitOn(claimedTab->id, 2);
    grants.claimAtTarget(coordinator->ledger(), claimed);
    // Gives the armed record a timing to lose, so that the empty check below shows closing the tab
    // removed it.
    Prototype::TestProbe::timings(*coordinator)
        .store(armed.id, ContinuousInstant(9), ContinuousInstant(1),
               LiveClockSample{harness.clock.wall, ContinuousInstant(1), SuspendingInstant(1)});

    int changes = 0;
    auto connection = coordinator->changed().connect([&] { ++changes; });
    coordinator->removeObservation(armedTab);
    connection.disconnect();
    EXPECT_EQ(coordinator->record(armed.id)->state, RecordState::invalid);
    EXPECT_EQ(coordinator->record(armed.id)->reservation, 0);
    EXPECT_EQ(coordinator->lostPreparationCount(), 1);
    EXPECT_GE(changes, 1);
    EXPECT_TRUE(Prototype::TestProbe::timings(*coordinator).empty());
    // The stop is the very first event in the log, so it was written before the tab's own removal
    // was logged.
    const auto& stop = coordinator->events().front();
    EXPECT_EQ(stop["event"], "liveExecutionStopped");
    EXPECT_EQ(stop["stage"], "before_claim");
    EXPECT_EQ(stop["reason"], "Tab closed. Prepare a new binding after reopening.");
    EXPECT_EQ(stop["record"], armed.id.string());

    // A claimed record is past the point where closing its tab may disarm it: it stays claimed,
    // and the count of lost preparations remains 1.
    coordinator->removeObservation(claimedTab);
    EXPECT_EQ(coordinator->record(claimed.id)->state, RecordState::claimed);
    EXPECT_EQ(coordinator->lostPreparationCount(), 1);
}

}  // namespace
}  // namespace lotmark
