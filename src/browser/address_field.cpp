/*
 * Focuses and selects a Gtk::Entry, and reports whether its root is a window.
 */
#include "browser/address_field.hpp"

#include <gtkmm/entry.h>
#include <gtkmm/window.h>

namespace lotmark {

bool EntryAddressField::isInWindow() const { return dynamic_cast<const Gtk::Window*>(entry_.get_root()) != nullptr; }

void EntryAddressField::focusAndSelectAll() {
    entry_.grab_focus();
    // An end of -1 means the end of the text.
    entry_.select_region(0, -1);
}

}  // namespace lotmark
