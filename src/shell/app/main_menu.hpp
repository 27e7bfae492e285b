#pragma once

#include "shell/main_view/product_view_state.hpp"

#include <giomm/menu.h>

#include <string>

namespace lotmark {

// The menu bar: the application menu, Edit and Browser, all of application actions ("app.").
// Only Quit, Hide and the destinations register accelerators; the Edit and Browser items show
// their keys through the "accel" attribute, so the focused widget keeps Ctrl+C and the Browser
// keys have one dispatcher, the main window's key hook.
struct MainMenu {
    MainMenu() = delete;

    static Glib::RefPtr<Gio::Menu> build();
    // "show-auctions", "show-history", "show-settings".
    static std::string destinationAction(Destination destination);
};

}  // namespace lotmark
