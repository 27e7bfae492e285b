/*
 * Builds the widgets of one exposure row once, then changes only their text, visibility and
 * enabled state. Clicks and menu choices end in reconcile() or settle(), which hand the record id
 * to the model and then call update() to draw what the model now holds. The widget keeps the id
 * and looks the row up afresh each time, because a refresh of the model replaces its rows and a
 * kept pointer would dangle.
 */
#include "shell/auctions/live_exposure_review.hpp"

#include "coordinator/prototype.hpp"
#include "ui/brand.hpp"
#include "ui/view_support.hpp"

#include <giomm/menu.h>
#include <gtk/gtk.h>

namespace lotmark {

namespace {


// Both alignments are needed: halign places the label in the box, while xalign places the text
// inside the label, which shows once the text wraps.
void caption(Gtk::Label& text, const char* css) {
    text.add_css_class(css);
    text.set_halign(Gtk::Align::START);
    text.set_xalign(0);
    text.set_wrap(true);
}

}  // namespace

LiveExposureReview::LiveExposureReview(Prototype& coordinator, LiveExposureReviewModel& reviews, Uuid id)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 7), coordinator_(coordinator), reviews_(reviews), id_(id) {
    Brand::install();
    add_css_class("lotmark-exposure-review");
    set_hexpand(true);
    set_halign(Gtk::Align::FILL);

    caption(item_, "lotmark-exposure-item");
    append(item_);
    caption(amount_, "lotmark-exposure-amount");
    append(amount_);

    caption(conflict_, "lotmark-exposure-conflict");
    conflict_.set_text(LiveExposureReviewModel::conflictText);
    append(conflict_);

    // "Bid accepted" and the "No bid" menu with its two findings, the caption under them.
    auto* controls = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    controls->set_valign(Gtk::Align::CENTER);
    bidAccepted_.set_label(LiveExposureReviewModel::bidAcceptedTitle);
    bidAccepted_.add_css_class("lotmark-exposure-action");
    viewSupport::setAccessibleLabel(bidAccepted_, LiveExposureReviewModel::bidAcceptedTitle);
    bidAccepted_.signal_clicked().connect([this] { reconcile(ReviewFinding::accepted); });
    controls->append(bidAccepted_);

    // The prefix "exposure" and the two action names together form the detailed names used in the
    // menu below. If either side changes alone, GTK finds no action for the item and shows it
    // insensitive.
    actions_ = Gio::SimpleActionGroup::create();
    rejected_ = actions_->add_action("rejected", [this] { reconcile(ReviewFinding::rejected); });
    absent_ = actions_->add_action("absent", [this] { reconcile(ReviewFinding::absent); });
    insert_action_group("exposure", actions_);
    auto menu = Gio::Menu::create();
    menu->append(LiveExposureReviewModel::rejectedItemTitle, "exposure.rejected");
    menu->append(LiveExposureReviewModel::absentItemTitle, "exposure.absent");
    noBid_.set_menu_model(menu);
    noBid_.set_label(LiveExposureReviewModel::noBidTitle);
    noBid_.add_css_class("lotmark-exposure-action");
    viewSupport::setAccessibleLabel(noBid_, LiveExposureReviewModel::noBidTitle);
    controls->append(noBid_);
    review_.append(*controls);
    auto* reviewCaption = Gtk::make_managed<Gtk::Label>(LiveExposureReviewModel::reviewCaption);
    caption(*reviewCaption, "lotmark-exposure-caption");
    review_.append(*reviewCaption);
    append(review_);

    release_.add_css_class("lotmark-exposure-action");
    release_.set_halign(Gtk::Align::START);
    viewSupport::setHelpText(release_, LiveExposureReviewModel::releaseTooltip);
    release_.signal_clicked().connect([this] { settle(); });
    append(release_);

    caption(error_, "lotmark-exposure-error");
    append(error_);
    // Comes last because update() dereferences rejected_ and absent_, which exist only after the
    // action group has been filled.
    update();
}

void LiveExposureReview::update() {
    const LiveExposureReviewModel::Row* row = reviews_.row(id_);
    if (!row) return;
    item_.set_text(row->itemLine());
    amount_.set_text(row->amountLine());
    // At most one of the three parts shows. An unknown record without a conflict, for example,
    // shows the review controls and hides the conflict text and the release button; the block
    // `none` hides all three.
    const auto block = row->actionBlock();
    conflict_.set_visible(block == LiveExposureReviewModel::ActionBlock::conflict);
    review_.set_visible(block == LiveExposureReviewModel::ActionBlock::review);
    // The findings are offered only while their menu shows.
    rejected_->set_enabled(block == LiveExposureReviewModel::ActionBlock::review);
    absent_->set_enabled(block == LiveExposureReviewModel::ActionBlock::review);
    release_.set_visible(block == LiveExposureReviewModel::ActionBlock::release);
    const std::string title = row->releaseTitle();
    viewSupport::setButtonText(release_, title);
    error_.set_text(row->error());
    error_.set_visible(!row->error().empty());
}

// The model returns nothing and keeps a refusal in the row's error, so the same update() serves
// both outcomes: it draws the failure line, or the new state if the record still has a row.
void LiveExposureReview::reconcile(ReviewFinding outcome) {
    reviews_.reconcile(LiveExposureReviewModel::Target::of(coordinator_), id_, outcome);
    update();
}

// Works like reconcile(), but takes no finding: the click itself is the owner's confirmation.
void LiveExposureReview::settle() {
    reviews_.settle(LiveExposureReviewModel::Target::of(coordinator_), id_);
    update();
}

}  // namespace lotmark
