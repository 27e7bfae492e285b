#pragma once

#include <functional>
#include <string_view>
#include <vector>

// Xlib's own declaration, without its macros (None, True, Status) that other headers use as names.
typedef struct _XDisplay Display;

// Real input through the X server's XTEST extension, on a connection of the caller's own: the
// widget tests' (in-process) and the session tests' (another process's window) share it. Each
// call runs `between` after each character typed, each key pressed (with its modifiers) and each
// pointer event, so the caller can let the receiver catch up.
namespace lotmark::testing::xinput {

using Between = std::function<void()>;

// The key that types `keysym`, and whether Shift must be held for it; 0 when no key does.
unsigned char keycodeFor(Display* display, unsigned long keysym, bool& shift);
// Types printable ASCII (a newline is Return, a tab Tab); false (nothing more typed) at a
// character no key types.
bool typeText(Display* display, std::string_view ascii, const Between& between);
// Presses and releases a key by its X keysym name ("Return", "w"), with the modifiers
// ("Control_L", "Shift_L") held around it; false when a name has no key.
bool pressKey(Display* display, std::string_view keysym, const std::vector<std::string_view>& modifiers,
              const Between& between);
// Moves the pointer to the screen point and clicks the first button there.
void clickAt(Display* display, int x, int y, const Between& between);

}  // namespace lotmark::testing::xinput
