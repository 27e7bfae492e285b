// Practice page object. Runs at document start in the practice tab's private world, top frame
// only, directly after the click primitive and in the same function scope; everything here is
// block-scoped so that none of its names can collide with the primitive's.
{
  const hostURL = location.href;
  const itemMatch = /^lotmark-fixture:\/\/prepared\/item\/(\d{12})$/.exec(hostURL);
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.host;

  if (itemMatch && channel && window === window.top) {
    const item = itemMatch[1];
    const nonce = Array.from(crypto.getRandomValues(new Uint8Array(16)),
                             b => b.toString(16).padStart(2, "0")).join("");
    const authorizationPattern = /^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$/;
    let announced = false;
    let boundCents = null;
    let used = false;   // at most one action per document, whatever its result
    let busy = false;

    const post = (type, extra) => {
      const body = Object.assign({}, extra || {});
      body.type = type;
      body.url = location.href;
      body.item = item;
      body.nonce = nonce;
      try { channel.postMessage(body); } catch (_) {}
    };

    const root = () => document.documentElement;
    const confirmControl = () => {
      const control = document.getElementById("confirm-bid");
      return control instanceof HTMLButtonElement && control.isConnected && !control.disabled
        ? control : null;
    };
    const preparedCents = () => {
      const text = root() ? root().getAttribute("data-prepared-cents") : null;
      if (text === null || !/^[1-9][0-9]{0,5}$/.test(text)) return null;
      const cents = Number(text);
      return cents <= 100000 ? cents : null;
    };
    const submitted = () => !!root() && root().hasAttribute("data-submitted");

    // Ready for exactly this document, control and amount, and nothing submitted yet.
    const readyFor = (givenNonce, control, amount) =>
      announced && !used &&
      givenNonce === nonce && control === "confirm" &&
      Number.isInteger(amount) && amount === boundCents && preparedCents() === amount &&
      location.href === hostURL && !submitted() && confirmControl() !== null;

    const refreshBinding = () => {
      const cents = preparedCents();
      if (cents !== null && !used && !submitted() && confirmControl() !== null) {
        if (cents !== boundCents) {
          boundCents = cents;
          post("binding", { control: "confirm", cents: cents });
        }
      } else {
        boundCents = null;
      }
    };

    const execute = async (givenNonce, control, amount, authorization, earliest, latest) => {
      if (busy || !readyFor(givenNonce, control, amount)) return "invalid";
      if (typeof authorization !== "string" || !authorizationPattern.test(authorization)) return "invalid";
      if (!Number.isFinite(earliest) || !Number.isFinite(latest) || earliest > latest) return "invalid";
      busy = true;
      try {
        // The host calls at its target; a call a little early waits for the window to open.
        const early = earliest - Date.now();
        if (early > 1000) return "invalid";
        if (early > 0) await new Promise(resolve => setTimeout(resolve, Math.ceil(early)));
        if (!readyFor(givenNonce, control, amount)) return "invalid";

        let preflightEpochMs = null;
        let preflightPassed = false;
        let clickCount = 0;
        let clickEpochMs = null;
        let listener = null;
        let invoked = false;
        let failure = null;
        try {
          const activate = makeFinalClick();
          invoked = activate(
            () => {
              preflightEpochMs = Date.now();
              preflightPassed = readyFor(givenNonce, control, amount) &&
                preflightEpochMs >= earliest && preflightEpochMs <= latest;
              if (preflightPassed) used = true;
              return preflightPassed;
            },
            () => confirmControl(),
            target => {
              listener = event => {
                if (event.target !== target) return;
                clickCount += 1;
                if (clickEpochMs === null) clickEpochMs = Date.now();
              };
              target.addEventListener("click", listener, { capture: true, passive: true });
            },
            target => {
              if (listener) target.removeEventListener("click", listener, { capture: true });
            }) === true;
        } catch (error) {
          failure = String(error && error.name || "Error");
        }

        post("actionTiming", {
          earliestEpochMs: earliest,
          latestEpochMs: latest,
          preflightEpochMs: preflightEpochMs,
          preflightPassed: preflightPassed
        });
        if (!preflightPassed) return "invalid";
        if (!invoked || clickCount < 1 || failure !== null) {
          post("actionInvoked", { invoked: invoked, clickEventCount: clickCount, failure: failure });
          return "unknown";
        }
        post("actionInvoked", { invoked: true, clickEventCount: clickCount, clickEpochMs: clickEpochMs });
        post("submission", {
          fixtureURL: location.href,
          authorization: authorization,
          cents: amount,
          clickEpochMilliseconds: clickEpochMs
        });
        return "executed";
      } finally {
        busy = false;
      }
    };

    Object.defineProperty(window, "lotmarkHost", {
      value: Object.freeze({
        inspect: (givenNonce, control, amount) => readyFor(givenNonce, control, amount),
        execute: execute
      }),
      writable: false,
      configurable: false,
      enumerable: false
    });

    const start = () => {
      if (announced) return;
      announced = true;
      post("ready");
      new MutationObserver(refreshBinding).observe(root(), {
        attributes: true, subtree: true,
        attributeFilter: ["data-prepared-cents", "data-submitted", "disabled"]
      });
      refreshBinding();
    };
    if (document.readyState === "loading") {
      document.addEventListener("DOMContentLoaded", start, { once: true });
    } else {
      start();
    }
  }
}
