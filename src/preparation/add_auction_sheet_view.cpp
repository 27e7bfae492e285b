/*
 * Builds the sheet's GTK window and keeps it in step with an AddAuctionSheet, which holds the
 * state. Input goes one way: clicks, typing and the tick call the sheet, which emits its changed
 * signal. Output goes the other way: signals from the sheet, the coordinator and the followed tabs
 * request a redraw, and redraw() reads everything afresh and writes it to the widgets. Cancel,
 * Escape, the window's close and a successful submission meet in dismiss(), which hides the window
 * and runs the presenter's closed callback at most once.
 */
#include "preparation/add_auction_sheet_view.hpp"

#include "ui/brand.hpp"
#include "ui/brand_mark.hpp"
#include "ui/symbols.hpp"
#include "ui/view_support.hpp"

#include <glibmm/main.h>
#include <gtk/gtk.h>
#include <gtkmm/shortcut.h>
#include <gtkmm/shortcutaction.h>
#include <gtkmm/shortcutcontroller.h>
#include <gtkmm/shortcuttrigger.h>

namespace lotmark {
namespace {

using namespace viewSupport;

Gtk::Widget* flowStep(const char* numeral, const char* title, bool active) {
    auto* step = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 5);
    step->set_valign(Gtk::Align::CENTER);
    auto* number = Gtk::make_managed<Gtk::Label>(numeral);
    number->add_css_class("flow-numeral");
    number->set_justify(Gtk::Justification::CENTER);
    auto* name = Gtk::make_managed<Gtk::Label>(title);
    name->add_css_class("flow-title");
    if (active) {
        number->add_css_class("active");
        name->add_css_class("active");
    }
    step->append(*number);
    step->append(*name);
    return step;
}

// The rule is pure decoration between the steps, so screen readers are told to skip it.
Gtk::Widget* flowRule() {
    auto* rule = Gtk::make_managed<Gtk::Box>();
    rule->add_css_class("flow-rule");
    rule->set_valign(Gtk::Align::CENTER);
    rule->set_size_request(28, 1);
    hideFromAccessibility(*rule);
    return rule;
}

}  // namespace

// ---- rows ----

SheetChoice::SheetChoice(std::string title, bool selected, std::function<void()> action) {
    add_css_class("sheet-choice");
    set_hexpand(true);
    set_halign(Gtk::Align::FILL);
    content_.set_halign(Gtk::Align::START);
    glyph_ = Symbols::image("circle", 14);
    title_ = label("", {});
    title_->set_ellipsize(Pango::EllipsizeMode::END);
    content_.append(*glyph_);
    content_.append(*title_);
    set_child(content_);
    setTitle(title);
    // Starting from the opposite value gets the first setSelected() past its early return, so
    // glyph, class and accessible state are set even for an unselected row.
    selected_ = !selected;
    setSelected(selected);
    signal_clicked().connect([action = std::move(action)] { action(); });
}

void SheetChoice::setTitle(const std::string& title) {
    // syncRows() calls this for each row on every pass; an unchanged title costs no label or
    // accessibility update.
    if (title == shownTitle_) return;
    shownTitle_ = title;
    title_->set_text(title);
    setAccessibleLabel(*this, title);
}

void SheetChoice::setSelected(bool selected) {
    if (selected == selected_) return;
    selected_ = selected;
    Symbols::show(*glyph_, selected ? "largecircle.fill.circle" : "circle");
    if (selected)
        add_css_class("selected");
    else
        remove_css_class("selected");
    viewSupport::setSelectedState(*this, selected);
}

// ---- the sheet ----

AddAuctionSheetView::AddAuctionSheetView(Prototype& model, std::optional<std::string> reconnect,
                                         std::function<void()> closed)
    : coordinator_(model),
      sheet_(std::make_unique<AddAuctionSheet>(coordinator_, std::move(reconnect))),
      closed_(std::make_shared<std::function<void()>>(std::move(closed))) {
    Brand::install();
    sheet_->setDismiss([this] { dismiss(); });
    build();
    modelChanged_ = coordinator_.changed().connect([this] { redraw_.request(); });
    sheetChanged_ = sheet_->changed().connect([this] { redraw_.request(); });
    signal_map().connect([this] { redraw_.flush(); });
    // build() leaves the state-dependent texts empty and each item case visible; this first pass
    // fills in what applies and hides the rest before the window is shown.
    redraw();
}

// Connections go first, so nothing the closed callback changes in the model can request a redraw
// of a view being torn down. A view destroyed while still open reports its closing here; one
// already dismissed does not report twice.
AddAuctionSheetView::~AddAuctionSheetView() {
    modelChanged_.disconnect();
    sheetChanged_.disconnect();
    tabConnections_.clear();
    if (!dismissed_) {
        dismissed_ = true;
        if (auto closed = std::exchange(closed_, nullptr); closed && *closed) (*closed)();
    }
}

std::unique_ptr<AddAuctionSheetView> AddAuctionSheetView::present(Gtk::Window* parent, Prototype& model,
                                                                  std::optional<std::string> reconnect,
                                                                  std::function<void()> closed) {
    auto view = std::make_unique<AddAuctionSheetView>(model, std::move(reconnect), std::move(closed));
    if (parent) view->set_transient_for(*parent);
    // Qualified because the static present() of this class hides the window's own.
    view->Gtk::Window::present();
    return view;
}

// dismissed_ is set before anything else, so a second dismissal, for instance one triggered from
// within the closed callback, returns at once. The callback runs last from a local, so no member
// is read after it even if it destroys the view.
void AddAuctionSheetView::dismiss() {
    if (dismissed_) return;
    dismissed_ = true;
    set_visible(false);
    // In the same turn as the hide, so no redraw of the presenter in between can take the
    // closed sheet for an open one.
    if (auto closed = std::exchange(closed_, nullptr); closed && *closed) (*closed)();
}

// Runs once, from the constructor. Widgets whose text or visibility depends on state are kept as
// members for redraw(); others, such as the flow steps, are managed by their parents and not
// touched again.
void AddAuctionSheetView::build() {
    add_css_class("brand-sheet");
    set_modal(true);
    set_resizable(false);
    set_title(sheet_->title());
    set_default_size(width, -1);

    // The margin of 22 on both sides is taken off, so frame and margins together come to `width`.
    frame_.set_size_request(width - 2 * 22, -1);
    frame_.set_margin(22);
    frame_.set_halign(Gtk::Align::FILL);

    // 1. Header.
    auto* header = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 11);
    header->set_valign(Gtk::Align::CENTER);
    header->append(*Gtk::make_managed<BrandMark>(30));
    auto* titles = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 3);
    titles->set_valign(Gtk::Align::CENTER);
    title_ = label(sheet_->title(), {"sheet-title", "brand-text"});
    titles->append(*title_);
    titles->append(*label(AddAuctionSheet::subtitle, {"brand-caption", "brand-secondary"}));
    header->append(*titles);
    frame_.append(*header);

    // 2. Flow steps; they never change.
    auto* flow = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    flow->set_halign(Gtk::Align::CENTER);
    flow->append(*flowStep("1", "Listing", true));
    flow->append(*flowRule());
    flow->append(*flowStep("2", "Bid & time", false));
    flow->append(*flowRule());
    flow->append(*flowStep("3", "Authorize", false));
    frame_.append(*flow);

    // 3. The tab list, or the hint.
    auto* safari = Symbols::image("safari", 16);
    safari->add_css_class("brand-secondary");
    hint_.append(*safari);
    hint_.append(*label(AddAuctionSheet::noTabsHint, {"brand-callout", "brand-secondary"}, true));
    frame_.append(hint_);
    // Never scrolls sideways; long titles are ellipsized instead. The list takes the height of its
    // rows up to 190 pixels and scrolls beyond that.
    list_.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    list_.set_max_content_height(190);
    list_.set_propagate_natural_height(true);
    list_.set_has_frame(false);
    list_.set_child(rows_);
    frame_.append(list_);

    // 4. The item area: one of its cases shows.
    auto* tag = Symbols::image("tag", 14);
    itemRow_.append(*tag);
    itemText_ = label("", {"sheet-item"});
    itemText_->set_selectable(false);
    itemRow_.append(*itemText_);
    frame_.append(itemRow_);
    fallback_.set_hexpand(true);
    fallback_.edited().connect([this](const std::string& text) { sheet_->setFallback(text); });
    confirmed_.add_css_class("brand-check");
    setAccessibleLabel(confirmed_, AddAuctionSheet::confirmationLabel);
    confirmed_.signal_toggled().connect([this] {
        // set_active() in redraw() fires this signal as well. By then both sides agree, so nothing
        // is sent back: after choose() clears the tick, the box goes to false, compares equal to
        // the sheet's false and stops there.
        if (confirmed_.get_active() != sheet_->confirmed()) sheet_->setConfirmed(confirmed_.get_active());
    });
    fallbackBox_.append(fallback_);
    fallbackBox_.append(confirmed_);
    frame_.append(fallbackBox_);
    practiceText_ = label("", {"brand-headline", "brand-tnum"});
    frame_.append(*practiceText_);
    noItemText_ = label("", {"brand-callout", "brand-secondary"}, true);
    frame_.append(*noItemText_);

    // 5. The error line.
    error_ = label("", {"brand-callout", "brand-red"}, true);
    frame_.append(*error_);

    // 6. Buttons.
    auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    buttons->set_valign(Gtk::Align::CENTER);
    cancel_.add_css_class("brand-bordered");
    setAccessibleLabel(cancel_, "Cancel");
    cancel_.signal_clicked().connect([this] { dismiss(); });
    buttons->append(cancel_);
    auto* gap = Gtk::make_managed<Gtk::Box>();
    gap->set_hexpand(true);
    buttons->append(*gap);
    primary_.add_css_class("brand-prominent");
    setButtonText(primary_, sheet_->primaryLabel());
    primary_.signal_clicked().connect([this] { sheet_->submit(); });
    buttons->append(primary_);
    frame_.append(*buttons);

    set_child(frame_);

    // Escape is the cancel action; the window's own close is Cancel too.
    auto shortcuts = Gtk::ShortcutController::create();
    shortcuts->set_scope(Gtk::ShortcutScope::LOCAL);
    shortcuts->add_shortcut(
        Gtk::Shortcut::create(Gtk::KeyvalTrigger::create(GDK_KEY_Escape),
                              Gtk::CallbackAction::create([this](Gtk::Widget&, const Glib::VariantBase&) {
                                  dismiss();
                                  // Marks the key as handled, so it travels no further.
                                  return true;
                              })));
    add_controller(shortcuts);
    signal_close_request().connect(
        [this] {
            dismiss();
            // Returning true keeps GTK's default handler from destroying the window, which belongs
            // to the presenter; dismiss() only hides it.
            return true;
        },
        false);
}

// Listening to each tab lets a changed title or address reach the rows. redraw() calls this on
// each pass, so connections are rebuilt only when the list of ids differs; a tab added, gone or
// moved changes it.
void AddAuctionSheetView::followTabs() {
    std::vector<Uuid> ids;
    for (const auto& tab : coordinator_.observationTabs()) ids.push_back(tab->id);
    for (const auto& tab : coordinator_.tabs()) ids.push_back(tab->id());
    if (ids == followed_) return;
    followed_ = ids;
    tabConnections_.clear();
    for (const auto& tab : coordinator_.observationTabs())
        tabConnections_.emplace_back(tab->changed().connect([this] { redraw_.request(); }));
    for (const auto& tab : coordinator_.tabs())
        tabConnections_.emplace_back(tab->changed().connect([this] { redraw_.request(); }));
}

// Matches rows to existing widgets by kind and tab id, so a row that stays keeps its widget. Each
// match moves from rowWidgets_ to kept, which leaves in rowWidgets_ just those whose row has gone:
// with rows A and B shown and B and C wanted, B is reused, C is made and A is left over.
void AddAuctionSheetView::syncRows() {
    const auto rows = sheet_->rows();
    std::vector<SheetChoice*> order;
    std::map<std::pair<int, Uuid>, SheetChoice*> kept;
    for (const auto& row : rows) {
        const std::pair<int, Uuid> key{static_cast<int>(row.kind), row.tab};
        SheetChoice* widget = nullptr;
        if (auto found = rowWidgets_.find(key); found != rowWidgets_.end()) {
            widget = found->second;
            rowWidgets_.erase(found);
        }
        // Titles are the sheet's own; followTabs() redraws when a tab changes one.
        if (!widget && row.kind == AddAuctionSheet::Row::Kind::manual) {
            // The click captures the id and looks the tab up again, so the address is the one
            // shown at the click, and a tab that has gone by then is ignored.
            widget = Gtk::make_managed<SheetChoice>(row.title, row.selected, [this, id = row.tab] {
                for (const auto& candidate : coordinator_.observationTabs())
                    if (candidate->id == id) return sheet_->chooseManual(*candidate);
            });
        } else if (!widget) {
            widget = Gtk::make_managed<SheetChoice>(row.title, row.selected, [this, id = row.tab] {
                for (const auto& candidate : coordinator_.tabs())
                    if (candidate->id() == id) return sheet_->choosePractice(*candidate);
            });
        }
        widget->setTitle(row.title);
        widget->setSelected(row.selected);
        kept[key] = widget;
        order.push_back(widget);
    }
    for (auto& [key, widget] : rowWidgets_) rows_.remove(*widget);
    rowWidgets_ = std::move(kept);
    if (order != rowOrder_) {
        for (SheetChoice* widget : order)
            if (widget->get_parent()) rows_.remove(*widget);
        for (SheetChoice* widget : order) rows_.append(*widget);
        rowOrder_ = order;
    }
}

void AddAuctionSheetView::redraw() {
    followTabs();
    setText(*title_, sheet_->title());
    if (get_title().raw() != sheet_->title()) set_title(sheet_->title());

    const bool hint = sheet_->showsNoTabsHint();
    setVisible(hint_, hint);
    setVisible(list_, !hint);
    syncRows();

    using Area = AddAuctionSheet::ItemArea;
    // Read once, so the four cases below agree and at most one shows; with `none`, all four are
    // hidden.
    const Area area = sheet_->itemArea();
    setVisible(itemRow_, area == Area::item);
    setVisible(fallbackBox_, area == Area::fallback);
    setVisible(*practiceText_, area == Area::practice);
    setVisible(*noItemText_, area == Area::noItem);
    if (area == Area::item) setText(*itemText_, sheet_->itemAreaText());
    if (area == Area::practice) setText(*practiceText_, sheet_->itemAreaText());
    if (area == Area::noItem) setText(*noItemText_, sheet_->itemAreaText());
    // Done even while the field is hidden, so text cleared by choose() is gone when the field
    // shows again.
    fallback_.setText(sheet_->fallback());
    if (confirmed_.get_active() != sheet_->confirmed()) confirmed_.set_active(sheet_->confirmed());

    setText(*error_, sheet_->error());
    setVisible(*error_, !sheet_->error().empty());
    setButtonText(primary_, sheet_->primaryLabel());
    setSensitive(primary_, sheet_->primaryEnabled());
}

}  // namespace lotmark
