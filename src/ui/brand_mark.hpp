#pragma once

#include <gtkmm/widget.h>

namespace lotmark {

// The logo in a square of `size` × `size`, fitted with its aspect ratio kept and centred;
// nothing when Brand::logo() is absent. Hidden from accessibility.
class BrandMark : public Gtk::Widget {
public:
    explicit BrandMark(double size);

    double size() const { return size_; }

protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural, int& minimumBaseline,
                       int& naturalBaseline) const override;
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;

private:
    double size_;
};

}  // namespace lotmark
