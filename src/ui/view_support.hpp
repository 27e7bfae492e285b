#pragma once

#include <string>
#include <string_view>

#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/widget.h>
#include <sigc++/connection.h>

// Small pieces shared by the views.
namespace lotmark::viewSupport {

// A signal connection that ends with its owner.
class ScopedConnection {
public:
    ScopedConnection() = default;
    ScopedConnection(sigc::connection connection) : connection_(std::move(connection)) {}
    ScopedConnection(ScopedConnection&& other) noexcept : connection_(std::move(other.connection_)) {
        other.connection_ = {};
    }
    ScopedConnection& operator=(ScopedConnection&& other) noexcept {
        if (this != &other) {
            connection_.disconnect();
            connection_ = std::move(other.connection_);
            other.connection_ = {};
        }
        return *this;
    }
    ~ScopedConnection() { connection_.disconnect(); }
    void disconnect() { connection_.disconnect(); }

private:
    sigc::connection connection_;
};

// A label with the given style classes; `wraps` labels take the width they are given and
// wrap onto as many lines as they need.
Gtk::Label* label(std::string_view text, std::initializer_list<const char*> classes, bool wraps = false);

// Writes the text (and the accessible label) only when it differs.
void setText(Gtk::Label& label, const std::string& text);
// The accessible name or description. A control given one tells assistive technology of it
// when it is mapped, so that none of it is told again when the control first takes the focus
// (a screen reader speaks a focused control's changed description again).
void setAccessibleLabel(Gtk::Widget& widget, const std::string& text);
void setAccessibleDescription(Gtk::Widget& widget, const std::string& text);
// A button's visible text and its accessible label, written when the text differs.
void setButtonText(Gtk::Button& button, const std::string& text);
// The button is read as one control: its accessible label is its text, and the label inside it
// is not read again (nor its help text with it).
void readOnce(Gtk::Button& button, const std::string& text);
void setSensitive(Gtk::Widget& widget, bool sensitive);
void setVisible(Gtk::Widget& widget, bool visible);
// Hidden from assistive technology, or shown to it again.
void hideFromAccessibility(Gtk::Widget& widget, bool hidden = true);
// Whether the widget and every widget around it may hold the focus (a hidden view is made
// unfocusable).
bool focusableChain(const Gtk::Widget& widget);
// Whether the focus of the widget's window is the widget or inside it.
bool holdsFocus(Gtk::Widget& widget);
// Takes the widget's window out of full screen. The app never asks for full screen itself: a
// window in it is there for a page, and leaving it ends the page's full screen too.
void leaveFullscreen(Gtk::Widget& inside);
// Hides every symbol inside the control (the images a menu button makes of its icon name): its
// own label says what it does.
void hideSymbols(Gtk::Widget& control);
// Whether assistive technology reads the widget as the selected one of its group.
void setSelectedState(Gtk::Widget& widget, bool selected);
// "Selected" where `selected`, and nothing about selection otherwise: a control that is not one
// of a group of choices is not read as "not selected".
void setSelectedTrait(Gtk::Widget& widget, bool selected);
// Help text, shown on hover and spoken once: it is the accessible description, and the hover
// text is drawn in a tooltip that assistive technology does not read (a plain tooltip becomes
// the description as well, and a screen reader then speaks the tooltip again when it pops up).
void setHelpText(Gtk::Widget& widget, const std::string& text);
// Hover text alone, for a widget whose accessible name already says it: nothing more is spoken.
void setHoverText(Gtk::Widget& widget, const std::string& text);
// The hover text setHelpText() or setHoverText() gave, empty without one.
std::string helpText(const Gtk::Widget& widget);
// A named icon of the theme at `pixels`, with an optional style class; decorative, so
// hidden from assistive technology.
Gtk::Image* icon(const char* name, int pixels, const char* css = nullptr);

}  // namespace lotmark::viewSupport
