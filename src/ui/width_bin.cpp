/*
 * Wraps one child widget and holds its width request to a fixed value or under an upper limit. GTK
 * measures the width first, then the height for a width, then allocates. The height is measured
 * for the width the child will be allocated, as wrapped text would otherwise be cut off.
 */
#include "ui/width_bin.hpp"

#include <algorithm>

namespace lotmark {

WidthBin::WidthBin(Gtk::Widget& child, Rule rule, int width) : child_(child), rule_(rule), width_(width) {
    child_.set_parent(*this);
    // Set, not computed: an expanding child must not make an exact column take extra width.
    if (rule_ == Rule::exactly) set_hexpand(false);
}

// The child is held by reference, and GTK expects children to be unparented before their parent is
// finalized.
WidthBin::~WidthBin() { child_.unparent(); }

Gtk::SizeRequestMode WidthBin::get_request_mode_vfunc() const { return Gtk::SizeRequestMode::HEIGHT_FOR_WIDTH; }

void WidthBin::measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                             int& minimumBaseline, int& naturalBaseline) const {
    if (orientation == Gtk::Orientation::HORIZONTAL) {
        child_.measure(orientation, forSize, minimum, natural, minimumBaseline, naturalBaseline);
        if (rule_ == Rule::exactly) {
            minimum = natural = std::max(minimum, width_);
        } else {
            minimum = std::min(minimum, width_);
            // With a limit of 300, a child asking for 50 to 900 reports 50 to 300.
            natural = std::min(std::max(natural, minimum), width_);
        }
    } else if (rule_ == Rule::exactly) {
        int childMinimumWidth = 0, childNaturalWidth = 0, ignored = 0;
        child_.measure(Gtk::Orientation::HORIZONTAL, -1, childMinimumWidth, childNaturalWidth, ignored, ignored);
        // An unconstrained forSize of -1 loses to the other two: width 200 and a child minimum of
        // 240 measure at 240.
        const int width = std::max({forSize, width_, childMinimumWidth});
        child_.measure(orientation, width, minimum, natural, minimumBaseline, naturalBaseline);
    } else {
        const int width = forSize < 0 ? forSize : std::min(forSize, width_);
        child_.measure(orientation, width, minimum, natural, minimumBaseline, naturalBaseline);
    }
    minimumBaseline = naturalBaseline = -1;
}

void WidthBin::size_allocate_vfunc(int width, int height, int) {
    const int childWidth = rule_ == Rule::exactly ? width : std::min(width, width_);
    child_.size_allocate(Gtk::Allocation(0, 0, childWidth, height), -1);
}

}  // namespace lotmark
