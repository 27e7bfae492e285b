/*
 * Builds the application's stylesheet from the palette constants and the compiled-in sheets, and
 * attaches it to the default display. stylesheet() turns each named colour and gradient stop into
 * CSS text, then appends the sheets; install() settles the light look, loads that text into one
 * shared provider and registers it. Whether that provider exists is the sole record that
 * installation has happened. The logo is read separately, on first use, and kept for the process.
 */
#include "ui/brand.hpp"

#include "browser/fixture_resources.hpp"
#include "resource_styles.hpp"

#include <gdkmm/display.h>
#include <glibmm/error.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/icontheme.h>
#include <gtkmm/settings.h>
#include <gtkmm/stylecontext.h>

#include <charconv>
#include <cmath>
#include <string>

namespace lotmark {
namespace {

// Locale-free: GTK sets the process locale, and a comma would break the stylesheet.
std::string number(double value) {
    // Rounding to four decimals drops the noise of the multiplication by 100, so 0.947 comes out
    // as 94.7.
    const double rounded = std::round(value * 10000.0) / 10000.0;
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, rounded, std::chars_format::fixed, 4);
    std::string text(buffer, result.ptr);
    while (!text.empty() && text.back() == '0') text.pop_back();
    // The point ends the loop above, so whole numbers keep their zeros: "100.0000" shrinks to
    // "100." and then to "100".
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

std::string percent(double component) { return number(component * 100.0) + "%"; }

struct NamedColor {
    const char* name;
    const BrandColor& (*color)();
};

// The table holds accessors, not colours, because the colours are created on first call. Each name
// becomes @brand_ plus that exact spelling, so renaming one breaks any rule that uses it.
constexpr NamedColor namedColors[] = {
    {"background", &Brand::background},
    {"surface", &Brand::surface},
    {"surfaceMuted", &Brand::surfaceMuted},
    {"text", &Brand::text},
    {"secondaryText", &Brand::secondaryText},
    {"accent", &Brand::accent},
    {"accentInk", &Brand::accentInk},
    {"buttonText", &Brand::buttonText},
    {"red", &Brand::red},
    {"yellow", &Brand::yellow},
    {"blue", &Brand::blue},
    {"green", &Brand::green},
    {"border", &Brand::border},
};

// The screens' sheets after the kit's own, in this order: a later rule of equal weight wins.
constexpr std::array<std::string_view, 7> screenStyles = {
    ResourceStyles::shell,
    ResourceStyles::workspace,
    ResourceStyles::liveExposureReview,
    ResourceStyles::compactPreparation,
    ResourceStyles::addAuctionSheet,
    ResourceStyles::history,
    ResourceStyles::settings,
};

Glib::RefPtr<Gtk::CssProvider>& provider() {
    static Glib::RefPtr<Gtk::CssProvider> value;
    return value;
}

// A dark preference or a dark variant of the theme would recolour the platform's own parts
// (scroll bars, check marks, dialogs); the kit keeps the light look.
void forceLightLook() {
    auto settings = Gtk::Settings::get_default();
    if (!settings) return;
    if (settings->property_gtk_application_prefer_dark_theme().get_value())
        settings->property_gtk_application_prefer_dark_theme().set_value(false);
    const Glib::ustring theme = settings->property_gtk_theme_name().get_value();
    static constexpr std::string_view dark = "-dark";
    const std::string name = theme.raw();
    // The strict comparison keeps a theme named just "-dark" from ending up with an empty name.
    // "Adwaita-dark" has 12 characters, loses the last 5 and becomes "Adwaita".
    if (name.size() > dark.size() && name.compare(name.size() - dark.size(), dark.size(), dark) == 0)
        settings->property_gtk_theme_name().set_value(name.substr(0, name.size() - dark.size()));
}

}  // namespace

Gdk::RGBA BrandColor::rgba() const {
    Gdk::RGBA value;
    value.set_rgba(red, green, blue, opacity);
    return value;
}

std::string BrandColor::css() const {
    return "rgba(" + percent(red) + ", " + percent(green) + ", " + percent(blue) + ", " + number(opacity) + ")";
}

// Each accessor returns a reference to its own static, so callers may keep it; opacity stays at
// its default of 1.
#define LOTMARK_BRAND_COLOR(member, r, g, b) \
    const BrandColor& Brand::member() { \
        static const BrandColor value{r, g, b}; \
        return value; \
    }

LOTMARK_BRAND_COLOR(background, 0.965, 0.97, 0.976)
LOTMARK_BRAND_COLOR(surface, 1.0, 1.0, 1.0)
LOTMARK_BRAND_COLOR(surfaceMuted, 0.947, 0.954, 0.963)
LOTMARK_BRAND_COLOR(text, 0.13, 0.16, 0.2)
LOTMARK_BRAND_COLOR(secondaryText, 0.31, 0.35, 0.4)
LOTMARK_BRAND_COLOR(accent, 0.914, 0.725, 0.286)
LOTMARK_BRAND_COLOR(accentInk, 0.38, 0.25, 0.035)
LOTMARK_BRAND_COLOR(buttonText, 0.14, 0.14, 0.13)
LOTMARK_BRAND_COLOR(red, 0.8, 0.27, 0.31)
LOTMARK_BRAND_COLOR(yellow, 0.75, 0.53, 0.12)
LOTMARK_BRAND_COLOR(blue, 0.18, 0.45, 0.79)
LOTMARK_BRAND_COLOR(green, 0.2, 0.54, 0.38)
LOTMARK_BRAND_COLOR(border, 0.87, 0.89, 0.92)

#undef LOTMARK_BRAND_COLOR

const std::array<Brand::CanvasStop, 3>& Brand::canvas() {
    static const std::array<CanvasStop, 3> stops{{
        {0.0, {1.0, 0.984, 0.922}},
        {0.56, {1.0, 0.914, 0.608}},
        {1.0, {0.953, 0.78, 0.31}},
    }};
    return stops;
}

namespace brand_detail {
Glib::RefPtr<Gdk::Texture> readLogo(const std::optional<std::filesystem::path>& url) {
    if (!url) return {};
    try {
        return Gdk::Texture::create_from_filename(url->string());
    } catch (const Glib::Error&) {
        // A missing file and one that cannot be decoded both arrive as Glib::Error, so callers see
        // the same null for either.
        return {};
    }
}
}  // namespace brand_detail

Glib::RefPtr<Gdk::Texture> Brand::logo() {
    static const Glib::RefPtr<Gdk::Texture> value = brand_detail::readLogo(FixtureResources::logoURL());
    return value;
}

std::string Brand::stylesheet() {
    std::string css;
    for (const auto& named : namedColors) {
        const BrandColor& color = named.color();
        // rgb() carries no opacity, so a translucent palette colour would lose it here.
        css += "@define-color brand_" + std::string(named.name) + " rgb(" + percent(color.red) + ", " +
               percent(color.green) + ", " + percent(color.blue) + ");\n";
    }
    // The flat accent lies beneath the gradient. The middle stop adds ", rgb(100%, 91.4%, 60.8%)
    // 56%".
    css += ".brand-canvas { background-color: @brand_accent; background-image: linear-gradient(to bottom";
    for (const auto& stop : canvas()) {
        css += ", rgb(" + percent(stop.color.red) + ", " + percent(stop.color.green) + ", " + percent(stop.color.blue) +
               ") " + percent(stop.location);
    }
    css += "); }\n";
    css += ResourceStyles::brand;
    for (const std::string_view sheet : screenStyles) {
        css += sheet;
        // Keeps the last rule of a sheet apart from the next sheet when it has no closing newline.
        css += '\n';
    }
    return css;
}

void Brand::install() {
    if (provider()) return;
    auto display = Gdk::Display::get_default();
    // Returning before the provider is created lets a later call, made once there is a display, do
    // the work.
    if (!display) return;
    forceLightLook();
    provider() = Gtk::CssProvider::create();
    provider()->load_from_data(stylesheet());
    Gtk::StyleContext::add_provider_for_display(display, provider(), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The symbols the icon theme lacks ship beside the logo.
    if (const auto icon = FixtureResources::url("Brand/lotmark-tag-symbolic", "svg"))
        Gtk::IconTheme::get_for_display(display)->add_search_path(icon->parent_path().string());
}

}  // namespace lotmark
