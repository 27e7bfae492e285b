#include "shell/browser/observation_pane.hpp"

#include "browser/auction_tab.hpp"
#include "browser/observation_tab.hpp"
#include "shell/browser/managed_browser_window.hpp"
#include "ui/view_support.hpp"

#include <gtk/gtk.h>
#include <gtkmm/root.h>

namespace lotmark {
namespace {

// Tab past the page: WebKit hands the focus to the window's chain at either end of the page's
// own, and GTK's chain would stop next inside the view. A Tab from outside goes to the view
// itself: GTK's own chain would go backwards into the empty helper WebKit keeps inside the view,
// where no key moves the focus. The pane's own type holds this.
gboolean paneFocus(GtkWidget* widget, GtkDirectionType direction) {
    if (auto* pane = dynamic_cast<PagePane*>(Glib::wrap(widget))) {
        if (pane->passesTab(direction)) return FALSE;
        if (pane->entersPage(direction)) return TRUE;
    }
    auto* parent = GTK_WIDGET_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(widget)));
    return parent->focus(widget, direction);
}

}  // namespace

PagePane::PagePane(Gtk::Widget* page) : Glib::ObjectBase("LotmarkPagePane"), Gtk::Box(Gtk::Orientation::VERTICAL, 0) {
    GTK_WIDGET_GET_CLASS(gobj())->focus = paneFocus;
    if (page) {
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
    // In the capture phase, before the page's own handling: a focus left inside a view that
    // has since been hidden, or one the page took itself, still reaches nothing.
    keys_ = Gtk::EventControllerKey::create();
    keys_->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    keys_->signal_key_pressed().connect([this](guint, guint, Gdk::ModifierType) { return !takesKeys(); }, false);
    add_controller(keys_);
}

PagePane::~PagePane() {
    // The view leaves the pane; it lives on while its tab, if still there, holds it.
    if (page_ && page_->get_parent() == this) remove(*page_);
}

void PagePane::setShown(bool shown) {
    if (shown_ == shown && applied_) return;
    shown_ = shown;
    apply();
}

void PagePane::setCovered(bool covered) {
    if (covered_ == covered && applied_) return;
    covered_ = covered;
    apply();
}

void PagePane::apply() {
    // A page the owner can no longer see keeps no window in full screen.
    if (applied_ && (!shown_ || covered_)) viewSupport::leaveFullscreen(*this);
    applied_ = true;
    set_opacity(shown_ ? 1.0 : 0.0);
    set_can_target(shown_);
    set_can_focus(shown_ && !covered_);
    viewSupport::hideFromAccessibility(*this, !shown_);
}

bool PagePane::passesTab(GtkDirectionType direction) {
    if ((direction != GTK_DIR_TAB_FORWARD && direction != GTK_DIR_TAB_BACKWARD) || !page_) return false;
    auto* root = get_root();
    Gtk::Widget* focus = root ? root->get_focus() : nullptr;
    if (!focus) return false;
    // The page itself, or the empty helper WebKit keeps inside it for its key bindings, which
    // GTK would otherwise take for the next stop; a dialog the page shows keeps its own Tab.
    const bool helper = focus->get_parent() == page_.get() && focus->get_width() == 0 && focus->get_height() == 0;
    return focus == page_.get() || helper;
}

bool PagePane::entersPage(GtkDirectionType direction) {
    if ((direction != GTK_DIR_TAB_FORWARD && direction != GTK_DIR_TAB_BACKWARD) || !page_) return false;
    if (viewSupport::holdsFocus(*this)) return false;
    // The view's own grab: it is no focusable widget to GTK, and takes the focus all the same.
    if (!page_->get_visible() || !viewSupport::focusableChain(*page_)) return false;
    // A dialog the page shows takes the focus GTK's way.
    for (Gtk::Widget* child = page_->get_first_child(); child; child = child->get_next_sibling())
        if (child->get_visible() && child->get_width() > 0 && child->get_height() > 0) return false;
    if (!page_->grab_focus()) return false;
    // The same key once more, now to the page: it moves on to its first or last element, or,
    // with none, hands the focus on past it.
    if (auto* window = dynamic_cast<ManagedBrowserWindow*>(get_root())) window->replayTab();
    return true;
}

bool PagePane::takesKeys() const { return shown_ && !covered_ && viewSupport::focusableChain(*this); }

// The tab's page asks the owner only while this pane shows it, by the same test that lets keys
// through. The tab may outlive the pane: then it is shown nowhere.
ObservationPane::ObservationPane(std::shared_ptr<ObservationTab> tab) : PagePane(tab->web().widget()), tab_(tab) {
    tab_->shownToOwner = [this, alive = alive_.watch()] { return alive && takesKeys(); };
}

ObservationPane::~ObservationPane() { alive_.end(); }

BrowserPane::BrowserPane(std::shared_ptr<AuctionTab> tab) : PagePane(tab->web().widget()), tab_(tab) {}

}  // namespace lotmark
