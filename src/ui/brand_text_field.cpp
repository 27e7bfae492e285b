/*
 * Sets up a GTK entry with the brand's look and keeps the user's edits apart from the owner's
 * writes. A handler forwards each change through edited(), and setText() silences that handler
 * while it writes.
 */
#include "ui/brand_text_field.hpp"

#include <gtk/gtk.h>
#include <gtkmm/stylecontext.h>

namespace lotmark {

BrandTextField::BrandTextField(std::string prompt, std::optional<std::string> label, const BrandColor& surface,
                               TextAlignment alignment)
    : prompt_(std::move(prompt)), label_(std::move(label)) {
    Brand::install();
    add_css_class("brand-field");
    set_has_frame(false);
    set_activates_default(false);
    set_placeholder_text(prompt_);
    switch (alignment) {
    case TextAlignment::leading: set_alignment(0.0f); break;
    case TextAlignment::center: set_alignment(0.5f); break;
    case TextAlignment::trailing: set_alignment(1.0f); break;
    }
    if (!(surface == Brand::surface())) {
        // Every caller passes the surface colour; another one gets a rule of its own.
        surfaceStyle_ = Gtk::CssProvider::create();
        // This provider sits one step above the application stylesheet, so its background wins,
        // for this entry alone.
        surfaceStyle_->load_from_data("entry.brand-field { background-color: " + surface.css() + "; }");
        get_style_context()->add_provider(surfaceStyle_, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
    }
    const std::string& name = accessibleLabel();
    gtk_accessible_update_property(GTK_ACCESSIBLE(gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, name.c_str(), -1);
    changed_ = signal_changed().connect([this] { edited_.emit(text()); });
}

void BrandTextField::setText(const std::string& text) {
    if (get_text().raw() == text) return;
    // Blocked so that the owner's own write does not come back to it through edited().
    changed_.block();
    set_text(text);
    changed_.unblock();
}

}  // namespace lotmark
