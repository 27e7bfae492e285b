/*
 * Applies one event to the field's state and returns what the caller must do afterwards; it
 * touches no widget or tab itself. Typed text reaches the address at each edit, so "go" can open
 * without copying it again.
 */
#include "shell/browser/browser_address_field_model.hpp"

namespace lotmark {

BrowserAddressFieldModel::Effect BrowserAddressFieldModel::apply(State& state, Event event) {
    Effect effect;
    switch (event) {
    case Event::press:
    case Event::focusIn: state.editing = true; break;
    case Event::focusOut:
    case Event::removal: state.editing = false; break;
    case Event::edited: state.address = state.fieldText; break;
    case Event::submit:
        state.address = state.fieldText;
        state.editing = false;
        effect.open = true;
        effect.focusPage = true;
        break;
    case Event::revert:
        // With currentURL "P" and typed "Q", both texts become "P". If currentURL is empty, the
        // address is used, and that already holds the typed text.
        state.fieldText = state.currentURL.empty() ? state.address : state.currentURL;
        state.address = state.fieldText;
        state.editing = false;
        effect.focusPage = true;
        break;
    case Event::go:
        state.editing = false;
        effect.open = true;
        break;
    case Event::update:
        // The owner's typing is never overwritten.
        if (!state.editing && state.fieldText != state.address) state.fieldText = state.address;
        break;
    }
    return effect;
}

}  // namespace lotmark
