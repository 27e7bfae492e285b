/*
 * Connects a GTK entry to the address rules in BrowserAddressFieldModel. Each signal becomes one
 * event for apply(), which snapshots the entry and the tab into a State, lets the model change it,
 * writes the result back and then performs the requested open and focus move. Two flags break
 * feedback loops: settingText_ marks text set by the code, and leaving_ silences everything during
 * destruction.
 */
#include "shell/browser/browser_address_field.hpp"

#include "browser/observation_tab.hpp"
#include "ui/view_support.hpp"

#include <gdk/gdkkeysyms.h>
#include <gtkmm/eventcontrollerfocus.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/window.h>

namespace lotmark {

using Model = BrowserAddressFieldModel;

BrowserAddressField::BrowserAddressField(std::shared_ptr<ObservationTab> tab)
    : tab_(std::move(tab)), registration_(std::make_shared<EntryAddressField>(*this)) {
    add_css_class("lotmark-address-field");
    set_has_frame(false);
    set_placeholder_text(std::string(Model::placeholder));
    viewSupport::setAccessibleLabel(*this, std::string(Model::accessibleLabel));
    set_hexpand(true);
    set_size_request(120, -1);
    set_activates_default(false);
    settingText_ = true;
    set_text(tab_->address);
    settingText_ = false;

    // A press turns editing on before the entry handles it, and claims nothing.
    auto press = Gtk::GestureClick::create();
    press->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    // Button 0 makes the gesture answer to any mouse button, not just the primary one.
    press->set_button(0);
    press->signal_pressed().connect([this](int, double, double) { apply(Model::Event::press); });
    add_controller(press);
    press_ = press;

    auto focus = Gtk::EventControllerFocus::create();
    focus->signal_enter().connect([this] { apply(Model::Event::focusIn); });
    focus->signal_leave().connect([this] { apply(Model::Event::focusOut); });
    add_controller(focus);
    focus_ = focus;

    auto keys = Gtk::EventControllerKey::create();
    // The capture phase lets this handler see Escape before the entry's own key handling does.
    keys->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    keys->signal_key_pressed().connect(
        [this](guint keyval, guint, Gdk::ModifierType modifiers) {
            // Just these three modifiers are compared, so Caps Lock doesn't block a plain Escape,
            // while Shift+Escape passes on unhandled.
            const auto held = modifiers & (Gdk::ModifierType::CONTROL_MASK | Gdk::ModifierType::ALT_MASK |
                                           Gdk::ModifierType::SHIFT_MASK);
            if (keyval != GDK_KEY_Escape || held != Gdk::ModifierType(0)) return false;
            apply(Model::Event::revert);
            return true;
        },
        false);
    add_controller(keys);
    keys_ = keys;

    // The changed signal fires for set_text() as well as for typing. Without the flag test, text
    // written by apply() would come back as an edit by the owner.
    signal_changed().connect([this] {
        if (!settingText_ && !leaving_) apply(Model::Event::edited);
    });
    signal_activate().connect([this] { apply(Model::Event::submit); });
    // Serves a focus request that grab_focus_vfunc() noted before mapping. The flag is cleared
    // first, so mapping the field again later doesn't take the focus without a new request.
    signal_map().connect([this] {
        if (!focusOnMap_) return;
        focusOnMap_ = false;
        grab_focus();
        select_region(0, -1);
    });

    update();
}

BrowserAddressField::~BrowserAddressField() {
    // With leaving_ set, apply() returns at once, so no late signal can write to the tab. That is
    // also why addressEditing is cleared directly below instead of through a removal event.
    leaving_ = true;
    for (auto& controller : {press_, focus_, keys_}) remove_controller(controller);
    tab_->addressEditing = false;
    // A field of the same tab that registered later keeps its registration.
    if (tab_->addressField.lock() == registration_) tab_->addressField.reset();
}

bool BrowserAddressField::grab_focus_vfunc() {
    if (!get_mapped()) focusOnMap_ = true;
    return Gtk::Entry::grab_focus_vfunc();
}

void BrowserAddressField::update() {
    // The tab points at one field at a time, so the field updated last takes the registration.
    if (tab_->addressField.lock() != registration_) tab_->addressField = registration_;
    apply(Model::Event::update);
}

void BrowserAddressField::apply(Model::Event event) {
    if (leaving_) return;
    Model::State state{get_text().raw(), tab_->address, tab_->currentURL, tab_->addressEditing};
    const auto effect = Model::apply(state, event);
    // The model changes fieldText only for revert and update; other events skip set_text() and
    // leave the entry as the owner has it.
    if (state.fieldText != get_text().raw()) {
        settingText_ = true;
        set_text(state.fieldText);
        settingText_ = false;
    }
    // The tab is brought up to date before open() runs and before focus moves. Moving focus to the
    // page makes this entry emit a leave, which re-enters apply() and must find the new state.
    tab_->address = state.address;
    tab_->addressEditing = state.editing;
    showEditing(state.editing);
    // Kept alive across open(), which publishes.
    auto tab = tab_;
    if (effect.open) tab->open();
    if (effect.focusPage && dynamic_cast<Gtk::Window*>(get_root())) {
        if (auto* page = tab->web().widget()) page->grab_focus();
    }
}

void BrowserAddressField::showEditing(bool editing) {
    if (editing)
        add_css_class("lotmark-address-editing");
    else
        remove_css_class("lotmark-address-editing");
}

}  // namespace lotmark
