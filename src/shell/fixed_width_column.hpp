#pragma once

#include <gtkmm/widget.h>

namespace lotmark {

// A single child at exactly `width`, however wide its text would like to be and whatever its
// children ask to expand: the space beside it goes to its neighbours. A child that cannot
// shrink to `width` widens it to its own minimum.
class FixedWidthColumn : public Gtk::Widget {
public:
    FixedWidthColumn(Gtk::Widget& child, int width);
    ~FixedWidthColumn() override;

protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void measure_vfunc(Gtk::Orientation orientation, int for_size, int& minimum, int& natural, int& minimum_baseline,
                       int& natural_baseline) const override;
    void size_allocate_vfunc(int width, int height, int baseline) override;

private:
    Gtk::Widget& child_;
    int width_;
};

}  // namespace lotmark
