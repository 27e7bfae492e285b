// The identity of a live attempt on the tab's events, the opening of its observation
// window, and the span of the click itself.
#include "browser/observation_tab.hpp"

#include "browser/attempt_events.hpp"
#include "ledger/auction_record.hpp"

namespace lotmark {
namespace {

using json::Json;

// On a shared key the caller's value wins; anything but an object is ignored.
void merge(Json& fields, const Json& caller) {
    if (!caller.is_object()) return;
    for (const auto& [key, value] : caller.items()) fields[key] = value;
}

}  // namespace

// pageGeneration is the generation the attempt was prepared on, while emit() adds the tab's
// current one as generation. If they read 3 and 4, the page has changed since preparation.
void ObservationTab::recordAttemptEvent(const std::string& name, const AuctionRecord& record, const Json& fields) {
    const auto& live = record.live();
    if (!live) return;
    Json event = {
        {attempt_events::recordID, record.id.string()},
        {attempt_events::authorizationID, live->id.string()},
        {"item", record.item},
        {"scope", live->scope ? std::string(rawValue(*live->scope)) : std::string("unknown")},
        {"targetEpochMs", live->target.epochMilliseconds()},
        {"pageGeneration", live->prepared.generation},
    };
    // Control details describe the binding at the moment of the event, so they are absent once it
    // has been withdrawn.
    if (control) {
        event["controlAction"] = control->action;
        event["controlContext"] = control->context;
        event["controlMode"] = control->mode;
        event["controlFrame"] = control->frame;
    }
    merge(event, fields);
    emit(name, event);
}

bool ObservationTab::beginAttemptObservation(const AuctionRecord& record, const std::string& phase) {
    const auto& live = record.live();
    if (!live) return false;
    // All conditions are tested before anything is assigned, so a refusal leaves an earlier window
    // untouched. The control must come from this tab, this record's item and the current page
    // generation, and its action must be a final one.
    auto origin = Url::parse(live->prepared.origin);
    if (!origin || !control || control->tab != id || control->item != record.item ||
        control->generation != generation || !ObservedControl::isFinalAction(control->action)) {
        return false;
    }
    // The values are matched to AttemptObservation's fields by position, so both orders must
    // change together. The 30.0 seconds here and the captureWindowMs of 30000 below describe the
    // same span.
    attemptObservation = AttemptObservation{
        record.id.string(),
        live->id.string(),
        record.item,
        live->scope ? std::string(rawValue(*live->scope)) : std::string("unknown"),
        live->target.epochMilliseconds(),
        *origin,
        control->action,
        generation,
        wallNow() + 30.0,
    };
    recordAttemptEvent("liveAttemptObservationStarted", record, {{"phase", phase}, {"captureWindowMs", 30000}});
    return true;
}

void ObservationTab::recordAttemptEvidence(const std::string& name, const AuctionRecord& record, Json fields) {
    if (recordAttemptWindowEvent(name, fields, std::nullopt)) return;
    recordAttemptEvent(name, record, fields);
}

void ObservationTab::beginLiveClick(const AuctionRecord& record) {
    // A copy is kept, so later changes to the caller's record do not alter what dialogs during the
    // click are recorded against.
    liveClick_ = std::make_shared<const AuctionRecord>(record);
    liveClickScript_ = true;
}

void ObservationTab::endLiveClick() {
    liveClick_.reset();
    liveClickScript_ = false;
}

// While the script call is out, the span holds whatever the window says. Afterwards it lasts only
// as long as a window for the same record: one expiring at 12:00:30 still counts at exactly that
// instant and ends just after it.
bool ObservationTab::liveClickInProgress() const {
    if (!liveClick_) return false;
    if (liveClickScript_) return true;
    return attemptObservation && attemptObservation->recordID == liveClick_->id.string() &&
           !(wallNow() > attemptObservation->expiresAt);
}

void ObservationTab::recordLiveClickDialog(const char* kind) {
    // Held here: recording may run the audit callback, which must not end the span under us.
    const auto record = liveClick_;
    // The dialog's kind travels in the phase field. Outside a span there is no record to charge it
    // to, and nothing is written.
    if (record) recordAttemptEvidence("liveClickPageDialog", *record, {{"phase", kind}});
}

}  // namespace lotmark
