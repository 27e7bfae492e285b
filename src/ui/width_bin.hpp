#pragma once

#include <gtkmm/widget.h>

namespace lotmark {

// A single child held to a width.
//   exactly: the child at exactly `width`, however wide its text would like to be and whatever
//            its children ask to expand: the space beside it goes to its neighbours. A child
//            that cannot shrink to `width` widens it to its own minimum.
//   atMost:  the child no wider than `width`, at the leading edge of what it is given.
class WidthBin : public Gtk::Widget {
public:
    enum class Rule { exactly, atMost };

    WidthBin(Gtk::Widget& child, Rule rule, int width);
    ~WidthBin() override;

protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void measure_vfunc(Gtk::Orientation orientation, int for_size, int& minimum, int& natural, int& minimum_baseline,
                       int& natural_baseline) const override;
    void size_allocate_vfunc(int width, int height, int baseline) override;

private:
    Gtk::Widget& child_;
    Rule rule_;
    int width_;
};

}  // namespace lotmark
