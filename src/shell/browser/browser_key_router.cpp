/*
 * Maps a Ctrl key press to one browser action and reports whether it was consumed. Letters are
 * compared in lower case, so the caller must lower-case the key first, even with Shift held.
 */
#include "shell/browser/browser_key_router.hpp"

namespace lotmark {

bool routeBrowserKey(const BrowserKeyPress& press, BrowserKeyTarget& target) {
    if (!target.hasModel()) return false;
    if (!press.command || press.otherModifier) return false;
    if (!press.key) return false;
    const char32_t key = *press.key;
    if (press.shift && key == U'i') {
        // A held key inspects once, yet its repeats are still consumed. Other shortcuts act again
        // on each repeat.
        if (!press.repeat) target.inspectUnderPointer();
        return true;
    }
    // Shift can change the character: on a US layout Ctrl+Shift+[ arrives as "{" and must still
    // select the previous tab.
    const bool backKey = key == U'[' || key == U'{';
    const bool forwardKey = key == U']' || key == U'}';
    if (press.shift) {
        if (backKey) {
            target.previousTab();
            return true;
        }
        if (forwardKey) {
            target.nextTab();
            return true;
        }
        return false;
    }
    switch (key) {
    case U'l': target.focusAddress(); return true;
    case U't': target.newBrowserTab(); return true;
    case U'w': target.closeBrowserTab(); return true;
    case U'r': target.browserReload(); return true;
    case U'.': target.browserStop(); return true;
    default: break;
    }
    if (backKey) {
        target.browserBack();
        return true;
    }
    if (forwardKey) {
        target.browserForward();
        return true;
    }
    return false;
}

}  // namespace lotmark
