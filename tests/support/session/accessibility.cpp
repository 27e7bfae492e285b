#include "support/session/accessibility.hpp"

#include "support/session/x_display.hpp"

#include <atspi/atspi.h>

#include <cstdlib>
#include <sstream>

namespace lotmark::session {
namespace {

std::string take(gchar* text) {
    std::string value = text ? text : "";
    g_free(text);
    return value;
}

// Web content comes from the web process; reading it costs a round trip per element.
bool isPage(const std::string& role) { return role == "document web" || role == "document frame"; }

struct Walk {
    std::vector<Accessible>& out;
    bool pages;
    std::string window;
    int originX = 0, originY = 0;

    void visit(AtspiAccessible* node, int depth) {
        GError* error = nullptr;
        AtspiStateSet* states = atspi_accessible_get_state_set(node);
        // GTK marks only windows "showing"; a widget that is not visible, or hidden from
        // accessibility, is left out of the tree or lacks "visible".
        const bool showing = states && atspi_state_set_contains(states, ATSPI_STATE_VISIBLE);
        Accessible element;
        element.role = take(atspi_accessible_get_role_name(node, &error));
        g_clear_error(&error);
        if (depth > 0 && !showing) {
            if (states) g_object_unref(states);
            return;
        }
        element.name = take(atspi_accessible_get_name(node, &error));
        g_clear_error(&error);
        element.window = window;
        element.depth = depth;
        if (states) {
            element.focused = atspi_state_set_contains(states, ATSPI_STATE_FOCUSED);
            element.selected = atspi_state_set_contains(states, ATSPI_STATE_SELECTED);
            element.checked = atspi_state_set_contains(states, ATSPI_STATE_CHECKED) ||
                              atspi_state_set_contains(states, ATSPI_STATE_PRESSED);
            element.sensitive = atspi_state_set_contains(states, ATSPI_STATE_SENSITIVE);
            g_object_unref(states);
        }
        if (AtspiComponent* component = atspi_accessible_get_component_iface(node)) {
            if (AtspiRect* rect = atspi_component_get_extents(component, ATSPI_COORD_TYPE_WINDOW, &error)) {
                element.x = originX + rect->x;
                element.y = originY + rect->y;
                element.width = rect->width;
                element.height = rect->height;
                g_free(rect);
            }
            g_clear_error(&error);
            g_object_unref(component);
        }
        if (AtspiText* text = atspi_accessible_get_text_iface(node)) {
            element.text = take(atspi_text_get_text(text, 0, -1, &error));
            g_clear_error(&error);
            g_object_unref(text);
        }
        out.push_back(element);
        if (isPage(element.role) && !pages) return;
        const gint count = atspi_accessible_get_child_count(node, &error);
        g_clear_error(&error);
        for (gint i = 0; i < count; ++i) {
            AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, &error);
            g_clear_error(&error);
            if (!child) continue;
            visit(child, depth + 1);
            g_object_unref(child);
        }
    }
};

}  // namespace

AccessibilityReader::AccessibilityReader() {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
        error_ = "no session bus";
        return;
    }
    const int status = atspi_init();
    if (status != 0 && status != 1) error_ = "atspi_init failed";
}

std::vector<Accessible> AccessibilityReader::read(pid_t pid, bool pages) {
    std::vector<Accessible> tree;
    if (!error_.empty()) return tree;
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop) return tree;
    GError* error = nullptr;
    const gint applications = atspi_accessible_get_child_count(desktop, &error);
    g_clear_error(&error);
    for (gint a = 0; a < applications; ++a) {
        AtspiAccessible* application = atspi_accessible_get_child_at_index(desktop, a, &error);
        g_clear_error(&error);
        if (!application) continue;
        const guint owner = atspi_accessible_get_process_id(application, &error);
        g_clear_error(&error);
        if (owner != static_cast<guint>(pid)) {
            g_object_unref(application);
            continue;
        }
        // What changed since the last read (titles, states, children) is read afresh.
        atspi_accessible_clear_cache(application);
        const auto shown = shownWindows(pid);
        const gint windows = atspi_accessible_get_child_count(application, &error);
        g_clear_error(&error);
        for (gint w = 0; w < windows; ++w) {
            AtspiAccessible* window = atspi_accessible_get_child_at_index(application, w, &error);
            g_clear_error(&error);
            if (!window) continue;
            Walk walk{tree, pages, take(atspi_accessible_get_name(window, &error))};
            g_clear_error(&error);
            // Window coordinates: its X window, by name and size.
            int width = 0, height = 0;
            if (AtspiComponent* component = atspi_accessible_get_component_iface(window)) {
                if (AtspiPoint* size = atspi_component_get_size(component, &error)) {
                    width = size->x;
                    height = size->y;
                    g_free(size);
                }
                g_clear_error(&error);
                g_object_unref(component);
            }
            const ShownWindow* match = nullptr;
            for (const auto& each : shown) {
                if (each.width != width || each.height != height) continue;
                if (!match || each.name == walk.window) match = &each;
            }
            if (match) {
                walk.originX = match->x;
                walk.originY = match->y;
                walk.visit(window, 0);
            }
            g_object_unref(window);
        }
        g_object_unref(application);
    }
    g_object_unref(desktop);
    return tree;
}

const Accessible* find(const std::vector<Accessible>& tree, std::string_view role, std::string_view name) {
    for (const auto& element : tree)
        if ((role.empty() || element.role == role) && element.name == name) return &element;
    return nullptr;
}

std::vector<const Accessible*> findAll(const std::vector<Accessible>& tree, std::string_view role,
                                       std::string_view prefix) {
    std::vector<const Accessible*> found;
    for (const auto& element : tree)
        if ((role.empty() || element.role == role) && element.name.compare(0, prefix.size(), prefix) == 0)
            found.push_back(&element);
    return found;
}

std::string describe(const std::vector<Accessible>& tree) {
    std::ostringstream text;
    for (const auto& element : tree) {
        text << std::string(static_cast<std::size_t>(element.depth) * 2, ' ') << element.role << " \"" << element.name
             << "\"";
        if (!element.text.empty() && element.text != element.name) text << " text=\"" << element.text << "\"";
        text << " @" << element.x << "," << element.y << " " << element.width << "x" << element.height;
        if (element.focused) text << " focused";
        if (element.selected) text << " selected";
        if (element.checked) text << " checked";
        if (!element.sensitive) text << " insensitive";
        text << "\n";
    }
    return text.str();
}

}  // namespace lotmark::session
