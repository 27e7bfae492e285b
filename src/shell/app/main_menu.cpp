/*
 * Builds the menu model and names the action behind each destination. The items hold only action
 * names, so nothing here runs a command: GTK looks the name up among the application's actions
 * when the item is shown or chosen.
 */
#include "shell/app/main_menu.hpp"

#include <giomm/menuitem.h>

namespace lotmark {

namespace {

// Prefixes the bare name, so "back" becomes "app.back". The application must register an action
// under that same bare name, or the item stays disabled.
Glib::RefPtr<Gio::MenuItem> item(const char* label, const char* action, const char* accel = nullptr) {
    auto entry = Gio::MenuItem::create(label, std::string("app.") + action);
    // The value must be a string variant in GTK's accelerator syntax, where "<Control>bracketleft"
    // means Ctrl+[.
    if (accel) entry->set_attribute_value("accel", Glib::Variant<Glib::ustring>::create(accel));
    return entry;
}

}  // namespace

std::string MainMenu::destinationAction(Destination destination) {
    switch (destination) {
    case Destination::auctions: return "show-auctions";
    case Destination::history: return "show-history";
    case Destination::settings: return "show-settings";
    }
    // Reached only by a value outside the cases above; it keeps the function from ending without a
    // result.
    return "show-auctions";
}

Glib::RefPtr<Gio::Menu> MainMenu::build() {
    auto bar = Gio::Menu::create();

    auto application = Gio::Menu::create();
    auto about = Gio::Menu::create();
    about->append_item(item("About Lotmark", "about"));
    auto hide = Gio::Menu::create();
    hide->append_item(item("Hide Lotmark", "hide", "<Control>h"));
    auto quit = Gio::Menu::create();
    quit->append_item(item("Quit Lotmark", "quit", "<Control>q"));
    // Sections without a label are divided by separators, so these three entries appear as
    // separate groups.
    application->append_section(about);
    application->append_section(hide);
    application->append_section(quit);
    bar->append_submenu("Lotmark", application);

    auto edit = Gio::Menu::create();
    edit->append_item(item("Cut", "cut", "<Control>x"));
    edit->append_item(item("Copy", "copy", "<Control>c"));
    edit->append_item(item("Paste", "paste", "<Control>v"));
    edit->append_item(item("Select All", "select-all", "<Control>a"));
    bar->append_submenu("Edit", edit);

    auto browser = Gio::Menu::create();
    browser->append_item(item("Focus Address", "focus-address", "<Control>l"));
    browser->append_item(item("New Tab", "new-tab", "<Control>t"));
    browser->append_item(item("Close Tab", "close-tab", "<Control>w"));
    browser->append_item(item("Back", "back", "<Control>bracketleft"));
    browser->append_item(item("Forward", "forward", "<Control>bracketright"));
    browser->append_item(item("Reload", "reload", "<Control>r"));
    browser->append_item(item("Stop Loading", "stop", "<Control>period"));
    browser->append_item(item("Next Tab", "next-tab", "<Control><Shift>bracketright"));
    browser->append_item(item("Previous Tab", "previous-tab", "<Control><Shift>bracketleft"));
    bar->append_submenu("Browser", browser);
    return bar;
}

}  // namespace lotmark
