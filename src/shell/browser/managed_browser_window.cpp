#include "shell/browser/managed_browser_window.hpp"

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

bool ManagedBrowserWindow::keyPressed(guint keyval, guint keycode, Gdk::ModifierType state) {
    const bool repeat = repeats_.press(keycode);
    if (!browserKey) return false;
    const auto modifiers = static_cast<GdkModifierType>(state);
    guint consumed = 0;
    if (GdkEvent* event = gtk_event_controller_get_current_event(GTK_EVENT_CONTROLLER(keys_->gobj()))) {
        consumed = gdk_key_event_get_consumed_modifiers(event);
    }
    BrowserKeyPress press;
    press.command = (modifiers & GDK_CONTROL_MASK) != 0;
    press.shift = (modifiers & GDK_SHIFT_MASK) != 0;
    press.repeat = repeat;
    // AltGr is consumed when it produces the key, so layouts with brackets on AltGr still count.
    const guint others = GDK_ALT_MASK | GDK_SUPER_MASK | GDK_HYPER_MASK | GDK_META_MASK;
    press.otherModifier = (modifiers & ~consumed & others) != 0;
    const gunichar character = gdk_keyval_to_unicode(gdk_keyval_to_lower(keyval));
    if (character != 0) press.key = static_cast<char32_t>(character);
    return browserKey(press);
}

}  // namespace lotmark
