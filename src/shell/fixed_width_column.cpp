/*
 * Lays out one child at a fixed width by answering GTK's measuring with equal minimum and natural
 * widths, then handing the child the whole allocation.
 */
#include "shell/fixed_width_column.hpp"

#include <algorithm>

namespace lotmark {

FixedWidthColumn::FixedWidthColumn(Gtk::Widget& child, int width) : child_(child), width_(width) {
    child_.set_parent(*this);
    // Set, not computed: an expanding child must not make the column take extra width.
    set_hexpand(false);
}

// The child is held by reference and must still exist here; GTK expects a custom widget to
// unparent its children before it is finalized.
FixedWidthColumn::~FixedWidthColumn() { child_.unparent(); }

Gtk::SizeRequestMode FixedWidthColumn::get_request_mode_vfunc() const { return Gtk::SizeRequestMode::HEIGHT_FOR_WIDTH; }

void FixedWidthColumn::measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                                     int& minimumBaseline, int& naturalBaseline) const {
    if (orientation == Gtk::Orientation::HORIZONTAL) {
        int childNatural = 0;
        child_.measure(orientation, forSize, minimum, childNatural, minimumBaseline, naturalBaseline);
        // With width 200, a child needing 120 gives 200 and one needing 240 gives 240.
        minimum = natural = std::max(minimum, width_);
    } else {
        int childMinimumWidth = 0, childNaturalWidth = 0, ignored = 0;
        child_.measure(Gtk::Orientation::HORIZONTAL, -1, childMinimumWidth, childNaturalWidth, ignored, ignored);
        // forSize is -1 when no width is given; the maximum replaces it and never measures height
        // for less than the child's minimum width.
        const int width = std::max({forSize, width_, childMinimumWidth});
        child_.measure(orientation, width, minimum, natural, minimumBaseline, naturalBaseline);
    }
    // -1 reports no baseline, whatever the child answered.
    minimumBaseline = naturalBaseline = -1;
}

void FixedWidthColumn::size_allocate_vfunc(int width, int height, int) {
    child_.size_allocate(Gtk::Allocation(0, 0, width, height), -1);
}

}  // namespace lotmark
