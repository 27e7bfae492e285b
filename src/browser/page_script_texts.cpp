/*
 * Builds the JavaScript bodies that bind, re-check and finally click the page's control. They work
 * through window.lotmarkObservation, which the inspection text installs when it is absent and the
 * other texts only consult. The resolver is a bare function expression spliced into both the
 * prepared verification and the click text, so both judge the button by the same rules. Names such
 * as nonce, url and earliest are free variables here and must be in scope wherever a text runs.
 */
#include "browser/page_script_texts.hpp"

#include <initializer_list>
#include <string_view>

namespace lotmark {
namespace {

// Puts newlines between lines only, so {"a", "b"} gives "a\nb" with no trailing newline. The flag,
// rather than a test for empty text, keeps the newline after an empty first line.
std::string joinLines(std::initializer_list<std::string_view> lines) {
    std::string text;
    bool first = true;
    for (auto line : lines) {
        if (!first) text += '\n';
        text += line;
        first = false;
    }
    return text;
}

}  // namespace

// The guard keeps an existing page object, and with it the state it holds, instead of running the
// inspector again. The closing brace follows the inspector directly, so that text must not end
// inside a line comment.
std::string PageScriptTexts::inspection(const std::string& inspector, bool atPoint) {
    std::string script = "if (!window.lotmarkObservation) {";
    script += inspector;
    script += "}\nreturn window.lotmarkObservation.";
    script += atPoint ? "select(x,y)" : "findFinal()";
    script += ";";
    return script;
}

// With no page object the optional call yields undefined and the fallback object is returned, so
// the caller reads valid as false instead of getting a script error.
std::string PageScriptTexts::controlVerification() {
    return "return window.lotmarkObservation?.verify(nonce,url,documentID,frame,mode,context,action) ?? "
           "{valid:false,reason:'inspector-unavailable'};";
}

// Accepts only the top window at the expected origin and URL, then asks the page object for the
// element and tests it afresh. The label is normalised before matching: " Confirm  Bid! " becomes
// "confirm bid", which passes for confirm-bid but not for place-bid, where only "place bid" will
// do. An action other than these two gets an empty list and so null. The text has no closing
// semicolon because its users wrap it in parentheses and call it.
std::string PageScriptTexts::resolver() {
    // The closing brace on the last line ends the arrow function's body; without it
    // neither script that embeds the resolver parses.
    return joinLines({
        R"JS((refusal) => {)JS",
        R"JS(    if (window !== window.top || location.origin !== origin || location.href !== url) return null;)JS",
        R"JS(    const button = window.lotmarkObservation?.verified(nonce, url, documentID, frame, mode, context, action, refusal);)JS",
        R"JS(    if (!(button instanceof HTMLButtonElement) || button.tagName !== 'BUTTON' ||)JS",
        R"JS(        !button.isConnected || button.matches(':disabled,[aria-disabled="true"]') ||)JS",
        R"JS(        button.closest('[inert],[aria-hidden="true"]')) return null;)JS",
        R"JS(    const label = String(button.innerText ?? button.textContent ?? '').normalize('NFKC'))JS",
        R"JS(        .toLocaleLowerCase('en-US').replace(/[^\p{L}\p{N}]+/gu, ' ').trim().replace(/\s+/g, ' ');)JS",
        R"JS(    const labels = action === 'confirm-bid')JS",
        R"JS(        ? ['confirm bid', 'confirm your bid'])JS",
        R"JS(        : action === 'place-bid' && label === 'place bid' ? ['place bid'] : [];)JS",
        R"JS(    if (!labels.includes(label)) return null;)JS",
        R"JS(    return button;)JS",
        R"JS(})JS",
    });
}

// The reason is set only through the callback handed to the page object, so a refusal by the
// resolver's own tests, such as a wrong label, gives valid false with a null reason. The
// performance reading is on the same page clock that the click text checks against its limits.
std::string PageScriptTexts::preparedVerification() {
    return "let reason=null;const valid=(" + resolver() +
           ")(value=>{reason=value}) !== null;return {valid,reason,performance:performance.now()};";
}

// The first click event is kept but the latest submit event, while both counters go on rising. The
// listeners run in the capture phase, before the page's later handlers, so defaultPrevented is
// read only at removal, when those may have acted. Being passive, they cannot cancel the event
// themselves. Removal must pass the same function and capture flag, or the listener would stay on
// the page.
std::string PageScriptTexts::clickWrapper() {
    // A form's controls shadow its members by name (an input named "action" is
    // form.action), in every script world: the form's method and action are read through
    // the prototype's getters, a button's own formaction first, and listeners are added
    // and removed through EventTarget.prototype.
    const std::string diagnostics = joinLines({
        R"JS(let clickEvent = null, submitEvent = null, observedForm = null;)JS",
        R"JS(let clickListener = null, submitListener = null;)JS",
        R"JS(const controlEvidence = {)JS",
        R"JS(    clickEventObserved: false, clickEventCount: 0, clickIsTrusted: null,)JS",
        R"JS(    clickDefaultPrevented: null, clickEventEpochMs: null, formAssociated: false,)JS",
        R"JS(    formMethod: "", formActionHost: "", formSubmitObserved: false,)JS",
        R"JS(    formSubmitCount: 0, formSubmitIsTrusted: null,)JS",
        R"JS(    formSubmitDefaultPrevented: null, formSubmitMatchesControl: null)JS",
        R"JS(};)JS",
        R"JS(const installDiagnostics = control => {)JS",
        R"JS(    observedForm = control.form;)JS",
        R"JS(    controlEvidence.formAssociated = !!observedForm;)JS",
        R"JS(    if (observedForm) {)JS",
        R"JS(        const formValue = name => Object.getOwnPropertyDescriptor(HTMLFormElement.prototype, name).get.call(observedForm);)JS",
        R"JS(        controlEvidence.formMethod = String(formValue("method") || "GET").toUpperCase();)JS",
        R"JS(        const formAction = control.hasAttribute("formaction") ? control.formAction : formValue("action");)JS",
        R"JS(        try { controlEvidence.formActionHost = new URL(formAction, location.href).hostname; } catch (_) {})JS",
        R"JS(    })JS",
        R"JS(    clickListener = event => {)JS",
        R"JS(        if (event.target !== control) return;)JS",
        R"JS(        controlEvidence.clickEventObserved = true;)JS",
        R"JS(        controlEvidence.clickEventCount += 1;)JS",
        R"JS(        if (!clickEvent) {)JS",
        R"JS(            clickEvent = event;)JS",
        R"JS(            controlEvidence.clickIsTrusted = event.isTrusted;)JS",
        R"JS(            controlEvidence.clickEventEpochMs = Date.now();)JS",
        R"JS(        })JS",
        R"JS(    };)JS",
        R"JS(    EventTarget.prototype.addEventListener.call(control, "click", clickListener, {capture: true, passive: true});)JS",
        R"JS(    if (observedForm) {)JS",
        R"JS(        submitListener = event => {)JS",
        R"JS(            if (event.target !== observedForm) return;)JS",
        R"JS(            submitEvent = event;)JS",
        R"JS(            controlEvidence.formSubmitObserved = true;)JS",
        R"JS(            controlEvidence.formSubmitCount += 1;)JS",
        R"JS(            controlEvidence.formSubmitIsTrusted = event.isTrusted;)JS",
        R"JS(            controlEvidence.formSubmitMatchesControl = control.form === observedForm;)JS",
        R"JS(        };)JS",
        R"JS(        EventTarget.prototype.addEventListener.call(observedForm, "submit", submitListener, {capture: true, passive: true});)JS",
        R"JS(    })JS",
        R"JS(};)JS",
        R"JS(const removeDiagnostics = control => {)JS",
        R"JS(    controlEvidence.clickDefaultPrevented = clickEvent ? clickEvent.defaultPrevented : null;)JS",
        R"JS(    controlEvidence.formSubmitDefaultPrevented = submitEvent ? submitEvent.defaultPrevented : null;)JS",
        R"JS(    if (clickListener) EventTarget.prototype.removeEventListener.call(control, "click", clickListener, true);)JS",
        R"JS(    if (observedForm && submitListener))JS",
        R"JS(        EventTarget.prototype.removeEventListener.call(observedForm, "submit", submitListener, true);)JS",
        R"JS(};)JS",
    });
    // The first function handed to activate is a time gate: wall clock and performance clock must
    // both lie within their limits, ends included. With latest at 1500, a reading of 1500 passes
    // and 1501 returns false. preflightPassed is set before that test, so true beside a null
    // invokedAt means the gate ran but the time was outside. The last line leaves a parenthesis
    // open for the resolver.
    const std::string activation = joinLines({
        R"JS(const activate = makeFinalClick();)JS",
        R"JS(const didInvoke = activate()JS",
        R"JS(    () => {)JS",
        R"JS(        preflightPassed = true;)JS",
        R"JS(        const now = Date.now(), elapsedNow = performance.now();)JS",
        R"JS(        if (now < earliest || now > latest ||)JS",
        R"JS(            elapsedNow < performanceEarliest || elapsedNow > performanceLatest) return false;)JS",
        R"JS(        observedInvocation = now; observedPerformance = elapsedNow;)JS",
        R"JS(        return true;)JS",
        R"JS(    },)JS",
        R"JS(    () => {)JS",
        R"JS(        // Only catch failures in the read-only resolver. Exceptions)JS",
        R"JS(        // after this phase remain uncertain because a click may have run.)JS",
        R"JS(        try { return ()JS",
    });
    // Closes that parenthesis and calls the resolver, recording its refusal. A throw there becomes
    // "UNKNOWN" with a null control; a throw elsewhere in activate escapes, and no result object
    // is returned. The evidence is spread last, after the listeners have filled it in.
    const std::string closing = joinLines({
        R"JS()(value => { refusal = value; }); })JS",
        R"JS(        catch { refusal = "UNKNOWN"; return null; })JS",
        R"JS(    },)JS",
        R"JS(    installDiagnostics,)JS",
        R"JS(    removeDiagnostics)JS",
        R"JS();)JS",
        R"JS(return {didInvoke, invokedAt: observedInvocation, invokedPerformance: observedPerformance,)JS",
        R"JS(        preflightPassed, refusal, ...controlEvidence};)JS",
    });
    // The let variables and diagnostics must precede the activation, which runs at once and would
    // otherwise touch them before they are initialised.
    return "let observedInvocation = null, observedPerformance = null, preflightPassed = false, refusal = null;\n" +
           diagnostics + "\n" + activation + resolver() + closing;
}

}  // namespace lotmark
