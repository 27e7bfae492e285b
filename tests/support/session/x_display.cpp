/*
 * Finds, drives and photographs the windows of other processes over one shared Xlib connection.
 * Each query walks the root window's children afresh and keeps nothing, so a ShownWindow is a
 * snapshot: focus() and capture() use the position it had when it was found. Input goes through
 * the XTEST helpers on the same connection. Screenshots are read from the root window, so a window
 * that is covered shows up with whatever covers it.
 */
#include "support/session/x_display.hpp"

#include "support/web/x_input.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace lotmark::session {
namespace {

// A window that went away between two requests is not a reason to end the test process, as
// Xlib's default handler would.
int ignoreError(Display*, XErrorEvent*) { return 0; }

// The first call decides for the whole process: a failed open is remembered as null too, and a
// later change of $DISPLAY has no effect. The error handler is global to Xlib, so it serves other
// connections as well.
Display* display() {
    static Display* value = [] {
        Display* opened = XOpenDisplay(nullptr);
        if (opened) XSetErrorHandler(ignoreError);
        return opened;
    }();
    return value;
}

// Empty when the window lacks the property or holds it under another type, since the count is then
// 0.
std::optional<long> windowPid(Display* d, Window w) {
    static const Atom pidAtom = XInternAtom(d, "_NET_WM_PID", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::optional<long> pid;
    if (XGetWindowProperty(d, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
        data && count == 1) {
        // Xlib hands out 32-bit property items as an array of long, whatever the size of long, so
        // the item is read as one.
        pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    }
    if (data) XFree(data);
    return pid;
}

// The length of 1024 is counted in 32-bit units, so a name is cut after 4096 bytes. Without
// _NET_WM_NAME the result is empty; WM_NAME is not consulted.
std::string windowName(Display* d, Window w) {
    static const Atom netName = XInternAtom(d, "_NET_WM_NAME", False);
    static const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::string name;
    if (XGetWindowProperty(d, w, netName, 0, 1024, False, utf8, &type, &format, &count, &after, &data) == Success &&
        data) {
        name.assign(reinterpret_cast<char*>(data), count);
    }
    if (data) XFree(data);
    return name;
}

}  // namespace

// Looks at direct children of the root only, so a window that a window manager has put inside a
// frame is not found. XQueryTree lists from bottom to top, which makes the last entry the topmost
// one.
std::vector<ShownWindow> shownWindows(pid_t pid) {
    std::vector<ShownWindow> found;
    Display* d = display();
    if (!d) return found;
    XSync(d, False);
    Window root = DefaultRootWindow(d), parent, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, root, &root, &parent, &children, &count)) return found;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        // A window destroyed since XQueryTree makes this call return 0, and the window is skipped.
        if (!XGetWindowAttributes(d, children[i], &attributes) || attributes.map_state != IsViewable) continue;
        // A window without a pid yields an empty optional, which differs from every number.
        if (windowPid(d, children[i]) != static_cast<long>(pid)) continue;
        found.push_back(
            {children[i], windowName(d, children[i]), attributes.x, attributes.y, attributes.width, attributes.height});
    }
    if (children) XFree(children);
    return found;
}

ScreenSize screenSize() {
    Display* d = display();
    if (!d) return {};
    return {DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))};
}

// Returns the lowest match in stacking order. With zero or negative `seconds` it gives up without
// looking once.
std::optional<ShownWindow> waitForWindow(pid_t pid, const std::string& name, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        for (const auto& window : shownWindows(pid)) {
            if (name.empty() || window.name == name) return window;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
}

void focus(const ShownWindow& window) {
    Display* d = display();
    // Screen -1 stands for the screen the pointer is already on. A window at x 100 with width 800
    // gets the pointer at x 500.
    XTestFakeMotionEvent(d, -1, window.x + window.width / 2, window.y + window.height / 2, CurrentTime);
    XSetInputFocus(d, window.id, RevertToPointerRoot, CurrentTime);
    // Waits until the server has handled both requests, so keys sent next find the focus already
    // moved.
    XSync(d, False);
}

void chord(const std::vector<std::string>& keysyms) {
    if (keysyms.empty()) return;
    // All names but the last become modifiers: Control_L, Shift_L, t presses t with the other two.
    // The views point into `keysyms`, which outlives the call.
    const std::vector<std::string_view> modifiers(keysyms.begin(), keysyms.end() - 1);
    testing::xinput::pressKey(display(), keysyms.back(), modifiers, nullptr);
}

bool typeText(std::string_view ascii) { return testing::xinput::typeText(display(), ascii, nullptr); }

void clickAt(int x, int y) { testing::xinput::clickAt(display(), x, y, nullptr); }

bool Screenshot::save(const std::filesystem::path& path) const {
    if (width <= 0 || height <= 0) return false;
    // The pixbuf borrows the bytes of `rgb` without copying them, so it has to be released before
    // the Screenshot goes. Rows are packed, hence the stride of width * 3.
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, width, height, width * 3, nullptr, nullptr);
    const bool saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
    g_object_unref(pixbuf);
    return saved;
}

Screenshot capture(int x, int y, int width, int height) {
    Screenshot shot;
    Display* d = display();
    if (!d) return shot;
    // XGetImage refuses a rectangle that leaves the screen.
    const ScreenSize screen = screenSize();
    const int left = std::max(0, x), top = std::max(0, y);
    // Uses the unclamped x, so the part cut off on the left also shortens the width: x -10 with
    // width 100 becomes x 0 with width 90. A rectangle wholly outside ends at zero or less and
    // gives an empty shot.
    width = std::min(x + width, screen.width) - left;
    height = std::min(y + height, screen.height) - top;
    x = left;
    y = top;
    if (width <= 0 || height <= 0) return shot;
    XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!image) return shot;
    shot.width = width;
    shot.height = height;
    shot.rgb.resize(static_cast<std::size_t>(width) * height * 3);
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            const unsigned long pixel = XGetPixel(image, column, row);
            const std::size_t at = (static_cast<std::size_t>(row) * width + column) * 3;
            // The fixed shifts fit 24-bit pixels with red in the high byte: 0x336699 gives 0x33,
            // 0x66 and 0x99.
            shot.rgb[at] = static_cast<std::uint8_t>((pixel & image->red_mask) >> 16);
            shot.rgb[at + 1] = static_cast<std::uint8_t>((pixel & image->green_mask) >> 8);
            shot.rgb[at + 2] = static_cast<std::uint8_t>(pixel & image->blue_mask);
        }
    }
    XDestroyImage(image);
    return shot;
}

Screenshot capture(const ShownWindow& window) { return capture(window.x, window.y, window.width, window.height); }

}  // namespace lotmark::session
