#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>

namespace Gtk {
class Widget;
class Window;
}  // namespace Gtk

// The one helper of the widget tests: controls are found by their accessible label, clicks and
// key presses are real X input events (XTEST) at the control's centre, pixels come from a
// rendered snapshot of the widget, and any GLib or GTK warning or critical fails the test.
namespace lotmark::testing {

// Installs, once per process, a log writer that fails the running test on every message of
// level warning, critical or error (from any domain) and counts them.
void trapGtkWarnings();
int trappedWarningCount();

// Iterates the main context until `done` or `seconds` pass; returns whether `done` held.
bool waitUntil(const std::function<bool()>& done, double seconds = 5.0);
// Lets pending input, layout and drawing run: flushes the X queue and iterates until two
// frames of every mapped window were drawn and nothing is pending.
void settle();

// Presents the window, waits until the X server shows it and gives it the keyboard.
void showWindow(Gtk::Window& window);
void focusWindow(Gtk::Window& window);

// Whether the widget's accessible label is exactly `label`.
bool hasLabel(Gtk::Widget& widget, std::string_view label);
// Whether the accessible state holds `value`.
bool hasState(Gtk::Widget& widget, GtkAccessibleState state, bool value);
bool isAccessibleHidden(Gtk::Widget& widget);
// Whether the window's focus is the widget or inside it (an entry's focus is its inner text).
bool hasFocusWithin(Gtk::Widget& widget);

// The first mapped control under `root` (itself included, depth first) whose accessible label is
// `label`; nullptr when none is shown. Text labels, which announce their own text, are not
// controls: findText() finds them.
Gtk::Widget* find(Gtk::Widget& root, std::string_view label);
// Every widget under `root` with that label, shown or not.
std::vector<Gtk::Widget*> findAll(Gtk::Widget& root, std::string_view label);
// Fails the test when no shown widget has the label.
Gtk::Widget& require(Gtk::Widget& root, std::string_view label);

// The first mapped label under `root` showing exactly `text`; nullptr when none is shown.
Gtk::Widget* findText(Gtk::Widget& root, std::string_view text);

// The widget's bounds in root-window (screen) coordinates.
struct ScreenRect {
    double x = 0, y = 0, width = 0, height = 0;
};
ScreenRect screenBounds(Gtk::Widget& widget);

// Real input through the X server.
void click(Gtk::Widget& widget);
void clickAt(double screenX, double screenY);
void typeText(std::string_view ascii);
// A key by its X keysym name ("Escape", "Tab", "Return", "BackSpace"), optionally with
// modifiers held ("Control_L", "Shift_L").
void pressKey(std::string_view keysym, const std::vector<std::string_view>& modifiers = {});

// A rendered snapshot of a widget, unpremultiplied 8-bit RGBA.
struct Pixel {
    int red = 0, green = 0, blue = 0, alpha = 0;
};
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
    Pixel at(int x, int y) const;
};
Picture render(Gtk::Widget& widget);

// Whether `pixel` is opaque and each channel within `tolerance` of round(component × 255).
bool matches(const Pixel& pixel, double red, double green, double blue, int tolerance = 1);
std::string describe(const Pixel& pixel);

}  // namespace lotmark::testing
