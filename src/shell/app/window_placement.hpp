#pragma once

#include <gtkmm/window.h>

namespace lotmark {

// Centres the window on its monitor once it is first shown. GTK 4 has no call for placing a
// window; on X11 the window is moved itself, elsewhere the compositor places it.
void centreOnScreen(Gtk::Window& window);

}  // namespace lotmark
