/*
 * Draws a row of coloured capsules: the constructor adds one child widget per colour, and each
 * child reports a fixed size and paints itself as a clipped fill. The colours are set only at
 * construction.
 */
#include "ui/brand_accent_rule.hpp"

#include "ui/view_support.hpp"

#include <gtk/gtk.h>
#include <gtkmm/snapshot.h>
#include <gtkmm/widget.h>

namespace lotmark {
namespace {

constexpr int capsuleWidth = 26;
constexpr int capsuleHeight = 3;

class Capsule : public Gtk::Widget {
public:
    explicit Capsule(const BrandColor& color) : Glib::ObjectBase("LotmarkBrandCapsule"), color_(color.rgba()) {
        set_valign(Gtk::Align::CENTER);
        set_can_target(false);
        viewSupport::hideFromAccessibility(*this);
    }

protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override { return Gtk::SizeRequestMode::CONSTANT_SIZE; }

    void measure_vfunc(Gtk::Orientation orientation, int, int& minimum, int& natural, int& minimumBaseline,
                       int& naturalBaseline) const override {
        // Minimum equals natural, so a capsule asks for 26 × 3 whatever space is on offer.
        minimum = natural = orientation == Gtk::Orientation::HORIZONTAL ? capsuleWidth : capsuleHeight;
        minimumBaseline = naturalBaseline = -1;
    }

    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override {
        graphene_rect_t bounds;
        graphene_rect_init(&bounds, 0, 0, static_cast<float>(get_width()), static_cast<float>(get_height()));
        GskRoundedRect shape;
        // Half the height makes the ends semicircles: 1.5 for a height of 3.
        const float radius = static_cast<float>(get_height()) / 2.0f;
        gsk_rounded_rect_init_from_rect(&shape, &bounds, radius);
        // The clip must be pushed before the fill and popped after it, or the corners would stay
        // square.
        gtk_snapshot_push_rounded_clip(snapshot->gobj(), &shape);
        snapshot->append_color(color_, &bounds);
        gtk_snapshot_pop(snapshot->gobj());
    }

private:
    Gdk::RGBA color_;
};

}  // namespace

BrandAccentRule::BrandAccentRule(std::vector<BrandColor> colors)
    : Gtk::Box(Gtk::Orientation::HORIZONTAL, 4), colors_(std::move(colors)) {
    set_valign(Gtk::Align::CENTER);
    set_halign(Gtk::Align::START);
    set_can_target(false);
    viewSupport::hideFromAccessibility(*this);
    // Each capsule converts its own copy of the colour, and as managed children they belong to the
    // row.
    for (const auto& color : colors_) append(*Gtk::make_managed<Capsule>(color));
}

}  // namespace lotmark
