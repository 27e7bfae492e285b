#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>

#include <gdkmm/rgba.h>
#include <gdkmm/texture.h>

namespace lotmark {

// An sRGB colour with components between 0 and 1.
struct BrandColor {
    double red = 0;
    double green = 0;
    double blue = 0;
    double opacity = 1;

    Gdk::RGBA rgba() const;
    // "rgba(96.5%, 97%, 97.6%, 1)": the exact components, for stylesheets.
    std::string css() const;
    bool operator==(const BrandColor&) const = default;
};

// The application's palette, background gradient and logo. Every member is created once,
// on first use, and never changes; the colours do not follow the desktop's dark preference.
//
// install() puts the one application-wide stylesheet on the default display. It names every
// colour (@brand_background, @brand_accentInk, ...) and styles the kit through these classes:
//   brand-canvas                     the main window's gradient
//   brand-surface, brand-background, brand-surface-muted   fills
//   brand-text, brand-secondary, brand-accent-ink, brand-red, brand-green, ...  foregrounds
//   brand-title2, brand-headline, brand-callout, brand-caption, brand-caption2  text styles
//   brand-regular, brand-medium, brand-semibold, brand-mono, brand-tnum         font variants
//   brand-prominent, brand-plain, brand-bordered (with brand-small)   the button styles
//   brand-field                      BrandTextField
// The rules are resources/styles/brand.css, then every screen's sheet (resources/styles/*.css),
// all compiled in: the screens add none of their own.
struct Brand {
    Brand() = delete;

    static const BrandColor& background();
    static const BrandColor& surface();
    static const BrandColor& surfaceMuted();
    static const BrandColor& text();
    static const BrandColor& secondaryText();
    static const BrandColor& accent();
    static const BrandColor& accentInk();
    static const BrandColor& buttonText();
    static const BrandColor& red();
    static const BrandColor& yellow();
    static const BrandColor& blue();
    static const BrandColor& green();
    static const BrandColor& border();

    struct CanvasStop {
        double location;
        BrandColor color;
    };
    // Top to bottom.
    static const std::array<CanvasStop, 3>& canvas();

    // The logo from Resources/Brand/lotmark-logo.png, or null when the bundle, the file or a
    // readable image is missing. Read once per process; a missing logo is not looked for again.
    static Glib::RefPtr<Gdk::Texture> logo();

    // Once per process, on the main thread after GTK is initialised: the light look, the
    // stylesheet at application priority, and the kit's own symbolic icons on the icon
    // theme's search path. Every widget of the kit calls it; calling it again does nothing.
    static void install();

    // The application's whole stylesheet text: the kit's rules, then the screens'.
    static std::string stylesheet();
};

namespace brand_detail {
// Reads an image file as a texture; null when there is no path or the file is no readable
// image. Silent: nothing is logged.
Glib::RefPtr<Gdk::Texture> readLogo(const std::optional<std::filesystem::path>& url);
}  // namespace brand_detail

}  // namespace lotmark
