#include "ui/symbols.hpp"

#include "ui/brand.hpp"
#include "ui/view_support.hpp"

#include <gdkmm/display.h>
#include <gtk/gtk.h>
#include <gtkmm/icontheme.h>

namespace lotmark {

const std::vector<std::pair<std::string_view, std::string_view>>& Symbols::table() {
    static const std::vector<std::pair<std::string_view, std::string_view>> entries{
        {"exclamationmark.triangle.fill", "dialog-warning-symbolic"},
        {"safari", "web-browser-symbolic"},
        {"largecircle.fill.circle", "radio-checked-symbolic"},
        {"circle", "radio-symbolic"},
        // Adwaita 43 has no tag; ours ships in Resources/Brand.
        {"tag", "lotmark-tag-symbolic"},
    };
    return entries;
}

std::string Symbols::iconName(std::string_view symbol) {
    for (const auto& [name, icon] : table())
        if (name == symbol) return std::string(icon);
    return {};
}

bool Symbols::available(std::string_view icon) {
    auto display = Gdk::Display::get_default();
    if (icon.empty() || !display) return false;
    // has_icon() ignores icons found directly on a search path, as ours are; a lookup finds
    // them and answers the theme's "missing" icon otherwise.
    const std::string name(icon);
    auto found = Gtk::IconTheme::get_for_display(display)->lookup_icon(name, 16);
    return found && found->get_icon_name().raw() == name;
}

Gtk::Image* Symbols::image(std::string_view symbol, int pixelSize) {
    Brand::install();
    auto* image = Gtk::make_managed<Gtk::Image>();
    image->set_pixel_size(pixelSize);
    viewSupport::hideFromAccessibility(*image);
    // A fixed square: left to itself the image measures a height for width that a row of
    // wrapping text cannot reconcile.
    image->set_size_request(pixelSize, pixelSize);
    show(*image, symbol);
    return image;
}

void Symbols::show(Gtk::Image& image, std::string_view symbol) {
    // A missing icon would draw the theme's "missing image" picture; draw nothing instead.
    if (const std::string icon = iconName(symbol); available(icon)) image.set_from_icon_name(icon);
}

}  // namespace lotmark
