/*
 * Does the one job of a window manager that fullscreen needs: it hears state requests sent to the
 * root window and rewrites the state property of the window they name. It has its own X
 * connection, whose descriptor is watched by GLib's default main context, so requests are answered
 * only while that loop runs. Each wake-up drains the connection and passes client messages on to
 * be answered.
 */
#include "support/web/fullscreen_manager.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <glib-unix.h>

#include <algorithm>
#include <vector>

namespace lotmark::testing {

// Lives on the heap because the watch keeps its bare address.
struct FullscreenManager::State {
    Display* display = nullptr;
    guint watch = 0;
    Atom wmState = 0, fullscreen = 0;

    // Reads at most 64 states; a missing property gives an empty list. Items of format 32 arrive
    // as long, hence the cast.
    std::vector<Atom> states(Window window) const {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::vector<Atom> atoms;
        if (XGetWindowProperty(display, window, wmState, 0, 64, False, XA_ATOM, &type, &format, &count, &after,
                               &data) == Success &&
            data) {
            if (type == XA_ATOM && format == 32) {
                const auto* values = reinterpret_cast<const long*>(data);
                atoms.assign(values, values + count);
            }
            XFree(data);
        }
        return atoms;
    }

    // A request: data.l[0] 0 remove, 1 add, 2 toggle; data.l[1] and [2] the states named.
    void answer(const XClientMessageEvent& request) {
        if (request.message_type != wmState || request.format != 32) return;
        // One message can name two states, so fullscreen may stand in either place.
        const auto named = [&](int i) { return static_cast<Atom>(request.data.l[i]) == fullscreen; };
        if (!named(1) && !named(2)) return;
        std::vector<Atom> atoms = states(request.window);
        const bool on = std::find(atoms.begin(), atoms.end(), fullscreen) != atoms.end();
        const long action = request.data.l[0];
        // Toggle turns into add or remove by the current state; a value other than 1 or 2 counts
        // as remove.
        const bool wanted = action == 1 || (action == 2 && !on);
        if (wanted == on) return;
        if (wanted)
            atoms.push_back(fullscreen);
        else
            atoms.erase(std::remove(atoms.begin(), atoms.end(), fullscreen), atoms.end());
        // The property is replaced whole, so the window's other states are written back with it.
        // Xlib expects format 32 data as an array of long.
        std::vector<long> values(atoms.begin(), atoms.end());
        XChangeProperty(display, request.window, wmState, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(values.data()), static_cast<int>(values.size()));
        XFlush(display);
    }

    void serve() {
        // Xlib may read several events at once into its own queue. Any left there would not wake
        // the descriptor's watch again, so the loop empties it.
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == ClientMessage) answer(event.xclient);
        }
    }
};

FullscreenManager::FullscreenManager() : state_(std::make_unique<State>()) {
    state_->display = XOpenDisplay(nullptr);
    // Without a display no watch is set, and the object tests as false.
    if (!state_->display) return;
    Display* display = state_->display;
    state_->wmState = XInternAtom(display, "_NET_WM_STATE", False);
    state_->fullscreen = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False);
    // The toolkit sends its requests to the root window for its manager; SubstructureNotify
    // receives them without taking over the mapping of windows.
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    // The loop only waits for input, so an unsent XSelectInput would stay in the buffer and no
    // request would arrive.
    XFlush(display);
    state_->watch = g_unix_fd_add(
        ConnectionNumber(display), G_IO_IN,
        +[](gint, GIOCondition, gpointer data) -> gboolean {
            static_cast<State*>(data)->serve();
            return G_SOURCE_CONTINUE;
        },
        state_.get());
}

FullscreenManager::~FullscreenManager() {
    // The watch goes first, as its callback uses both the connection and the State.
    if (state_->watch) g_source_remove(state_->watch);
    if (state_->display) XCloseDisplay(state_->display);
}

FullscreenManager::operator bool() const { return state_->display != nullptr; }

}  // namespace lotmark::testing
