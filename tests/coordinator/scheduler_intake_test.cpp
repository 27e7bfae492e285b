// The two ways a live authorization enters the schedule, and the owner's actions on the
// ledger. A refusal gives its sentence and leaves nothing: no record, no reservation, no
// timing entry, no notice, queue.json byte for byte as it was.
#include "coordinator/support/scheduler_harness.hpp"

#include "base/errors.hpp"
#include "base/file_io.hpp"
#include "base/numbers.hpp"
#include "browser/native_final_click.hpp"
#include "coordinator/prototype_test_probe.hpp"
#include "rules/countdown_entry.hpp"
#include "rules/live_admission_error.hpp"
#include "rules/preparation_timing.hpp"
#include "support/scoped_write_fault.hpp"

#include "support/record_state_printer.hpp"

#include <gtest/gtest.h>

namespace lotmark {
namespace {

using json::Json;
using scheduler_test::Harness;

// Submits authorizations to the coordinator through the test harness and checks which are
// admitted, which are refused and what each outcome leaves behind, then tries the owner's cap and
// cancel actions. An Intake prepares tab, preview, clock sample and authorization in that order; a
// table row may then alter them before run() submits the authorization and answers the page check.
// Untouched is captured between the row's alteration and run(), so its comparison shows the
// intake's effects and not the row's. The fixture tests use a plain Harness instead, because
// authorizeFixture takes a tab and a countdown rather than a finished authorization.
constexpr const char* item = "123456789012";
constexpr const char* listing = "https://www.ebay.com/itm/123456789012";
// The expected sentences come from the error types, so rewording one does not break the rows. This
// one answers what is already wrong when the call is made; preparedContext answers a page that
// refuses, or a stop, preview or control change made while the page check waits.
const std::string releaseReview(LiveAdmissionError::releaseReview().sentence());
const std::string preparedContext(LiveAdmissionError::preparedContext().sentence());
// Expected when the clocks no longer agree with the synchronization sample. It is held as a
// std::string, so the text does not depend on the lifetime of the exception object it came from.
const std::string clockChanged = PreparationTimingError::clockChanged().what();

// A marketplace tab with its saved preview (maximum "15.00") and an authorization of its
// bound control, synchronized now with the target 2 s ahead.
struct Intake {
    // The arguments are the launch arguments given to the harness. A row passes "--qa-root" here
    // to show that a marketplace authorization is refused in a test-mode launch.
    explicit Intake(std::vector<std::string> arguments = {"lotmark"}) : h(std::move(arguments)) {
        tab = h.openBoundTab(listing, item);
        h.coordinator->addPreview(tab, "", false, std::nullopt);
        // This is a copy: setting the amount changes nothing in the coordinator until savePreview
        // stores it. The typed "15.00" has to equal the 1500 cents authorized below, or the intake
        // is refused.
        AuctionPreview preview = h.coordinator->previews().at(0);
        preview.amount = "15.00";
        h.coordinator->savePreview(preview);
        // The authorization's times are computed from this sample, so it has to be taken first.
        // The two must stay a pair: a sample whose wall time is just 0.001 s away from the one
        // used is refused.
        sample = h.sampleNow();
        authorization = authorize(1500);
    }
    // Builds twice. The first authorization, with item, amount and currency alone, serves to ask
    // NativeFinalClick::prepared for the identity of the tab's bound control; the second carries
    // that identity and is returned. Each build draws a new random id, so the id of the first one
    // does not survive.
    LiveAuthorization authorize(std::int64_t cents) const {
        const LiveReleasePolicy& policy = *NativeFinalClick::policy();
        LivePreparedIdentity identity;
        identity.item = item;
        identity.maximumCents = cents;
        identity.currency = "USD";
        // The target lies 10 s before the countdown's end, so 12 s puts it 2 s after the sample.
        // The 2.0 in the build below is that same figure written out: change one and the other
        // must follow.
        const CountdownEntry countdown(0, 0, 12);
        auto build = [&](const LivePreparedIdentity& prepared) {
            return LiveAuthorization(Uuid::random(), prepared, policy, LiveExecutionScope::ebay, true, sample.wall,
                                     cents, countdown, sample.wall, sample.wall,
                                     sample.wall + 2.0 + policy.latenessSeconds());
        };
        const auto prepared = NativeFinalClick::prepared(*tab, build(identity));
        // An EXPECT, since gtest's ASSERT macros cannot be used in a function that returns a
        // value. If no identity comes back, value_or falls through to the bare one, so the test
        // records a failure here instead of throwing.
        EXPECT_TRUE(prepared.has_value());
        return build(prepared.value_or(identity));
    }
    // Starts the intake; `during` runs while the page check waits, `answer` answers it.
    Harness::Outcome run(const std::function<void(Intake&)>& during = {},
                         const std::function<void(Intake&)>& answer = {}) {
        // The callback made by record() fills in this local after authorizeLive has returned, so
        // the page has to be answered before run() returns.
        Harness::Outcome outcome;
        h.coordinator->authorizeLive(authorization, authorization, sample, h.record(outcome));
        // A refusal decided before the page check has answered by now. There is then no script
        // waiting for an answer, so `during` and `answer` are skipped; a row that relies on them
        // must get past this point.
        if (outcome.answered) return outcome;
        // Runs before the page is answered, so the coordinator meets the change when it takes up
        // the intake again after the check.
        if (during) during(*this);
        if (answer) {
            answer(*this);
        } else {
            h.answer(tab, h.pageVerification(true));
        }
        return outcome;
    }
    // Declared first, so it is built before the other members and destroyed after them: the
    // reference to the tab is dropped while the harness still exists.
    Harness h;
    std::shared_ptr<ObservationTab> tab;
    LiveClockSample sample;
    LiveAuthorization authorization;
};

// What a refusal must leave as it was.
struct Untouched {
    // Take it after a row's own preparation. Cancelling the preview, for instance, alters the
    // preview list, and an earlier snapshot would blame the intake for that.
    explicit Untouched(const Harness& h)
        : queue(h.queueFile()),
          previews(h.coordinator->previews()),
          selection(h.coordinator->selectedAuction()),
          events(h.logged.size()) {}
    // Mixes two kinds of check. The queue file, previews, selection and event count are compared
    // with the snapshot, while records, reservation, timings and notice must simply be empty. It
    // therefore suits a harness that has admitted nothing and shows no notice yet.
    void check(const Harness& h) const {
        EXPECT_EQ(h.queueFile(), queue);
        EXPECT_TRUE(h.coordinator->liveRecords().empty());
        EXPECT_EQ(h.coordinator->reserved(), 0);
        EXPECT_TRUE(Prototype::TestProbe::timings(*h.coordinator).empty());
        EXPECT_EQ(h.coordinator->notice(), "");
        EXPECT_EQ(h.coordinator->previews(), previews);
        EXPECT_EQ(h.coordinator->selectedAuction(), selection);
        EXPECT_EQ(h.logged.size(), events);
    }
    std::string queue;
    std::vector<AuctionPreview> previews;
    std::optional<AuctionSelection> selection;
    std::size_t events;
};

TEST(LiveIntake, AdmitsArmsAndDropsThePreview) {
    Intake in;
    const std::size_t events = in.h.logged.size();
    const auto outcome = in.run();
    ASSERT_TRUE(outcome.succeeded()) << outcome.text();
    // Counts the calls of the completion callback, so a second answer to the same intake would
    // show up here as 2.
    EXPECT_EQ(outcome.answers, 1);
    const auto live = in.h.coordinator->liveRecords();
    ASSERT_EQ(live.size(), 1u);
    const AuctionRecord& record = live[0];
    EXPECT_EQ(record.state, RecordState::armed);
    EXPECT_EQ(record.reservation, 1500);
    EXPECT_EQ(in.h.coordinator->reserved(), 1500);
    EXPECT_EQ(Prototype::TestProbe::timings(*in.h.coordinator).at(record.id).sample.wall, in.sample.wall);
    EXPECT_EQ(Prototype::TestProbe::timings(*in.h.coordinator).at(record.id).start, in.sample.continuous);
    // Start and deadline are kept on the continuous clock and laid off from the sample: the 12 s
    // countdown less 10 s gives 2.0 s.
    EXPECT_EQ(Prototype::TestProbe::timings(*in.h.coordinator).at(record.id).deadline, in.sample.continuous + 2.0);
    EXPECT_TRUE(in.h.coordinator->previews().empty());
    EXPECT_EQ(in.h.coordinator->selectedAuction(), AuctionSelection::live(record.id));
    EXPECT_TRUE(in.h.coordinator->awakeActivity());
    EXPECT_EQ(in.h.logged.size(), events);  // the intake itself logs nothing
}

// Compares by value, not by text: "15" and "15.0" both equal the authorized 1500 cents, while
// "15.01" (1501) and "14.99" (1499) miss by one cent and are refused.
TEST(LiveIntake, TypedMaximumMatchesInExactDecimals) {
    for (const auto& [typed, admitted] :
         std::vector<std::pair<std::string, bool>>{{"15", true}, {"15.0", true}, {"15.01", false}, {"14.99", false}}) {
        SCOPED_TRACE(typed);
        // A new Intake for each amount, because an admission removes the preview that the next
        // amount would have to be typed into.
        Intake in;
        AuctionPreview preview = in.h.coordinator->previews().at(0);
        preview.amount = typed;
        in.h.coordinator->savePreview(preview);
        const auto outcome = in.run();
        EXPECT_EQ(outcome.succeeded(), admitted);
        if (!admitted) {
            EXPECT_EQ(outcome.text(), releaseReview);
        }
    }
}

// Every refusal, with the sentence it gives.
TEST(LiveIntake, RefusalsLeaveNothing) {
    // Empty functions are skipped, and a row that leaves out `arguments` launches as plain
    // "lotmark". Choosing `before` or `during` matters: the same stop of execution gives
    // releaseReview when set before the call and preparedContext when set during the page check.
    struct Row {
        const char* name;
        std::function<void(Intake&)> before;  // before the call
        std::function<void(Intake&)> during;  // while the page check waits
        std::function<void(Intake&)> answer;  // the page's answer; nullptr: confirmed
        std::string sentence;
        std::vector<std::string> arguments = {"lotmark"};
    };
    // The page's own reason, "control-hidden", does not reach the caller; the outcome carries the
    // general preparedContext sentence.
    const auto refuse = [](Intake& in) { in.h.answer(in.tab, in.h.pageVerification(false, "control-hidden")); };
    // The clock rows step just past what ToleranceEdgesPass admits: 1.25 s of wall time against
    // 1.0 s, and 62,500,000 ns (0.0625 s) of sleep against 0.05 s. The last row lets 2.0 s pass
    // without a jump, which lands exactly on the deadline, so the answer is "expired" and not
    // "clock changed".
    const Row rows[] = {
        {"test-mode launch", {}, {}, {}, releaseReview, {"lotmark", "--qa-root"}},
        {"execution stopped",
         [](Intake& in) { Prototype::TestProbe::setExecutionStopped(*in.h.coordinator, true); },
         {},
         {},
         releaseReview},
        {"sample of another moment",
         [](Intake& in) { in.sample.wall = in.sample.wall + 0.001; },
         {},
         {},
         releaseReview},
        {"no open preview",
         [](Intake& in) {
             const AuctionPreview open = in.h.coordinator->previews().at(0);  // a copy: the list is replaced
             in.h.coordinator->cancelPreparation(open);
         },
         {},
         {},
         releaseReview},
        {"currency", [](Intake& in) { in.authorization.prepared.currency = "EUR"; }, {}, {}, releaseReview},
        {"no prepared identity", [](Intake& in) { in.tab->control->mode = "pointer"; }, {}, {}, releaseReview},
        {"page check fails",
         {},
         {},
         [](Intake& in) {
             // An engine failure is passed on with its own code, unlike a page that answers and
             // refuses.
             in.h.answerError(in.tab, web::WebError{"WebKitJavascriptError", 699, "failed"});
         },
         "web error 699"},
        {"page refuses", {}, {}, refuse, preparedContext},
        {"stopped during the check",
         {},
         [](Intake& in) { Prototype::TestProbe::setExecutionStopped(*in.h.coordinator, true); },
         {},
         preparedContext},
        {"preview edited during the check",
         {},
         [](Intake& in) {
             // Even a field other than the amount counts: the authorization was given for the
             // preview as it stood at the call, so an edit while the page is asked voids it.
             AuctionPreview preview = in.h.coordinator->previews().at(0);
             preview.hours = "1";
             in.h.coordinator->savePreview(preview);
         },
         {},
         preparedContext},
        {"control changed during the check",
         {},
         [](Intake& in) { in.tab->control->nonce = "nonce-2"; },
         {},
         preparedContext},
        {"eleven slots",
         [](Intake& in) {
             // Ten more previews beside the Intake's own make eleven, one over the limit of 10.
             // The appended digit runs from 0 to 9, which keeps the item numbers distinct.
             auto previews = in.h.coordinator->previews();
             for (int i = 0; i < 10; ++i) {
                 const std::string other = "33345678901" + std::to_string(i);
                 previews.emplace_back(other, *Url::parse("https://www.ebay.com/itm/" + other));
             }
             in.h.coordinator->savePreviews(previews);
         },
         {},
         {},
         "All 10 auction slots are in use. Close a browser tab or finish an auction to continue."},
        {"wall clock moved", {}, [](Intake& in) { in.h.jumpWall(1.25); }, {}, clockChanged},
        {"asleep since the synchronization",
         {},
         [](Intake& in) { in.h.clock.continuous += 62'500'000; },
         {},
         clockChanged},
        {"target reached", {}, [](Intake& in) { in.h.advance(2.0); }, {}, PreparationTimingError::expired().what()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Intake in(row.arguments);
        if (row.before) row.before(in);
        const Untouched untouched(in.h);
        const auto outcome = in.run(row.during, row.answer);
        // An assertion that ends the test, since the checks below mean nothing for an intake still
        // waiting for its page.
        ASSERT_TRUE(outcome.answered);
        EXPECT_EQ(outcome.answers, 1);
        EXPECT_EQ(outcome.text(), row.sentence);
        // The edited preview is changed after the snapshot, so the full comparison would report
        // the row's own edit. The two rows left out here still have their records and queue file
        // checked below.
        if (std::string(row.name) != "preview edited during the check" && std::string(row.name) != "eleven slots")
            untouched.check(in.h);
        EXPECT_TRUE(in.h.coordinator->liveRecords().empty());
        EXPECT_EQ(in.h.queueFile(), untouched.queue);
    }
}

// The admitted side of the limits that RefusalsLeaveNothing crosses. The changes are made while
// the page check waits, so they also show that adding other previews at that time does not disturb
// the one being admitted.
TEST(LiveIntake, ToleranceEdgesPass) {
    for (const auto& [name, during] : std::vector<std::pair<const char*, std::function<void(Intake&)>>>{
             {"ten slots",
              [](Intake& in) {
                  auto previews = in.h.coordinator->previews();
                  // Nine more beside the Intake's own preview make exactly ten, which still fits.
                  for (int i = 0; i < 9; ++i) {
                      const std::string other = "33345678901" + std::to_string(i);
                      previews.emplace_back(other, *Url::parse("https://www.ebay.com/itm/" + other));
                  }
                  in.h.coordinator->savePreviews(previews);
              }},
             {"wall 1.0 s off", [](Intake& in) { in.h.jumpWall(1.0); }},
             {"awake 0.05 s behind", [](Intake& in) { in.h.clock.continuous += 50'000'000; }},
         }) {
        SCOPED_TRACE(name);
        Intake in;
        const auto outcome = in.run(during);
        EXPECT_TRUE(outcome.succeeded()) << outcome.text();
    }
}

TEST(LiveIntake, FailedPreviewCleanupKeepsTheAdmission) {
    Intake in;
    const std::string previewsFile = in.h.folder / "auction-previews.json";
    std::optional<testing::ScopedWriteFault> fault;
    // Installed after the Intake is built, because building it saves a preview. The fault hits the
    // rename of this one file, so queue.json is still written and the admission itself can
    // succeed.
    fault.emplace([](fileio::WriteStep step, const std::filesystem::path& target) {
        return step == fileio::WriteStep::rename && target.filename() == "auction-previews.json" ? EIO : 0;
    });
    const auto before = fileio::readFileIfPresent(previewsFile);
    const auto outcome = in.run();
    fault.reset();
    // The admission stands although the cleanup after it failed. The preview stays both in memory
    // and on disk, the notice tells the owner, and the selection still moves to the new record.
    EXPECT_TRUE(outcome.succeeded()) << outcome.text();
    ASSERT_EQ(in.h.coordinator->liveRecords().size(), 1u);
    EXPECT_EQ(in.h.coordinator->liveRecords()[0].state, RecordState::armed);
    EXPECT_EQ(in.h.coordinator->notice(), "Live authorization is recorded; saved preview cleanup needs review.");
    EXPECT_EQ(in.h.coordinator->previews().size(), 1u);
    EXPECT_EQ(fileio::readFileIfPresent(previewsFile), before);
    EXPECT_EQ(in.h.coordinator->selectedAuction(), AuctionSelection::live(in.h.coordinator->liveRecords()[0].id));
}

// The 3-second spacing on the continuous clock counts only pending records.
TEST(LiveIntake, SpacingOfPendingTargets) {
    Harness h;
    auto tab = h.openBoundTab();
    const AuctionRecord armed = h.admitFixture(tab);
    const ContinuousInstant d = Prototype::TestProbe::timings(*h.coordinator).at(armed.id).deadline;
    // The limit is inclusive and applies on both sides of the pending deadline: 3.0 s before or
    // after it passes, 2.999 s is refused.
    EXPECT_NO_THROW(Prototype::TestProbe::checkLiveSpacing(*h.coordinator, d + 3.0));
    EXPECT_NO_THROW(Prototype::TestProbe::checkLiveSpacing(*h.coordinator, d - 3.0));
    EXPECT_THROW(Prototype::TestProbe::checkLiveSpacing(*h.coordinator, d + 2.999), LiveAdmissionError);
    EXPECT_THROW(Prototype::TestProbe::checkLiveSpacing(*h.coordinator, d - 2.999), LiveAdmissionError);
    // Ended, with its deadline entry still there: it no longer counts.
    h.coordinator->ledger().interruptLive(armed.id, RecordState::cancelled);
    ASSERT_TRUE(Prototype::TestProbe::timings(*h.coordinator).find(armed.id));
    EXPECT_NO_THROW(Prototype::TestProbe::checkLiveSpacing(*h.coordinator, d));
}

// The test mode's admission against the loopback test server's item page.
TEST(FixtureIntake, AdmitsAnArmedFixtureRecord) {
    Harness h;
    auto tab = h.openBoundTab();
    const auto sample = h.sampleNow();
    Harness::Outcome outcome;
    // No finished authorization is handed in: the coordinator makes one from the countdown and the
    // sample, which is why the test reads target, expiry and scope back from the stored record.
    h.coordinator->authorizeFixture(tab, CountdownEntry(0, 0, 12), 1500, sample, h.record(outcome));
    // Nothing is decided until the page has confirmed its control.
    EXPECT_FALSE(outcome.answered);
    h.answer(tab, h.pageVerification(true));
    ASSERT_TRUE(outcome.succeeded()) << outcome.text();
    const auto live = h.coordinator->liveRecords();
    ASSERT_EQ(live.size(), 1u);
    const LiveAuthorization& authorization = *live[0].live();
    EXPECT_EQ(live[0].state, RecordState::armed);
    EXPECT_EQ(authorization.scope, LiveExecutionScope::fixtureOnly);
    EXPECT_EQ(authorization.target, sample.wall + 2.0);
    // The authorization lapses 0.25 s after its target, so it is good for 2.25 s from the sample.
    EXPECT_EQ(authorization.expires, authorization.target + 0.25);
    EXPECT_EQ(authorization.prepared.origin, testing::fixtureOrigin);
    EXPECT_EQ(Prototype::TestProbe::timings(*h.coordinator).at(live[0].id).deadline, sample.continuous + 2.0);
    const Json* logged = h.last("fixtureLiveAuthorized");
    ASSERT_NE(logged, nullptr);
    // value() returns its second argument when the key is missing. The defaults used here differ
    // from the expected values, so a field left out of the event fails the test.
    EXPECT_EQ(logged->value("record", ""), live[0].id.string());
    EXPECT_EQ(logged->value("tab", ""), tab->id.string());
    EXPECT_EQ(logged->value("scope", ""), "fixtureOnly");
    EXPECT_EQ(logged->value("target", 0.0), authorization.target.epochSeconds());
}

TEST(FixtureIntake, RefusalsLeaveNothing) {
    const std::string invalidPage = "The fixture URL or item identity is invalid.";
    const std::string notBound = "The prepared fixture control is not bound to this tab and item.";
    struct Row {
        const char* name;
        std::string url;  // the page the tab shows; bound when it is the test server's
        std::function<void(Harness&, const std::shared_ptr<ObservationTab>&)> change;
        // Whether this is set also states when the refusal comes: without it the call must have
        // answered by itself, with it the call must still be waiting.
        std::function<void(Harness&, const std::shared_ptr<ObservationTab>&)> answer;  // nullptr: no page check
        std::string sentence;
        std::vector<std::string> arguments = {"lotmark", "--qa-root"};
        // 12 s leaves 2 s until the target. The "no time left" row uses 10 s, which puts the
        // target at the sample itself.
        std::int64_t seconds = 12;
    };
    const auto confirm = [](Harness& h, const std::shared_ptr<ObservationTab>& tab) {
        h.answer(tab, h.pageVerification(true));
    };
    const std::string page = testing::fixtureItemURL;
    const Row rows[] = {
        {"no QA root", page, {}, {}, "Fixture authorizations require an isolated QA root.", {"lotmark", "--qa-other"}},
        {"host name", "http://localhost:18752/itm/123456789012", {}, {}, invalidPage},
        {"other port", "http://127.0.0.1:18753/itm/123456789012", {}, {}, invalidPage},
        {"query", "http://127.0.0.1:18752/itm/123456789012?x=1", {}, {}, invalidPage},
        {"other path", "http://127.0.0.1:18752/item/123456789012", {}, {}, invalidPage},
        {"subframe control",
         page,
         [](Harness&, const std::shared_ptr<ObservationTab>& t) { t->control->frame = "child"; },
         {},
         notBound},
        {"older generation",
         page,
         [](Harness&, const std::shared_ptr<ObservationTab>& t) { t->control->generation -= 1; },
         {},
         notBound},
        {"no control",
         page,
         [](Harness&, const std::shared_ptr<ObservationTab>& t) { t->control.reset(); },
         {},
         notBound},
        {"no time left",
         page,
         {},
         {},
         CountdownEntryError::executionThresholdAlreadyPassed().what(),
         {"lotmark", "--qa-root"},
         10},
        {"page refuses",
         page,
         {},
         [](Harness& h, const std::shared_ptr<ObservationTab>& t) { h.answer(t, h.pageVerification(false)); },
         preparedContext},
        {"page check fails",
         page,
         {},
         [](Harness& h, const std::shared_ptr<ObservationTab>& t) {
             h.answerError(t, web::WebError{"WebKitJavascriptError", 42, "failed"});
         },
         "web error 42"},
        {"ledger latched", page,
         [](Harness& h, const std::shared_ptr<ObservationTab>&) {
             // The fault ends with this lambda, so later writes would work again. The ledger
             // nevertheless stays latched after the one failed write, and the authorization is
             // refused once the page has confirmed.
             const testing::ScopedWriteFault fault([](fileio::WriteStep, const std::filesystem::path&) { return EIO; });
             EXPECT_ANY_THROW(h.coordinator->ledger().setCap(20000));
         },
         confirm, "Queue storage failed. Execution is blocked; preserve this session for review."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Harness h(row.arguments);
        std::shared_ptr<ObservationTab> tab;
        if (row.url == page) {
            tab = h.openBoundTab();
        } else {
            // These tabs load their address without the harness binding a control. The expected
            // sentence is still the one about the URL, so the address is judged before the
            // control.
            tab = h.coordinator->addObservation();
            h.view(tab).loadPage(row.url);
            h.runPosted();
        }
        if (row.change) row.change(h, tab);
        // Read after the row's change, so what that change did to the file or the log is not
        // charged to the intake.
        const std::string queue = h.queueFile();
        const std::size_t events = h.logged.size();
        Harness::Outcome outcome;
        h.coordinator->authorizeFixture(tab, CountdownEntry(0, 0, row.seconds), 1500, h.sampleNow(), h.record(outcome));
        if (row.answer) {
            ASSERT_FALSE(outcome.answered);
            row.answer(h, tab);
        }
        ASSERT_TRUE(outcome.answered);
        EXPECT_EQ(outcome.answers, 1);
        EXPECT_EQ(outcome.text(), row.sentence);
        EXPECT_EQ(h.queueFile(), queue);
        EXPECT_TRUE(Prototype::TestProbe::timings(*h.coordinator).empty());
        EXPECT_EQ(h.logged.size(), events);
        if (std::string(row.name) != "ledger latched") {
            EXPECT_EQ(h.coordinator->notice(), "");
        }
    }
}

TEST(FixtureIntake, TargetsThreeSecondsApart) {
    // The first target lies 2 s ahead. A count of 14 s puts the second at 4 s, 2 s apart and
    // refused; 15 s puts it at 5 s, exactly 3 s apart and admitted.
    for (const auto& [seconds, admitted] : std::vector<std::pair<std::int64_t, bool>>{{14, false}, {15, true}}) {
        SCOPED_TRACE(seconds);
        Harness h;
        h.admitFixture(h.openBoundTab());
        // Another item and another nonce, so the spacing is what decides between the two counts.
        auto other = h.openBoundTab("http://127.0.0.1:18752/itm/223456789012", "223456789012", "nonce-b");
        Harness::Outcome outcome;
        h.coordinator->authorizeFixture(other, CountdownEntry(0, 0, seconds), 900, h.sampleNow(), h.record(outcome));
        h.answer(other, h.pageVerification(true));
        EXPECT_EQ(outcome.succeeded(), admitted);
        if (!admitted) {
            EXPECT_EQ(outcome.text(), LiveAdmissionError::target().sentence());
        }
        EXPECT_EQ(h.coordinator->liveRecords().size(), admitted ? 2u : 1u);
    }
}

TEST(OwnerActions, Cap) {
    struct Row {
        const char* typed;
        std::string notice;
        std::int64_t cap;
        const char* event;
    };
    // Caps are typed in whole units and kept in cents: "250" becomes 25000. The refused rows leave
    // the starting cap of 10000. "10" is a well-formed amount, but its 1000 cents would fall below
    // the 1500 already reserved.
    const Row rows[] = {
        {"250", "Local cap saved. It covers this queue only.", 25000, "capChanged"},
        {"abc", Prototype::invalidCapMessage, 10000, "capRejected"},
        {"0.00", Prototype::invalidCapMessage, 10000, "capRejected"},
        {"10", "Existing reservations total 1500 cents. The cap cannot be lowered below them.", 10000, "capRejected"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.typed);
        Harness h;
        EXPECT_TRUE(h.coordinator->liveRecords().empty());
        // The reservation exists in this row alone; without it, nothing would stand in the way of
        // lowering the cap to 10.
        if (std::string(row.typed) == "10") h.admitFixture(h.openBoundTab());
        h.coordinator->setCapInput(row.typed);
        h.coordinator->setCap();
        EXPECT_EQ(h.coordinator->notice(), row.notice);
        EXPECT_EQ(h.coordinator->cap(), row.cap);
        // Saved, the field shows the cap; refused, what was typed stays for the owner to correct.
        EXPECT_EQ(h.coordinator->capInput(),
                  row.event == std::string("capChanged") ? numbers::formatCents(row.cap) : std::string(row.typed));
        const Json* event = h.last(row.event);
        ASSERT_NE(event, nullptr);
        if (std::string(row.event) == "capChanged") {
            EXPECT_EQ(event->value("capCents", 0), row.cap);
        } else {
            EXPECT_EQ(event->value("reason", ""), row.notice);
        }
    }
}

TEST(OwnerActions, CancelOnlyAnArmedRecord) {
    Harness h;
    auto tab = h.openBoundTab();
    const AuctionRecord record = h.admitFixture(tab);
    // Cancelling an armed record releases its amount and removes its timing entry, so it neither
    // counts against the cap nor comes due.
    h.coordinator->cancelLive(record.id);
    EXPECT_EQ(h.stored(record.id)->state, RecordState::cancelled);
    EXPECT_EQ(h.stored(record.id)->reservation, 0);
    EXPECT_TRUE(h.noTiming(record.id));
    ASSERT_NE(h.last("liveCancelled"), nullptr);
    EXPECT_EQ(h.last("liveCancelled")->value("record", ""), record.id.string());

    // Claimed: refused, nothing logged, timing kept.
    auto other = h.openBoundTab("http://127.0.0.1:18752/itm/223456789012", "223456789012", "nonce-b");
    const AuctionRecord claimed = h.admitFixture(other);
    // Moves to 10 ms past the deadline, inside the 0.25 s in which an authorization is still good,
    // so the tick claims the record instead of letting it expire. The page is left unanswered,
    // which keeps the record claimed for the checks below.
    h.advance((Prototype::TestProbe::timings(*h.coordinator).at(claimed.id).deadline - h.clock.continuousNow()) + 0.01);
    h.coordinator->tick();
    ASSERT_EQ(h.stored(claimed.id)->state, RecordState::claimed);
    // Counted after the tick, so the events of the claim itself are not mistaken for something the
    // refused cancel logged.
    const std::size_t events = h.logged.size();
    h.coordinator->cancelLive(claimed.id);
    EXPECT_EQ(h.coordinator->notice(), "This action can no longer be canceled safely. Check its status on eBay.");
    EXPECT_EQ(h.stored(claimed.id)->state, RecordState::claimed);
    EXPECT_EQ(h.logged.size(), events);
    EXPECT_TRUE(Prototype::TestProbe::timings(*h.coordinator).find(claimed.id));
    h.coordinator->cancelLive(Uuid::random());
    EXPECT_EQ(h.coordinator->notice(), "This action can no longer be canceled safely. Check its status on eBay.");
}

}  // namespace
}  // namespace lotmark
