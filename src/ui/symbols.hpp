#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtkmm/image.h>

namespace lotmark {

// The system symbols the screens name, mapped to symbolic icon names of the Adwaita theme or
// to our own icons shipped in Resources/Brand (on the icon theme's search path once
// Brand::install() ran). One table for every screen.
struct Symbols {
    Symbols() = delete;

    // The icon name for a symbol, or "" when the table has none.
    static std::string iconName(std::string_view symbol);

    static const std::vector<std::pair<std::string_view, std::string_view>>& table();

    // Whether the icon theme (with our search path) has this icon.
    static bool available(std::string_view icon);

    // An image of the symbol at `pixelSize`, tinted by the text colour around it. Empty, and
    // silent, when the symbol or its icon is missing.
    static Gtk::Image* image(std::string_view symbol, int pixelSize = 16);
    // Shows the symbol's icon in `image`, leaving it as it was when the icon is missing.
    static void show(Gtk::Image& image, std::string_view symbol);
};

}  // namespace lotmark
