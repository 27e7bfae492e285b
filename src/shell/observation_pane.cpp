/*
 * Holds a tab's web widget in a box that can turn invisible and inert while staying in the tree. A
 * widget that already has a parent is kept but not added.
 */
#include "shell/observation_pane.hpp"

#include "browser/auction_tab.hpp"
#include "browser/observation_tab.hpp"
#include "ui/view_support.hpp"

#include <gtk/gtk.h>

namespace lotmark {

PagePane::PagePane(Gtk::Widget* page) : Gtk::Box(Gtk::Orientation::VERTICAL, 0) {
    if (page) {
        // The smart pointer made next takes over a reference without adding one, so the pane adds
        // its own first.
        page->reference();
        page_ = Glib::make_refptr_for_instance(page);
    }
    add_css_class("lotmark-page-pane");
    set_hexpand(true);
    set_vexpand(true);
    if (page_ && !page_->get_parent()) {
        page_->set_hexpand(true);
        page_->set_vexpand(true);
        append(*page_);
    }
}

PagePane::~PagePane() {
    // The view leaves the pane; it lives on while its tab, if still there, holds it.
    if (page_ && page_->get_parent() == this) remove(*page_);
}

void PagePane::setShown(bool shown) {
    shown_ = shown;
    // A transparent widget still takes clicks and focus, so both are switched separately.
    set_opacity(shown ? 1.0 : 0.0);
    set_can_target(shown);
    set_can_focus(shown);
    viewSupport::hideFromAccessibility(*this, !shown);
}

ObservationPane::ObservationPane(std::shared_ptr<ObservationTab> tab) : PagePane(tab->web().widget()), tab_(tab) {}

BrowserPane::BrowserPane(std::shared_ptr<AuctionTab> tab) : PagePane(tab->web().widget()), tab_(tab) {}

}  // namespace lotmark
