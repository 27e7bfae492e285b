/*
 * Passes an address to SettingsModel::openLink with a callback that gives the checked address to
 * the replacement opener when one is set, and to GTK otherwise.
 */
#include "shell/app/link_opener.hpp"

#include "shell/settings/settings_model.hpp"

#include <gtk/gtk.h>
#include <gtkmm/window.h>

namespace lotmark {

namespace {

// A function-local static, built on first use, so callers depend on no initialization order.
LinkOpener::Opener& replacement() {
    static LinkOpener::Opener opener;
    return opener;
}

}  // namespace

bool LinkOpener::open(const std::string& address, Gtk::Window* parent) {
    return SettingsModel::openLink(address, [parent](const std::string& checked) {
        if (replacement()) {
            replacement()(checked);
            return;
        }
        gtk_show_uri(parent ? parent->gobj() : nullptr, checked.c_str(), GDK_CURRENT_TIME);
    });
}

void LinkOpener::setOpenerForTesting(Opener opener) { replacement() = std::move(opener); }

}  // namespace lotmark
