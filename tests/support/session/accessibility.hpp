#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Another process's window as a screen reader sees it: its AT-SPI tree on the accessibility bus
// of $DBUS_SESSION_BUS_ADDRESS, read from outside. Positions are screen pixels, so a test can
// click what it found.
typedef struct _GDBusConnection GDBusConnection;
typedef struct _GVariant GVariant;

namespace lotmark::session {

// One element of the tree that is shown on screen.
struct Accessible {
    std::string role;                  // as the application names it: "button", "label", "text box", "widget", ...
    std::string name;                  // the accessible name (a label's is its text)
    std::string description;           // a control's help text
    std::vector<std::string> actions;  // what assistive technology may invoke on it, by name
    std::string window;                // the name of its top-level window
    int depth = 0;                     // below the window (0)
    int x = 0, y = 0, width = 0, height = 0;  // on the screen
    bool focused = false, selected = false, checked = false, sensitive = false;

    int centreX() const { return x + width / 2; }
    int centreY() const { return y + height / 2; }
};

// One event an application sent to screen readers: a state that changed ("StateChanged", with
// `kind` "focused", "pressed", ...) or a property ("PropertyChange", with `kind`
// "accessible-name", "accessible-description", ...), from the element at `sender` and `path`.
struct AccessibleEvent {
    std::string sender, path;
    std::string member, kind;
    int detail = 0;     // a state's new value
    std::string value;  // a property's new text
};

class AccessibilityReader {
public:
    AccessibilityReader();
    ~AccessibilityReader();
    AccessibilityReader(const AccessibilityReader&) = delete;
    AccessibilityReader& operator=(const AccessibilityReader&) = delete;
    // Empty when the accessibility bus answers; else why not.
    const std::string& error() const { return error_; }

    // The shown elements of every top-level window of process `pid`, depth first in the tree's
    // order; empty while the process has not registered. Hidden subtrees are left out.
    std::vector<Accessible> read(pid_t pid);

    // From the first call on, every event of every application is kept, in the order sent.
    void listen();
    const std::vector<AccessibleEvent>& events() const { return events_; }
    // A round trip to the element, which gives its name: once it returns, every event its
    // application sent before is in events().
    std::string sync(const std::string& sender, const std::string& path);

private:
    static void received(GDBusConnection*, const char* sender, const char* path, const char* interface,
                         const char* member, GVariant* parameters, void* reader);

    GDBusConnection* connection_ = nullptr;
    std::string error_;
    unsigned subscription_ = 0;
    std::vector<AccessibleEvent> events_;
};

// The first element with this role and name (any role when `role` is empty).
const Accessible* find(const std::vector<Accessible>& tree, std::string_view role, std::string_view name);
// The tree as text, one element a line, for a failure message.
std::string describe(const std::vector<Accessible>& tree);

}  // namespace lotmark::session
