#include "shell/main_view/product_view.hpp"

#include "base/errors.hpp"
#include "coordinator/prototype.hpp"
#include "preparation/add_auction_sheet_view.hpp"
#include "shell/auctions/auctions_screen.hpp"
#include "shell/auctions/new_auction.hpp"
#include "shell/history/history_screen.hpp"
#include "shell/settings/settings_page.hpp"
#include "ui/brand.hpp"
#include "ui/brand_mark.hpp"
#include "ui/view_support.hpp"

#include <gtk/gtk.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>

namespace lotmark {

namespace {

constexpr int cancelRoleResponse = 1;
constexpr int destructiveResponse = 2;

// "New Auction" on the coordinator.
class CoordinatorActions : public NewAuction::Actions {
public:
    explicit CoordinatorActions(Prototype& coordinator) : coordinator_(coordinator) {}
    std::optional<std::string> addPreview() override {
        try {
            coordinator_.addPreview(coordinator_.selectedBrowser(), "", false, std::nullopt);
            return std::nullopt;
        } catch (const std::exception& error) {
            return errorSentence(error);
        }
    }
    bool focusOrOpenTab() override {
        auto tab = coordinator_.selectedBrowser();
        if (!tab) tab = coordinator_.addObservation();
        if (!tab) return false;
        tab->focusAddress();
        return true;
    }
    std::string browserNotice() const override { return coordinator_.browserNotice(); }

private:
    Prototype& coordinator_;
};

}  // namespace

ProductView::ProductView(Prototype& coordinator)
    : Gtk::Box(Gtk::Orientation::HORIZONTAL, 0), coordinator_(coordinator), refresh_([this] { refresh(); }) {
    Brand::install();
    add_css_class("brand-canvas");
    add_css_class("brand-text");
    set_size_request(minimumWidth, minimumHeight);

    // Sidebar: the mark, then one grouped toggle button per destination.
    auto* sidebar = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 22);
    sidebar->add_css_class("lotmark-sidebar");
    sidebar->set_size_request(sidebarWidth, -1);
    sidebar->set_hexpand(false);
    auto* mark = Gtk::make_managed<BrandMark>(38);
    mark->set_halign(Gtk::Align::CENTER);
    mark->add_css_class("lotmark-sidebar-mark");
    sidebar->append(*mark);
    auto* destinations = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 6);
    Gtk::ToggleButton* first = nullptr;
    for (std::size_t i = 0; i < allDestinations.size(); ++i) {
        const auto& entry = allDestinations[i];
        auto* button = Gtk::make_managed<Gtk::ToggleButton>();
        auto* content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
        content->append(*viewSupport::icon(std::string(entry.symbol).c_str(), 14));
        content->append(*Gtk::make_managed<Gtk::Label>(std::string(entry.rawValue)));
        button->set_child(*content);
        button->add_css_class("lotmark-destination-button");
        button->set_hexpand(true);
        viewSupport::setAccessibleLabel(*button, std::string(entry.rawValue));
        if (first)
            button->set_group(*first);
        else
            first = button;
        const Destination destination = entry.destination;
        button->signal_toggled().connect([this, button, destination] {
            if (button->get_active() && state_.section() != destination) state_.setSection(destination);
        });
        buttons_[i] = button;
        destinations->append(*button);
    }
    sidebar->append(*destinations);
    append(*sidebar);

    auto* rule = Gtk::make_managed<Gtk::Box>();
    rule->add_css_class("lotmark-rule");
    append(*rule);

    content_.set_hexpand(true);
    content_.set_vexpand(true);
    auctions_ = Gtk::make_managed<AuctionsScreen>(coordinator_, state_, [this] { add(); });
    auctions_->add_css_class("lotmark-destination");
    content_.set_child(*auctions_);
    append(content_);

    modelChanged_ = coordinator_.changed().connect([this] { refresh_.request(); });
    // The Auctions screen hides at once, before any key that follows the change is handled; the
    // page shown instead is built at the next redraw.
    stateChanged_ = state_.changed().connect([this] {
        applySection();
        refresh_.request();
    });
    refresh();
}

ProductView::~ProductView() {
    alive_.end();
    // Ended first: the teardown below must not reach the view through them.
    modelChanged_.disconnect();
    stateChanged_.disconnect();
    if (confirmation_) confirmation_->hide();
    sheet_.reset();
}

Gtk::Window* ProductView::window() { return dynamic_cast<Gtk::Window*>(get_root()); }

void ProductView::refresh() {
    showSection();
    // Behind History or Settings the Auctions screen is not redrawn: showing it again is a
    // change of the view's state, whose redraw comes before the frame that shows it.
    if (state_.section() == Destination::auctions) auctions_->refresh();
    presentConfirmations();
    presentSheet();
}

void ProductView::showSection() {
    const Destination section = state_.section();
    for (std::size_t i = 0; i < allDestinations.size(); ++i) {
        const bool selected = allDestinations[i].destination == section;
        if (buttons_[i]->get_active() != selected) buttons_[i]->set_active(selected);
        viewSupport::setSelectedState(*buttons_[i], selected);
    }
    applySection();
    if (shown_ == section) return;
    shown_ = section;

    if (shownPage_) {
        // The focus goes with the page to the shown destination's button, not to nowhere.
        if (viewSupport::holdsFocus(*shownPage_)) button(section).grab_focus();
        if (shownPage_ == history_.get()) {
            history_->set_visible(false);
        } else {
            content_.remove_overlay(*page_);
            page_.reset();
        }
        shownPage_ = nullptr;
    }
    if (section == Destination::history) {
        if (!history_) {
            history_ = std::make_unique<HistoryScreen>(coordinator_, state_, [this] { add(); });
            content_.add_overlay(*history_);
            content_.set_measure_overlay(*history_, false);
        }
        history_->set_visible(true);
        shownPage_ = history_.get();
    } else if (section == Destination::settings) {
        page_ = std::make_unique<SettingsPage>(coordinator_);
        content_.add_overlay(*page_);
        content_.set_measure_overlay(*page_, false);
        shownPage_ = page_.get();
    }
}

Gtk::ToggleButton& ProductView::button(Destination destination) {
    for (std::size_t i = 0; i < allDestinations.size(); ++i)
        if (allDestinations[i].destination == destination) return *buttons_[i];
    return *buttons_[0];
}

void ProductView::applySection() {
    const bool shown = state_.section() == Destination::auctions;
    if (auctionsShown_ == shown) return;
    auctionsShown_ = shown;
    // Before the screen hides, the focus leaves it for the shown destination's button, so no
    // key typed next reaches a field or a page the owner cannot see.
    if (!shown && viewSupport::holdsFocus(*auctions_)) button(state_.section()).grab_focus();
    // Nor does a page behind another screen hold the window in full screen.
    if (!shown) viewSupport::leaveFullscreen(*auctions_);
    // Hidden, the Auctions screen stays mapped: transparent, untargetable, unfocusable and
    // hidden from accessibility.
    if (shown)
        auctions_->remove_css_class("lotmark-hidden");
    else
        auctions_->add_css_class("lotmark-hidden");
    auctions_->set_can_target(shown);
    auctions_->set_can_focus(shown);
    viewSupport::hideFromAccessibility(*auctions_, !shown);
}

void ProductView::add() {
    NewAuction::Inputs inputs;
    inputs.auctionCount = coordinator_.auctionCount();
    inputs.qaRoot = coordinator_.qaRoot();
    if (auto tab = coordinator_.selectedBrowser()) {
        inputs.tabSelected = true;
        inputs.registrationURL = tab->registrationURL();
        inputs.associatedItem = tab->associatedItem;
    }
    CoordinatorActions actions(coordinator_);
    NewAuction::run(inputs, actions, state_);
}

void ProductView::clearHistory() {
    std::string error = state_.error();
    HistoryModel::clearHistory(coordinator_, error);
    state_.setError(error);
}

void ProductView::presentConfirmations() {
    if (confirmation_ || !window()) return;
    const bool cancelling = state_.cancelling().has_value();
    if (!cancelling && !state_.clearingHistory()) return;

    const auto title = cancelling ? MainViewConfirmations::cancelTitle : MainViewConfirmations::clearTitle;
    const auto message = cancelling ? MainViewConfirmations::cancelMessage : MainViewConfirmations::clearMessage;
    const auto destructive =
        cancelling ? MainViewConfirmations::cancelAuctionButton : MainViewConfirmations::clearHistoryButton;
    const auto keep = cancelling ? MainViewConfirmations::keepArmedButton : MainViewConfirmations::keepHistoryButton;
    confirmation_ = std::make_unique<Gtk::MessageDialog>(*window(), std::string(title), false,
                                                         Gtk::MessageType::QUESTION, Gtk::ButtonsType::NONE, true);
    confirmation_->set_title("Lotmark");
    confirmation_->set_secondary_text(std::string(message));
    auto* destroy = confirmation_->add_button(std::string(destructive), destructiveResponse);
    destroy->add_css_class("destructive-action");
    viewSupport::readOnce(*destroy, std::string(destructive));
    viewSupport::readOnce(*confirmation_->add_button(std::string(keep), cancelRoleResponse), std::string(keep));
    // The cancel-role answer is the default, and Escape or closing gives it too.
    confirmation_->set_default_response(cancelRoleResponse);
    confirmation_->set_hide_on_close(true);
    confirmation_->signal_response().connect([this, cancelling](int response) {
        const bool confirmed = response == destructiveResponse;
        confirmation_->hide();
        if (cancelling) {
            const auto record = state_.cancelling();
            if (confirmed && record) {
                coordinator_.cancelLive(record->id);
                const auto after = coordinator_.record(record->id);
                state_.setError(MainViewConfirmations::errorAfterCancel(after ? std::optional<RecordState>(after->state)
                                                                              : std::nullopt));
            }
            state_.setCancelling(std::nullopt);
        } else {
            if (confirmed) clearHistory();
            state_.setClearingHistory(false);
        }
        // Not destroyed inside its own signal.
        Glib::signal_idle().connect_once([this, alive = alive_.watch()] {
            if (!alive) return;
            confirmation_.reset();
            refresh_.request();
        });
    });
    confirmation_->present();
}

void ProductView::presentSheet() {
    const bool wanted = state_.manualIdentity();
    const bool opening = wanted && !sheetWanted_;
    if (!wanted) {
        sheetWanted_ = false;
        if (sheet_ && !sheet_->dismissed()) sheet_->dismiss();
        return;
    }
    // Only a request opens a sheet: a redraw that finds the last one dismissed leaves it so.
    if (!opening || !window()) return;
    sheetWanted_ = true;
    // A new auction: never a reconnection. However the sheet closes, the flag goes back at
    // once; a sheet replaced by a newer one no longer speaks for it.
    sheetAlive_.renew();
    sheet_.reset();
    sheet_ = AddAuctionSheetView::present(window(), coordinator_, std::nullopt, [this, alive = sheetAlive_.watch()] {
        if (!alive) return;
        sheetWanted_ = false;
        state_.setManualIdentity(false);
        // Not destroyed inside its own handlers.
        Glib::signal_idle().connect_once([this, alive] {
            if (!alive) return;
            sheet_.reset();
        });
    });
}

}  // namespace lotmark
