/*
 * Builds the address row and error banner of one tab and keeps them in step with it. Clicks go out
 * to the tab, its web view or the address field; nothing is redrawn in the handlers themselves.
 * The way back is the tab's change signal, which requests a coalesced refresh() that reads the
 * tab's state afresh. The static Back, Forward and Stop take a tab rather than a bar, so they need
 * no bar to run.
 */
#include "shell/browser/observation_address_bar.hpp"

#include "browser/observation_tab.hpp"
#include "shell/browser/observation_view_model.hpp"
#include "ui/view_support.hpp"

#include <glibmm/main.h>

namespace lotmark {
namespace {

using Bar = ObservationAddressBarModel;

void iconButton(Gtk::Button& button, const char* icon, std::string_view label, std::string_view help) {
    button.set_icon_name(icon);
    // The image GTK makes of the icon name would be read as its type name beside the label.
    viewSupport::hideSymbols(button);
    button.add_css_class("brand-plain");
    button.add_css_class("brand-accent-ink");
    button.add_css_class("lotmark-bar-button");
    viewSupport::setAccessibleLabel(button, std::string(label));
    viewSupport::setHelpText(button, std::string(help));
    button.set_valign(Gtk::Align::CENTER);
}

}  // namespace

void ObservationAddressBar::goBack(ObservationTab& tab) {
    // Asks the web view itself, not the tab's canGoBack that set the button's sensitivity: that
    // value dates from the last redraw, and history may have changed since.
    if (tab.closed || !tab.web().canGoBack()) return;
    // The tab is told of the user's navigation before the web view starts it; keep this order,
    // here and in goForward().
    tab.beginUserNavigation();
    tab.web().goBack();
}

void ObservationAddressBar::goForward(ObservationTab& tab) {
    if (tab.closed || !tab.web().canGoForward()) return;
    tab.beginUserNavigation();
    tab.web().goForward();
}

void ObservationAddressBar::stop(ObservationTab& tab) {
    tab.web().stopLoading();
    // Cleared before invalidate(), so whatever that call sets off already finds the tab not
    // loading and shows Reload instead of Stop.
    tab.loading = false;
    tab.invalidate(std::string(Bar::stopMessage), true);
}

ObservationAddressBar::ObservationAddressBar(std::shared_ptr<ObservationTab> tab)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 8), tab_(tab), field_(tab) {
    add_css_class("brand-surface-muted");
    add_css_class("lotmark-address-bar");
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    iconButton(back_, "go-previous-symbolic", Bar::back, Bar::backHelp);
    // Capturing a bare `this` suffices for the button handlers: the buttons are members, so no
    // click can arrive once the bar is gone.
    back_.signal_clicked().connect([this] { goBack(*tab_); });
    row->append(back_);
    iconButton(forward_, "go-next-symbolic", Bar::forward, Bar::forwardHelp);
    forward_.signal_clicked().connect([this] { goForward(*tab_); });
    row->append(forward_);
    row->append(field_);
    iconButton(stop_, "window-close-symbolic", Bar::stop, Bar::stopHelp);
    stop_.signal_clicked().connect([this] { stop(*tab_); });
    row->append(stop_);
    iconButton(reload_, "view-refresh-symbolic", Bar::reload, Bar::reloadHelp);
    reload_.signal_clicked().connect([this] { tab_->reload(); });
    row->append(reload_);
    go_.set_label(std::string(Bar::go));
    go_.add_css_class("brand-plain");
    go_.add_css_class("brand-accent-ink");
    go_.add_css_class("lotmark-go");
    go_.set_hexpand(false);
    go_.set_valign(Gtk::Align::CENTER);
    viewSupport::setAccessibleLabel(go_, std::string(Bar::go));
    go_.signal_clicked().connect([this] { field_.apply(BrowserAddressFieldModel::Event::go); });
    row->append(go_);
    append(*row);

    banner_.add_css_class("brand-secondary");
    banner_.set_valign(Gtk::Align::START);
    bannerIcon_.set_pixel_size(12);
    bannerIcon_.set_valign(Gtk::Align::START);
    viewSupport::hideFromAccessibility(bannerIcon_);
    banner_.append(bannerIcon_);
    bannerText_.add_css_class("brand-callout");
    bannerText_.set_wrap(true);
    bannerText_.set_xalign(0);
    bannerText_.set_hexpand(true);
    // Error text is shown literally; with markup on, a message holding "&" or "<" could fail to
    // parse.
    bannerText_.set_use_markup(false);
    banner_.append(bannerText_);
    retry_.set_label(std::string(Bar::retry));
    retry_.add_css_class("brand-plain");
    retry_.add_css_class("brand-accent-ink");
    retry_.set_valign(Gtk::Align::START);
    viewSupport::setAccessibleLabel(retry_, std::string(Bar::retry));
    retry_.signal_clicked().connect([this] { tab_->reload(); });
    banner_.append(retry_);
    append(banner_);

    // Redrawn once per main-loop turn after the tab publishes.
    tabChanged_ = tab_->changed().connect([this] { redraw_.request(); });
    // The signal reports only later changes, so the first drawing is made here.
    refresh();
}

void ObservationAddressBar::refresh() {
    back_.set_sensitive(tab_->canGoBack);
    forward_.set_sensitive(tab_->canGoForward);
    // Stop and Reload take turns in the row: both follow the same flag, so exactly one is visible.
    stop_.set_visible(tab_->loading);
    reload_.set_visible(!tab_->loading);
    field_.update();
    banner_.set_visible(Bar::bannerShown(tab_->errorText));
    // With no error the banner is hidden, and its old icon and text can stay until the next
    // message replaces them.
    if (!tab_->errorText.empty()) {
        // Translates the model's symbol name into an icon theme name; anything but "globe" becomes
        // the warning.
        bannerIcon_.set_from_icon_name(Bar::bannerSymbol(tab_->errorKind) == "globe" ? "web-browser-symbolic"
                                                                                     : "dialog-warning-symbolic");
        viewSupport::setText(bannerText_, tab_->errorText);
    }
}

}  // namespace lotmark
