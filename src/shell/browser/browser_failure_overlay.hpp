#pragma once

#include "shell/browser/observation_view_model.hpp"
#include "ui/coalescer.hpp"
#include "ui/view_support.hpp"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <sigc++/signal.h>

#include <memory>

namespace lotmark {

class ObservationTab;

// Covers the selected manual tab's page with the opaque "Open a page" state while the tab has
// shown nothing, or "Page unavailable" while its last load failed and left no page; draws
// nothing otherwise. Redraws when its tab publishes.
class BrowserFailureOverlay : public Gtk::Box {
public:
    explicit BrowserFailureOverlay(std::shared_ptr<ObservationTab> tab);

    void refresh();
    BrowserFailureOverlayModel::Shown shown() const { return shown_; }
    const std::shared_ptr<ObservationTab>& tab() const { return tab_; }
    // Whether it hides the page beneath; `coverChanged` is emitted when that turns.
    bool covers() const { return shown_ != BrowserFailureOverlayModel::Shown::nothing; }
    sigc::signal<void()>& coverChanged() { return coverChanged_; }

private:
    std::shared_ptr<ObservationTab> tab_;
    Gtk::Box empty_{Gtk::Orientation::VERTICAL, 14};
    Gtk::Box failure_{Gtk::Orientation::VERTICAL, 16};
    Gtk::Label failureText_;
    Gtk::Button back_;
    BrowserFailureOverlayModel::Shown shown_ = BrowserFailureOverlayModel::Shown::nothing;
    Coalescer redraw_{[this] { refresh(); }, Glib::PRIORITY_DEFAULT};
    viewSupport::ScopedConnection tabChanged_;
    sigc::signal<void()> coverChanged_;
};

}  // namespace lotmark
