/*
 * Keeps a set of GTK widgets in step with the coordinator's two tab lists and its selection. The
 * constructor builds the fixed parts and subscribes to changes; a change updates pane visibility
 * at once and queues `refresh`, which does the rest. Chips and panes are reconciled by tab id: the
 * widget of a surviving tab moves to a new map, a missing one is made, and what stays in the old
 * map is removed. The failure overlay and address bar serve one selected tab and are replaced when
 * it changes. Focus inside something about to be hidden is dropped first and given back at the end
 * of the next refresh.
 */
#include "shell/browser/managed_browser_view.hpp"

#include "browser/auction_tab.hpp"
#include "browser/observation_tab.hpp"
#include "coordinator/prototype.hpp"
#include "shell/browser/browser_area_model.hpp"
#include "shell/browser/browser_failure_overlay.hpp"
#include "shell/browser/observation_address_bar.hpp"
#include "shell/browser/observation_pane.hpp"
#include "shell/browser/tab_chip.hpp"
#include "shell/browser/tab_chip_view.hpp"
#include "ui/brand.hpp"
#include "ui/view_support.hpp"

#include <giomm/menuitem.h>
#include <glibmm/main.h>
#include <gtk/gtk.h>
#include <gtkmm/adjustment.h>
#include <gtkmm/image.h>
#include <gtkmm/root.h>

#include <algorithm>

namespace lotmark {
namespace {

using Area = BrowserAreaModel;

Gtk::Box* divider() {
    auto* line = Gtk::make_managed<Gtk::Box>();
    line->add_css_class("lotmark-rule");
    return line;
}

// `set_child` takes the place of the button's own text, so the accessible name has to be given
// separately.
void labelled(Gtk::Button& button, const char* iconName, std::string_view text) {
    auto* content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 5);
    content->append(*viewSupport::icon(iconName, 11));
    content->append(*Gtk::make_managed<Gtk::Label>(std::string(text)));
    button.set_child(*content);
    viewSupport::setAccessibleLabel(button, std::string(text));
}

// Brings the box into the order of `children` with few moves, by checking each child's left
// neighbour. With A, B, C in the box and C, A, B wanted, C goes to the start, after which A and B
// already follow the right neighbour and stay put. Each pointer must be non-null and already a
// child of the box; children that are not listed drift behind the listed ones.
template <typename Child>
void order(Gtk::Box& box, const std::vector<Child*>& children) {
    Gtk::Widget* previous = nullptr;
    for (auto* child : children) {
        if (!previous) {
            if (box.get_first_child() != child) box.reorder_child_at_start(*child);
        } else if (child->get_prev_sibling() != previous) {
            box.reorder_child_after(*child, *previous);
        }
        previous = child;
    }
}

}  // namespace

// The coordinator is held by reference and must outlive the view. The fixed widgets come first,
// then the change subscription, and last a direct `refresh` that fills in the parts that depend on
// tabs.
ManagedBrowserView::ManagedBrowserView(Prototype& coordinator)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 0), coordinator_(coordinator), actions_(Gio::SimpleActionGroup::create()) {
    Brand::install();
    add_css_class("brand-surface");
    add_css_class("lotmark-browser-area");
    set_hexpand(true);
    set_vexpand(true);

    // Header.
    header_.add_css_class("lotmark-browser-header");
    auto* safari = viewSupport::icon("web-browser-symbolic", 14);
    safari->add_css_class("brand-accent-ink");
    header_.append(*safari);
    auto* title = Gtk::make_managed<Gtk::Label>(std::string(Area::title));
    title->add_css_class("lotmark-browser-title");
    header_.append(*title);
    auto* space = Gtk::make_managed<Gtk::Box>();
    space->set_hexpand(true);
    space->set_size_request(4, -1);
    header_.append(*space);
    labelled(newTab_, "list-add-symbolic", Area::newTab);
    newTab_.add_css_class("brand-bordered");
    newTab_.add_css_class("brand-small");
    newTab_.add_css_class("brand-accent-ink");
    newTab_.set_valign(Gtk::Align::CENTER);
    newTab_.signal_clicked().connect([this] { coordinator_.addObservation(); });
    header_.append(newTab_);
    optionsButton_.set_icon_name("view-more-symbolic");
    viewSupport::hideSymbols(optionsButton_);
    optionsButton_.set_has_frame(false);
    optionsButton_.add_css_class("brand-accent-ink");
    optionsButton_.set_valign(Gtk::Align::CENTER);
    viewSupport::setAccessibleLabel(optionsButton_, std::string(Area::options));
    // The test mode's own action exists only in the test mode.
    if (coordinator_.qaRoot()) {
        auto practice = Gio::SimpleAction::create("practice");
        practice->signal_activate().connect([this](const Glib::VariantBase&) {
            if (auto tab = coordinator_.add()) tab->openFixture();
        });
        actions_->add_action(practice);
    }
    // Resolved when chosen: a tab closed since the menu was built is left alone.
    auto signIn = Gio::SimpleAction::create("signin", Glib::VariantType("s"));
    signIn->signal_activate().connect([this](const Glib::VariantBase& parameter) {
        // The action is declared with a string parameter, which makes the cast fit. Text that does
        // not parse leaves `id` empty, and the loop then matches nothing.
        const auto id =
            Uuid::parse(Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(parameter).get().raw());
        for (const auto& tab : coordinator_.observationTabs())
            if (id && tab->id == *id && !tab->closed) tab->beginSignIn();
    });
    actions_->add_action(signIn);
    insert_action_group("browser", actions_);
    header_.append(optionsButton_);
    append(header_);

    // Tab strip: scrolls without indicators.
    strip_.set_policy(Gtk::PolicyType::EXTERNAL, Gtk::PolicyType::NEVER);
    strip_.set_propagate_natural_height(true);
    strip_.add_css_class("lotmark-tab-strip");
    chips_.set_valign(Gtk::Align::CENTER);
    chips_.set_halign(Gtk::Align::START);
    strip_.set_child(chips_);
    append(strip_);

    notice_.add_css_class("brand-callout");
    notice_.add_css_class("brand-secondary");
    notice_.add_css_class("lotmark-browser-notice");
    notice_.set_wrap(true);
    notice_.set_justify(Gtk::Justification::CENTER);
    notice_.set_use_markup(false);
    append(notice_);
    append(*divider());

    if (coordinator_.qaRoot()) {
        practiceToolbar_ = std::make_unique<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
        practiceToolbar_->add_css_class("lotmark-practice-toolbar");
        auto* practiceTitle = Gtk::make_managed<Gtk::Label>(std::string(Area::practiceTitle));
        practiceTitle->add_css_class("brand-callout");
        practiceTitle->add_css_class("brand-medium");
        practiceToolbar_->append(*practiceTitle);
        auto* practiceSpace = Gtk::make_managed<Gtk::Box>();
        practiceSpace->set_hexpand(true);
        practiceToolbar_->append(*practiceSpace);
        auto* reload = Gtk::make_managed<Gtk::Button>(std::string(Area::reload));
        reload->add_css_class("brand-plain");
        reload->add_css_class("brand-accent-ink");
        viewSupport::setAccessibleLabel(*reload, std::string(Area::reload));
        reload->signal_clicked().connect([this] {
            // The practice tab is looked up at the click, not captured, because this one toolbar
            // serves whichever practice tab is selected then.
            auto tab = selectedPractice();
            if (tab && Area::practiceReloads(tab->closed(), tab->environmentValid(), tab->web().uri()))
                tab->web().reload();
        });
        practiceToolbar_->append(*reload);
        addressSlot_.append(*practiceToolbar_);
    }
    append(addressSlot_);
    append(*divider());

    // Pane stack.
    empty_.add_css_class("lotmark-browser-empty");
    empty_.set_halign(Gtk::Align::CENTER);
    empty_.set_valign(Gtk::Align::CENTER);
    empty_.set_vexpand(true);
    auto* bigSafari = viewSupport::icon("web-browser-symbolic", 26);
    bigSafari->add_css_class("brand-accent-ink");
    empty_.append(*bigSafari);
    auto* emptyTitle = Gtk::make_managed<Gtk::Label>(std::string(Area::emptyTitle));
    emptyTitle->add_css_class("brand-headline");
    emptyTitle->add_css_class("brand-text");
    empty_.append(*emptyTitle);
    auto* emptyMessage = Gtk::make_managed<Gtk::Label>(std::string(Area::emptyMessage));
    emptyMessage->add_css_class("brand-caption");
    emptyMessage->add_css_class("brand-secondary");
    empty_.append(*emptyMessage);
    auto* openEbayButton = Gtk::make_managed<Gtk::Button>(std::string(Area::openEbay));
    openEbayButton->add_css_class("brand-prominent");
    openEbayButton->add_css_class("brand-small");
    openEbayButton->set_halign(Gtk::Align::CENTER);
    viewSupport::setAccessibleLabel(*openEbayButton, std::string(Area::openEbay));
    openEbayButton->signal_clicked().connect([this] { openEbay(); });
    empty_.append(*openEbayButton);
    base_.set_hexpand(true);
    base_.set_vexpand(true);
    base_.append(empty_);
    stack_.set_child(base_);
    stack_.set_hexpand(true);
    stack_.set_vexpand(true);
    append(stack_);

    // Runs inside the coordinator's signal, so it does just the urgent part. A tab added by this
    // very change has no pane yet: its predecessor is hidden now, and its own pane appears with
    // the queued redraw.
    modelChanged_ = coordinator_.changed().connect([this] {
        // Panes follow the selection at once, before a key typed next is handled.
        showSelectedPanes();
        // A newly selected tab gets its address field at once, so that a focus request made
        // right after opening it finds the field.
        if (auto selected = coordinator_.selectedBrowser(); selected && (!bar_ || bar_->tab() != selected)) {
            refreshAddressSlot();
        }
        redraw_.request();
    });
    // Called directly so that the view is complete when the constructor returns. It also records
    // the initial selection in `watched_`, which keeps the first display from scrolling the strip.
    refresh();
}

ManagedBrowserView::~ManagedBrowserView() {
    // Ended first: the teardown below must not reach the view through it.
    modelChanged_.disconnect();
    // A zero id means no callback is pending. The callback captures `this`, so one still running
    // must be removed before the members go.
    if (scrollTick_ && GTK_IS_WIDGET(strip_.gobj())) strip_.remove_tick_callback(scrollTick_);
    // The overlay and the bar are owned by this class and not by their containers, so each is
    // detached from its parent before it is destroyed.
    if (failure_) stack_.remove_overlay(*failure_);
    failure_.reset();
    if (bar_) addressSlot_.remove(*bar_);
    bar_.reset();
}

// The pointer is borrowed: the pane is a managed child of `stack_` and goes away when
// `refreshPanes` no longer finds its tab. Null means no pane has been made for the id.
ObservationPane* ManagedBrowserView::pane(const Uuid& tab) const {
    const auto found = panes_.find(tab);
    return found == panes_.end() ? nullptr : found->second;
}

BrowserPane* ManagedBrowserView::practicePane(const Uuid& tab) const {
    const auto found = practicePanes_.find(tab);
    return found == practicePanes_.end() ? nullptr : found->second;
}

TabChipView* ManagedBrowserView::chip(const Uuid& tab) const {
    const auto found = chipsByTab_.find(tab);
    return found == chipsByTab_.end() ? nullptr : found->second.view;
}

// `facts` is filled in the order of `tabs()`, entry for entry, closed tabs included, so the
// returned index can be used on that list directly. Leaving closed tabs out here would shift it.
std::shared_ptr<AuctionTab> ManagedBrowserView::selectedPractice() const {
    std::vector<Area::TabFacts> facts;
    for (const auto& tab : coordinator_.tabs()) facts.push_back({tab->id(), tab->closed()});
    const auto index = Area::selectedPractice(facts, coordinator_.selectedObservationID(), coordinator_.selectedID());
    return index ? coordinator_.tabs()[*index] : nullptr;
}

void ManagedBrowserView::openEbay() {
    if (auto tab = coordinator_.addObservation()) tab->open();
}

// Cancelling comes first, so that it drops requests made before this pass and none made during it.
// Chips precede `followSelection`, which looks one up, and focus comes last, when the selected
// tab's widgets exist and their visibility is settled.
void ManagedBrowserView::refresh() {
    redraw_.cancel();
    ++refreshes_;
    const std::string& notice = coordinator_.browserNotice();
    notice_.set_visible(!notice.empty());
    viewSupport::setText(notice_, notice);
    refreshChips();
    refreshPanes();
    refreshAddressSlot();
    refreshOptions();
    followSelection();
    // The flag is cleared even when the focus is left alone, so one hidden widget leads to one
    // attempt and a later redraw cannot pull the focus back unexpectedly.
    if (refocus_) {
        refocus_ = false;
        // Unless the owner has put the focus somewhere since.
        if (auto* root = get_root(); root && !root->get_focus()) focusSelected();
    }
}

// Does nothing when the focus is elsewhere, so callers may pass any widget they hide. It must run
// while `hidden` is still inside the window; once removed, it could no longer be found to hold the
// focus.
void ManagedBrowserView::leave(Gtk::Widget& hidden) {
    auto* root = get_root();
    if (!root || !viewSupport::holdsFocus(hidden)) return;
    // Nowhere until the next redraw, which knows the selected tab's widgets.
    root->unset_focus();
    refocus_ = true;
    redraw_.request();
}

// Tries targets from the most to the least specific, and a refused `grab_focus` falls through to
// the next. A covered page is passed over, as the keys would go to something the user cannot see;
// the covering overlay is asked instead. "New Tab" is the last resort when no chip takes the
// focus.
void ManagedBrowserView::focusSelected() {
    PagePane* selected = nullptr;
    if (const auto tab = coordinator_.selectedBrowser())
        selected = pane(tab->id);
    else if (const auto practice = selectedPractice())
        selected = practicePane(practice->id());
    if (selected && selected->shown() && !selected->covered() && selected->page() && selected->page()->grab_focus())
        return;
    if (failure_ && failure_->covers() && failure_->child_focus(Gtk::DirectionType::TAB_FORWARD)) return;
    const auto watched = Area::watchedID(coordinator_.selectedObservationID(), coordinator_.selectedID());
    if (auto* view = watched ? chip(*watched) : nullptr; view && view->titleButton().grab_focus()) return;
    newTab_.grab_focus();
}

// Works on the existing panes and creates none, which lets it run straight from the change signal.
// A pane whose tab has left the coordinator's list counts as hidden until `refreshPanes` removes
// it.
void ManagedBrowserView::showSelectedPanes() {
    const auto& selectedObservation = coordinator_.selectedObservationID();
    const auto& tabs = coordinator_.tabs();
    for (auto& [id, pane] : practicePanes_) {
        const auto found = std::find_if(tabs.begin(), tabs.end(), [&](const auto& tab) { return tab->id() == id; });
        pane->setShown(found != tabs.end() && Area::practicePaneVisible({id, (*found)->closed()}, selectedObservation,
                                                                        coordinator_.selectedID()));
    }
    const auto& manual = coordinator_.observationTabs();
    for (auto& [id, pane] : panes_) {
        const auto found = std::find_if(manual.begin(), manual.end(), [&](const auto& tab) { return tab->id == id; });
        pane->setShown(found != manual.end() && Area::manualPaneVisible({id, (*found)->closed}, selectedObservation));
    }
    // A second pass, so the visibility of both kinds of pane is settled before any focus is
    // dropped.
    for (auto& [id, pane] : practicePanes_)
        if (!pane->shown()) leave(*pane);
    for (auto& [id, pane] : panes_)
        if (!pane->shown()) leave(*pane);
}

// At most one pane is covered, that of the overlay's own tab. The others are set back to uncovered
// each time, which also clears the mark left by an earlier overlay.
void ManagedBrowserView::applyCover() {
    for (auto& [id, pane] : panes_) {
        pane->setCovered(failure_ && failure_->tab()->id == id && failure_->covers());
        if (pane->covered()) leave(*pane);
    }
}

// With chips A, B, C and tabs B, D, chip B moves to `kept`, D is made, and A and C remain in
// `chipsByTab_` to be removed. Manual and practice tabs share this map, so an id must not occur in
// both lists.
void ManagedBrowserView::refreshChips() {
    std::map<Uuid, Chip> kept;
    std::vector<TabChipView*> shown;
    const auto& selectedObservation = coordinator_.selectedObservationID();
    const auto& selectedPracticeID = coordinator_.selectedID();
    // `select` and `close` are used just for a new chip; a kept one goes on with the callbacks it
    // was made with. They therefore capture the id and a weak pointer, which stay valid for the
    // tab across refreshes.
    auto take = [&](const Uuid& id, sigc::signal<void()>& changed, std::function<void()> select,
                    std::function<void()> close) -> TabChipView* {
        if (auto found = chipsByTab_.find(id); found != chipsByTab_.end()) {
            auto* view = found->second.view;
            kept[id] = std::move(found->second);
            chipsByTab_.erase(found);
            return view;
        }
        Chip chip;
        chip.view = tabChip("", false, std::move(select), std::move(close));
        chip.changed = changed.connect([this] { redraw_.request(); });
        chips_.append(*chip.view);
        auto* view = chip.view;
        kept[id] = std::move(chip);
        return view;
    };
    for (const auto& tab : coordinator_.observationTabs()) {
        // Weak, so that a chip's close callback does not keep a removed tab alive; if the tab is
        // gone, the click does nothing.
        std::weak_ptr<ObservationTab> weak = tab;
        const Uuid id = tab->id;
        auto* view = take(
            id, tab->changed(), [this, id] { coordinator_.setSelectedObservationID(id); },
            [this, weak] {
                if (auto held = weak.lock()) coordinator_.removeObservation(held);
            });
        view->update(TabChip::manualTitle(tab->item, tab->web().uri()),
                     TabChip::manualSelected(id, selectedObservation));
        view->set_visible(true);
        shown.push_back(view);
    }
    for (const auto& tab : coordinator_.tabs()) {
        std::weak_ptr<AuctionTab> weak = tab;
        const Uuid id = tab->id();
        auto* view = take(
            id, tab->changed(),
            [this, id] {
                // The observation selection is cleared as well, because whether a practice tab
                // counts as selected is worked out from both selections.
                coordinator_.setSelectedObservationID(std::nullopt);
                coordinator_.setSelectedID(id);
            },
            [this, weak] {
                if (auto held = weak.lock()) coordinator_.closePractice(held);
            });
        view->update(TabChip::practiceTitle(tab->itemInput()),
                     TabChip::practiceSelected(id, selectedObservation, selectedPracticeID));
        // A closed practice tab's chip takes no room.
        view->set_visible(!tab->closed());
        shown.push_back(view);
    }
    // Removed before ordering, or a stale chip between two kept ones would look like a wrong
    // neighbour and cause a needless move.
    for (auto& [id, chip] : chipsByTab_) chips_.remove(*chip.view);
    chipsByTab_ = std::move(kept);
    order(chips_, shown);
    // Empty, the strip is no Tab stop: a scrolled window takes the focus itself when nothing
    // inside it can (and only unfocusable, it would claim the focus without taking it).
    strip_.set_can_focus(std::any_of(shown.begin(), shown.end(), [](auto* view) { return view->get_visible(); }));
}

// Reconciles both kinds of pane as `refreshChips` does the chips, then settles what lies on top.
// `added` records whether a new pane entered the stack, since that disturbs the overlay's place.
void ManagedBrowserView::refreshPanes() {
    bool added = false;
    std::map<Uuid, BrowserPane*> practice;
    for (const auto& tab : coordinator_.tabs()) {
        BrowserPane* pane = nullptr;
        if (auto found = practicePanes_.find(tab->id()); found != practicePanes_.end()) {
            pane = found->second;
            practicePanes_.erase(found);
        } else {
            pane = Gtk::make_managed<BrowserPane>(tab);
            // Hidden before it joins the stack, so a pane for a background tab does not lie over
            // the selected one; `showSelectedPanes` reveals it if it is due.
            pane->setShown(false);
            stack_.add_overlay(*pane);
            added = true;
        }
        practice[tab->id()] = pane;
    }
    for (auto& [id, pane] : practicePanes_) stack_.remove_overlay(*pane);
    practicePanes_ = std::move(practice);

    std::map<Uuid, ObservationPane*> manual;
    for (const auto& tab : coordinator_.observationTabs()) {
        ObservationPane* pane = nullptr;
        if (auto found = panes_.find(tab->id); found != panes_.end()) {
            pane = found->second;
            panes_.erase(found);
        } else {
            pane = Gtk::make_managed<ObservationPane>(tab);
            pane->setShown(false);
            stack_.add_overlay(*pane);
            added = true;
        }
        manual[tab->id] = pane;
    }
    for (auto& [id, pane] : panes_) stack_.remove_overlay(*pane);
    panes_ = std::move(manual);
    // Both maps must be swapped in by now, because this call walks them and would otherwise miss
    // the new panes.
    showSelectedPanes();

    // The selected manual tab's overlay lies above every pane.
    const auto selected = coordinator_.selectedBrowser();
    // The overlay is bound to the tab it was made for, so a different selection needs a new one.
    // Its signal is cut first, then its focus is released while it is still in the window, and
    // then it is detached and destroyed.
    if (failure_ && (!selected || failure_->tab() != selected)) {
        coverChanged_.disconnect();
        leave(*failure_);
        stack_.remove_overlay(*failure_);
        failure_.reset();
    }
    if (selected && !failure_) {
        failure_ = std::make_unique<BrowserFailureOverlay>(selected);
        coverChanged_ = failure_->coverChanged().connect([this] { applyCover(); });
        stack_.add_overlay(*failure_);
    } else if (failure_ && added) {
        stack_.remove_overlay(*failure_);
        stack_.add_overlay(*failure_);
    }
    // Needed even without a signal: the overlay may have just been replaced or dropped, and new
    // panes have no mark yet.
    applyCover();
    empty_.set_visible(Area::emptyStateShown(coordinator_.totalTabCount()));
}

// Called both from the change signal and from `refresh`, so it has to be repeatable: a bar that
// already belongs to the selected tab is refreshed in place, which keeps its widget and any focus
// in it.
void ManagedBrowserView::refreshAddressSlot() {
    const auto selected = coordinator_.selectedBrowser();
    if (bar_ && (!selected || bar_->tab() != selected)) {
        leave(*bar_);
        addressSlot_.remove(*bar_);
        bar_.reset();
    }
    if (selected && !bar_) {
        bar_ = std::make_unique<ObservationAddressBar>(selected);
        // Prepended because the practice toolbar, if there is one, is a permanent child of the
        // same slot.
        addressSlot_.prepend(*bar_);
    } else if (bar_) {
        bar_->refresh();
    }
    // The practice tab is considered just when there is no bar, so a selected manual tab takes the
    // slot.
    const auto slot = Area::addressSlot(bar_ != nullptr, !bar_ && selectedPractice());
    if (practiceToolbar_) practiceToolbar_->set_visible(slot == Area::AddressSlot::practice);
    addressSlot_.set_visible(slot != Area::AddressSlot::none);
}

void ManagedBrowserView::refreshOptions() {
    const auto selected = coordinator_.selectedBrowser();
    const auto items = Area::optionsItems(coordinator_.qaRoot(), selected != nullptr);
    const std::optional<Uuid> tab = selected ? std::optional<Uuid>(selected->id) : std::nullopt;
    // An unchanged menu keeps its model, so ordinary redraws do not replace it while it may be
    // open. `optionsBuilt_` makes the first pass go through even if the list is empty and no tab
    // is selected, which would equal the initial values.
    if (optionsBuilt_ && items == options_ && tab == optionsTab_) return;
    optionsBuilt_ = true;
    options_ = items;
    optionsTab_ = tab;
    auto menu = Gio::Menu::create();
    for (const auto& item : items) {
        if (item == Area::openPracticeAuction) {
            menu->append(item, "browser.practice");
        } else {
            // Any item other than the practice one is treated as sign-in and reads `tab`, so
            // `optionsItems` must list such an item just when a manual tab is selected. The id
            // travels as text and is parsed again by the action's handler.
            auto entry = Gio::MenuItem::create(item, "");
            entry->set_action_and_target("browser.signin", Glib::Variant<Glib::ustring>::create(tab->string()));
            menu->append_item(entry);
        }
    }
    optionsButton_.set_menu_model(menu);
}

// The outer optional of `watched_` tells whether a selection was ever recorded, the inner one what
// it was. Starting on A records A without scrolling; B then scrolls; no selection is recorded but
// does not scroll; A after that scrolls again.
void ManagedBrowserView::followSelection() {
    const auto watched = Area::watchedID(coordinator_.selectedObservationID(), coordinator_.selectedID());
    if (!watched_) {
        // The value the view starts with is not acted on.
        watched_ = watched;
        return;
    }
    if (*watched_ == watched) return;
    watched_ = watched;
    if (!watched) return;
    scrollTarget_ = watched;
    // A running callback reads `scrollTarget_` on each frame, so it picks up the new target
    // without a second callback. Its frame count carries on.
    if (scrollTick_) return;
    // A new chip has no size until a layout has run, so the scroll is tried once a frame, at most
    // 60 times. The id is zeroed before the callback ends itself, or the next selection would
    // believe it was still running and the destructor would remove an id that no longer exists.
    scrollTick_ = strip_.add_tick_callback([this, frames = 0](const Glib::RefPtr<Gdk::FrameClock>&) mutable {
        const bool again = !scrollToWatched() && ++frames < 60;
        if (!again) scrollTick_ = 0;
        return again;
    });
}

// True means finished, including when there is no target or its chip is gone; false asks for
// another try on the next frame.
bool ManagedBrowserView::scrollToWatched() {
    if (!scrollTarget_) return true;
    auto* view = chip(*scrollTarget_);
    if (!view) return true;
    auto adjustment = strip_.get_hadjustment();
    Gtk::Widget* viewport = strip_.get_child();
    double x = 0, top = 0;
    if (!viewport || !view->translate_coordinates(*viewport, 0, 0, x, top) || view->get_width() <= 0) return false;
    // The viewport shows the content from the adjustment's value on.
    const double left = x + adjustment->get_value();
    const double right = left + view->get_width();
    // Wait for the layout that holds the chip.
    if (adjustment->get_upper() + 0.5 < right) return false;
    // Just enough to bring the chip into view, without animation.
    const double value = adjustment->get_value();
    const double page = adjustment->get_page_size();
    // With value 100 and page 300, a chip from 50 to 170 gives 50, and one from 380 to 500 gives
    // 200, its right edge meeting the page's. A chip from 380 to 800 is wider than the page: the
    // minimum of 380 and 500 keeps its left edge in view. One already inside moves nothing.
    if (left < value)
        adjustment->set_value(left);
    else if (right > value + page)
        adjustment->set_value(std::min(left, right - page));
    scrollTarget_.reset();
    return true;
}

}  // namespace lotmark
