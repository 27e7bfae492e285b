/*
 * Turns text, key names and screen points into XTEST events on the caller's display connection.
 * Characters and names are first mapped to keycodes under the server's keyboard mapping, then sent
 * as a press and a release, with any modifiers held around them. XSync ends each step, so the
 * server has processed its events before the caller's callback runs.
 */
#include "support/web/x_input.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <string>

namespace lotmark::testing::xinput {
namespace {

void send(Display* display, KeyCode code, bool press) {
    XTestFakeKeyEvent(display, code, press ? True : False, CurrentTime);
}

}  // namespace

unsigned char keycodeFor(Display* display, unsigned long keysym, bool& shift) {
    const KeyCode code = XKeysymToKeycode(display, keysym);
    // Shift counts as needed when the key's plain level gives another keysym and its shifted level
    // gives this one: on a US layout 'a' leaves it false and 'A' sets it.
    shift = code != 0 && XkbKeycodeToKeysym(display, code, 0, 0) != keysym &&
            XkbKeycodeToKeysym(display, code, 0, 1) == keysym;
    return code;
}

bool typeText(Display* display, std::string_view ascii, const Between& between) {
    bool unusedShift = false;
    const KeyCode shiftCode = keycodeFor(display, XK_Shift_L, unusedShift);
    for (char c : ascii) {
        bool shift = false;
        // Printable ASCII characters have keysyms equal to their codes, so just newline and tab
        // need a named key.
        const KeySym keysym = c == '\n' ? XK_Return : c == '\t' ? XK_Tab : static_cast<unsigned char>(c);
        const KeyCode code = keycodeFor(display, keysym, shift);
        if (code == 0) return false;
        if (shift) send(display, shiftCode, true);
        send(display, code, true);
        send(display, code, false);
        if (shift) send(display, shiftCode, false);
        XSync(display, False);
        if (between) between();
    }
    return true;
}

bool pressKey(Display* display, std::string_view keysymName, const std::vector<std::string_view>& modifiers,
              const Between& between) {
    bool unusedShift = false;
    std::vector<KeyCode> held;
    // Modifiers are resolved before the first event goes out, so returning false here leaves no
    // key held down.
    for (auto name : modifiers) {
        const KeyCode code = keycodeFor(display, XStringToKeysym(std::string(name).c_str()), unusedShift);
        if (code == 0) return false;
        held.push_back(code);
    }
    const KeySym keysym = XStringToKeysym(std::string(keysymName).c_str());
    const KeyCode code = keysym == NoSymbol ? 0 : keycodeFor(display, keysym, unusedShift);
    if (code == 0) return false;
    for (KeyCode modifier : held) send(display, modifier, true);
    send(display, code, true);
    send(display, code, false);
    for (auto it = held.rbegin(); it != held.rend(); ++it) send(display, *it, false);
    XSync(display, False);
    if (between) between();
    return true;
}

void clickAt(Display* display, int x, int y, const Between& between) {
    // Screen -1 means the screen the pointer is already on.
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XSync(display, False);
    if (between) between();
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XSync(display, False);
    if (between) between();
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
    if (between) between();
}

}  // namespace lotmark::testing::xinput
