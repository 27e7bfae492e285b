#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Another process's X windows on the display of $DISPLAY, seen and driven from outside: the
// windows it shows, real input through XTEST, and screenshots. One connection per test process,
// opened at first use (so set $DISPLAY before).
namespace lotmark::session {

// A viewable top-level X window of the process `pid` (by _NET_WM_PID), with its name.
struct ShownWindow {
    unsigned long id = 0;
    std::string name;
    int x = 0, y = 0, width = 0, height = 0;
};
std::vector<ShownWindow> shownWindows(pid_t pid);
// The X screen's size.
struct ScreenSize {
    int width = 0, height = 0;
};
ScreenSize screenSize();
// Waits until the process shows a window named `name` (any name when empty).
std::optional<ShownWindow> waitForWindow(pid_t pid, const std::string& name, double seconds);
// Gives the window the keyboard and moves the pointer over it.
void focus(const ShownWindow& window);
// Presses the keys (X keysym names) in order and releases them in reverse, through XTEST.
void chord(const std::vector<std::string>& keysyms);
// Types printable ASCII; false at a character no key types.
bool typeText(std::string_view ascii);
// Moves the pointer to the screen point and clicks there.
void clickAt(int x, int y);

// The pixels of a screen rectangle, 8-bit RGB.
struct Screenshot {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    // A PNG of it at `path`; false when it could not be written.
    bool save(const std::filesystem::path& path) const;
};
Screenshot capture(int x, int y, int width, int height);
Screenshot capture(const ShownWindow& window);

}  // namespace lotmark::session
