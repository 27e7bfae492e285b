// The tab's re-check of its bound control and the audit trail of a live attempt.
#include "browser/observation_tab.hpp"

#include "browser/attempt_events.hpp"
#include "browser/page_script_texts.hpp"
#include "platform/system_clock.hpp"
#include "rules/manual_browser_policy.hpp"

namespace lotmark {
namespace {

using json::Json;

// What the owner is told when the page no longer confirms the bound control.
const std::string controlChanged = "The prepared tab or final control changed. Find and verify it again.";

// Folds ASCII letters only, independent of locale; other bytes pass unchanged, which suits
// comparing host names.
std::string lowercase(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Caller fields replace identity fields of the same name.
void merge(Json& fields, const Json& caller) {
    // A null or non-object argument adds nothing, so the event keeps its identity fields as built.
    if (!caller.is_object()) return;
    for (const auto& [key, value] : caller.items()) fields[key] = value;
}

}  // namespace

// Works in two stages: the binding is compared with the tab's present state, then the page object
// is asked whether it still holds the element. Each path through here and the callback ends in one
// done call, and true needs both stages to pass.
void ObservationTab::verify(std::function<void(bool)> done) {
    // The test for a bound control comes first because the later terms dereference it. A
    // difference in tab, generation, URL or item withdraws the binding without running a script.
    if (!control || !mayInspect() || control->tab != id || control->generation != generation ||
        control->url != currentURL || control->item != associatedItem) {
        invalidate(controlChanged, false);
        return done(false);
    }
    // The script answers later, when the member may be reset or rebound, so the callback compares
    // against this copy and the revision taken with it.
    const ObservedControl captured = *control;
    const Uuid revision = inspectionRevision;
    web::ScriptArguments arguments = {
        {"nonce", captured.nonce},   {"url", captured.url},   {"documentID", captured.document},
        {"frame", captured.frame},   {"mode", captured.mode}, {"context", captured.context},
        {"action", captured.action},
    };
    std::weak_ptr<ObservationTab> weak = weak_from_this();
    web_->callAsyncJavaScript(
        PageScriptTexts::controlVerification(), arguments, world,
        [weak, captured, revision, done = std::move(done)](web::ScriptResult result) {
            auto self = weak.lock();
            if (!self) return done(false);
            // A newer inspection or withdrawal owns the tab now.
            if (self->inspectionRevision != revision || self->control != captured) return done(false);
            // The binding is still the one that was sent, but the page may have moved while the
            // script ran, so the page state is checked a second time.
            if (!self->mayInspect() || self->generation != captured.generation || self->currentURL != captured.url) {
                self->invalidate(controlChanged, false);
                return done(false);
            }
            // A script error discards any value that came with it, and the missing value then
            // fails the check below.
            const std::optional<Json>& value = result.error ? std::nullopt : result.value;
            bool valid = false;
            if (value && value->is_object()) {
                auto found = value->find("valid");
                // Only a JSON boolean true counts; a missing key, the number 1 or the text "true"
                // leaves valid false.
                valid = found != value->end() && found->is_boolean() && found->get<bool>();
            }
            if (!valid) {
                self->invalidate(controlChanged, false);
                return done(false);
            }
            self->emit("manualControlVerified", {{"item", captured.item},
                                                 {"mode", captured.mode},
                                                 {"context", captured.context},
                                                 {"action", captured.action},
                                                 {"frame", captured.frame}});
            done(true);
        });
}

Date ObservationTab::wallNow() const { return wallClock_ ? wallClock_() : platform::systemClock().wallNow(); }

// Returns whether an event was emitted. The window is closed lazily: the first call after
// expiresAt drops it, while a call at exactly that time still records.
bool ObservationTab::recordAttemptWindowEvent(const std::string& name, Json fields,
                                              const std::optional<std::string>& url) {
    if (!attemptObservation) return false;
    if (wallNow() > attemptObservation->expiresAt) {
        attemptObservation.reset();
        return false;
    }
    const AttemptObservation& window = *attemptObservation;
    Json event = {
        {attempt_events::recordID, window.recordID},
        {attempt_events::authorizationID, window.authorizationID},
        {"item", window.item},
        {"scope", window.scope},
        {"targetEpochMs", window.targetEpochMs},
        {"controlAction", window.action},
        {"boundPageGeneration", window.generation},
        {"originRelation", originRelation(url ? Url::parse(*url) : std::nullopt, window.expectedOrigin)},
    };
    merge(event, fields);
    emit(name, event);
    return true;
}

// Scheme, host and port must all match for "authorized-origin", with host case ignored. A page
// that differs only in scheme falls through to the site comparison below; a missing URL or host
// gives "unknown".
std::string ObservationTab::originRelation(const std::optional<Url>& url, const Url& expected) {
    if (!url || !url->host() || !expected.host()) return "unknown";
    if (url->scheme() == expected.scheme() && lowercase(*url->host()) == lowercase(*expected.host()) &&
        url->port() == expected.port()) {
        return "authorized-origin";
    }
    // The domain must be present before comparing, since two empty optionals are equal and would
    // make two unrelated sites count as the same one.
    auto domain = ManualBrowserPolicy::ebayDomain(*url);
    if (domain && domain == ManualBrowserPolicy::ebayDomain(expected)) return "same-ebay-site";
    return "other-origin";
}

}  // namespace lotmark
