#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include <functional>
#include <string>

namespace lotmark {

// One chip of the tab strip: the flat title button (selected state on it) and the flat close
// button labelled "Close tab: " and the title.
class TabChipView : public Gtk::Box {
public:
    TabChipView(std::function<void()> select, std::function<void()> close);
    void update(const std::string& title, bool selected);
    Gtk::Button& titleButton() { return title_; }
    Gtk::Button& closeButton() { return close_; }
    const std::string& title() const { return shownTitle_; }
    bool selected() const { return selected_; }

private:
    Gtk::Button title_;
    Gtk::Label titleLabel_;
    Gtk::Button close_;
    std::string shownTitle_;
    bool selected_ = false;
    bool drawn_ = false;
};

// The chip layout both chip kinds draw through.
TabChipView* tabChip(const std::string& title, bool selected, std::function<void()> select,
                     std::function<void()> close);

}  // namespace lotmark
