#include "shell/browser/managed_browser_window.hpp"

#include "shell/browser/observation_pane.hpp"
#include "ui/view_support.hpp"

#include <glibmm/main.h>
#include <gtk/gtk.h>

namespace lotmark {

ManagedBrowserWindow::ManagedBrowserWindow(const Glib::RefPtr<Gtk::Application>& application)
    : Gtk::ApplicationWindow(application) {
    set_title("Lotmark");
    set_default_size(defaultWidth, defaultHeight);
    set_show_menubar(true);

    keys_ = Gtk::EventControllerKey::create();
    keys_->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    keys_->signal_key_pressed().connect(sigc::mem_fun(*this, &ManagedBrowserWindow::keyPressed), false);
    keys_->signal_key_released().connect(
        [this](guint, guint keycode, Gdk::ModifierType) { repeats_.release(keycode); });
    add_controller(keys_);
    // Releases that happen while another window has focus never arrive here.
    property_is_active().signal_changed().connect([this] { repeats_.clear(); });
}

ManagedBrowserWindow::~ManagedBrowserWindow() {
    keepTab(nullptr);
    if (lastTab_) gdk_event_unref(lastTab_);
}

namespace {

// Whether the focus is a page's view, or inside it.
bool focusInPage(Gtk::Widget* focus) {
    for (Gtk::Widget* each = focus; each; each = each->get_parent())
        if (auto* pane = dynamic_cast<PagePane*>(each)) return pane->page() && viewSupport::holdsFocus(*pane->page());
    return false;
}

}  // namespace

void ManagedBrowserWindow::keepTab(GdkEvent* event) {
    tabExpiry_.disconnect();
    if (tab_) gdk_event_unref(tab_);
    tab_ = event ? gdk_event_ref(event) : nullptr;
    if (tab_)
        tabExpiry_ = Glib::signal_idle().connect([this] {
            keepTab(nullptr);
            return false;
        });
}

bool ManagedBrowserWindow::replayTab() {
    if (!tab_) return false;
    GdkEvent* event = gdk_event_ref(tab_);
    keepTab(nullptr);
    gdk_display_put_event(gdk_event_get_display(event), event);
    gdk_event_unref(event);
    return true;
}

bool ManagedBrowserWindow::keyPressed(guint keyval, guint keycode, Gdk::ModifierType state) {
    const bool repeat = repeats_.press(keycode);
    const auto modifiers = static_cast<GdkModifierType>(state);
    // A page's full screen ends by Escape or F11 wherever the focus is: the engine's own keys
    // reach only a page that holds the focus.
    const guint anyModifier = GDK_SHIFT_MASK | GDK_CONTROL_MASK | GDK_ALT_MASK | GDK_SUPER_MASK | GDK_HYPER_MASK |
                              GDK_META_MASK;
    if (is_fullscreen() && (keyval == GDK_KEY_Escape || keyval == GDK_KEY_F11) && !(modifiers & anyModifier)) {
        viewSupport::leaveFullscreen(*this);
        return true;
    }
    GdkEvent* event = gtk_event_controller_get_current_event(GTK_EVENT_CONTROLLER(keys_->gobj()));
    const bool tab = keyval == GDK_KEY_Tab || keyval == GDK_KEY_ISO_Left_Tab || keyval == GDK_KEY_KP_Tab;
    const guint others = GDK_CONTROL_MASK | GDK_ALT_MASK | GDK_SUPER_MASK | GDK_HYPER_MASK | GDK_META_MASK;
    // The same Tab once more: a page hands back one it did not handle, and the pane replays one.
    const bool again = tab && event && event == lastTab_;
    // Handed back after the page has moved the focus past itself: a second move would skip a
    // control.
    if (again && !focusInPage(get_focus())) return true;
    if (!again) {
        if (tab && event) {
            if (lastTab_) gdk_event_unref(lastTab_);
            lastTab_ = gdk_event_ref(event);
        }
        keepTab(tab && event && !(modifiers & others) ? event : nullptr);
    }
    if (!browserKey) return false;
    guint consumed = 0;
    if (event) consumed = gdk_key_event_get_consumed_modifiers(event);
    BrowserKeyPress press;
    press.command = (modifiers & GDK_CONTROL_MASK) != 0;
    press.shift = (modifiers & GDK_SHIFT_MASK) != 0;
    press.repeat = repeat;
    // AltGr is consumed when it produces the key, so layouts with brackets on AltGr still count.
    const guint nonShift = GDK_ALT_MASK | GDK_SUPER_MASK | GDK_HYPER_MASK | GDK_META_MASK;
    press.otherModifier = (modifiers & ~consumed & nonShift) != 0;
    const gunichar character = gdk_keyval_to_unicode(gdk_keyval_to_lower(keyval));
    if (character != 0) press.key = static_cast<char32_t>(character);
    return browserKey(press);
}

}  // namespace lotmark
