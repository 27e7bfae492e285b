#include "shell/app/window_placement.hpp"

#include <gdk/gdk.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <memory>
#include <utility>

#ifdef GDK_WINDOWING_X11
#include <X11/Xlib.h>
#include <gdk/x11/gdkx.h>
#endif

namespace lotmark {

namespace {

// Centres the window for the size it has or is about to take; returns that size.
std::pair<int, int> centreNow(Gtk::Window& window) {
#ifdef GDK_WINDOWING_X11
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window.gobj()));
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window.gobj()));
    if (!surface || !GDK_IS_X11_DISPLAY(display)) return {0, 0};
    GdkMonitor* monitor = gdk_display_get_monitor_at_surface(display, surface);
    if (!monitor) return {0, 0};
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    int width = gdk_surface_get_width(surface), height = gdk_surface_get_height(surface);
    if (width <= 1 || height <= 1) {
        // Not laid out yet: the size it is about to take.
        int minimum = 0, baseline = 0;
        gtk_widget_measure(GTK_WIDGET(window.gobj()), GTK_ORIENTATION_HORIZONTAL, -1, &minimum, &width, &baseline,
                           &baseline);
        gtk_widget_measure(GTK_WIDGET(window.gobj()), GTK_ORIENTATION_VERTICAL, width, &minimum, &height, &baseline,
                           &baseline);
    }
    const int scale = gdk_surface_get_scale_factor(surface);
    const int x = area.x + std::max(0, (area.width - width) / 2);
    const int y = area.y + std::max(0, (area.height - height) / 2);
    XMoveWindow(gdk_x11_display_get_xdisplay(display), gdk_x11_surface_get_xid(surface), x * scale, y * scale);
    XFlush(gdk_x11_display_get_xdisplay(display));
    return {width, height};
#else
    (void)window;
    return {0, 0};
#endif
}

}  // namespace

void centreOnScreen(Gtk::Window& window) {
    // After the first map the surface has its size; later maps keep where it was put. The
    // size measured before the first layout can still change with it (a wrapped text), so a
    // layout to another size centres it again.
    struct Placement {
        Gtk::Window* window;
        std::pair<int, int> size{0, 0};
        bool placed = false;
    };
    auto placement = std::make_shared<Placement>(Placement{&window});
    window.signal_map().connect(
        [placement] {
            if (placement->placed) return;
            placement->placed = true;
            placement->size = centreNow(*placement->window);
            GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(placement->window->gobj()));
            if (!surface) return;
            g_signal_connect_data(
                surface, "layout", G_CALLBACK(+[](GdkSurface*, int width, int height, gpointer data) {
                    Placement* p = static_cast<std::shared_ptr<Placement>*>(data)->get();
                    if (p->size != std::pair{width, height}) p->size = centreNow(*p->window);
                }),
                new std::shared_ptr<Placement>(placement),
                +[](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Placement>*>(data); },
                GConnectFlags{});
        },
        true);
}

}  // namespace lotmark
