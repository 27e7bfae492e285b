// The main of the tests that may use widgets: GTK is initialised when a display is present, so the tests
// that use real web views can run; the others need none.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/init.h>

#include "support/web/browser_test_support.hpp"

namespace lotmark::testing {
namespace {
bool displayReady = false;
}
bool gtkReady() { return displayReady; }
}  // namespace lotmark::testing

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (gtk_init_check()) {
        Gtk::init_gtkmm_internals();
        lotmark::testing::displayReady = true;
    }
    return RUN_ALL_TESTS();
}
