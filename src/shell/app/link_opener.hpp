#pragma once

#include <functional>
#include <string>

namespace Gtk {
class Window;
}

namespace lotmark {

// The one way a page address leaves the application: the desktop's default browser, and only
// for an https address (checked again here, at the moment of opening). Tests replace the
// desktop with their own opener.
class LinkOpener {
public:
    using Opener = std::function<void(const std::string& address)>;

    // Opens `address` over `parent` when it may be opened; answers whether it was handed on.
    static bool open(const std::string& address, Gtk::Window* parent);

    // Replaces the desktop (null restores it).
    static void setOpenerForTesting(Opener opener);
};

}  // namespace lotmark
