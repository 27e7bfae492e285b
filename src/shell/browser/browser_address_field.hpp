#pragma once

#include "browser/address_field.hpp"
#include "shell/browser/browser_address_field_model.hpp"

#include <gtkmm/entry.h>
#include <gtkmm/eventcontroller.h>

#include <memory>

namespace lotmark {

class ObservationTab;

// The address field of one manual tab: a Gtk::Entry made per tab identity and registered in
// the tab's `addressField` at every update. It drives the tab's `addressEditing` (on at a
// press and at focus-in; off at focus-out, Return, Escape, "Go" and removal), copies every edit
// into the tab's `address` and never follows the tab while the owner edits. Return submits,
// Escape restores the committed address; both move the keyboard focus to the page.
class BrowserAddressField : public Gtk::Entry {
public:
    explicit BrowserAddressField(std::shared_ptr<ObservationTab> tab);
    ~BrowserAddressField() override;

    // Registers the field again and follows the tab's address unless the owner is editing.
    void update();
    void apply(BrowserAddressFieldModel::Event event);
    const std::shared_ptr<ObservationTab>& tab() const { return tab_; }

protected:
    bool grab_focus_vfunc() override;

private:
    void showEditing(bool editing);

    std::shared_ptr<ObservationTab> tab_;
    std::shared_ptr<EntryAddressField> registration_;
    bool settingText_ = false;
    // A focus request that came before the field was on screen, honoured when it is mapped.
    bool focusOnMap_ = false;
    // Set first thing in the destructor: the entry's own teardown moves the focus out of it.
    bool leaving_ = false;
    Glib::RefPtr<Gtk::EventController> press_;
    Glib::RefPtr<Gtk::EventController> focus_;
    Glib::RefPtr<Gtk::EventController> keys_;
};

}  // namespace lotmark
