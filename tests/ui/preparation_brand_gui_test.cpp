// The brand kit in real windows: the palette and the canvas as drawn, the accent rule's
// capsules, the logo mark, and the styled field's focus ring under real keyboard and pointer
// input.
#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/icontheme.h>
#include <gtkmm/stylecontext.h>
#include <gtkmm/window.h>

#include "support/web/browser_test_support.hpp"
#include "support/web/widget_test_support.hpp"
#include "ui/brand.hpp"
#include "ui/brand_accent_rule.hpp"
#include "ui/brand_mark.hpp"
#include "ui/brand_text_field.hpp"
#include "ui/symbols.hpp"

namespace lotmark {
namespace {

using namespace lotmark::testing;

// GTEST_SKIP in SetUp also keeps the test body from running, so the tests may assume a display.
// The warning trap goes in before Brand::install(), so a warning raised while the styles are
// installed fails the test as well.
class BrandKit : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gtkReady()) GTEST_SKIP() << "no display";
        trapGtkWarnings();
        Brand::install();
    }
};

// One palette row: the name doubles as the suffix of the CSS colour and of the swatch's class, and
// the accessor is held as a function pointer, so no Brand code runs while the table is
// initialised. The numbers are written out here rather than taken from Brand, so a changed colour
// shows up as a difference.
struct Expected {
    const char* name;
    const BrandColor& (*color)();
    double red, green, blue;
};

// The palette as the owner gave it.
const Expected palette[] = {
    {"background", &Brand::background, 0.965, 0.97, 0.976},
    {"surface", &Brand::surface, 1.0, 1.0, 1.0},
    {"surfaceMuted", &Brand::surfaceMuted, 0.947, 0.954, 0.963},
    {"text", &Brand::text, 0.13, 0.16, 0.2},
    {"secondaryText", &Brand::secondaryText, 0.31, 0.35, 0.4},
    {"accent", &Brand::accent, 0.914, 0.725, 0.286},
    {"accentInk", &Brand::accentInk, 0.38, 0.25, 0.035},
    {"buttonText", &Brand::buttonText, 0.14, 0.14, 0.13},
    {"red", &Brand::red, 0.8, 0.27, 0.31},
    {"yellow", &Brand::yellow, 0.75, 0.53, 0.12},
    {"blue", &Brand::blue, 0.18, 0.45, 0.79},
    {"green", &Brand::green, 0.2, 0.54, 0.38},
    {"border", &Brand::border, 0.87, 0.89, 0.92},
};

// Checks each colour twice, as the value its accessor returns and as the pixel GTK draws from its
// CSS name, so the C++ palette and the stylesheet cannot drift apart unnoticed.
TEST_F(BrandKit, NamedColoursAndTheCanvasDrawAtTheirComponents) {
    auto swatches = Gtk::CssProvider::create();
    std::string css;
    // For "accent" this writes .swatch-accent { background-color: @brand_accent; }. GTK looks up
    // named colours through the whole cascade, so this provider can use names it does not define.
    for (const auto& entry : palette)
        css += ".swatch-" + std::string(entry.name) + " { background-color: @brand_" + entry.name + "; }\n";
    swatches->load_from_data(css);
    // Ten above the application priority, so these rules win over providers installed at that
    // priority.
    Gtk::StyleContext::add_provider_for_display(Gdk::Display::get_default(), swatches,
                                                GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 10);

    Gtk::Window window;
    Gtk::Box row(Gtk::Orientation::HORIZONTAL, 0);
    std::vector<Gtk::Box*> boxes;
    for (const auto& entry : palette) {
        auto* swatch = Gtk::make_managed<Gtk::Box>();
        swatch->set_size_request(12, 12);
        swatch->add_css_class("swatch-" + std::string(entry.name));
        row.append(*swatch);
        boxes.push_back(swatch);
    }
    Gtk::Box canvas;
    // The height of 500 puts the middle gradient stop on a whole row: 0.56 × 500 = 280.
    canvas.set_size_request(40, 500);
    canvas.add_css_class("brand-canvas");
    Gtk::Box column(Gtk::Orientation::VERTICAL, 0);
    column.append(row);
    column.append(canvas);
    window.set_child(column);
    showWindow(window);

    for (std::size_t i = 0; i < std::size(palette); ++i) {
        const auto& entry = palette[i];
        const BrandColor& color = entry.color();
        EXPECT_EQ(color, (BrandColor{entry.red, entry.green, entry.blue, 1.0})) << entry.name;
        // Pixel (6, 6) is the middle of a 12 by 12 swatch, away from its edges.
        const Pixel pixel = render(*boxes[i]).at(6, 6);
        EXPECT_TRUE(matches(pixel, entry.red, entry.green, entry.blue)) << entry.name << " drew " << describe(pixel);
    }

    const Picture gradient = render(canvas);
    // The rows sampled below hold for this height alone, so a stretched canvas ends the test here
    // instead of giving misleading colour differences.
    ASSERT_EQ(gradient.height, 500);
    struct Stop {
        int row;
        double red, green, blue;
    };
    // A row is drawn at its centre, so row 280 stands at 280.5 / 500 = 0.561, just past the stop
    // at 0.56. The shift is well under one 8-bit level, which the tolerance of matches() takes in.
    const Stop stops[] = {{0, 1.0, 0.984, 0.922}, {280, 1.0, 0.914, 0.608}, {499, 0.953, 0.78, 0.31}};
    for (const auto& stop : stops) {
        const Pixel pixel = gradient.at(20, stop.row);
        EXPECT_TRUE(matches(pixel, stop.red, stop.green, stop.blue))
            << "row " << stop.row << " drew " << describe(pixel);
    }
    // An ASSERT, because the next line indexes the second stop.
    ASSERT_EQ(Brand::canvas().size(), 3u);
    EXPECT_DOUBLE_EQ(Brand::canvas()[1].location, 0.56);
    // The provider belongs to the display, not to the window, and would otherwise stay active in
    // later tests.
    Gtk::StyleContext::remove_provider_for_display(Gdk::Display::get_default(), swatches);
}

TEST_F(BrandKit, AccentRuleDrawsOneCapsulePerColourInOrder) {
    Gtk::Window window;
    Gtk::Box column(Gtk::Orientation::VERTICAL, 10);
    // Green appears twice, so a rule that merged equal neighbours would come out one capsule
    // short.
    BrandAccentRule rule({Brand::red(), Brand::yellow(), Brand::blue(), Brand::green(), Brand::green()});
    BrandAccentRule empty({});
    column.append(rule);
    column.append(empty);
    window.set_child(column);
    showWindow(window);

    // Five capsules of 26 and four gaps of 4 make 146. A vertical box stretches children that fill
    // its width, so the exact widths here and for the empty rule also show that neither is
    // stretched.
    EXPECT_EQ(rule.get_width(), 5 * 26 + 4 * 4);
    EXPECT_EQ(rule.get_height(), 3);
    // The same sum for no capsules would count minus one gap, so the empty rule has to come out at
    // 0, not at -4.
    EXPECT_EQ(empty.get_width(), 0);
    EXPECT_TRUE(isAccessibleHidden(rule));

    const Picture picture = render(rule);
    const BrandColor expected[] = {Brand::red(), Brand::yellow(), Brand::blue(), Brand::green(), Brand::green()};
    for (int i = 0; i < 5; ++i) {
        // A capsule and its gap take 26 + 4 = 30 pixels: capsule 2 covers x 60 to 85 and its gap
        // 86 to 89.
        const int left = i * 30;
        // Near both ends and in the middle, but inside the rounded caps, on the centre row of the
        // three.
        for (int x : {left + 2, left + 13, left + 23}) {
            const Pixel pixel = picture.at(x, 1);
            EXPECT_TRUE(matches(pixel, expected[i].red, expected[i].green, expected[i].blue))
                << "capsule " << i << " at x " << x << " drew " << describe(pixel);
        }
        // The last capsule ends the picture at 4 × 30 + 26 = 146, so there is no gap after it to
        // read.
        if (i < 4) {
            for (int gap = left + 26; gap < left + 30; ++gap) EXPECT_EQ(picture.at(gap, 1).alpha, 0) << "gap x " << gap;
        }
        // The ends are round: the outer corner pixels are not fully covered.
        EXPECT_LT(picture.at(left, 0).alpha, 255) << "capsule " << i;
    }
}

// The logo must be present before its size is read, hence the ASSERT. It must also be square, so
// that fitting it into the square mark leaves no empty bands.
TEST_F(BrandKit, MarkFitsTheLogoIntoItsSquare) {
    ASSERT_TRUE(Brand::logo()) << "the build tree's Resources/Brand holds the logo";
    EXPECT_GE(Brand::logo()->get_width(), 256);
    EXPECT_EQ(Brand::logo()->get_width(), Brand::logo()->get_height());

    Gtk::Window window;
    Gtk::Box column(Gtk::Orientation::VERTICAL, 0);
    BrandMark mark(30);
    // The larger mark makes the column at least 64 wide, so the first one measuring 30 shows that
    // it keeps its own size.
    BrandMark large(64);
    column.append(mark);
    column.append(large);
    window.set_child(column);
    showWindow(window);

    EXPECT_EQ(mark.get_width(), 30);
    EXPECT_EQ(mark.get_height(), 30);
    EXPECT_EQ(large.get_width(), 64);
    EXPECT_TRUE(isAccessibleHidden(mark));
    const Picture picture = render(mark);
    // An opaque centre and a clear corner together show that the picture was drawn and that its
    // transparency was kept.
    EXPECT_EQ(picture.at(15, 15).alpha, 255);
    EXPECT_EQ(picture.at(0, 0).alpha, 0) << "the logo's background is transparent";
}

// Follows the ring through three states: both fields at rest, one focused by a click, then the
// focus moved on by Tab. The field without focus is checked each time too, so a ring that lights
// up on both or stays behind is noticed.
TEST_F(BrandKit, FieldRingFollowsKeyboardFocus) {
    Gtk::Window window;
    Gtk::Box column(Gtk::Orientation::VERTICAL, 12);
    column.set_margin(12);
    Gtk::Button first("Start");
    BrandTextField bid("0.00", "Maximum bid in USD");
    BrandTextField item("Item URL or ID");
    bid.set_size_request(200, -1);
    column.append(first);
    column.append(bid);
    column.append(item);
    window.set_child(column);
    showWindow(window);
    // Focus starts on the button, otherwise one of the fields could already show its ring in the
    // resting check.
    first.grab_focus();
    settle();

    struct Ring {
        int width;
        double red, green, blue;
    };
    const Ring resting{1, Brand::border().red, Brand::border().green, Brand::border().blue};
    const Ring focused{2, Brand::accentInk().red, Brand::accentInk().green, Brand::accentInk().blue};
    // Reads the ring's pixels inward from both sides at half height, then the first pixel past it,
    // which must be white. In a picture 200 wide a focused ring of 2 is read at x 0, 199, 1 and
    // 198, and the fill at 2 and 197, so a ring too thin or too thick does not match.
    const auto expectRing = [](BrandTextField& field, const Ring& ring, const char* when) {
        const Picture picture = render(field);
        const int middle = picture.height / 2;
        const int right = picture.width - 1;
        for (int offset = 0; offset < ring.width; ++offset) {
            for (int x : {offset, right - offset}) {
                const Pixel pixel = picture.at(x, middle);
                EXPECT_TRUE(matches(pixel, ring.red, ring.green, ring.blue))
                    << when << ": ring pixel " << x << " drew " << describe(pixel);
            }
        }
        for (int x : {ring.width, right - ring.width}) {
            const Pixel inside = picture.at(x, middle);
            EXPECT_TRUE(matches(inside, 1.0, 1.0, 1.0)) << when << ": fill pixel " << x << " drew " << describe(inside);
        }
        // The top edge carries the same ring.
        EXPECT_TRUE(matches(picture.at(picture.width / 2, ring.width - 1), ring.red, ring.green, ring.blue)) << when;
    };

    expectRing(bid, resting, "at rest");
    expectRing(item, resting, "at rest");

    click(bid);
    // The click reaches GTK through the X server, so focus may arrive later. Rendering before it
    // does would still show the resting ring.
    ASSERT_TRUE(waitUntil([&] { return hasFocusWithin(bid); })) << "the click gave the field the keyboard";
    expectRing(bid, focused, "after the click");
    expectRing(item, resting, "the other field");

    // Tab goes to the next widget in the column, which is the item field.
    pressKey("Tab");
    ASSERT_TRUE(waitUntil([&] { return hasFocusWithin(item); }));
    expectRing(bid, resting, "after leaving");
    expectRing(item, focused, "after Tab");
    EXPECT_EQ(trappedWarningCount(), 0);
}

TEST_F(BrandKit, FieldAnnouncesItsLabelAndPassesEveryKeystroke) {
    Gtk::Window window;
    Gtk::Box column(Gtk::Orientation::VERTICAL, 12);
    BrandTextField bid("0.00", "Maximum bid in USD");
    BrandTextField item("Item URL or ID");
    BrandTextField seconds("Optional", "Seconds", Brand::surface(), TextAlignment::center);
    // Serves as the window's default widget with a click counter: if Enter in the field activated
    // the default, the counter would show it.
    Gtk::Button fallback("Default");
    int defaultActivations = 0;
    fallback.signal_clicked().connect([&] { ++defaultActivations; });
    column.append(bid);
    column.append(item);
    column.append(seconds);
    column.append(fallback);
    window.set_child(column);
    window.set_default_widget(fallback);
    showWindow(window);

    EXPECT_TRUE(hasLabel(bid, "Maximum bid in USD"));
    EXPECT_TRUE(hasLabel(item, "Item URL or ID")) << "without a label the prompt is announced";
    EXPECT_TRUE(hasLabel(seconds, "Seconds"));
    // Text labels are not controls for find(), so the match has to be the field itself and not a
    // caption with the same words.
    EXPECT_EQ(find(window, "Item URL or ID"), &item);
    EXPECT_EQ(bid.get_placeholder_text(), "0.00");
    EXPECT_FLOAT_EQ(seconds.get_alignment(), 0.5f);

    std::vector<std::string> edits;
    bid.edited().connect([&](const std::string& text) { edits.push_back(text); });
    click(bid);
    // Eight characters, among them a leading space, a letter and a third decimal, which a field
    // that trimmed or checked amounts would change. One edit is expected for each.
    typeText(" 1a2.505");
    EXPECT_EQ(bid.text(), " 1a2.505") << "the field neither checks nor formats";
    ASSERT_EQ(edits.size(), 8u) << "every keystroke reaches the caller";
    EXPECT_EQ(edits.back(), " 1a2.505");

    // The caller's text goes in only when it differs: the cursor stays where the owner left it.
    bid.set_position(3);
    bid.setText(" 1a2.505");
    EXPECT_EQ(bid.get_position(), 3);
    bid.setText("25.00");
    EXPECT_EQ(bid.text(), "25.00");
    EXPECT_EQ(edits.size(), 8u) << "the caller's own text is not echoed back";

    // The field still has the keyboard from the click above, so Return goes to it.
    pressKey("Return");
    EXPECT_EQ(defaultActivations, 0) << "Enter does nothing";
    EXPECT_EQ(bid.text(), "25.00");
}

TEST_F(BrandKit, SymbolsResolveToIconsOfTheTheme) {
    // Walks the whole table, so a symbol added there without an icon in the theme is reported by
    // name.
    for (const auto& [symbol, icon] : Symbols::table())
        EXPECT_TRUE(Symbols::available(icon)) << symbol << " → " << icon;
    EXPECT_EQ(Symbols::iconName("tag"), "lotmark-tag-symbolic");
    EXPECT_EQ(Symbols::iconName("no.such.symbol"), "");

    Gtk::Window window;
    Gtk::Box row(Gtk::Orientation::HORIZONTAL, 4);
    Gtk::Image* tag = Symbols::image("tag", 16);
    // An unknown symbol still yields an image, empty but of the requested size, so a missing icon
    // does not shift the layout around it.
    Gtk::Image* missing = Symbols::image("no.such.symbol", 16);
    row.append(*tag);
    row.append(*missing);
    window.set_child(row);
    showWindow(window);
    EXPECT_EQ(tag->get_icon_name(), "lotmark-tag-symbolic");
    EXPECT_EQ(missing->get_storage_type(), Gtk::Image::Type::EMPTY);
    EXPECT_EQ(missing->get_width(), 16);
    // Counts pixels that are more than half opaque, leaving out faint antialiased edges. Over 40
    // of the 256 in a 16 by 16 icon means a shape was really drawn, not merely that a name was
    // set.
    int opaque = 0;
    const Picture picture = render(*tag);
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) opaque += picture.at(x, y).alpha > 128;
    EXPECT_GT(opaque, 40) << "our own tag icon is drawn";
    EXPECT_EQ(trappedWarningCount(), 0);
}

}  // namespace
}  // namespace lotmark
