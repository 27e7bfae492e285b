// The click primitive: the only code that ever activates a control in a page.
//
// makeFinalClick() returns a one-shot activate(preflight, resolve, installDiagnostics,
// removeDiagnostics). It resolves the control, installs the caller's diagnostics, asks
// preflight() immediately before the click and clicks once only when preflight()
// answered true. It answers synchronously: true exactly when it clicked. Diagnostics
// that fail to install refuse the click; diagnostics that fail to come off after it do
// not change the answer.
//
// A control that was activated once, through any activate of this script world, is
// never activated again, so no sequence of calls in one document can click it twice.
// It declares nothing at top level but makeFinalClick: the texts it is joined with
// declare their own names in the same scope.
function makeFinalClick() {
    "use strict";
    let activated = window.lotmarkActivatedControls;
    if (!(activated instanceof WeakSet)) {
        activated = new WeakSet();
        Object.defineProperty(window, "lotmarkActivatedControls", {
            configurable: false, enumerable: false, writable: false, value: activated
        });
    }
    let spent = false;
    return function activateOnce(preflight, resolve, installDiagnostics, removeDiagnostics) {
        if (spent) return false;
        spent = true;
        const control = resolve();
        if (!(control instanceof HTMLButtonElement) || control.tagName !== "BUTTON" || !control.isConnected) {
            return false;
        }
        if (activated.has(control)) return false;
        // A click without its diagnostics would leave no evidence: refuse it, unclicked.
        try {
            installDiagnostics(control);
        } catch (_) {
            try { removeDiagnostics(control); } catch (_) {}
            return false;
        }
        try {
            if (preflight() !== true) return false;
            activated.add(control);
            control.click();
            return true;
        } finally {
            // A failing removal must not turn the report of a click that ran into an error.
            try { removeDiagnostics(control); } catch (_) {}
        }
    };
}
