#pragma once

#include <vector>

#include <gtkmm/box.h>

#include "ui/brand.hpp"

namespace lotmark {

// A row of 26 × 3 capsules, 4 apart, one per colour in list order (repeats allowed, an empty
// list gives an empty row). Decorative: hidden from accessibility.
class BrandAccentRule : public Gtk::Box {
public:
    explicit BrandAccentRule(std::vector<BrandColor> colors);

    const std::vector<BrandColor>& colors() const { return colors_; }

private:
    std::vector<BrandColor> colors_;
};

}  // namespace lotmark
