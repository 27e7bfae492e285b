/*
 * Builds the card's widget tree once in the constructor and from then on fills it from the
 * CompactPreparation model, which holds the state. Clicks and edits only call the model; its
 * change signal, or the coordinator's, requests a redraw, and redraw() copies the model's current
 * answers into the widgets. Each redraw ends by settling two things that follow from the state:
 * the step 2 timer and the reconnect sheet. Mapping and unmapping the card settle the timer as
 * well. build() has to run before the first redraw(), because it sets the label pointers that
 * redraw() dereferences.
 */
#include "preparation/compact_preparation_view.hpp"

#include "ui/brand.hpp"
#include "ui/symbols.hpp"

#include <gtk/gtk.h>
#include <gtkmm/window.h>

namespace lotmark {
namespace {

using namespace viewSupport;

// The warning symbol and the text in red, wrapping as it needs.
Gtk::Label* warning(Gtk::Box& box) {
    box.add_css_class("brand-red");
    auto* symbol = Symbols::image("exclamationmark.triangle.fill", 12);
    symbol->set_valign(Gtk::Align::START);
    symbol->add_css_class("brand-red");
    box.append(*symbol);
    auto* text = label("", {"brand-caption", "brand-red"}, true);
    box.append(*text);
    return text;
}

// Hands back the dot and the title through the out parameters so that redraw() can restyle them
// later. Both are hidden from accessibility because the row that holds the chips carries one label
// describing the steps.
Gtk::Box* chip(const char* title, bool active, Gtk::Box*& dotOut, Gtk::Label*& titleOut) {
    auto* chip = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 4);
    chip->set_valign(Gtk::Align::CENTER);
    auto* dot = Gtk::make_managed<Gtk::Box>();
    dot->add_css_class("prep-chip-dot");
    dot->set_size_request(6, 6);
    dot->set_valign(Gtk::Align::CENTER);
    auto* name = label(title, {"prep-chip"});
    if (active) {
        dot->add_css_class("active");
        name->add_css_class("active");
    }
    hideFromAccessibility(*dot);
    hideFromAccessibility(*name);
    chip->append(*dot);
    chip->append(*name);
    dotOut = dot;
    titleOut = name;
    return chip;
}

// Touches the style class only when it differs from the wanted state, so a redraw that changes
// nothing leaves the widget alone.
void setActive(Gtk::Widget& widget, bool active) {
    if (widget.has_css_class("active") == active) return;
    if (active)
        widget.add_css_class("active");
    else
        widget.remove_css_class("active");
}

// A prominent button at the trailing edge of the card's width, at its natural size.
void prominent(Gtk::Button& button) {
    button.add_css_class("brand-prominent");
    button.set_halign(Gtk::Align::END);
}

// The text is set as the accessible label only; the visible caption comes from the button's own
// constructor.
void plain(Gtk::Button& button, const char* text) {
    button.add_css_class("brand-plain");
    button.set_halign(Gtk::Align::START);
    setAccessibleLabel(button, text);
}

}  // namespace

// Needs a model already owned by a shared_ptr, otherwise shared_from_this() throws
// std::bad_weak_ptr.
CompactPreparationView::CompactPreparationView(Prototype& model, AuctionPreview initial)
    : CompactPreparationView(CompactPreparation::create(model.shared_from_this(), std::move(initial))) {}

CompactPreparationView::CompactPreparationView(std::shared_ptr<CompactPreparation> preparation)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 13), preparation_(std::move(preparation)) {
    Brand::install();
    build();
    // Both signals only request a redraw, so several changes in a row, or a change published while
    // redraw() itself is running, do not draw the card again on the spot.
    modelChanged_ = preparation_->changed().connect([this] { redraw_.request(); });
    coordinatorChanged_ = preparation_->model().changed().connect([this] { redraw_.request(); });
    // The redraw comes first so that the timer decision follows a card that is up to date. If that
    // redraw already started the timer, updateRefresh() finds it active and returns.
    signal_map().connect([this] {
        redraw_.flush();
        updateRefresh();
    });
    // gtkmm connects this after the default handler, so get_mapped() already reads false here and
    // the timer is cancelled.
    signal_unmap().connect([this] { updateRefresh(); });
    redraw();
}

// The order matters: the signals are disconnected before the sheet is reset, because the sheet's
// callback reaches the model, and a change it publishes must not request a redraw from a card
// being destroyed.
CompactPreparationView::~CompactPreparationView() {
    modelChanged_.disconnect();
    coordinatorChanged_.disconnect();
    refresh_.cancel();
    // A card that goes closes its sheet; the sheet's callback still tells the model.
    sheet_.reset();
}

void CompactPreparationView::start(std::function<void(CompactPreparation&)> operation) {
    // The model is held until the task ran, even if the card goes first.
    platform::postToMain([preparation = preparation_, operation = std::move(operation)] { operation(*preparation); });
}

// Called once, from the constructor. Sets up layout, fixed texts and handlers; whatever depends on
// the model's state is left empty or unset until redraw() fills it.
void CompactPreparationView::build() {
    add_css_class("prep-card");
    set_halign(Gtk::Align::FILL);
    set_valign(Gtk::Align::START);

    // Header: the title block, a flexible gap of at least 6, the chips.
    auto* header = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 0);
    header->set_valign(Gtk::Align::CENTER);
    auto* titles = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 3);
    titles->set_valign(Gtk::Align::CENTER);
    // Wraps rather than widening the card past its column at step 2.
    title_ = label("", {"prep-title", "brand-text"}, true);
    item_ = label("", {"brand-caption", "brand-mono", "brand-secondary"});
    item_->set_ellipsize(Pango::EllipsizeMode::END);
    titles->append(*title_);
    titles->append(*item_);
    header->append(*titles);
    auto* gap = Gtk::make_managed<Gtk::Box>();
    // The gap takes all the spare width, which pushes the chips to the trailing edge. The -1
    // leaves its height unconstrained.
    gap->set_hexpand(true);
    gap->set_size_request(6, -1);
    header->append(*gap);
    chips_.set_valign(Gtk::Align::CENTER);
    // The Bid chip stays active in both steps, so its parts go to throwaway locals; the Review
    // chip's parts are kept in members because redraw() switches them.
    Gtk::Box* bidDot = nullptr;
    Gtk::Label* bidChip = nullptr;
    chips_.append(*chip("Bid", true, bidDot, bidChip));
    auto* bar = Gtk::make_managed<Gtk::Box>();
    bar->add_css_class("prep-chip-bar");
    bar->set_size_request(12, 1);
    bar->set_valign(Gtk::Align::CENTER);
    hideFromAccessibility(*bar);
    chips_.append(*bar);
    chips_.append(*chip("Review", false, reviewDot_, reviewChip_));
    header->append(chips_);
    append(*header);

    // Message line.
    messageText_ = warning(message_);
    append(message_);

    // Connect row.
    connectRow_.set_valign(Gtk::Align::CENTER);
    connectRow_.append(*label(CompactPreparation::connectRowText, {"brand-caption", "brand-secondary"}, true));
    connect_.add_css_class("brand-bordered");
    connect_.add_css_class("brand-small");
    connect_.set_valign(Gtk::Align::CENTER);
    setAccessibleLabel(connect_, "Connect tab");
    connect_.signal_clicked().connect([this] { preparation_->connect(); });
    connectRow_.append(connect_);
    append(connectRow_);

    // Step 1, the editor.
    editor_.append(*label("Maximum bid · USD", {"brand-caption", "brand-medium", "brand-secondary"}));
    amount_.add_css_class("prep-bid");
    amount_.set_hexpand(true);
    // Typed text goes straight to the model, and the next redraw in step 1 writes the model's text
    // back into the field. The model's version is therefore the one that stays.
    amount_.edited().connect([this](const std::string& text) { preparation_->setAmount(text); });
    editor_.append(amount_);
    editor_.append(*label("Current time remaining", {"brand-caption", "brand-medium", "brand-secondary"}));
    auto* countdown = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 7);
    countdown->set_valign(Gtk::Align::CENTER);
    // Gives the three columns equal widths, whatever their titles or placeholders need.
    countdown->set_homogeneous(true);
    // Pairs each title with the address of its member field, so one loop lays out all three
    // columns. The edit handlers are connected separately because each calls a different setter.
    const std::pair<const char*, BrandTextField*> columns[] = {
        {"Hours", &hours_}, {"Minutes", &minutes_}, {"Seconds", &seconds_}};
    for (const auto& [title, field] : columns) {
        auto* column = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 4);
        column->set_hexpand(true);
        column->append(*label(title, {"brand-caption2", "brand-secondary"}));
        field->add_css_class("prep-countdown");
        field->set_width_chars(2);
        field->set_hexpand(true);
        column->append(*field);
        countdown->append(*column);
    }
    hours_.edited().connect([this](const std::string& text) { preparation_->setHours(text); });
    minutes_.edited().connect([this](const std::string& text) { preparation_->setMinutes(text); });
    seconds_.edited().connect([this](const std::string& text) { preparation_->setSeconds(text); });
    editor_.append(*countdown);
    hint_ = label("", {"brand-caption2", "brand-secondary"}, true);
    editor_.append(*hint_);
    prominent(synchronize_);
    // Goes through start() rather than calling the model inside the click handler. The lambda
    // receives the model as its argument and captures nothing, so it stays valid if the card is
    // gone by the time the task runs.
    synchronize_.signal_clicked().connect([this] { start([](CompactPreparation& card) { card.review(true); }); });
    editor_.append(synchronize_);
    plain(cancelChanges_, "Cancel changes");
    cancelChanges_.signal_clicked().connect([this] { preparation_->cancelChanges(); });
    editor_.append(cancelChanges_);
    append(editor_);

    // Step 2, the review panel.
    auto* bidRow = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    bidRow->set_valign(Gtk::Align::CENTER);
    auto* bidLabel = label("Maximum bid", {"brand-caption", "brand-secondary"});
    // The caption takes the spare width, which keeps the amount at the trailing edge.
    bidLabel->set_hexpand(true);
    bidRow->append(*bidLabel);
    bidAmount_ = label("", {"prep-amount", "brand-text"});
    bidAmount_->set_xalign(1.0f);
    bidRow->append(*bidAmount_);
    review_.append(*bidRow);
    auto* divider = Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::HORIZONTAL);
    divider->add_css_class("prep-divider");
    review_.append(*divider);
    review_.append(timingLines_);
    timingWarningText_ = warning(timingWarning_);
    review_.append(timingWarning_);
    synchronized_ = label(CompactPreparation::synchronizedNote, {"brand-caption2", "brand-green"});
    review_.append(*synchronized_);
    authorization_.append(*label(CompactPreparation::authorizationNotice, {"brand-caption2", "brand-secondary"}, true));
    prominent(authorize_);
    authorize_.signal_clicked().connect([this] { start([](CompactPreparation& card) { card.arm(); }); });
    authorization_.append(authorize_);
    review_.append(authorization_);
    prominent(reviewConfirmation_);
    setAccessibleLabel(reviewConfirmation_, "Review confirmation");
    // The same operation as the step 1 button, with false in place of true.
    reviewConfirmation_.signal_clicked().connect(
        [this] { start([](CompactPreparation& card) { card.review(false); }); });
    review_.append(reviewConfirmation_);
    plain(edit_, "Edit bid and time");
    edit_.signal_clicked().connect([this] { preparation_->edit(); });
    review_.append(edit_);
    append(review_);
}

// Can run at any time after build() and gives the same card for the same model state. The header,
// message line and connect row are written in both steps.
void CompactPreparationView::redraw() {
    const CompactPreparation& card = *preparation_;
    const bool stepOne = card.enteringTime();

    setSensitive(*this, card.controlsEnabled());

    setText(*title_, card.title());
    setText(*item_, card.itemLine());
    // The dot and the title are separate widgets with separate styles, so both have to be switched
    // together.
    setActive(*reviewDot_, card.reviewChipActive());
    setActive(*reviewChip_, card.reviewChipActive());
    // The label last set is remembered, so the accessible label is written again only when its
    // text changes.
    if (chipsLabel_ != card.stepsAccessibleLabel()) {
        chipsLabel_ = card.stepsAccessibleLabel();
        setAccessibleLabel(chips_, chipsLabel_);
    }

    setVisible(message_, card.showsMessage());
    setText(*messageText_, card.message());
    setVisible(connectRow_, card.showsConnectRow());

    setVisible(editor_, stepOne);
    setVisible(review_, !stepOne);
    // Only the step on show is written. The hidden panel keeps its old values, which does no harm
    // because the redraw that shows it again fills it first.
    if (stepOne) {
        amount_.setText(card.amount());
        hours_.setText(card.hours());
        minutes_.setText(card.minutes());
        seconds_.setText(card.seconds());
        setText(*hint_, card.secondsHint());
        setButtonText(synchronize_, card.synchronizeLabel());
        setVisible(cancelChanges_, card.showsCancelChanges());
    } else {
        setText(*bidAmount_, card.bidAmountText());
        const auto lines = card.timingLines();
        // The rows are rebuilt only when the lines differ from those last shown, so redraws set
        // off by the one-second check keep the existing labels. The old rows are managed widgets
        // and go away once removed from the box.
        if (lines != shownLines_) {
            while (auto* child = timingLines_.get_first_child()) timingLines_.remove(*child);
            for (const auto& line : lines) {
                auto* block = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 2);
                block->append(*label(line.label, {"brand-caption2", "brand-secondary"}));
                block->append(*label(line.value(), {"brand-caption", "brand-medium", "brand-tnum", "brand-text"}));
                timingLines_.append(*block);
            }
            shownLines_ = lines;
        }
        setVisible(timingLines_, !lines.empty());
        setVisible(timingWarning_, !card.timingValid());
        setText(*timingWarningText_, card.timingWarning());
        setVisible(*synchronized_, card.showsSynchronizedNote());
        setVisible(authorization_, card.showsAuthorization());
        setButtonText(authorize_, card.authorizeLabel());
        setVisible(reviewConfirmation_, card.showsReviewConfirmation());
        // Takes effect only while the whole card is sensitive too, since GTK treats a child of an
        // insensitive widget as insensitive.
        setSensitive(reviewConfirmation_, card.reviewConfirmationEnabled());
    }
    // Runs after the widgets are written. It may call the model's refresh(), and a change
    // published there arrives as a later redraw instead of re-entering this one.
    updateRefresh();
    updateSheet();
}

void CompactPreparationView::updateRefresh() {
    const bool wanted = !preparation_->enteringTime() && get_mapped();
    // Makes the call repeatable: every redraw comes through here, and a running timer must not be
    // restarted by the redraws its own checks cause.
    if (wanted == refresh_.active()) return;
    if (!wanted) {
        refresh_.cancel();
        return;
    }
    // The step is drawn now: check at once, then every second.
    preparation_->refresh();
    // refresh() publishes whatever the tab changed alone; the rest arrives through publishes.
    refresh_ = platform::Timer::every(1.0, [this] {
        preparation_->refresh();
        return true;
    });
}

// Opens a sheet only when none is held, so repeated redraws while connecting do not stack sheets.
// A held sheet is released once the model has stopped connecting and the sheet reports itself
// dismissed; until both are true it is kept. The callback captures the model and not the card, so
// it still works while the card is being destroyed.
void CompactPreparationView::updateSheet() {
    if (preparation_->connecting() && !sheet_) {
        auto* window = dynamic_cast<Gtk::Window*>(get_root());
        sheet_ = AddAuctionSheetView::present(window, preparation_->model(), preparation_->initial().item,
                                              [preparation = preparation_] { preparation->sheetDismissed(); });
    } else if (!preparation_->connecting() && sheet_ && sheet_->dismissed()) {
        sheet_.reset();
    }
}

}  // namespace lotmark
