/*
 * Admits live records to the ledger by two paths: one turns an open preview into a record under
 * the shipped policy, the other builds an authorization for a test page under a QA root. Both
 * check what they can at once, then have the page verified and go on in the callback. There the
 * deadline is worked out on the continuous clock, its spacing checked, and the record admitted,
 * its timing stored and the audit quieted, in that order. Each path answers through one shared
 * CompletionOnce, since the callback and the outer catch can both reach it.
 */
#include "coordinator/prototype.hpp"

#include "base/errors.hpp"
#include "coordinator/record_timings.hpp"
#include "coordinator/run_once.hpp"
#include "rules/auction_queue_limits.hpp"
#include "rules/limits.hpp"
#include "rules/live_admission_error.hpp"
#include "rules/manual_browser_policy.hpp"
#include "rules/preparation_timing.hpp"
#include "rules/test_server.hpp"

#include <algorithm>
#include <cmath>
#include <set>

namespace lotmark {

namespace {

constexpr double fixtureLifetimeAfterTarget = 0.25;

constexpr const char* cleanupNotice = "Live authorization is recorded; saved preview cleanup needs review.";

std::exception_ptr preparedContextChanged() { return std::make_exception_ptr(LiveAdmissionError::preparedContext()); }

}  // namespace

// The callback works on copies of the arguments, because the wait for the page may outlast the
// caller's references. It holds the coordinator only weakly; one that is gone by then counts as a
// changed preparation. Refusals made here before the wait share one error, while those after it
// tell a changed page, full capacity, a changed clock and a passed deadline apart.
void Prototype::authorizeLive(const LiveAuthorization& authorization, const std::optional<LiveAuthorization>& confirmed,
                              const LiveClockSample& sample, Completion done) {
    // A check whose completion never comes back counts as a changed preparation.
    auto answer = std::make_shared<CompletionOnce>(std::move(done), preparedContextChanged());
    try {
        // Steps up to the page check change nothing and refuse for the policy's review.
        const auto& shipped = NativeFinalClick::policy();
        if (testMode() || !shipped) return answer->refuse(LiveAdmissionError::releaseReview());
        const LiveReleasePolicy policy = *shipped;
        const LiveBuildDecision decision = policy.evaluate(testMode(), clock().wallNow());
        if (!decision.eligible()) return answer->refuse(LiveAdmissionError::releaseReview());
        if (executionStopped_) return answer->refuse(LiveAdmissionError::releaseReview());
        // Must match exactly: the deadline below is reckoned from sample.wall, which holds only if
        // the authorization was made at that same instant.
        if (authorization.synchronizedAt != sample.wall) return answer->refuse(LiveAdmissionError::releaseReview());
        const auto open = std::find_if(previews().begin(), previews().end(), [&](const AuctionPreview& preview) {
            return preview.item == authorization.prepared.item && preview.isOpen();
        });
        if (open == previews().end()) return answer->refuse(LiveAdmissionError::releaseReview());
        const AuctionPreview preview = *open;
        const auto amount = preview.validatedAmount();
        // The amount is read again from the preview, so one edited since the preparation is
        // refused, as is one that does not validate.
        if (!amount || *amount != authorization.prepared.maximumCents)
            return answer->refuse(LiveAdmissionError::releaseReview());
        if (authorization.prepared.currency != "USD") return answer->refuse(LiveAdmissionError::releaseReview());
        std::shared_ptr<ObservationTab> tab = browser(preview);
        if (!tab) return answer->refuse(LiveAdmissionError::releaseReview());
        const auto prepared = NativeFinalClick::prepared(*tab, authorization);
        if (!prepared) return answer->refuse(LiveAdmissionError::releaseReview());

        std::weak_ptr<Prototype> weak = weak_from_this();
        // The tab is captured by shared pointer and so stays alive through the check; identity
        // keeps the prepared state for comparison afterwards.
        NativeFinalClick::verifyPrepared(
            authorization, *tab, clock(), {}, {},
            [weak, answer, authorization, confirmed, sample, preview, tab, identity = *prepared, policy,
             decision](NativeFinalClick::Verification verification) {
                if (const auto* error = std::get_if<web::WebError>(&verification))
                    return answer->fail(std::make_exception_ptr(*error));
                auto self = weak.lock();
                if (!self) return answer->fail(preparedContextChanged());
                try {
                    // What the wait may have changed.
                    if (!std::get<bool>(verification) || self->executionStopped_ ||
                        std::find(self->previews().begin(), self->previews().end(), preview) ==
                            self->previews().end() ||
                        self->browser(preview) != tab)
                        return answer->fail(preparedContextChanged());
                    // A passing page check is not enough: the identity is taken again and must
                    // equal the one from before the wait, or a record could be admitted for a
                    // preparation that is gone.
                    const auto now = NativeFinalClick::prepared(*tab, authorization);
                    if (!now || !(*now == identity)) return answer->fail(preparedContextChanged());

                    if (self->capacityInUse() > AuctionQueueLimits::activeLimit)
                        return answer->refuse(
                            QueueError::rejected(AuctionQueueLimits::capacityMessage(AuctionQueueLimits::activeLimit)));

                    // The target on the continuous clock, and the sample against all three clocks.
                    const Clock& clock = self->clock();
                    // The wall time left at the sample, moved onto the continuous clock: a sample
                    // at wall 1000 and continuous 500 with a target of 1090 gives 590. Later
                    // changes of the wall clock do not move it.
                    const ContinuousInstant deadline = sample.continuous + (authorization.target - sample.wall);
                    const double continuous = clock.continuousNow() - sample.continuous;
                    const double wall = clock.wallNow() - sample.wall;
                    // Both spans began at the sample. If the wall clock shows 65 s and the
                    // continuous one 5 s, the wall clock was moved by 60 s and the target no
                    // longer names the same moment; fabs catches a setback as well.
                    if (std::fabs(wall - continuous) > limits::wallClockTolerance)
                        return answer->refuse(PreparationTimingError::clockChanged());
                    const double awake = clock.suspendingNow() - sample.awake;
                    // The same span on the clock sampled as awake: 40 s continuous against 10 s
                    // here leaves 30 s that this clock did not count, as after a sleep.
                    if (std::fabs(continuous - awake) > limits::awakeClockTolerance)
                        return answer->refuse(PreparationTimingError::clockChanged());
                    // Reaching the deadline exactly already counts as expired.
                    if (!(clock.continuousNow() < deadline)) return answer->refuse(PreparationTimingError::expired());

                    // Runs before the admission, so a deadline it rejects leaves the ledger
                    // untouched; such a refusal arrives as an exception and is answered by the
                    // catch below.
                    self->checkLiveSpacing(deadline);
                    const AuctionRecord admitted =
                        self->ledger_->admitLive(authorization, confirmed, identity, decision, policy, clock.wallNow());

                    // Admitted: from here on nothing is refused.
                    self->timings_->store(admitted.id, deadline, sample.continuous, sample);
                    self->quietAudit(admitted.id, deadline);
                    std::vector<AuctionPreview> remaining;
                    // Only open previews of this item are dropped; closed ones of the same item
                    // stay.
                    for (const auto& each : self->previews())
                        if (!(each.item == authorization.prepared.item && each.isOpen())) remaining.push_back(each);
                    try {
                        self->savePreviews(std::move(remaining));
                    } catch (...) {
                        // The ledger already holds the record, so a failed save becomes a notice:
                        // failing the answer would tell the caller that nothing was admitted.
                        self->setNotice(cleanupNotice);
                    }
                    self->setSelectedAuction(AuctionSelection::live(admitted.id));
                    self->sync();
                    answer->succeed();
                } catch (...) {
                    answer->fail(std::current_exception());
                }
            });
    } catch (...) {
        answer->fail(std::current_exception());
    }
}

// Needs no preview and no earlier confirmation. The prepared identity is filled from the tab and
// its control, and the times all derive from the synchronization sample, so the authorization, its
// admission time and its deadline share one origin.
void Prototype::authorizeFixture(const std::shared_ptr<ObservationTab>& tab, const CountdownEntry& entry,
                                 std::int64_t cents, const LiveClockSample& synchronization, Completion done) {
    auto answer = std::make_shared<CompletionOnce>(std::move(done), preparedContextChanged());
    try {
        if (!qaRoot())
            return answer->refuse(QueueError::rejected("Fixture authorizations require an isolated QA root."));

        const auto invalidPage = [&] {
            answer->refuse(QueueError::rejected("The fixture URL or item identity is invalid."));
        };
        const auto registration = tab ? tab->registrationURL() : std::nullopt;
        if (!registration || !testServer::isTestServerHost(*registration)) return invalidPage();
        const std::string item = tab->associatedItem;
        // For an item N the path must be exactly /itm/N, and a query refuses the page even when
        // the path fits.
        if (!ManualBrowserPolicy::validItem(item) || registration->percentEncodedPath() != "/itm/" + item ||
            registration->query())
            return invalidPage();

        const auto& control = tab->control;
        // A control found before the tab's generation changed no longer matches and is refused, as
        // is one outside the main frame.
        if (!control || control->tab != tab->id || control->item != item || control->generation != tab->generation ||
            !control->isFinalBidConfirmation() || control->frame != "main")
            return answer->refuse(
                QueueError::rejected("The prepared fixture control is not bound to this tab and item."));

        const LiveReleasePolicy policy = LiveReleasePolicy::practice();
        const LiveBuildDecision decision = LiveBuildDecision::fixture();
        LivePreparedIdentity identity;
        identity.item = item;
        identity.tab = tab->id;
        identity.url = registration->absoluteString();
        identity.origin = testServer::origin;
        identity.generation = control->generation;
        identity.selection = control->nonce;
        identity.maximumCents = cents;
        identity.currency = "USD";

        const Date w = synchronization.wall;
        // With a sample at wall 1000 and continuous 500, a delay of 60 puts the target at wall
        // 1060, the authorization's last instant at 1060.25 and the callback's deadline at
        // continuous 560.
        const std::int64_t delay = entry.delayAfterArmingSeconds();
        const Date target = w + static_cast<double>(delay);
        const LiveAuthorization authorization(Uuid::random(), identity, policy, LiveExecutionScope::fixtureOnly, true,
                                              w, cents, entry, w, w, target + fixtureLifetimeAfterTarget);

        std::weak_ptr<Prototype> weak = weak_from_this();
        NativeFinalClick::verifyPrepared(
            authorization, *tab, clock(), {}, {},
            [weak, answer, tabID = tab->id, authorization, identity, policy, decision, synchronization, delay,
             item](NativeFinalClick::Verification verification) {
                if (const auto* error = std::get_if<web::WebError>(&verification))
                    return answer->fail(std::make_exception_ptr(*error));
                if (!std::get<bool>(verification)) return answer->fail(preparedContextChanged());
                auto self = weak.lock();
                if (!self) return answer->fail(preparedContextChanged());
                try {
                    const ContinuousInstant deadline = synchronization.continuous + static_cast<double>(delay);
                    self->checkLiveSpacing(deadline);
                    // The one authorization also stands in as its own confirmation, and the
                    // sample's wall time, not the present, is the time of admission.
                    const AuctionRecord admitted = self->ledger_->admitLive(authorization, authorization, identity,
                                                                            decision, policy, synchronization.wall);
                    self->timings_->store(admitted.id, deadline, synchronization.continuous, synchronization);
                    self->quietAudit(admitted.id, deadline);
                    self->sync();
                    self->log("fixtureLiveAuthorized", json::Writer()
                                                           .put("record", admitted.id)
                                                           .put("item", item)
                                                           .put("tab", tabID)
                                                           .put("target", authorization.target.epochSeconds())
                                                           .put("scope", "fixtureOnly")
                                                           .take());
                    answer->succeed();
                } catch (...) {
                    answer->fail(std::current_exception());
                }
            });
    } catch (...) {
        answer->fail(std::current_exception());
    }
}

}  // namespace lotmark
