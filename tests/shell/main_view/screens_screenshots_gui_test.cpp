// The README's pictures: the main view over a seeded folder, one PNG per destination, written
// to the folder named by LOTMARK_SCREENSHOTS_DIR (scripts/screenshots sets it). Without it
// there is nothing to render.
#include <gtest/gtest.h>

#include "shell/support/screens_window.hpp"
#include "support/web/browser_test_support.hpp"
#include "support/web/widget_test_support.hpp"

#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>

namespace lotmark {
namespace {

using namespace lotmark::testing;

// The widget's snapshot through its window's renderer, saved as PNG.
bool savePNG(Gtk::Widget& widget, const std::filesystem::path& file) {
    GtkNative* native = gtk_widget_get_native(widget.gobj());
    if (!native) return false;
    GdkPaintable* paintable = gtk_widget_paintable_new(widget.gobj());
    const int width = gdk_paintable_get_intrinsic_width(paintable);
    const int height = gdk_paintable_get_intrinsic_height(paintable);
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable, snapshot, width, height);
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    g_object_unref(paintable);
    if (!node) return false;
    graphene_rect_t viewport;
    graphene_rect_init(&viewport, 0, 0, static_cast<float>(width), static_cast<float>(height));
    GdkTexture* texture = gsk_renderer_render_texture(gtk_native_get_renderer(native), node, &viewport);
    gsk_render_node_unref(node);
    const bool saved = gdk_texture_save_to_png(texture, file.c_str());
    g_object_unref(texture);
    return saved;
}

// Lets the destination's fade (180 ms) finish before the picture is taken.
void letTheFadeEnd() {
    const gint64 end = g_get_monotonic_time() + 600000;
    waitUntil([end] { return g_get_monotonic_time() >= end; }, 2.0);
    settle();
}

TEST(Screenshots, TheThreeDestinations) {
    const char* directory = std::getenv("LOTMARK_SCREENSHOTS_DIR");
    if (!directory || !*directory) GTEST_SKIP() << "LOTMARK_SCREENSHOTS_DIR names no folder";
    if (!gtkReady()) GTEST_SKIP() << "needs a display";
    trapGtkWarnings();
    const std::filesystem::path folder(directory);
    std::filesystem::create_directories(folder);

    screens_test::ScreensWindow screens;
    screens.show();
    // The open preparation in the detail pane, the held amounts below it.
    screens.coordinator->setSelectedAuction(AuctionSelection::preview(screens.seed.openPreview.item));
    letTheFadeEnd();
    ASSERT_EQ(screens.view->get_width(), 1040);
    ASSERT_EQ(screens.view->get_height(), 900);
    EXPECT_TRUE(savePNG(*screens.view, folder / "auctions.png"));

    screens.go(Destination::history);
    letTheFadeEnd();
    EXPECT_TRUE(savePNG(*screens.view, folder / "history.png"));

    screens.go(Destination::settings);
    letTheFadeEnd();
    EXPECT_TRUE(savePNG(*screens.view, folder / "settings.png"));
}

}  // namespace
}  // namespace lotmark
