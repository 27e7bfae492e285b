/*
 * Takes one dispatched practice record through a chain of callbacks that share a single run
 * object: an identity check and page inspection, the durable claim and the page action, a short
 * wait for the tab's report, then the final classification. Two watchdogs run beside the chain and
 * can end the record first, so after a wait its state is read again before it is changed. The
 * claim divides the outcomes: a failure before it ends the record as invalid or expired, while a
 * failure after it mostly ends as unknown with the amount still reserved. Each path finishes by
 * running the shared end, which releases the executor.
 */
#include "coordinator/practice_executor.hpp"

#include "coordinator/dispatch.hpp"
#include "coordinator/prototype.hpp"
#include "coordinator/record_timings.hpp"
#include "coordinator/run_once.hpp"
#include "rules/limits.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

namespace lotmark {

namespace {

using json::Json;

// Counted from just before the page inspection is requested, and it ends only a record that is
// still armed.
constexpr double readinessWatchdogSeconds = 0.4;
// Counted from the claim, so it covers the page action and the report wait together.
constexpr double acknowledgementWatchdogSeconds = 2.0;
// With the ten sleeps below, the report wait adds about 10 x 0.02 = 0.2 seconds at most, well
// inside the two seconds of the acknowledgement watchdog.
constexpr double reportWaitSeconds = 0.02;
constexpr int reportWaitSleeps = 10;

// One practice dispatch across its waits. It holds the coordinator, so a dispatch always
// reaches its end; the end runs exactly once, also when a page answer is dropped.
struct PracticeRun {
    PracticeRun(std::shared_ptr<Prototype> owner, AuctionRecord dispatched, ContinuousInstant due,
                std::function<void()> closing)
        : self(std::move(owner)), record(std::move(dispatched)), deadline(due), end(std::move(closing)) {}

    std::shared_ptr<Prototype> self;
    AuctionRecord record;
    ContinuousInstant deadline;
    // Weak, so a waiting run does not keep a tab alive; each later phase locks it again and must
    // cope with a tab that has gone.
    std::weak_ptr<AuctionTab> tab;
    // The claimed record, as the ledger answered it.
    std::optional<AuctionRecord> claimed;
    // Empty until the page answers without an error. An empty value equals no outcome string, so
    // it could only classify as unknown.
    std::optional<std::string> answer;
    int sleeps = 0;
    platform::Timer wait;
    // Last, so that it runs while the members above are still there.
    RunOnce end;
};

}  // namespace

PracticeExecutor::PracticeExecutor(Prototype& owner, const PrototypeEnvironment& environment, RecordTimings& timings,
                                   Dispatch& dispatch)
    : owner_(owner), environment_(environment), timings_(timings), dispatch_(dispatch), watchdogs_(environment.sleep) {}

void PracticeExecutor::execute(const AuctionRecord& dispatched, ContinuousInstant deadline,
                               std::function<void()> done) {
    Prototype& owner = owner_;
    const Uuid id = dispatched.id;
    auto self = owner.shared_from_this();
    // The run holds the coordinator, and with it this executor, until its end.
    auto run = std::make_shared<PracticeRun>(self, dispatched, deadline, [this, id, done = std::move(done)] {
        // The executor is released before `done` runs, so the caller's continuation no longer
        // finds this dispatch in its way.
        dispatch_.endPractice(id);
        if (done) done();
    });

    // Any error of the page, the ledger or a wait ends here, and nothing escapes.
    const auto fail = [](const std::shared_ptr<PracticeRun>& run) {
        try {
            Prototype& self = *run->self;
            const Uuid id = run->record.id;
            // A record that already reached another state, for instance through a watchdog, keeps
            // it; only the shared end is left to run.
            if (const auto current = self.record(id);
                current && (current->state == RecordState::armed || current->state == RecordState::attempting)) {
                // Once consumed, the action may have reached the page, so the amount stays
                // reserved; before that, nothing was sent and the record can be plainly invalid.
                if (current->consumed)
                    self.finish(id, RecordState::unknown, "Uncertain acknowledgement; reservation retained.");
                else
                    self.finish(id, RecordState::invalid, "Readiness or storage failed; no action dispatched.");
            }
        } catch (...) {
            // finish() reports its own refusals in the notice; the end must still run.
        }
        run->end.run();
    };
    // False for a record that no longer exists as well as for one in another state, so callers
    // treat both as already ended.
    const auto stillIn = [](Prototype& self, const Uuid& id, RecordState state) {
        const auto current = self.record(id);
        return current && current->state == state;
    };
    // Seconds past the deadline on the continuous clock, negative while it is still ahead, so an
    // early answer passes the tolerance checks.
    const auto lateness = [](const std::shared_ptr<PracticeRun>& run) {
        return run->self->clock().continuousNow() - run->deadline;
    };

    // Phase 4: the classification, once the report wait is over.
    const auto classify = [stillIn](const std::shared_ptr<PracticeRun>& run) {
        Prototype& self = *run->self;
        const Uuid id = run->record.id;
        if (!stillIn(self, id, RecordState::attempting)) return run->end.run();
        const auto tab = run->tab.lock();
        // A tab that has gone counts as zero reports, which turns an "executed" answer into an
        // unknown result.
        const int reports = tab ? tab->events : 0;
        // Success needs the page's answer and exactly one report to agree. "executed" with 0 or 2
        // reports is unknown, and so is "invalid" with 1 report, because the two sources then
        // contradict each other.
        if (run->answer == "executed" && reports == 1) {
            self.finish(id, RecordState::executed, "One local fixture action acknowledged.");
        } else if (run->answer == "invalid" && reports == 0) {
            self.finish(id, RecordState::invalid, "Fixture rejected the bound action. No retry.");
        } else {
            self.finish(id, RecordState::unknown, "Result ambiguous. Maximum remains reserved; no retry.");
        }
        run->end.run();
    };

    // After "executed": up to ten short sleeps while no report has been accepted.
    auto reportWait = std::make_shared<std::function<void(const std::shared_ptr<PracticeRun>&)>>();
    *reportWait = [fail, classify, &environment = environment_,
                   weakWait = std::weak_ptr(reportWait)](const std::shared_ptr<PracticeRun>& run) {
        try {
            const auto tab = run->tab.lock();
            // The first report ends the wait at once; when the sleeps run out, classification goes
            // ahead with zero reports and gives unknown.
            if ((tab && tab->events > 0) || run->sleeps >= reportWaitSleeps) return classify(run);
            const auto& sleep = environment.sleep;
            // The function refers to itself weakly, since a strong reference would be a cycle that
            // never frees it. The pending sleep holds the strong one, which keeps it alive until
            // the next round.
            const auto next = weakWait.lock();
            if (!sleep || !next) return fail(run);
            run->sleeps += 1;
            run->wait = sleep(reportWaitSeconds, [run, next] { (*next)(run); });
        } catch (...) {
            fail(run);
        }
    };

    const auto clicked = [fail, stillIn, classify, reportWait](const std::shared_ptr<PracticeRun>& run,
                                                               AuctionTab::PerformAnswer answer) {
        try {
            if (answer.error) return fail(run);
            // The acknowledgement watchdog may have ended the record meanwhile.
            if (!stillIn(*run->self, run->record.id, RecordState::attempting)) return run->end.run();
            run->answer = answer.outcome;
            // Only "executed" is worth waiting on; any other answer is classified at once with the
            // reports seen so far.
            if (run->answer == "executed") return (*reportWait)(run);
            classify(run);
        } catch (...) {
            fail(run);
        }
    };

    const auto ready = [this, fail, stillIn, lateness, clicked](const std::shared_ptr<PracticeRun>& run,
                                                                AuctionTab::InspectAnswer answer) {
        try {
            if (answer.error) return fail(run);
            Prototype& self = *run->self;
            const Uuid id = run->record.id;
            // A stopped coordinator ends the dispatch without touching the record here, and
            // nothing has been claimed yet.
            if (self.executionStopped()) return run->end.run();
            // The readiness watchdog may have expired it meanwhile.
            if (!stillIn(self, id, RecordState::armed)) return run->end.run();
            const auto tab = run->tab.lock();
            // The tab may have navigated, closed or been changed while the page was answering, so
            // its identity is checked again right before the claim.
            if (!answer.ready || !tab || !tab->matches(run->record) || tab->closed() ||
                tab->web().uri() != run->record.url) {
                self.finish(id, RecordState::invalid, "Prepared control or amount changed.");
                return run->end.run();
            }
            // Written as a negated comparison so that a lateness that is not a number is refused
            // too.
            if (!(lateness(run) <= limits::latenessTolerance)) {
                self.finish(id, RecordState::expired, "Readiness check was late; no action.");
                return run->end.run();
            }

            // The durable claim: once consumed the record is never dispatched again.
            run->claimed = self.ledger().consume(id);
            self.sync();

            // Started right after the claim, so a page that never answers cannot leave the record
            // attempting. It holds the coordinator weakly and so does not prolong its life.
            watchdogs_.start(acknowledgementWatchdogSeconds, [weak = std::weak_ptr<Prototype>(run->self), id] {
                auto owner = weak.lock();
                if (!owner) return;
                const auto current = owner->record(id);
                if (current && current->state == RecordState::attempting)
                    owner->finish(id, RecordState::unknown,
                                  "Acknowledgement timed out. Reservation retained; no retry.");
            });

            const AuctionRecord& claimed = *run->claimed;
            // Both come from arming; a record without them cannot be acted on.
            if (!claimed.deadline || !claimed.authorization) return fail(run);
            const double target = claimed.deadline->epochSeconds();
            self.log("claimPersisted",
                     json::Writer().put("record", id).put("authorization", *claimed.authorization).take());

            // Checked a second time because the claim and the sync take time themselves. The
            // record is consumed by now, so being late here ends as unknown, not as expired like
            // the check before the claim.
            if (!(lateness(run) <= limits::latenessTolerance)) {
                self.finish(id, RecordState::unknown,
                            "Durable claim missed dispatch window. No action sent; consumed reservation retained for "
                            "review.");
                return run->end.run();
            }
            self.log("invocation", json::Writer()
                                       .put("record", id)
                                       .put("tab", claimed.tab)
                                       .put("item", claimed.item)
                                       .put("authorization", *claimed.authorization)
                                       .put("dispatchLateMs", lateness(run) * 1000.0)
                                       .take());
            timings_.recordDispatchEpoch(id, self.clock().wallNow().epochMilliseconds());
            // The page gets its window as wall-clock milliseconds, from the target to the target
            // plus the tolerance; a target of 1000 seconds starts it at 1000000.
            tab->perform(claimed, target * 1000.0, (target + limits::latenessTolerance) * 1000.0,
                         [run, clicked](AuctionTab::PerformAnswer answer) { clicked(run, std::move(answer)); });
        } catch (...) {
            fail(run);
        }
    };

    try {
        // Phase 1: the tab must still hold the control the record was armed for.
        const auto& tabs = owner.tabs();
        const auto found = std::find_if(tabs.begin(), tabs.end(), [&](const std::shared_ptr<AuctionTab>& each) {
            return each->id() == dispatched.tab;
        });
        const std::shared_ptr<AuctionTab> tab = found == tabs.end() ? nullptr : *found;
        // The tab's current binding must equal what the record was armed with, field by field. A
        // record without a page generation is refused, and the null checks come first because the
        // binding is dereferenced after them.
        const auto holds = [&] {
            if (!tab || !tab->binding() || tab->closed()) return false;
            const ControlBinding& binding = *tab->binding();
            return binding.tab == dispatched.tab && binding.nonce == dispatched.document &&
                   binding.control == dispatched.control && binding.cents == dispatched.cents &&
                   binding.item == dispatched.item && dispatched.pageGeneration &&
                   *dispatched.pageGeneration == binding.generation && tab->matches(dispatched) &&
                   tab->web().uri() == dispatched.url;
        };
        if (!holds()) {
            owner.finish(id, RecordState::invalid, "Bound tab/control identity changed.");
            return run->end.run();
        }
        run->tab = tab;

        watchdogs_.start(readinessWatchdogSeconds, [weak = std::weak_ptr<Prototype>(self), id] {
            auto owner = weak.lock();
            if (!owner) return;
            const auto current = owner->record(id);
            // The busy check limits this to the dispatch that still holds the executor; an armed
            // record that is not executing is left alone.
            if (current && current->state == RecordState::armed && owner->busyID() == id)
                owner->finish(id, RecordState::expired, "Readiness response missed its deadline.");
        });

        tab->inspect(dispatched, [run, ready](AuctionTab::InspectAnswer answer) { ready(run, std::move(answer)); });
    } catch (...) {
        fail(run);
    }
}

}  // namespace lotmark
