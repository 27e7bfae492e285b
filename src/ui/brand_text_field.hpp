#pragma once

#include <optional>
#include <string>

#include <gtkmm/cssprovider.h>
#include <gtkmm/entry.h>

#include "ui/brand.hpp"

namespace lotmark {

enum class TextAlignment { leading, center, trailing };

// The application's styled single-line field: no bezel or focus ring, padding 5/8, a
// rounded `surface` fill with a 1 px `border` ring, 2 px `accentInk` while it has keyboard
// focus (GTK's own focus tracking), an `accentInk` caret. The placeholder is `prompt`; the
// accessible label is `label`, else `prompt`. It sets no font of its own.
//
// The text is the caller's: edited() reports every keystroke, and setText() writes the
// caller's text into the field only when it differs, so typing is never disturbed. The field
// neither checks nor formats; Enter does nothing.
class BrandTextField : public Gtk::Entry {
public:
    BrandTextField(std::string prompt, std::optional<std::string> label = std::nullopt,
                   const BrandColor& surface = Brand::surface(), TextAlignment alignment = TextAlignment::leading);

    void setText(const std::string& text);
    std::string text() const { return get_text().raw(); }

    // Emitted with the whole text after each change the owner makes.
    sigc::signal<void(const std::string&)>& edited() { return edited_; }

    const std::string& prompt() const { return prompt_; }
    const std::optional<std::string>& label() const { return label_; }
    const std::string& accessibleLabel() const { return label_ ? *label_ : prompt_; }

private:
    std::string prompt_;
    std::optional<std::string> label_;
    sigc::signal<void(const std::string&)> edited_;
    sigc::connection changed_;
    Glib::RefPtr<Gtk::CssProvider> surfaceStyle_;
};

}  // namespace lotmark
