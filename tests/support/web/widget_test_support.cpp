/*
 * Drives GTK widgets in tests as a user would, through an X server, and reads back what they show.
 * Input goes out on a separate Xlib connection, so GTK learns of it only when its main loop runs;
 * settle bridges that gap by syncing the connection and waiting for frames. A test shows its
 * window first, which also installs the warning trap, then finds controls by accessible label,
 * clicks their place on the screen or sends keys, and checks labels, states, focus or rendered
 * pixels. The helpers share the X connection and the warning count, and iterate the default main
 * context.
 */
#include "support/web/widget_test_support.hpp"

#include "platform/main_loop.hpp"
#include "support/web/x_input.hpp"

#include <gtest/gtest.h>
#include <gtkmm/widget.h>
#include <gtkmm/window.h>

// After gtkmm: Xlib defines macros (None, True, Status) that gtkmm's headers use as names.
#include <X11/Xlib.h>
#include <gdk/x11/gdkx.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>

namespace lotmark::testing {
namespace {

// Atomic because GLib calls the log writer on whichever thread logs.
std::atomic<int> warnings{0};

// Sees every structured log entry of the process. Warnings, criticals and errors fail the running
// test without ending it; all entries then go on to GLib's default writer, so they are still
// printed as usual.
GLogWriterOutput failOnWarnings(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
    if (level & (G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR)) {
        std::string domain = "(none)";
        std::string message;
        for (gsize i = 0; i < count; ++i) {
            const auto text = [&] {
                // GLib marks a NUL-terminated field with a length of -1; any other length is a
                // byte count, and the value may then lack a terminator.
                return fields[i].length < 0 ? std::string(static_cast<const char*>(fields[i].value))
                                            : std::string(static_cast<const char*>(fields[i].value),
                                                          static_cast<std::size_t>(fields[i].length));
            };
            if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0) domain = text();
            if (std::strcmp(fields[i].key, "MESSAGE") == 0) message = text();
        }
        ++warnings;
        ADD_FAILURE() << "log " << domain << ": " << message;
    }
    return g_log_writer_default(level, fields, count, nullptr);
}

// A connection of our own, so the fake events travel exactly like a user's.
Display* xDisplay() {
    // Opened at first use and kept for the life of the process. It is null when there is no
    // display, which settle allows for.
    static Display* display = XOpenDisplay(nullptr);
    return display;
}

// Gives 0, which is no valid window id, while the widget has no surface yet or when GTK runs on a
// backend other than X11.
Window xWindowOf(Gtk::Widget& widget) {
    GtkNative* native = gtk_widget_get_native(widget.gobj());
    if (!native) return 0;
    GdkSurface* surface = gtk_native_get_surface(native);
    if (!surface || !GDK_IS_X11_SURFACE(surface)) return 0;
    return gdk_x11_surface_get_xid(surface);
}

// Visits a widget before its children. False from `visit` skips that widget's children only;
// siblings are still visited, which is why the searches below test `found` first to end early.
void walk(GtkWidget* widget, const std::function<bool(GtkWidget*)>& visit) {
    if (!visit(widget)) return;
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
        walk(child, visit);
}

}  // namespace

void trapGtkWarnings() {
    // GLib accepts a log writer only once per process, so repeated calls have to stop here.
    static bool installed = false;
    if (installed) return;
    installed = true;
    g_log_set_writer_func(failOnWarnings, nullptr, nullptr);
}

int trappedWarningCount() { return warnings.load(); }

bool waitUntil(const std::function<bool()>& done, double seconds) { return platform::runMainLoopUntil(done, seconds); }

void settle() {
    // Waits until the server has processed what was sent on this connection, so the resulting
    // events are on their way to GTK before frames are counted.
    if (Display* display = xDisplay()) XSync(display, False);
    // Two frames of every toplevel: the first may be the one already scheduled.
    GListModel* toplevels = gtk_window_get_toplevels();
    std::vector<GtkWidget*> shown;
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        auto* window = static_cast<GtkWidget*>(g_list_model_get_item(toplevels, i));
        if (gtk_widget_get_mapped(window)) shown.push_back(window);
        // The list model hands out a reference. The bare pointer stays good because the main loop
        // does not run again until the callbacks below are attached.
        g_object_unref(window);
    }
    // The count outlives this call: a window that does not draw in time ticks later.
    struct Frames {
        // Each window counts down its own two ticks here, while `pending` sums those of all
        // windows: with two windows it starts at 4, and the wait ends at 0.
        int left = 2;
        std::shared_ptr<int> pending;
    };
    auto pending = std::make_shared<int>(0);
    for (GtkWidget* window : shown) {
        *pending += 2;
        // The tick that brings `left` from 2 to 1 keeps the callback, the next one removes it. The
        // destroy function frees Frames in either case, after the last tick or when the window is
        // destroyed earlier, and with it this share of the counter.
        gtk_widget_add_tick_callback(
            window,
            [](GtkWidget*, GdkFrameClock*, gpointer data) -> gboolean {
                auto* frames = static_cast<Frames*>(data);
                --*frames->pending;
                return --frames->left > 0 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
            },
            new Frames{2, pending}, [](gpointer data) { delete static_cast<Frames*>(data); });
        gtk_widget_queue_draw(window);
    }
    // A window whose frame clock is frozen (one just being hidden) draws nothing: bounded wait.
    waitUntil([&] { return *pending <= 0; }, 0.5);
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
}

void showWindow(Gtk::Window& window) {
    // Installed before the window appears, so warnings from its first layout fail the test too.
    trapGtkWarnings();
    window.present();
    // GTK calls a window mapped before the server has necessarily shown it, so the server is asked
    // as well. Setting the input focus on a window that is not viewable is an X error, so
    // focusWindow must come after this wait. A failed ASSERT returns from this function only; the
    // calling test goes on unless it checks.
    ASSERT_TRUE(waitUntil([&] {
        if (!window.get_mapped()) return false;
        const Window xid = xWindowOf(window);
        if (!xid) return false;
        XWindowAttributes attributes;
        return XGetWindowAttributes(xDisplay(), xid, &attributes) && attributes.map_state == IsViewable;
    })) << "the window was not shown";
    focusWindow(window);
    settle();
}

void focusWindow(Gtk::Window& window) {
    const Window xid = xWindowOf(window);
    ASSERT_NE(xid, 0u);
    XRaiseWindow(xDisplay(), xid);
    // Sets the focus directly at the server, so no window manager is needed to activate the
    // window.
    XSetInputFocus(xDisplay(), xid, RevertToPointerRoot, CurrentTime);
    XSync(xDisplay(), False);
    // The result is not checked: a window that stays inactive for two seconds shows up in the
    // test's later expectations, not here.
    waitUntil([&] { return window.is_active(); }, 2.0);
    settle();
}

bool hasLabel(Gtk::Widget& widget, std::string_view label) {
    const std::string wanted(label);
    // GTK returns null when the property has the wanted value, otherwise a newly allocated
    // description of the value it found, which is ours to free.
    char* mismatch = gtk_test_accessible_check_property(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                                        wanted.c_str());
    const bool same = mismatch == nullptr;
    g_free(mismatch);
    return same;
}

bool hasState(Gtk::Widget& widget, GtkAccessibleState state, bool value) {
    char* mismatch = gtk_test_accessible_check_state(GTK_ACCESSIBLE(widget.gobj()), state, value ? TRUE : FALSE);
    const bool same = mismatch == nullptr;
    g_free(mismatch);
    return same;
}

// True for the widget itself and for anything inside it, such as the inner text widget that takes
// the focus of an entry. A widget outside any window has no root and gives false.
bool hasFocusWithin(Gtk::Widget& widget) {
    GtkRoot* root = gtk_widget_get_root(widget.gobj());
    GtkWidget* focus = root ? gtk_root_get_focus(root) : nullptr;
    return focus && (focus == widget.gobj() || gtk_widget_is_ancestor(focus, widget.gobj()));
}

bool isAccessibleHidden(Gtk::Widget& widget) { return hasState(widget, GTK_ACCESSIBLE_STATE_HIDDEN, true); }

// Returns the first match in tree order, or null. Unmapped widgets are skipped with everything
// beneath them, and so are GtkLabels, so a caption with the same words is not returned in place of
// its control.
Gtk::Widget* find(Gtk::Widget& root, std::string_view label) {
    Gtk::Widget* found = nullptr;
    walk(root.gobj(), [&](GtkWidget* widget) {
        if (found || !gtk_widget_get_mapped(widget)) return false;
        if (GTK_IS_LABEL(widget)) return false;
        Gtk::Widget* wrapped = Glib::wrap(widget);
        if (hasLabel(*wrapped, label)) {
            found = wrapped;
            return false;
        }
        return true;
    });
    return found;
}

// Unlike find, this includes widgets that are not mapped and goes on into the children of a match,
// so a labelled container and a control of the same label inside it both appear, the container
// first.
std::vector<Gtk::Widget*> findAll(Gtk::Widget& root, std::string_view label) {
    std::vector<Gtk::Widget*> found;
    walk(root.gobj(), [&](GtkWidget* widget) {
        if (GTK_IS_LABEL(widget)) return false;
        Gtk::Widget* wrapped = Glib::wrap(widget);
        if (hasLabel(*wrapped, label)) found.push_back(wrapped);
        return true;
    });
    return found;
}

// Throws after recording the failure, because a reference has to be returned and there is no
// widget to refer to.
Gtk::Widget& require(Gtk::Widget& root, std::string_view label) {
    Gtk::Widget* widget = find(root, label);
    if (!widget) {
        ADD_FAILURE() << "no shown control labelled \"" << label << "\"";
        throw std::runtime_error("missing control: " + std::string(label));
    }
    return *widget;
}

Gtk::Widget* findText(Gtk::Widget& root, std::string_view text) {
    Gtk::Widget* found = nullptr;
    walk(root.gobj(), [&](GtkWidget* widget) {
        if (found || !gtk_widget_get_mapped(widget)) return false;
        // The whole text must be equal, not a part of it. gtk_label_get_text leaves out markup and
        // mnemonic underscores, so `text` is given as it is displayed.
        if (GTK_IS_LABEL(widget) && std::string_view(gtk_label_get_text(GTK_LABEL(widget))) == text) {
            found = Glib::wrap(widget);
            return false;
        }
        return true;
    });
    return found;
}

// Adds three offsets: the X window's place on the screen, the widget tree's place within that
// surface (client-side shadows take up room), and the widget's place in the tree. With 100, 12 and
// 30 across, x is 142. An empty rectangle means the widget has no place yet, which click waits on.
ScreenRect screenBounds(Gtk::Widget& widget) {
    GtkNative* native = gtk_widget_get_native(widget.gobj());
    if (!native) return {};
    graphene_rect_t bounds;
    if (!gtk_widget_compute_bounds(widget.gobj(), GTK_WIDGET(native), &bounds)) return {};
    double surfaceX = 0, surfaceY = 0;
    gtk_native_get_surface_transform(native, &surfaceX, &surfaceY);
    int originX = 0, originY = 0;
    Window child = 0;
    Display* display = xDisplay();
    XTranslateCoordinates(display, xWindowOf(widget), DefaultRootWindow(display), 0, 0, &originX, &originY, &child);
    return {originX + surfaceX + bounds.origin.x, originY + surfaceY + bounds.origin.y, bounds.size.width,
            bounds.size.height};
}

void clickAt(double screenX, double screenY) {
    xinput::clickAt(xDisplay(), static_cast<int>(std::lround(screenX)), static_cast<int>(std::lround(screenY)), settle);
}

void click(Gtk::Widget& widget) {
    // A control shown a moment ago gets its place at the next frame.
    waitUntil([&] { return screenBounds(widget).width > 0; }, 2.0);
    settle();
    // Measured again after settling, since a frame drawn meanwhile may have moved or resized the
    // control. The click goes to the middle: x 100 and width 80 give 140.
    const ScreenRect rect = screenBounds(widget);
    ASSERT_GT(rect.width, 0) << "the control has no size";
    clickAt(rect.x + rect.width / 2, rect.y + rect.height / 2);
}

void typeText(std::string_view ascii) {
    ASSERT_TRUE(xinput::typeText(xDisplay(), ascii, settle)) << "no key types a character of \"" << ascii << "\"";
}

void pressKey(std::string_view keysymName, const std::vector<std::string_view>& modifiers) {
    ASSERT_TRUE(xinput::pressKey(xDisplay(), keysymName, modifiers, settle)) << "no key " << keysymName;
}

Pixel Picture::at(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return {};
    // Rows follow each other without padding, four bytes to a pixel: in a picture 10 wide, (3, 2)
    // starts at byte (2 * 10 + 3) * 4 = 92. The cast comes first so the product is computed in
    // size_t.
    const std::size_t offset = (static_cast<std::size_t>(y) * width + x) * 4;
    return {rgba[offset], rgba[offset + 1], rgba[offset + 2], rgba[offset + 3]};
}

// Draws the widget through a paintable into a render node, has its window's renderer turn that
// into a texture, and converts the downloaded bytes to straight RGBA. A widget without a native or
// without size gives an empty picture.
Picture render(Gtk::Widget& widget) {
    Picture picture;
    GtkNative* native = gtk_widget_get_native(widget.gobj());
    if (!native) return picture;
    // The paintable's own size is the widget's border box (get_width() is only its content).
    GdkPaintable* paintable = gtk_widget_paintable_new(widget.gobj());
    picture.width = gdk_paintable_get_intrinsic_width(paintable);
    picture.height = gdk_paintable_get_intrinsic_height(paintable);
    picture.rgba.assign(static_cast<std::size_t>(picture.width) * picture.height * 4, 0);
    if (picture.width <= 0 || picture.height <= 0) {
        g_object_unref(paintable);
        return picture;
    }
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable, snapshot, picture.width, picture.height);
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    g_object_unref(paintable);
    // A widget that draws nothing yields no node; the picture then keeps its size and its zeroed,
    // fully transparent pixels.
    if (!node) return picture;
    graphene_rect_t viewport;
    graphene_rect_init(&viewport, 0, 0, static_cast<float>(picture.width), static_cast<float>(picture.height));
    // The viewport cuts the texture to the border box, so shadows drawn outside it are left out
    // and the texture fits the buffer below.
    GdkTexture* texture = gsk_renderer_render_texture(gtk_native_get_renderer(native), node, &viewport);
    gsk_render_node_unref(node);
    const std::size_t stride = static_cast<std::size_t>(picture.width) * 4;
    std::vector<std::uint8_t> bgra(stride * picture.height);
    gdk_texture_download(texture, bgra.data(), stride);
    g_object_unref(texture);
    // Cairo's memory order on a little-endian machine, premultiplied.
    for (std::size_t i = 0; i < bgra.size(); i += 4) {
        const int alpha = bgra[i + 3];
        const auto straight = [alpha](int value) {
            // Undoes the premultiplication, with half the divisor added to round to nearest: value
            // 64 at alpha 128 gives (64 * 255 + 64) / 128 = 128. Alpha 0 carries no colour and
            // must not be divided by; the minimum keeps the result within a byte.
            return alpha == 0 ? 0 : std::min(255, (value * 255 + alpha / 2) / alpha);
        };
        picture.rgba[i] = static_cast<std::uint8_t>(straight(bgra[i + 2]));
        picture.rgba[i + 1] = static_cast<std::uint8_t>(straight(bgra[i + 1]));
        picture.rgba[i + 2] = static_cast<std::uint8_t>(straight(bgra[i]));
        picture.rgba[i + 3] = static_cast<std::uint8_t>(alpha);
    }
    return picture;
}

// Colour components run from 0 to 1 and are scaled to bytes: 0.5 becomes 128, so a tolerance of 2
// accepts 126 to 130. The tolerance does not extend to alpha, which must be fully opaque.
bool matches(const Pixel& pixel, double red, double green, double blue, int tolerance) {
    const auto near = [tolerance](int value, double component) {
        return std::abs(value - static_cast<int>(std::lround(component * 255.0))) <= tolerance;
    };
    return pixel.alpha == 255 && near(pixel.red, red) && near(pixel.green, green) && near(pixel.blue, blue);
}

std::string describe(const Pixel& pixel) {
    // All four channels print as 0 to 255, alpha included, unlike the CSS notation it resembles.
    return "rgba(" + std::to_string(pixel.red) + ", " + std::to_string(pixel.green) + ", " +
           std::to_string(pixel.blue) + ", " + std::to_string(pixel.alpha) + ")";
}

}  // namespace lotmark::testing
