/*
 * Assembles the Auctions screen: a header, three notice lines that come and go, and below them the
 * workspace next to the browser. The constructor creates everything once and in its final order,
 * and refresh() then only sets texts and visibility from the coordinator and the shared view state
 * before passing the refresh on to the workspace. Errors that the workspace stores in that view
 * state therefore appear in this screen's error line at a later refresh.
 */
#include "shell/auctions/auctions_screen.hpp"

#include "coordinator/prototype.hpp"
#include "rules/auction_queue_limits.hpp"
#include "shell/auctions/auction_workspace.hpp"
#include "shell/browser/managed_browser_view.hpp"
#include "ui/brand.hpp"
#include "ui/brand_accent_rule.hpp"
#include "ui/view_support.hpp"

#include <gtk/gtk.h>
#include <gtkmm/image.h>

namespace lotmark {

AuctionsScreen::AuctionsScreen(Prototype& coordinator, ProductViewState& state, std::function<void()> add)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 0), coordinator_(coordinator), state_(state) {
    Brand::install();
    add_css_class("lotmark-auctions");

    // Header: the title block, a flexible space and "New Auction".
    header_.add_css_class("lotmark-auctions-header");
    auto* titleBlock = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 7);
    auto* titleLine = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 10);
    titleLine->set_valign(Gtk::Align::BASELINE);
    auto* title = Gtk::make_managed<Gtk::Label>(std::string(AuctionsScreenTexts::title));
    title->add_css_class("lotmark-screen-title");
    title->set_valign(Gtk::Align::BASELINE);
    titleLine->append(*title);
    auto* badge = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    badge->add_css_class("lotmark-badge");
    badge->set_valign(Gtk::Align::BASELINE);
    auto* dot = Gtk::make_managed<Gtk::Box>();
    dot->add_css_class("lotmark-badge-dot");
    dot->set_valign(Gtk::Align::CENTER);
    // The dot is decoration; the label beside it carries the slot count as text.
    viewSupport::hideFromAccessibility(*dot);
    badge->append(*dot);
    badgeLabel_.add_css_class("lotmark-badge-label");
    badge->append(badgeLabel_);
    titleLine->append(*badge);
    titleBlock->append(*titleLine);
    auto* rule = Gtk::make_managed<BrandAccentRule>(
        std::vector<BrandColor>{Brand::red(), Brand::yellow(), Brand::blue(), Brand::green()});
    rule->set_halign(Gtk::Align::START);
    titleBlock->append(*rule);
    // Decided once at construction: without a QA root the banner is never put into the header, and
    // refresh() does not look at it again.
    if (coordinator_.qaRoot()) {
        testBanner_.set_text(std::string(AuctionsScreenTexts::testBanner));
        testBanner_.set_xalign(0);
        testBanner_.add_css_class("brand-caption2");
        testBanner_.add_css_class("brand-secondary");
        titleBlock->append(testBanner_);
    }
    header_.append(*titleBlock);
    auto* space = Gtk::make_managed<Gtk::Box>();
    // Takes up the spare width, which holds the title block at the start and the button at the
    // end.
    space->set_hexpand(true);
    header_.append(*space);
    auto* buttonContent = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    buttonContent->append(*viewSupport::icon("list-add-symbolic", 13));
    buttonContent->append(*Gtk::make_managed<Gtk::Label>(std::string(AuctionsScreenTexts::newAuction)));
    newAuction_.set_child(*buttonContent);
    newAuction_.add_css_class("brand-prominent");
    newAuction_.add_css_class("lotmark-new-auction");
    newAuction_.set_valign(Gtk::Align::CENTER);
    viewSupport::setAccessibleLabel(newAuction_, std::string(AuctionsScreenTexts::newAuction));
    // Copied rather than moved, because the workspace below receives the same callback for the
    // button in its empty state.
    newAuction_.signal_clicked().connect(add);
    header_.append(newAuction_);
    append(header_);

    // The attention notice keeps its natural width, centred.
    attention_.add_css_class("lotmark-attention");
    attention_.set_halign(Gtk::Align::CENTER);
    attention_.append(*viewSupport::icon("dialog-warning-symbolic", 12));
    attention_.append(*Gtk::make_managed<Gtk::Label>(std::string(AuctionsScreenTexts::attentionNotice)));
    append(attention_);

    disarmed_.add_css_class("lotmark-disarmed");
    disarmed_.append(*viewSupport::icon("dialog-warning-symbolic", 11));
    disarmedLabel_.set_xalign(0);
    disarmedLabel_.set_ellipsize(Pango::EllipsizeMode::END);
    disarmed_.append(disarmedLabel_);
    auto* disarmedSpace = Gtk::make_managed<Gtk::Box>();
    disarmedSpace->set_hexpand(true);
    disarmed_.append(*disarmedSpace);
    dismissDisarmed_.set_child(*viewSupport::icon("window-close-symbolic", 11));
    dismissDisarmed_.add_css_class("brand-plain");
    dismissDisarmed_.add_css_class("lotmark-dismiss");
    viewSupport::setAccessibleLabel(dismissDisarmed_, std::string(AuctionsScreenTexts::dismissDisarmedLabel));
    // Only resets the count. The notice itself is not hidden here; refresh() works out its
    // visibility from the count the next time it runs.
    dismissDisarmed_.signal_clicked().connect([this] { coordinator_.setLostPreparationCount(0); });
    disarmed_.append(dismissDisarmed_);
    append(disarmed_);

    // Shown verbatim.
    error_.add_css_class("lotmark-error-line");
    error_.set_xalign(0);
    error_.set_wrap(true);
    error_.set_halign(Gtk::Align::FILL);
    // With markup off, characters such as & and < in an error text appear as themselves instead of
    // being parsed as tags.
    error_.set_use_markup(false);
    append(error_);

    auto* divider = Gtk::make_managed<Gtk::Box>();
    divider->add_css_class("lotmark-rule");
    append(*divider);

    working_.set_vexpand(true);
    workspace_.add_css_class("brand-surface-muted");
    workspace_.add_css_class("lotmark-workspace-slot");
    working_.append(column_);
    auto* column = Gtk::make_managed<Gtk::Box>();
    column->add_css_class("lotmark-rule");
    working_.append(*column);
    // The browser side takes the width that is left over, so widening the window enlarges the
    // browser rather than the workspace.
    browser_.set_hexpand(true);
    browser_.add_css_class("brand-surface");
    browser_.add_css_class("lotmark-browser-slot");
    working_.append(browser_);
    append(working_);
    // The workspace is still without rows or amounts after this; the first refresh() of this
    // screen fills it.
    workspaceView_ = Gtk::make_managed<AuctionWorkspace>(coordinator_, state_, add);
    workspace_.append(*workspaceView_);
    browserView_ = Gtk::make_managed<ManagedBrowserView>(coordinator_);
    browser_.append(*browserView_);
}

// Can be called at any time and as often as needed, since each call derives every visibility
// afresh instead of toggling it. It has to follow construction once before the screen shows
// meaningful content.
void AuctionsScreen::refresh() {
    badgeLabel_.set_text(AuctionsScreenTexts::slotBadge(coordinator_.capacityInUse(), AuctionQueueLimits::activeLimit));
    attention_.set_visible(
        AuctionsScreenTexts::attentionShown(coordinator_.ledger().storageFault(), coordinator_.executionStopped()));
    // An absent text means no notice. The label is then left untouched, because its whole line is
    // hidden and any earlier wording cannot be seen.
    const auto disarmed = AuctionsScreenTexts::disarmedNotice(coordinator_.lostPreparationCount());
    disarmed_.set_visible(disarmed.has_value());
    if (disarmed) viewSupport::setText(disarmedLabel_, *disarmed);
    // Visibility depends on the text alone, so clearing the error in the view state is enough to
    // remove the line at the next refresh.
    error_.set_visible(!state_.error().empty());
    viewSupport::setText(error_, state_.error());
    // The workspace reads the coordinator itself and needs nothing from the lines above. The
    // browser view gets no call here.
    workspaceView_->refresh();
}

}  // namespace lotmark
