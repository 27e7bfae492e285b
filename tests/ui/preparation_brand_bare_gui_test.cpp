// The kit in a process whose bundle has no logo and no icons, on a desktop that prefers dark:
// the mark is empty, symbols draw nothing, the field keeps the light look, and nothing is logged.
// A process of its own, because the logo is read once per process.
#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/settings.h>
#include <gtkmm/window.h>

#include <filesystem>
#include <fstream>

#include "browser/fixture_resources.hpp"
#include "support/web/browser_test_support.hpp"
#include "support/web/widget_test_support.hpp"
#include "ui/brand.hpp"
#include "ui/brand_mark.hpp"
#include "ui/brand_text_field.hpp"
#include "ui/symbols.hpp"

namespace lotmark {
namespace {

using namespace lotmark::testing;

TEST(BareBrand, MissingLogoAndIconsOnADarkDesktopChangeNothingElse) {
    if (!gtkReady()) GTEST_SKIP() << "no display";
    trapGtkWarnings();
    TempFolder bundle;
    // The Brand folder exists but stays empty, so the lookup meets a real folder with no logo file
    // in it.
    std::filesystem::create_directories(bundle.path() / "Resources" / "Brand");
    FixtureResources::setBundleForTesting(bundle.path());
    // Set before any widget of the kit exists; the test expects it to read false again further
    // down, although nothing in the test itself resets it.
    Gtk::Settings::get_default()->property_gtk_application_prefer_dark_theme() = true;

    Gtk::Window window;
    Gtk::Box column(Gtk::Orientation::VERTICAL, 8);
    BrandMark mark(30);
    Gtk::Button first("Start");
    BrandTextField field("Item URL or ID");
    Gtk::Image* tag = Symbols::image("tag", 16);
    column.append(mark);
    column.append(first);
    column.append(field);
    column.append(*tag);
    window.set_child(column);
    showWindow(window);
    // The button takes the focus so that the field is at rest: its edge is then compared with the
    // border colour, not with a focus ring.
    first.grab_focus();
    settle();

    EXPECT_FALSE(Brand::logo());
    EXPECT_FALSE(Gtk::Settings::get_default()->property_gtk_application_prefer_dark_theme().get_value());
    EXPECT_EQ(mark.get_width(), 30) << "an absent logo keeps the mark's square";
    const Picture empty = render(mark);
    for (int y = 0; y < empty.height; ++y)
        for (int x = 0; x < empty.width; ++x) ASSERT_EQ(empty.at(x, y).alpha, 0) << "the mark draws nothing";
    EXPECT_EQ(tag->get_storage_type(), Gtk::Image::Type::EMPTY);

    const Picture picture = render(field);
    const int middle = picture.height / 2;
    EXPECT_TRUE(matches(picture.at(0, middle), Brand::border().red, Brand::border().green, Brand::border().blue))
        << describe(picture.at(0, middle));
    // Four pixels in from the right edge lies past the border, so this samples the field's fill.
    const Pixel fill = picture.at(picture.width - 4, middle);
    EXPECT_TRUE(matches(fill, 1.0, 1.0, 1.0)) << describe(fill);
    EXPECT_EQ(trappedWarningCount(), 0);
    // Drops the override, so that later lookups in this process no longer go to this test's
    // folder.
    FixtureResources::setBundleForTesting(std::nullopt);
}

// Covers three ways for a logo to be absent: a file that does not decode, a path with no file, and
// no path at all. The path is passed in directly, so the cases need no bundle.
TEST(BareBrand, UnreadableLogoIsAbsentSilently) {
    if (!gtkReady()) GTEST_SKIP() << "no display";
    trapGtkWarnings();
    TempFolder folder;
    const auto bad = folder / "lotmark-logo.png";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read.
    std::ofstream(bad) << "not a picture";
    EXPECT_FALSE(brand_detail::readLogo(bad));
    EXPECT_FALSE(brand_detail::readLogo(folder / "missing.png"));
    EXPECT_FALSE(brand_detail::readLogo(std::nullopt));
    EXPECT_EQ(trappedWarningCount(), 0);
}

}  // namespace
}  // namespace lotmark
