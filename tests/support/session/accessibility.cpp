/*
 * Reads the accessibility tree of a process and records the events applications send to screen
 * readers. The constructor asks the session bus for the accessibility bus address and connects; if
 * that fails, the error text is set and reads return empty results. A read finds the application
 * by process id, loads its nodes level by level through batches of asynchronous calls, then
 * flattens the visible ones into a depth-first list in screen coordinates. Event signals arrive
 * through the same default main loop that the batches run, so events may also be recorded while a
 * tree is being read.
 */
#include "support/session/accessibility.hpp"

#include "support/session/x_display.hpp"

#include <gio/gio.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <sstream>

// The tree is read over D-Bus directly, a level at a time with every request of the level in
// flight at once: the application answers them in a row, instead of one round trip (through
// the bus daemon and back) per property of every element.
namespace lotmark::session {
namespace {

const char* const accessibleInterface = "org.a11y.atspi.Accessible";
const char* const componentInterface = "org.a11y.atspi.Component";
const char* const actionInterface = "org.a11y.atspi.Action";

// AT-SPI state bits.
enum : unsigned {
    // Each value is a bit position in the 64-bit state set, not a mask; Node::has() shifts by it.
    checkedState = 4,
    focusedState = 12,
    pressedState = 20,
    selectedState = 23,
    sensitiveState = 24,
    visibleState = 30
};
// Coordinates relative to the element's window.
const guint32 windowCoordinates = 1;

// One element while the tree is being read. Requests in flight hold its address, so nodes below
// the application are owned through unique_ptr and do not move when a vector of children grows. A
// property whose request fails keeps the default given here.
struct Node {
    std::string bus, path;
    std::string role, name, description;
    std::vector<std::string> actions;
    guint64 states = 0;
    bool hasExtents = false;
    int x = 0, y = 0, width = 0, height = 0;
    // The (bus name, object path) pairs as answered; the nodes in `children` are made from them
    // later, and only where the walk goes deeper.
    std::vector<std::pair<std::string, std::string>> childRefs;
    std::vector<std::unique_ptr<Node>> children;
    bool has(unsigned state) const { return (states >> state) & 1u; }
};

// Requests in flight, each filling its node when it answers.
class Batch {
public:
    explicit Batch(GDBusConnection* connection) : connection_(connection) {}

    // Sends one request and returns at once; `fill` runs later, from the main loop, with the
    // reply. The node must outlive the request. A floating `parameters` value is consumed by the
    // call, so each request needs a newly built one.
    void call(Node& node, const char* interface, const char* method, GVariant* parameters,
              void (*fill)(Node&, GVariant*)) {
        // Owned by the call until answered() takes it back into a unique_ptr.
        auto* request = new Request{this, &node, fill};
        ++pending_;
        // Each request gives up after 5000 ms, and a timeout also reaches answered(), so an
        // application that hangs still lets the count fall.
        g_dbus_connection_call(connection_, node.bus.c_str(), node.path.c_str(), interface, method, parameters, nullptr,
                               G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, answered, request);
    }
    // Runs the main loop until every request answered (or failed).
    void wait() {
        // A limit on the whole level, well above the 5 seconds of a single request. It is checked
        // between iterations, each of which blocks until the loop has something to dispatch.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (pending_ > 0 && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, TRUE);
    }

private:
    struct Request {
        Batch* batch;
        Node* node;
        void (*fill)(Node&, GVariant*);
    };
    static void answered(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Request> request(static_cast<Request*>(data));
        // Null on an error reply or a timeout. The error is dropped on purpose: many elements lack
        // an interface such as Action, and the node then simply keeps its defaults.
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        if (reply) {
            request->fill(*request->node, reply);
            g_variant_unref(reply);
        }
        // Counted down on failure as well, otherwise wait() would run to its time limit.
        --request->batch->pending_;
    }

    GDBusConnection* connection_;
    int pending_ = 0;
};

void fillRole(Node& node, GVariant* reply) {
    const gchar* role = nullptr;
    // The & in the format borrows the string from the reply, so it is copied into the node before
    // the caller releases the reply.
    g_variant_get(reply, "(&s)", &role);
    node.role = role ? role : "";
}

void fillName(Node& node, GVariant* reply) {
    GVariant* value = nullptr;
    // Properties.Get wraps its answer in a variant. Unpacking it yields a new reference, which is
    // released below whether or not it held a string.
    g_variant_get(reply, "(v)", &value);
    if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) node.name = g_variant_get_string(value, nullptr);
    if (value) g_variant_unref(value);
}

void fillDescription(Node& node, GVariant* reply) {
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
        node.description = g_variant_get_string(value, nullptr);
    if (value) g_variant_unref(value);
}

// An element without actions does not answer: it keeps none.
void fillActions(Node& node, GVariant* reply) {
    GVariantIter* actions = nullptr;
    g_variant_get(reply, "(a(sss))", &actions);
    const gchar* name = nullptr;
    // Each action is a triple of strings, of which only the first is kept.
    while (actions && g_variant_iter_next(actions, "(&s&s&s)", &name, nullptr, nullptr))
        node.actions.emplace_back(name);
    if (actions) g_variant_iter_free(actions);
}

void fillStates(Node& node, GVariant* reply) {
    GVariantIter* words = nullptr;
    g_variant_get(reply, "(au)", &words);
    guint32 word = 0;
    // The state set comes as two 32-bit words, low word first. For example, the words 0x41000000
    // and 0 set bits 24 and 30, sensitive and visible; bit 0 of the second word would become state
    // 32.
    for (int i = 0; words && i < 2 && g_variant_iter_next(words, "u", &word); ++i)
        node.states |= static_cast<guint64>(word) << (32 * i);
    if (words) g_variant_iter_free(words);
}

void fillExtents(Node& node, GVariant* reply) {
    g_variant_get(reply, "((iiii))", &node.x, &node.y, &node.width, &node.height);
    node.hasExtents = true;
}

// Only records the references. It serves the registry and the application as well as the elements,
// since all answer GetChildren in the same form.
void fillChildren(Node& node, GVariant* reply) {
    GVariantIter* references = nullptr;
    g_variant_get(reply, "(a(so))", &references);
    const gchar* bus = nullptr;
    const gchar* path = nullptr;
    while (references && g_variant_iter_next(references, "(&s&o)", &bus, &path)) node.childRefs.emplace_back(bus, path);
    if (references) g_variant_iter_free(references);
}

// Reads each node's role, name, states, extents and children at once; then the same for the
// children of those shown, a level at a time. A widget that is not visible, or hidden from
// accessibility, lacks "visible" (GTK marks only windows "showing"), and so does all below it.
void readLevels(GDBusConnection* connection, std::vector<Node*> level) {
    // `windows` is true for the first level only: top-level windows are descended into whatever
    // their visible bit says, and flatten() makes the same exception at depth 0.
    for (bool windows = true; !level.empty(); windows = false) {
        Batch batch(connection);
        for (Node* node : level) {
            batch.call(*node, accessibleInterface, "GetRoleName", nullptr, fillRole);
            batch.call(*node, "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", accessibleInterface, "Name"), fillName);
            batch.call(*node, "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", accessibleInterface, "Description"), fillDescription);
            batch.call(*node, actionInterface, "GetActions", nullptr, fillActions);
            batch.call(*node, accessibleInterface, "GetState", nullptr, fillStates);
            batch.call(*node, componentInterface, "GetExtents", g_variant_new("(u)", windowCoordinates), fillExtents);
            batch.call(*node, accessibleInterface, "GetChildren", nullptr, fillChildren);
        }
        // Everything below uses states and child references, which are filled in only once the
        // level has answered.
        batch.wait();
        std::vector<Node*> next;
        for (Node* node : level) {
            // The hidden node itself stays in the tree, and flatten() drops it; skipping its
            // children here saves the requests for its whole subtree.
            if (!windows && !node->has(visibleState)) continue;
            for (const auto& [bus, path] : node->childRefs) {
                // This path is the null reference of AT-SPI, which names no element that could be
                // asked.
                if (path == "/org/a11y/atspi/null") continue;
                auto child = std::make_unique<Node>();
                child->bus = bus;
                child->path = path;
                // The raw pointer stays valid after the move, because only the ownership changes
                // hands.
                next.push_back(child.get());
                node->children.push_back(std::move(child));
            }
        }
        level = std::move(next);
    }
}

// Appends the node and then its children, so a parent comes before its descendants. The origin is
// that of the window and is passed down unchanged, because extents are relative to the window and
// not to the parent: with a window at 100,50, an element at 10,20 lands at 110,70 at any depth.
void flatten(const Node& node, int depth, const std::string& window, int originX, int originY,
             std::vector<Accessible>& out) {
    // Returning before the children are visited leaves out the whole subtree.
    if (depth > 0 && !node.has(visibleState)) return;
    Accessible element;
    element.role = node.role;
    element.name = node.name;
    element.description = node.description;
    element.actions = node.actions;
    element.window = window;
    element.depth = depth;
    if (node.hasExtents) {
        element.x = originX + node.x;
        element.y = originY + node.y;
        element.width = node.width;
        element.height = node.height;
    }
    element.focused = node.has(focusedState);
    element.selected = node.has(selectedState);
    // A toggle button that is held down reports pressed instead of checked; both count as checked
    // here.
    element.checked = node.has(checkedState) || node.has(pressedState);
    element.sensitive = node.has(sensitiveState);
    out.push_back(element);
    for (const auto& child : node.children) flatten(*child, depth + 1, window, originX, originY, out);
}

// Blocks for up to 5 seconds and returns null on any failure. The caller owns the reply and must
// unref it.
GVariant* callSync(GDBusConnection* connection, const char* bus, const char* path, const char* interface,
                   const char* method, GVariant* parameters) {
    return g_dbus_connection_call_sync(connection, bus, path, interface, method, parameters, nullptr,
                                       G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
}

}  // namespace

AccessibilityReader::AccessibilityReader() {
    GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!session) {
        error_ = "no session bus";
        return;
    }
    // The accessibility bus starts on this first request.
    GVariant* reply = callSync(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr);
    // The session bus was needed only to learn the address; all later calls go over connection_.
    g_object_unref(session);
    if (!reply) {
        error_ = "the accessibility bus did not start (at-spi2-core)";
        return;
    }
    const gchar* address = nullptr;
    g_variant_get(reply, "(&s)", &address);
    GError* failure = nullptr;
    // The address leads to a message bus, not to a single peer, so the connection must
    // authenticate as a client and register with the bus to get a name of its own.
    connection_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &failure);
    // Released only now, because `address` points into the reply.
    g_variant_unref(reply);
    if (!connection_) {
        error_ = std::string("cannot connect to the accessibility bus: ") + (failure ? failure->message : "");
        g_clear_error(&failure);
    }
}

AccessibilityReader::~AccessibilityReader() {
    // The subscription carries `this` as its data, so it ends before the connection is released
    // and the reader goes away.
    if (subscription_) g_dbus_connection_signal_unsubscribe(connection_, subscription_);
    if (connection_) g_object_unref(connection_);
}

void AccessibilityReader::listen() {
    // A second call does nothing, so events are not recorded twice.
    if (!connection_ || subscription_) return;
    subscription_ = g_dbus_connection_signal_subscribe(connection_, nullptr, "org.a11y.atspi.Event.Object", nullptr,
                                                       nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, received, this,
                                                       nullptr);
    // The bus adds the match rule in the order of our messages: a round trip sees it in place.
    g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                "GetId", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
}

// Runs from the main loop for each matching signal. `reader` is the `this` given to listen(),
// since a C callback has no object of its own.
void AccessibilityReader::received(GDBusConnection*, const char* sender, const char* path, const char*,
                                   const char* member, GVariant* parameters, void* reader) {
    // Unpacking with a format that does not fit the value is a programming error in GLib, so
    // signals of another shape are dropped first.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(siiva{sv})"))) return;
    AccessibleEvent event{sender ? sender : "", path ? path : "", member ? member : ""};
    const gchar* kind = nullptr;
    GVariant* value = nullptr;
    // Keeps the first integer as the detail and skips the second one and the trailing dictionary.
    g_variant_get(parameters, "(&siiv@a{sv})", &kind, &event.detail, nullptr, &value, nullptr);
    event.kind = kind ? kind : "";
    // Other value types leave the text empty.
    if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) event.value = g_variant_get_string(value, nullptr);
    if (value) g_variant_unref(value);
    static_cast<AccessibilityReader*>(reader)->events_.push_back(std::move(event));
}

// An empty result can mean no connection, a failed call or an element without a name.
std::string AccessibilityReader::sync(const std::string& sender, const std::string& path) {
    if (!connection_) return "";
    Node node{sender, path};
    if (GVariant* reply = callSync(connection_, sender.c_str(), path.c_str(), "org.freedesktop.DBus.Properties", "Get",
                                   g_variant_new("(ss)", accessibleInterface, "Name"))) {
        fillName(node, reply);
        g_variant_unref(reply);
    }
    // The signals that came before the reply wait on the main loop, in their order.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    return node.name;
}

std::vector<Accessible> AccessibilityReader::read(pid_t pid) {
    std::vector<Accessible> tree;
    if (!connection_) return tree;
    // The registry lists the applications; the bus daemon knows each one's process.
    Node desktop{"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"};
    if (GVariant* reply = callSync(connection_, desktop.bus.c_str(), desktop.path.c_str(), accessibleInterface,
                                   "GetChildren", nullptr)) {
        fillChildren(desktop, reply);
        g_variant_unref(reply);
    }
    // Several applications share the registry, so each one's bus name is resolved to a process id
    // and the others are passed over.
    for (const auto& [bus, path] : desktop.childRefs) {
        GVariant* owner = callSync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   "GetConnectionUnixProcessID", g_variant_new("(s)", bus.c_str()));
        // An application may have left the bus since the registry listed it.
        if (!owner) continue;
        guint32 process = 0;
        g_variant_get(owner, "(u)", &process);
        g_variant_unref(owner);
        if (process != static_cast<guint32>(pid)) continue;

        Node application{bus, path};
        if (GVariant* reply =
                callSync(connection_, bus.c_str(), path.c_str(), accessibleInterface, "GetChildren", nullptr)) {
            fillChildren(application, reply);
            g_variant_unref(reply);
        }
        // Raw pointers for the walk; `application` owns the nodes and outlives their use in this
        // iteration.
        std::vector<Node*> windows;
        for (const auto& [windowBus, windowPath] : application.childRefs) {
            auto window = std::make_unique<Node>();
            window->bus = windowBus;
            window->path = windowPath;
            windows.push_back(window.get());
            application.children.push_back(std::move(window));
        }
        readLevels(connection_, windows);
        // Window coordinates become screen ones through the X window of the same size (and name).
        const auto shown = shownWindows(pid);
        for (const Node* window : windows) {
            // The first X window of equal size is taken, and a later one of the same size replaces
            // it if its name is equal too. With two 400x300 windows "A" and "B", the node named
            // "B" first takes "A" and then settles on "B".
            const ShownWindow* match = nullptr;
            for (const auto& each : shown) {
                if (each.width != window->width || each.height != window->height) continue;
                if (!match || each.name == window->name) match = &each;
            }
            // A window without a counterpart of its size has no known origin and is left out with
            // all its elements.
            if (match) flatten(*window, 0, window->name, match->x, match->y, tree);
        }
    }
    return tree;
}

// The result points into `tree`, so it is valid only while that vector lives unchanged. The name
// must match exactly, and an empty name matches only unnamed elements.
const Accessible* find(const std::vector<Accessible>& tree, std::string_view role, std::string_view name) {
    for (const auto& element : tree)
        if ((role.empty() || element.role == role) && element.name == name) return &element;
    return nullptr;
}

std::string describe(const std::vector<Accessible>& tree) {
    std::ostringstream text;
    for (const auto& element : tree) {
        // Two spaces per level: a button at depth 2 prints as four spaces, then button "Save"
        // @110,70 80x30, then its states.
        text << std::string(static_cast<std::size_t>(element.depth) * 2, ' ') << element.role << " \"" << element.name
             << "\"";
        text << " @" << element.x << "," << element.y << " " << element.width << "x" << element.height;
        if (element.focused) text << " focused";
        if (element.selected) text << " selected";
        if (element.checked) text << " checked";
        // The unusual case is the one printed, so an enabled control carries no mark.
        if (!element.sensitive) text << " insensitive";
        text << "\n";
    }
    return text.str();
}

}  // namespace lotmark::session
