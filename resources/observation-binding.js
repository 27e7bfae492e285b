// Inspection page object of the manual browser. It runs in the tab's private script
// world, so the page can neither see it nor replace the DOM functions it calls.
//
// It only reads the document: it never writes to the DOM, dispatches no event and
// sends nothing. It binds at most one element at a time, and only an element that the
// final click's own resolver will accept again: a connected, enabled, rendered
// <button> outside inert and aria-hidden subtrees whose label is a final bid action.
// Anything that looks like a final control but is not a <button> is never bound.
// Any doubt (several candidates, a credential form, a disabled or covered control)
// is a refusal with a code, never a guess.
Object.defineProperty(window, "lotmarkObservation", {
    configurable: false,
    enumerable: false,
    writable: false,
    value: (() => {
        "use strict";

        const finalActions = new Map([
            ["confirm bid", "confirm-bid"],
            ["confirm your bid", "confirm-bid"],
            ["place bid", "place-bid"]
        ]);
        const lookAlikeSelector =
            'input[type="submit" i], input[type="button" i], input[type="image" i], [role="button" i]';
        const passwordSelector = 'input[type="password" i]';

        const randomHex = () => {
            const bytes = new Uint8Array(16);
            crypto.getRandomValues(bytes);
            return Array.from(bytes, byte => byte.toString(16).padStart(2, "0")).join("");
        };

        // Made once per document: a new document gets a new page object.
        const documentID = randomHex();
        const boundDocument = document;
        // The one current binding: nonce -> recorded fields and a weak reference.
        const bindings = new Map();

        // Exactly the normalisation of the final click's resolver.
        const normalizeText = text => String(text).normalize("NFKC")
            .toLocaleLowerCase("en-US").replace(/[^\p{L}\p{N}]+/gu, " ").trim().replace(/\s+/g, " ");
        const buttonLabel = element => normalizeText(element.innerText ?? element.textContent ?? "");
        const lookAlikeLabel = element => element instanceof HTMLInputElement
            ? normalizeText(element.value ?? "") : buttonLabel(element);

        const frameName = () => window === window.top ? "main" : "subframe";
        const isButton = element => element instanceof HTMLButtonElement && element.tagName === "BUTTON";
        const isDisabled = element => element.matches(':disabled,[aria-disabled="true"]');
        const isSuppressed = element => element.closest('[inert],[aria-hidden="true"]') !== null;
        const isRendered = element => {
            if (!element.isConnected || element.getClientRects().length === 0) return false;
            const rect = element.getBoundingClientRect();
            if (rect.width < 1 || rect.height < 1) return false;
            if (typeof element.checkVisibility === "function") {
                return element.checkVisibility({checkOpacity: true, checkVisibilityCSS: true});
            }
            const style = getComputedStyle(element);
            return style.visibility === "visible" && style.display !== "none" && Number(style.opacity) > 0;
        };
        const wasActivated = element => {
            const activated = window.lotmarkActivatedControls;
            return activated instanceof WeakSet && activated.has(element);
        };

        // Where the control sits: its centre must lie in the viewport, and hit-testing
        // there must reach the control itself, not something laid over it.
        const placementRefusal = control => {
            const rect = control.getBoundingClientRect();
            const x = rect.left + rect.width / 2, y = rect.top + rect.height / 2;
            const root = document.documentElement;
            const width = root && root.clientWidth > 0 ? root.clientWidth : innerWidth;
            const height = root && root.clientHeight > 0 ? root.clientHeight : innerHeight;
            if (!(x >= 0 && y >= 0 && x < width && y < height)) return "control-offscreen";
            const hit = document.elementFromPoint(x, y);
            if (!hit || (hit !== control && !control.contains(hit))) return "control-not-hittable";
            return null;
        };

        const inCredentialForm = control => {
            const form = control.form;
            if (form && Array.from(form.elements).some(field =>
                field instanceof HTMLInputElement && field.type.toLowerCase() === "password")) return true;
            return Array.from(document.querySelectorAll(passwordSelector)).some(isRendered);
        };

        // Finds the page's single final control, or the reason there is none.
        const survey = () => {
            const candidates = [];
            let suppressed = 0, lookAlikes = 0;
            for (const element of document.querySelectorAll("button")) {
                const action = finalActions.get(buttonLabel(element));
                if (!action) continue;
                if (isSuppressed(element) || !isRendered(element)) { suppressed += 1; continue; }
                candidates.push({control: element, action});
            }
            for (const element of document.querySelectorAll(lookAlikeSelector)) {
                if (isButton(element) || element.closest("button") || element.querySelector("button")) continue;
                if (!finalActions.has(lookAlikeLabel(element))) continue;
                if (isSuppressed(element) || !isRendered(element)) continue;
                lookAlikes += 1;
            }
            if (candidates.length + lookAlikes > 1) {
                const actions = new Set(candidates.map(candidate => candidate.action));
                return {refusal: actions.size > 1 ? "ambiguous-confirmation" : "ambiguous-control"};
            }
            if (candidates.length === 0) {
                if (lookAlikes > 0) return {refusal: "unsupported-confirmation"};
                return {refusal: suppressed > 0 ? "control-hidden" : "no-confirmation"};
            }
            const {control, action} = candidates[0];
            if (!isButton(control)) return {refusal: "unsupported-confirmation"};
            if (inCredentialForm(control)) return {refusal: "credential-form"};
            if (isDisabled(control)) return {refusal: "disabled-control"};
            const placement = placementRefusal(control);
            if (placement) return {refusal: placement};
            return {control, action};
        };

        const answer = (status, fields) => Object.assign({
            status, nonce: "", documentID, frame: frameName(), mode: "", context: "",
            action: "", url: location.href, tag: ""
        }, fields);

        const bind = (control, action) => {
            const nonce = randomHex();
            const fields = {
                url: location.href, frame: frameName(), mode: "semantic",
                context: "bid-confirmation", action
            };
            bindings.clear();
            bindings.set(nonce, Object.freeze(Object.assign({control: new WeakRef(control)}, fields)));
            return answer("bound", Object.assign({nonce, tag: control.tagName}, fields));
        };

        const unavailable = () => document !== boundDocument || window !== window.top;

        const findFinal = () => {
            if (unavailable()) return answer("unsupported-confirmation", {});
            const found = survey();
            if (found.refusal) return answer(found.refusal, {});
            return bind(found.control, found.action);
        };

        // Binds the final control under a viewport point (CSS pixels), and nothing else.
        const select = (x, y) => {
            if (unavailable()) return answer("unsupported-confirmation", {});
            if (!Number.isFinite(x) || !Number.isFinite(y)) return answer("control-offscreen", {});
            const hit = document.elementFromPoint(x, y);
            if (!hit) return answer("control-offscreen", {});
            const target = hit.closest("button");
            if (!target || !finalActions.has(buttonLabel(target))) return answer("unsupported-action", {});
            const found = survey();
            if (found.refusal) return answer(found.refusal, {});
            if (found.control !== target) return answer("ambiguous-control", {});
            return bind(found.control, found.action);
        };

        // The bound button, if it is still exactly the control that was bound and still
        // the page's only final control; otherwise null, after reporting why.
        const verified = (nonce, url, givenDocumentID, frame, mode, context, action, refusal) => {
            const report = typeof refusal === "function" ? refusal : () => {};
            const refuse = code => { report(code); return null; };
            if (document !== boundDocument || givenDocumentID !== documentID) return refuse("document-changed");
            if (window !== window.top || frame !== "main") return refuse("binding-mismatch");
            if (url !== location.href) return refuse("document-changed");
            const binding = typeof nonce === "string" ? bindings.get(nonce) : undefined;
            if (!binding) return refuse("binding-mismatch");
            if (binding.url !== url || binding.frame !== frame || binding.mode !== mode ||
                binding.context !== context || binding.action !== action) return refuse("binding-mismatch");
            const control = binding.control.deref();
            if (!control || !control.isConnected) return refuse("control-detached");
            if (wasActivated(control)) return refuse("control-used");
            if (isDisabled(control)) return refuse("disabled-control");
            if (isSuppressed(control) || !isRendered(control)) return refuse("control-hidden");
            if (finalActions.get(buttonLabel(control)) !== action) return refuse("control-changed");
            const found = survey();
            if (found.refusal) return refuse(found.refusal);
            if (found.control !== control) return refuse("control-changed");
            return control;
        };

        const verify = (nonce, url, givenDocumentID, frame, mode, context, action) => {
            let reason = null;
            const control = verified(nonce, url, givenDocumentID, frame, mode, context, action,
                code => { reason = String(code); });
            return control ? {valid: true, reason: null} : {valid: false, reason: reason ?? "control-unavailable"};
        };

        return Object.freeze({findFinal, select, verify, verified});
    })()
});
