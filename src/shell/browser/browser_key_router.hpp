#pragma once

#include <optional>
#include <set>

namespace lotmark {

// A key press as the Browser shortcuts see it, already reduced from the toolkit's event.
struct BrowserKeyPress {
    bool command = false;  // Ctrl
    bool shift = false;
    bool otherModifier = false;   // Alt, Super, Hyper or Meta among the unconsumed modifiers
    std::optional<char32_t> key;  // the lower-cased keyval's character; none for a key without one
    bool repeat = false;          // a press of a key already held
};

// What the shortcuts act on: the Browser menu's actions and the inspection under the pointer.
class BrowserKeyTarget {
public:
    virtual ~BrowserKeyTarget() = default;
    virtual bool hasModel() const = 0;
    virtual void focusAddress() = 0;
    virtual void newBrowserTab() = 0;
    virtual void closeBrowserTab() = 0;
    virtual void browserBack() = 0;
    virtual void browserForward() = 0;
    virtual void browserReload() = 0;
    virtual void browserStop() = 0;
    virtual void nextTab() = 0;
    virtual void previousTab() = 0;
    virtual void inspectUnderPointer() = 0;
};

// True when the press was a Browser shortcut and is consumed (even when its action finds nothing
// to act on); false leaves it to the window's own handling.
bool routeBrowserKey(const BrowserKeyPress& press, BrowserKeyTarget& target);

// Tells a repeat from a first press: the toolkit reports no repeat flag, so a press of a key
// that is still down is one.
class KeyRepeatTracker {
public:
    // True when `keycode` was already down.
    bool press(unsigned keycode) { return !held_.insert(keycode).second; }
    void release(unsigned keycode) { held_.erase(keycode); }
    // Focus left the window: releases will not arrive.
    void clear() { held_.clear(); }

private:
    std::set<unsigned> held_;
};

}  // namespace lotmark
