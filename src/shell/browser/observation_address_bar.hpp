#pragma once

#include "shell/browser/browser_address_field.hpp"
#include "ui/coalescer.hpp"
#include "ui/view_support.hpp"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>

#include <memory>

namespace lotmark {

class ObservationTab;

// The navigation strip of one manual tab: Back, Forward, the address field, Stop or Reload and
// "Go", with the error banner and its Retry below while the tab reports a failure. It redraws
// when its tab publishes.
class ObservationAddressBar : public Gtk::Box {
public:
    explicit ObservationAddressBar(std::shared_ptr<ObservationTab> tab);

    void refresh();
    const std::shared_ptr<ObservationTab>& tab() const { return tab_; }
    BrowserAddressField& field() { return field_; }

    // Back and Forward: nothing on a closed tab; the web view is asked again at the click.
    static void goBack(ObservationTab& tab);
    static void goForward(ObservationTab& tab);
    static void stop(ObservationTab& tab);

private:
    std::shared_ptr<ObservationTab> tab_;
    Gtk::Button back_;
    Gtk::Button forward_;
    BrowserAddressField field_;
    Gtk::Button stop_;
    Gtk::Button reload_;
    Gtk::Button go_;
    Gtk::Box banner_{Gtk::Orientation::HORIZONTAL, 6};
    Gtk::Image bannerIcon_;
    Gtk::Label bannerText_;
    Gtk::Button retry_;
    Coalescer redraw_{[this] { refresh(); }, Glib::PRIORITY_DEFAULT};
    viewSupport::ScopedConnection tabChanged_;
};

}  // namespace lotmark
