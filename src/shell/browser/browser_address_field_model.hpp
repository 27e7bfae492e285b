#pragma once

#include <string>
#include <string_view>

namespace lotmark {

// The address field's rules, apart from the entry: what each event does to the tab's
// `addressEditing` and `address`, to the field's text and to keyboard focus.
struct BrowserAddressFieldModel {
    static constexpr std::string_view placeholder = "URL or eBay item ID";
    static constexpr std::string_view accessibleLabel = "Browser address";

    // The entry's text and the tab's members the field drives.
    struct State {
        std::string fieldText;
        std::string address;
        std::string currentURL;
        bool editing = false;
        bool operator==(const State&) const = default;
    };

    enum class Event {
        press,     // a pointer press in the field
        focusIn,   // the field took the keyboard focus
        focusOut,  // the field lost it
        edited,    // the owner changed the text (fieldText holds the new text)
        submit,    // Return
        revert,    // Escape
        go,        // the "Go" button
        removal,   // the field leaves the window
        update,    // a refresh from the tab
    };

    // What the caller does after the state changed.
    struct Effect {
        bool open = false;       // ObservationTab::open()
        bool focusPage = false;  // keyboard focus to the tab's web view
        bool operator==(const Effect&) const = default;
    };

    static Effect apply(State& state, Event event);
};

}  // namespace lotmark
