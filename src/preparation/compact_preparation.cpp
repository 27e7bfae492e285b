/*
 * Carries a saved bid through review and authorization, and derives the text and switches the card
 * shows. Each operation sets busy_, copies initial_ and continues in callbacks from the tab, where
 * the model is compared with that copy because it can change during the wait. Past the busy check,
 * a run ends in fail() or succeed(), which reset busy_, publish and call the caller's callback.
 * arm() compares the tab's control with reviewedControl_, which a successful review stores, so a
 * review has to come first.
 */
#include "preparation/compact_preparation.hpp"

#include "base/errors.hpp"
#include "base/numbers.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "browser/native_final_click.hpp"
#include "preparation/preparation_dates.hpp"
#include "preparation/preparation_text.hpp"
#include "rules/countdown_entry.hpp"
#include "rules/live_admission_error.hpp"
#include "rules/live_authorization.hpp"
#include "rules/manual_input.hpp"
#include "rules/preparation_clock.hpp"

#include <algorithm>
#include <exception>

namespace lotmark {
namespace {

// The sentence a failure carries; the review alone replaces the countdown's "already
// passed" refusal with its own.
std::string describe(std::exception_ptr error, bool replacePassed) {
    // Rethrowing lets the handlers pick by the stored exception's real type; the first match wins,
    // so the specific handler stands first. The pointer must not be null: callers pass
    // current_exception() from inside a catch, or an error they have tested.
    try {
        std::rethrow_exception(error);
    } catch (const CountdownEntryError& e) {
        if (replacePassed && e.code() == CountdownEntryError::Code::executionThresholdAlreadyPassed)
            return CompactPreparation::notEnoughTimeMessage;
        return e.what();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return preparationText::genericFailure;
    }
}

// Nothing moved while the page was asked: the preview is saved as it was, its tab still
// shows it, is still the selected tab with the preview selected, and holds the same control.
bool stillAsStarted(const Prototype& model, const AuctionPreview& started, const std::shared_ptr<ObservationTab>& tab,
                    const ObservedControl& held) {
    // `tab` must not be null. A withdrawn control fails the first comparison, as an empty optional
    // differs from one holding a value. The search compares whole previews with == instead of
    // looking up the item, so a saved copy that no longer equals `started` fails too.
    return tab->control == std::optional<ObservedControl>(held) && model.browser(started) == tab &&
           model.selectedObservationID() == std::optional<Uuid>(tab->id) &&
           model.selectedAuction() == std::optional<AuctionSelection>(AuctionSelection::preview(started.item)) &&
           std::find(model.previews().begin(), model.previews().end(), started) != model.previews().end();
}

}  // namespace

// What arm() carries across its waits: the preview as it was when it started and the
// values its checks collected.
struct CompactPreparation::Arming {
    AuctionPreview started;
    PreparationTiming timing;
    CountdownEntry entry;
    std::weak_ptr<ObservationTab> tab;
    ObservedControl held;
    Url url;
    std::string origin;
    // Parsed once in arm(), so the prepared identity and the authorization carry the same number.
    std::int64_t cents = 0;
};

std::shared_ptr<CompactPreparation> CompactPreparation::create(std::shared_ptr<Prototype> model,
                                                               AuctionPreview initial) {
    // The constructor is private, out of reach of std::make_shared, hence the plain new.
    std::shared_ptr<CompactPreparation> card(new CompactPreparation(std::move(model), std::move(initial)));
    // Sets the first timing outcome and link state; a signal emitted here has no listener yet.
    card->refresh();
    return card;
}

// amount_ reads the member initial_, as the parameter has been moved from by then. This depends on
// initial_ being declared before amount_ in the class.
CompactPreparation::CompactPreparation(std::shared_ptr<Prototype> model, AuctionPreview initial)
    : coordinator_(std::move(model)), initial_(std::move(initial)), amount_(initial_.amount) {}

void CompactPreparation::setInitial(AuctionPreview preview) {
    initial_ = std::move(preview);
    refresh();
    // Unconditional, because refresh() stays silent when just the amount or other shown text
    // differs. Observers may therefore be called twice.
    publish();
}

void CompactPreparation::assignTyped(std::string& field, std::string text) {
    // Equal text emits nothing, so an observer that writes the shown value back from within
    // changed() does not recurse without end.
    if (field == text) return;
    field = std::move(text);
    publish();
}

void CompactPreparation::setAmount(std::string text) { assignTyped(amount_, std::move(text)); }

void CompactPreparation::setHours(std::string text) { assignTyped(hours_, std::move(text)); }

void CompactPreparation::setMinutes(std::string text) { assignTyped(minutes_, std::move(text)); }

void CompactPreparation::setSeconds(std::string text) { assignTyped(seconds_, std::move(text)); }

// A target without timing is enough for step 2, where timingLines() shows it as the previously
// saved time.
bool CompactPreparation::enteringTime() const { return editing_ || (!initial_.timing && !initial_.target); }

std::shared_ptr<ObservationTab> CompactPreparation::linkedTab() const { return coordinator_->browser(initial_); }

void CompactPreparation::fail(const std::string& text, const std::function<void()>& done) {
    reviewedControl_ = std::nullopt;
    message_ = text;
    // Reset before publish() and the callback, so observers see the card enabled and `done` may
    // start another operation.
    busy_ = false;
    publish();
    if (done) done();
}

// Leaves reviewedControl_ alone, unlike fail(): a review stores it just before calling this, and
// authorization depends on it.
void CompactPreparation::succeed(const std::function<void()>& done) {
    message_.clear();
    busy_ = false;
    publish();
    if (done) done();
}

// ---- review ----

void CompactPreparation::review(bool synchronizing, std::function<void()> done) {
    if (busy_) {
        if (done) done();
        return;
    }
    // Held to the end: an observer may let the card go while it runs.
    auto self = shared_from_this();
    // Set before publishing, so an observer that calls review() or arm() from the signal meets the
    // busy check.
    busy_ = true;
    publish();
    const AuctionPreview started = initial_;
    // `started` stays as saved for the later comparison, while `preview` takes the typed values.
    // Comparing with `preview` instead would look for values that have not been saved yet.
    AuctionPreview preview = started;
    std::shared_ptr<ObservationTab> tab;
    try {
        const Clock& clock = coordinator_->clock();
        if (synchronizing) {
            preview.amount = amount_;
            // Trimming turns seconds of "  " into "", the form timingLines() reads as no seconds
            // given.
            preview.hours = std::string(text::trimWhitespace(hours_));
            preview.minutes = std::string(text::trimWhitespace(minutes_));
            preview.seconds = std::string(text::trimWhitespace(seconds_));
            const CountdownEntry entry = preview.countdownEntry();
            // Pairs the typed countdown with the clock reading taken here; both the target and the
            // estimated end come from this timing.
            const PreparationTiming timing(entry, PreparationClock::now(clock));
            preview.timing = timing;
            preview.target = timing.target;
        }
        // The inner try gives a refused amount the card's own sentence; other exceptions reach the
        // outer handler.
        try {
            (void)ManualInput::cents(preview.amount);
        } catch (const SafetyError&) {
            return fail(invalidMaximumMessage, done);
        }
        (void)preview.checkedTiming(PreparationClock::now(clock));
        // Looked up after the value checks, so a bad amount or countdown is reported ahead of a
        // missing tab.
        tab = coordinator_->browser(started);
        if (!tab || coordinator_->selectedObservationID() != std::optional<Uuid>(tab->id))
            return fail(selectTabMessage, done);
    } catch (...) {
        return fail(describe(std::current_exception(), true), done);
    }
    const std::string item = started.item;
    std::weak_ptr<ObservationTab> weak = tab;
    // The callback keeps the card alive but not the tab. It moves its captured values out, so it
    // is good for a single call.
    tab->findFinalControl(item, [self, synchronizing, started, preview, weak, done]() mutable {
        self->reviewFound(synchronizing, std::move(started), std::move(preview), std::move(weak), std::move(done));
    });
}

void CompactPreparation::reviewFound(bool synchronizing, AuctionPreview started, AuctionPreview preview,
                                     std::weak_ptr<ObservationTab> weak, std::function<void()> done) {
    const auto tab = weak.lock();
    // The search hands back no result of its own: what it found is read from tab->control, and a
    // control for another item counts as not found.
    if (!tab || tab->closed || !tab->control || tab->control->item != started.item)
        return fail(prepareConfirmationMessage, done);
    // A copy, since the tab may replace or drop its control while verify() is waiting.
    ObservedControl held = *tab->control;
    auto self = shared_from_this();
    tab->verify([self, synchronizing, started, preview, weak, held, done](bool verified) mutable {
        self->reviewVerified(verified, synchronizing, std::move(started), std::move(preview), std::move(weak),
                             std::move(held), std::move(done));
    });
}

void CompactPreparation::reviewVerified(bool verified, bool synchronizing, AuctionPreview started,
                                        AuctionPreview preview, std::weak_ptr<ObservationTab> weak,
                                        ObservedControl held, std::function<void()> done) {
    const auto tab = weak.lock();
    if (!verified || !tab || tab->closed || !stillAsStarted(*coordinator_, started, tab, held))
        return fail(prepareConfirmationMessage, done);
    // Time has passed during both waits, so a countdown that was long enough at the start may fail
    // now. The check precedes the save, so a late timing is not stored.
    try {
        (void)preview.checkedTiming(PreparationClock::now(coordinator_->clock()));
        // If saving throws, editing_ is still untouched and the typed fields remain for another
        // try. A review of saved timing writes nothing.
        if (synchronizing) coordinator_->savePreview(preview);
    } catch (...) {
        return fail(describe(std::current_exception(), true), done);
    }
    editing_ = false;
    reviewedControl_ = held;
    succeed(done);
}

// ---- arm ----

void CompactPreparation::arm(std::function<void()> done) {
    if (busy_) {
        if (done) done();
        return;
    }
    auto self = shared_from_this();
    busy_ = true;
    publish();
    // Taken from the saved preview: text typed in the fields but not yet synchronized has no part
    // in the authorization.
    const AuctionPreview started = initial_;
    // Optional just so the values can be assigned inside the try and used after it; both are set
    // once the catch is passed.
    std::optional<PreparationTiming> timing;
    std::optional<CountdownEntry> entry;
    try {
        timing = started.checkedTiming(PreparationClock::now(coordinator_->clock()));
        entry = started.countdownEntry();
    } catch (...) {
        return fail(describe(std::current_exception(), false), done);
    }

    // The bound control must still be the reviewed one, on the same page of the selected tab.
    auto tab = coordinator_->browser(started);
    if (!tab || coordinator_->selectedObservationID() != std::optional<Uuid>(tab->id) || !tab->control)
        return fail(preparedChangedMessage, done);
    const ObservedControl held = *tab->control;
    const auto registration = tab->registrationURL();
    // Equality with the reviewed control shows that the record is the same. The tests after it
    // compare that record with the started item and with the tab's current id, generation and URL.
    if (!reviewedControl_ || held != *reviewedControl_ || held.item != started.item || held.tab != tab->id ||
        held.generation != tab->generation || !registration || registration->absoluteString() != held.url ||
        !held.isFinalBidConfirmation())
        return fail(preparedChangedMessage, done);
    const auto url = Url::parse(held.url);
    const auto origin = url ? preparationText::origin(*url) : std::nullopt;
    // A missing host and an empty one are refused alike, so the Arming record holds a parsed URL
    // with a host and an origin.
    if (!url || !origin || !url->host() || url->host()->empty()) return fail(preparedChangedMessage, done);

    std::int64_t cents = 0;
    try {
        // Parsed again although the review did so, because setInitial() can bring in another
        // amount without clearing the reviewed control.
        cents = ManualInput::cents(started.amount);
    } catch (const SafetyError&) {
        return fail(invalidMaximumMessage, done);
    }

    auto arming = std::make_shared<Arming>(Arming{started, *timing, *entry, tab, held, *url, *origin, cents});
    tab->verify([self, arming, done](bool verified) mutable { self->armVerified(verified, arming, std::move(done)); });
}

void CompactPreparation::armVerified(bool verified, std::shared_ptr<Arming> arming, std::function<void()> done) {
    Prototype& model = *coordinator_;
    const AuctionPreview& started = arming->started;
    const auto tab = arming->tab.lock();
    if (!verified || !tab || tab->closed || !stillAsStarted(model, started, tab, arming->held))
        return fail(finalChangedMessage, done);

    std::optional<LiveClockSample> sample;
    try {
        // Sampled after the page has answered, so the time spent waiting counts; both admission
        // paths below receive this sample.
        sample = arming->timing.authorizationSample(arming->entry, model.clock());
    } catch (...) {
        return fail(describe(std::current_exception(), false), done);
    }

    // Both conditions are needed for the fixture path: a QA root and a test server page. Otherwise
    // the live path runs.
    if (model.qaRoot() && preparationText::isTestServer(arming->url)) {
        auto self = shared_from_this();
        return model.authorizeFixture(tab, arming->entry, arming->cents, *sample,
                                      [self, arming, done](std::exception_ptr error) mutable {
                                          if (error) return self->fail(describe(error, false), done);
                                          self->armFixture(arming, std::move(done));
                                      });
    }

    // Built and handed to the admission in this one turn: its freshness limits count from here.
    const auto& policy = NativeFinalClick::policy();
    if (!policy) return fail(std::string(LiveAdmissionError::releaseReview().sentence()), done);
    // Filled from the held control rather than read from the tab again, so the admission gets the
    // values that were reviewed and verified.
    LivePreparedIdentity prepared;
    prepared.item = started.item;
    prepared.tab = arming->held.tab;
    prepared.url = arming->held.url;
    prepared.origin = arming->origin;
    prepared.generation = arming->held.generation;
    prepared.selection = arming->held.nonce;
    prepared.maximumCents = arming->cents;
    prepared.currency = "USD";
    std::optional<LiveAuthorization> authorization;
    try {
        // One reading serves both `now` arguments, so they cannot differ.
        const Date now = model.clock().wallNow();
        // The last argument is the target plus the policy's lateness: with a lateness of 2
        // seconds, a target of 14:00:10 gives 14:00:12. Construction stays inside the try so that
        // a refusal becomes a message on the card.
        authorization.emplace(Uuid::random(), prepared, *policy, LiveExecutionScope::ebay, true, now, arming->cents,
                              arming->entry, arming->timing.reference.wall, now,
                              arming->timing.target + policy->latenessSeconds());
    } catch (...) {
        return fail(describe(std::current_exception(), false), done);
    }
    auto self = shared_from_this();
    // A null exception_ptr means success, here as in the fixture path.
    model.authorizeLive(*authorization, *authorization, *sample, [self, done](std::exception_ptr error) mutable {
        if (error) return self->fail(describe(error, false), done);
        self->succeed(done);
    });
}

// Runs after the fixture authorization has succeeded: drops the item's open previews, then moves
// the selection to its live record. The live path goes straight to succeed() instead.
void CompactPreparation::armFixture(std::shared_ptr<Arming> arming, std::function<void()> done) {
    Prototype& model = *coordinator_;
    // Refers into the Arming record, not into the model's list, so it stays valid after
    // savePreviews() changes that list.
    const std::string& item = arming->started.item;
    std::vector<AuctionPreview> kept;
    for (const auto& preview : model.previews()) {
        if (preview.item == item && preview.isOpen()) continue;
        kept.push_back(preview);
    }
    try {
        model.savePreviews(std::move(kept));
    } catch (...) {
        return fail(describe(std::current_exception(), false), done);
    }
    // Without a record the selection stays where it is, and the operation still succeeds.
    if (const auto armed = model.lastLiveRecord(item)) model.setSelectedAuction(AuctionSelection::live(*armed));
    succeed(done);
}

// ---- the card's own actions ----

void CompactPreparation::edit() {
    amount_ = initial_.amount;
    hours_.clear();
    minutes_.clear();
    seconds_.clear();
    // Hides the authorize button until another review succeeds, even if the tab still holds the
    // same control.
    reviewedControl_ = std::nullopt;
    message_.clear();
    // Needed because the saved timing or target would otherwise keep the card in step 2.
    editing_ = true;
    publish();
}

// The typed text stays in the fields until edit() resets them. The reviewed control that edit()
// cleared is not restored, so step 2 asks for a new review.
void CompactPreparation::cancelChanges() {
    editing_ = false;
    message_.clear();
    publish();
}

void CompactPreparation::connect() {
    connecting_ = true;
    publish();
}

void CompactPreparation::sheetDismissed() {
    // Nothing is passed back from the sheet: linkedTab() asks the coordinator afresh, so a newly
    // connected tab is found that way.
    connecting_ = false;
    publish();
}

// ---- what the card shows ----

std::string CompactPreparation::title() const { return enteringTime() ? "Prepare auction" : "Review and authorize"; }

std::string CompactPreparation::itemLine() const { return "Item " + initial_.item; }

std::string CompactPreparation::stepsAccessibleLabel() const {
    return enteringTime() ? "Step 1 of 2, enter bid and time" : "Step 2 of 2, review and authorize";
}

bool CompactPreparation::showsConnectRow() const { return linkedTab() == nullptr; }

std::string CompactPreparation::secondsHint() const {
    // seconds_ holds the raw text, so it is trimmed as in review(): "  " counts as blank, while
    // "0" counts as entered.
    return text::trimWhitespace(seconds_).empty() ? "Seconds blank · targets about 60 seconds before your estimate."
                                                  : "Seconds entered · targets about 10 seconds before your estimate.";
}

std::string CompactPreparation::synchronizeLabel() const {
    if (busy_) return "Checking confirmation…";
    return initial_.target ? "Resynchronize and review" : "Synchronize and review";
}

std::string CompactPreparation::bidAmountText() const { return "$" + initial_.amount + " USD"; }

std::string CompactPreparation::TimingLine::value() const { return timingDateText(date, showSeconds); }

std::vector<CompactPreparation::TimingLine> CompactPreparation::timingLines() const {
    if (initial_.timing) {
        // The estimated end shows seconds when the preview was saved with some: a countdown of 1
        // hour 20 minutes with blank seconds gives it without them. The bid time shows them either
        // way.
        return {{"Estimated auction end", initial_.timing->estimatedClose, !initial_.seconds.empty()},
                {"Scheduled bid time", initial_.timing->target, true}};
    }
    if (initial_.target) return {{"Previously saved bid time", *initial_.target, true}};
    return {};
}

void CompactPreparation::refresh() {
    std::string outcome;
    try {
        (void)initial_.checkedTiming(PreparationClock::now(coordinator_->clock()));
    } catch (...) {
        outcome = describe(std::current_exception(), false);
        if (outcome.empty()) outcome = preparationText::genericFailure;
    }
    // The tab's own changes (its bound control withdrawn, say) reach the card only here.
    const bool bound = reviewedControlStillBound();
    const bool linked = linkedTab() != nullptr;
    // Compares with the values of the last refresh, which keeps repeated calls silent. After a
    // first review shownBound_ is still false, so the next refresh finds the control bound,
    // publishes once and is quiet again.
    if (outcome == timingError_ && bound == shownBound_ && linked == shownLinked_) return;
    timingError_ = std::move(outcome);
    shownBound_ = bound;
    shownLinked_ = linked;
    publish();
}

std::string CompactPreparation::timingWarning() const {
    return timingError_.empty() ? std::string() : "Timing needs attention. " + timingError_;
}

bool CompactPreparation::reviewedControlStillBound() const {
    // Without this test, a tab with no control would count as bound, because two empty optionals
    // compare equal.
    if (!reviewedControl_) return false;
    const auto tab = linkedTab();
    return tab && coordinator_->selectedObservationID() == std::optional<Uuid>(tab->id) &&
           tab->control == reviewedControl_;
}

// Does not ask for the tab to be selected; review() checks that and answers with selectTabMessage.
bool CompactPreparation::reviewConfirmationEnabled() const { return !busy_ && linkedTab() != nullptr; }

// Uses the saved amount, the one arm() parses, and not the text in amount_.
std::string CompactPreparation::authorizeLabel() const { return "Authorize $" + initial_.amount + " USD"; }

}  // namespace lotmark
