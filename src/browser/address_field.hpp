#pragma once

namespace Gtk {
class Entry;
}

namespace lotmark {

// The address text field as a tab sees it: the view that shows the field registers
// it with the tab and clears it when the field goes.
class AddressField {
public:
    virtual ~AddressField() = default;
    virtual bool isInWindow() const = 0;
    // Makes the field the window's focus and selects its whole text.
    virtual void focusAndSelectAll() = 0;
};

// The field over a Gtk::Entry, which must outlive it.
class EntryAddressField : public AddressField {
public:
    explicit EntryAddressField(Gtk::Entry& entry) : entry_(entry) {}
    bool isInWindow() const override;
    void focusAndSelectAll() override;

private:
    Gtk::Entry& entry_;
};

}  // namespace lotmark
