/*
 * Paints the shared logo texture at a fixed size. Measuring reserves a square, and each snapshot
 * fetches the logo from Brand, scales it to that size and centres it in the allocated area.
 */
#include "ui/brand_mark.hpp"

#include "ui/brand.hpp"
#include "ui/view_support.hpp"

#include <gtk/gtk.h>
#include <gtkmm/snapshot.h>

#include <algorithm>
#include <cmath>

namespace lotmark {

// A negative size becomes 0, which snapshot_vfunc() treats as nothing to draw.
BrandMark::BrandMark(double size) : Glib::ObjectBase("LotmarkBrandMark"), size_(std::max(0.0, size)) {
    Brand::install();
    set_halign(Gtk::Align::CENTER);
    set_valign(Gtk::Align::CENTER);
    set_can_target(false);
    viewSupport::hideFromAccessibility(*this);
}

Gtk::SizeRequestMode BrandMark::get_request_mode_vfunc() const { return Gtk::SizeRequestMode::CONSTANT_SIZE; }

void BrandMark::measure_vfunc(Gtk::Orientation, int, int& minimum, int& natural, int& minimumBaseline,
                              int& naturalBaseline) const {
    // Rounded up so that a fractional size still fits: 22.5 reserves 23 pixels.
    minimum = natural = static_cast<int>(std::ceil(size_));
    minimumBaseline = naturalBaseline = -1;
}

void BrandMark::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
    const auto logo = Brand::logo();
    if (!logo || size_ <= 0) return;
    const double width = logo->get_intrinsic_width();
    const double height = logo->get_intrinsic_height();
    if (width <= 0 || height <= 0) return;
    // The smaller ratio makes both sides fit: at size 40, a 200 × 100 logo gets 0.2 and is drawn
    // 40 × 20, 10 below the top of a 40-high widget.
    const double scale = std::min(size_ / width, size_ / height);
    const double drawnWidth = width * scale;
    const double drawnHeight = height * scale;
    graphene_rect_t bounds;
    graphene_rect_init(&bounds, static_cast<float>((get_width() - drawnWidth) / 2.0),
                       static_cast<float>((get_height() - drawnHeight) / 2.0), static_cast<float>(drawnWidth),
                       static_cast<float>(drawnHeight));
    snapshot->append_texture(logo, &bounds);
}

}  // namespace lotmark
