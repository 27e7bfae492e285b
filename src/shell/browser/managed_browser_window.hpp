#pragma once

#include "shell/browser/browser_key_router.hpp"

#include <gtkmm/applicationwindow.h>
#include <gtkmm/eventcontrollerkey.h>

#include <functional>

namespace lotmark {

// The main window. Every key press passes `browserKey` first, in the capture phase, so the Browser
// shortcuts reach the selected tab while the page or the address field has focus; true consumes it.
// Before that, while a page holds the window in full screen, Escape and F11 leave it.
class ManagedBrowserWindow : public Gtk::ApplicationWindow {
public:
    static constexpr int defaultWidth = 1040;
    static constexpr int defaultHeight = 900;

    explicit ManagedBrowserWindow(const Glib::RefPtr<Gtk::Application>& application);

    std::function<bool(const BrowserKeyPress&)> browserKey;

    ~ManagedBrowserWindow() override;
    // Delivers the Tab or Shift+Tab now moving the focus once more, to what holds the focus
    // after it (a page, to move on to its first or last element); whether there was one.
    bool replayTab();

private:
    bool keyPressed(guint keyval, guint keycode, Gdk::ModifierType state);
    void keepTab(GdkEvent* event);
    // The Tab being handled, until the main loop is idle again.
    GdkEvent* tab_ = nullptr;
    sigc::connection tabExpiry_;
    // The last Tab seen, held so that its address names no other event.
    GdkEvent* lastTab_ = nullptr;
    KeyRepeatTracker repeats_;
    Glib::RefPtr<Gtk::EventControllerKey> keys_;
};

}  // namespace lotmark
