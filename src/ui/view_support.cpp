#include "ui/view_support.hpp"

#include <gtk/gtk.h>
#include <gtkmm/root.h>
#include <gtkmm/window.h>

namespace lotmark::viewSupport {

namespace {

// GTK holds back what a widget's accessible learns (its name, its description) until the
// widget's accessible object is first made, and makes it when the widget takes the focus for
// the first time: everything set since construction then arrives as a change of the focused
// control, and a screen reader speaks it again. A change of the focusable flag makes the object
// and sends what it holds, to a control that has no focus yet. Only the controls given a name or
// a description here are settled so: an accessible object that exists costs on every change and
// allocation of its widget.
GQuark toldQuark() {
    static const GQuark quark = g_quark_from_static_string("lotmark-accessible-told");
    return quark;
}

GQuark settledQuark() {
    static const GQuark quark = g_quark_from_static_string("lotmark-accessible-settled");
    return quark;
}

void settle(GtkWidget* widget) {
    if (GTK_IS_ROOT(widget) || !gtk_widget_get_focusable(widget) || !gtk_widget_get_root(widget) ||
        g_object_get_qdata(G_OBJECT(widget), settledQuark()))
        return;
    g_object_set_qdata(G_OBJECT(widget), settledQuark(), GINT_TO_POINTER(1));
    gtk_widget_set_focusable(widget, FALSE);
    gtk_widget_set_focusable(widget, TRUE);
}

void settleOnMap(GtkWidget* widget, gpointer) { settle(widget); }

// Taken out of its window, a widget's accessible object is dropped and made again later.
void unsettle(GtkWidget* widget, gpointer) { g_object_set_qdata(G_OBJECT(widget), settledQuark(), nullptr); }

// The widget's name or description was written: it is told before it can take the focus.
void told(Gtk::Widget& widget) {
    GObject* object = G_OBJECT(widget.gobj());
    if (!g_object_get_qdata(object, toldQuark())) {
        g_object_set_qdata(object, toldQuark(), GINT_TO_POINTER(1));
        g_signal_connect(object, "map", G_CALLBACK(settleOnMap), nullptr);
        g_signal_connect(object, "unrealize", G_CALLBACK(unsettle), nullptr);
    }
    if (widget.get_mapped()) settle(widget.gobj());
}

}  // namespace

Gtk::Label* label(std::string_view text, std::initializer_list<const char*> classes, bool wraps) {
    auto* label = Gtk::make_managed<Gtk::Label>(std::string(text));
    label->set_xalign(0.0f);
    for (const char* name : classes) label->add_css_class(name);
    if (wraps) {
        label->set_wrap(true);
        label->set_wrap_mode(Pango::WrapMode::WORD_CHAR);
        // A small natural width: the label takes the width its column gives it.
        label->set_max_width_chars(1);
        label->set_hexpand(true);
    }
    return label;
}

void setText(Gtk::Label& label, const std::string& text) {
    if (label.get_text().raw() != text) label.set_text(text);
}

void setAccessibleLabel(Gtk::Widget& widget, const std::string& text) {
    gtk_accessible_update_property(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, text.c_str(), -1);
    told(widget);
}

void setAccessibleDescription(Gtk::Widget& widget, const std::string& text) {
    gtk_accessible_update_property(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, text.c_str(),
                                   -1);
    told(widget);
}

void setButtonText(Gtk::Button& button, const std::string& text) {
    if (button.get_label().raw() == text) return;
    button.set_label(text);
    readOnce(button, text);
}

void readOnce(Gtk::Button& button, const std::string& text) {
    // A mnemonic label names its button too, and GTK reads both names one after the other.
    gtk_accessible_reset_relation(GTK_ACCESSIBLE(button.gobj()), GTK_ACCESSIBLE_RELATION_LABELLED_BY);
    setAccessibleLabel(button, text);
    for (Gtk::Widget* child = button.get_first_child(); child; child = child->get_next_sibling())
        if (GTK_IS_LABEL(child->gobj())) hideFromAccessibility(*child);
}

void setSensitive(Gtk::Widget& widget, bool sensitive) {
    if (widget.get_sensitive() != sensitive) widget.set_sensitive(sensitive);
}

void setVisible(Gtk::Widget& widget, bool visible) {
    if (widget.get_visible() != visible) widget.set_visible(visible);
}

void hideFromAccessibility(Gtk::Widget& widget, bool hidden) {
    gtk_accessible_update_state(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_STATE_HIDDEN, hidden ? TRUE : FALSE, -1);
}

bool focusableChain(const Gtk::Widget& widget) {
    for (const Gtk::Widget* each = &widget; each; each = each->get_parent())
        if (!each->get_can_focus()) return false;
    return true;
}

bool holdsFocus(Gtk::Widget& widget) {
    auto* root = widget.get_root();
    if (!root) return false;
    Gtk::Widget* focus = root->get_focus();
    return focus && (focus == &widget || focus->is_ancestor(widget));
}

void leaveFullscreen(Gtk::Widget& inside) {
    auto* window = dynamic_cast<Gtk::Window*>(inside.get_root());
    if (window && window->is_fullscreen()) window->unfullscreen();
}

void hideSymbols(Gtk::Widget& control) {
    for (Gtk::Widget* child = control.get_first_child(); child; child = child->get_next_sibling()) {
        if (GTK_IS_IMAGE(child->gobj())) hideFromAccessibility(*child);
        hideSymbols(*child);
    }
}

void setSelectedState(Gtk::Widget& widget, bool selected) {
    gtk_accessible_update_state(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_STATE_SELECTED, selected ? TRUE : FALSE,
                                -1);
}

void setSelectedTrait(Gtk::Widget& widget, bool selected) {
    if (selected)
        setSelectedState(widget, true);
    else
        gtk_accessible_reset_state(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_STATE_SELECTED);
}

namespace {

constexpr const char* helpKey = "lotmark-help-text";

gboolean showHelp(GtkWidget* widget, int, int, gboolean, GtkTooltip* tooltip, gpointer) {
    const auto* text = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), helpKey));
    if (!text || !*text) return FALSE;
    GtkWidget* label = gtk_label_new(text);
    gtk_label_set_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 50);
    gtk_accessible_update_state(GTK_ACCESSIBLE(label), GTK_ACCESSIBLE_STATE_HIDDEN, TRUE, -1);
    gtk_tooltip_set_custom(tooltip, label);
    return TRUE;
}

}  // namespace

void setHoverText(Gtk::Widget& widget, const std::string& text) {
    GObject* object = G_OBJECT(widget.gobj());
    const bool connected = g_object_get_data(object, helpKey) != nullptr;
    g_object_set_data_full(object, helpKey, g_strdup(text.c_str()), g_free);
    if (!connected) g_signal_connect(object, "query-tooltip", G_CALLBACK(showHelp), nullptr);
    gtk_widget_set_has_tooltip(widget.gobj(), !text.empty());
}

void setHelpText(Gtk::Widget& widget, const std::string& text) {
    setHoverText(widget, text);
    setAccessibleDescription(widget, text);
}

std::string helpText(const Gtk::Widget& widget) {
    const auto* text = static_cast<const char*>(g_object_get_data(G_OBJECT(widget.gobj()), helpKey));
    return text ? text : "";
}

Gtk::Image* icon(const char* name, int pixels, const char* css) {
    auto* image = Gtk::make_managed<Gtk::Image>();
    image->set_from_icon_name(name);
    image->set_pixel_size(pixels);
    if (css) image->add_css_class(css);
    hideFromAccessibility(*image);
    return image;
}

}  // namespace lotmark::viewSupport
