/*
 * Builds an empty state and a failure state once, then switches their visibility as the tab
 * changes. A publish from the tab requests a redraw, which leads to refresh(); that asks the model
 * which state applies, updates the widgets and tells listeners if the page became covered or
 * uncovered.
 */
#include "shell/browser/browser_failure_overlay.hpp"

#include "browser/observation_tab.hpp"
#include "shell/browser/observation_address_bar.hpp"
#include "ui/view_support.hpp"

#include <glibmm/main.h>
#include <gtkmm/image.h>

namespace lotmark {
namespace {

using Overlay = BrowserFailureOverlayModel;

// The label is managed: the container it is appended to owns it, so callers don't delete it. The
// same holds for button() below.
Gtk::Label* title(std::string_view text) {
    auto* label = Gtk::make_managed<Gtk::Label>(std::string(text));
    label->add_css_class("brand-title2");
    return label;
}

Gtk::Button* button(std::string_view text, std::initializer_list<const char*> classes) {
    auto* b = Gtk::make_managed<Gtk::Button>(std::string(text));
    for (const char* c : classes) b->add_css_class(c);
    viewSupport::setAccessibleLabel(*b, std::string(text));
    return b;
}

}  // namespace

BrowserFailureOverlay::BrowserFailureOverlay(std::shared_ptr<ObservationTab> tab)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 0), tab_(std::move(tab)) {
    add_css_class("brand-background");
    add_css_class("lotmark-failure-overlay");
    set_hexpand(true);
    set_vexpand(true);

    empty_.set_halign(Gtk::Align::CENTER);
    empty_.set_valign(Gtk::Align::CENTER);
    empty_.set_vexpand(true);
    empty_.append(*viewSupport::icon("web-browser-symbolic", 28, "brand-accent-ink"));
    empty_.append(*title(Overlay::emptyTitle));
    auto* message = Gtk::make_managed<Gtk::Label>(std::string(Overlay::emptyMessage));
    message->add_css_class("brand-secondary");
    empty_.append(*message);
    auto* open = button(Overlay::openEbay, {"brand-prominent"});
    open->set_halign(Gtk::Align::CENTER);
    open->signal_clicked().connect([this] { tab_->open(); });
    empty_.append(*open);
    append(empty_);

    failure_.add_css_class("lotmark-failure-state");
    failure_.set_halign(Gtk::Align::CENTER);
    failure_.set_valign(Gtk::Align::CENTER);
    failure_.set_vexpand(true);
    failure_.append(*viewSupport::icon("web-browser-symbolic", 28, "brand-accent-ink"));
    failure_.append(*title(Overlay::failureTitle));
    failureText_.add_css_class("brand-secondary");
    failureText_.set_wrap(true);
    failureText_.set_justify(Gtk::Justification::CENTER);
    failureText_.set_max_width_chars(55);
    // Error text is shown literally, so a "<" or "&" in it can't be read as Pango markup.
    failureText_.set_use_markup(false);
    failure_.append(failureText_);
    auto* actions = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    actions->set_halign(Gtk::Align::CENTER);
    // Back is a member, unlike Reload, because refresh() must keep its sensitivity in step with
    // the tab's canGoBack.
    back_.set_label(std::string(Overlay::back));
    back_.add_css_class("brand-bordered");
    back_.add_css_class("brand-accent-ink");
    viewSupport::setAccessibleLabel(back_, std::string(Overlay::back));
    back_.signal_clicked().connect([this] { ObservationAddressBar::goBack(*tab_); });
    actions->append(back_);
    auto* reload = button(Overlay::reload, {"brand-bordered", "brand-accent-ink"});
    reload->signal_clicked().connect([this] { tab_->reload(); });
    actions->append(*reload);
    failure_.append(*actions);
    append(failure_);

    // Members are destroyed in reverse order of declaration, so tabChanged_ goes before redraw_,
    // which its handler uses. Keep that order in the header.
    tabChanged_ = tab_->changed().connect([this] { redraw_.request(); });
    // Sets the first state. Nothing can be connected to coverChanged() yet, so an owner must read
    // covers() itself after construction.
    refresh();
}

void BrowserFailureOverlay::refresh() {
    // Taken before shown_ is replaced, since covers() reads shown_.
    const bool covered = covers();
    shown_ = Overlay::shown(tab_->currentURL, tab_->loading, tab_->errorText, tab_->ready, tab_->errorKind);
    empty_.set_visible(shown_ == Overlay::Shown::empty);
    failure_.set_visible(shown_ == Overlay::Shown::failure);
    if (shown_ == Overlay::Shown::failure) viewSupport::setText(failureText_, tab_->errorText);
    back_.set_sensitive(tab_->canGoBack);
    // Nothing to cover: the page beneath takes the input.
    set_visible(shown_ != Overlay::Shown::nothing);
    // Compares covering, not the state: going from empty to failure emits nothing, because both
    // hide the page. The emit comes last so that listeners find the widgets already updated.
    if (covers() != covered) coverChanged_.emit();
}

}  // namespace lotmark
