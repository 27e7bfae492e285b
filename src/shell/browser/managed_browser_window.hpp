#pragma once

#include "shell/browser/browser_key_router.hpp"

#include <gtkmm/applicationwindow.h>
#include <gtkmm/eventcontrollerkey.h>

#include <functional>

namespace lotmark {

// The main window. Every key press passes `browserKey` first, in the capture phase, so the Browser
// shortcuts reach the selected tab while the page or the address field has focus; true consumes it.
class ManagedBrowserWindow : public Gtk::ApplicationWindow {
public:
    static constexpr int defaultWidth = 1040;
    static constexpr int defaultHeight = 900;

    explicit ManagedBrowserWindow(const Glib::RefPtr<Gtk::Application>& application);

    std::function<bool(const BrowserKeyPress&)> browserKey;

private:
    bool keyPressed(guint keyval, guint keycode, Gdk::ModifierType state);
    KeyRepeatTracker repeats_;
    Glib::RefPtr<Gtk::EventControllerKey> keys_;
};

}  // namespace lotmark
