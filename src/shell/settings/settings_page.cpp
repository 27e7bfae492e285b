/*
 * Builds the Settings page as a scrolling column of two cards and keeps it in step with the
 * coordinator and the update discovery. The constructor lays out the widgets once, and refresh()
 * rewrites the parts that vary. A change signal from either source requests a refresh through
 * refresh_. In the other direction, typing and Save go to the coordinator, the update button
 * starts a check, and link clicks go through open().
 */
#include "shell/settings/settings_page.hpp"

#include "coordinator/prototype.hpp"
#include "shell/app/link_opener.hpp"
#include "shell/settings/settings_model.hpp"
#include "ui/brand.hpp"
#include "ui/brand_accent_rule.hpp"
#include "ui/brand_mark.hpp"
#include "ui/view_support.hpp"
#include "update/update_discovery.hpp"

#include <gtk/gtk.h>
#include <gtkmm/image.h>
#include <gtkmm/window.h>

namespace lotmark {

namespace {

// Makes a left-aligned label that the container it is appended to will own. Both alignments are
// needed: halign places the label in its parent, while xalign places the text inside a label that
// is given more width than it needs.
Gtk::Label* text(const std::string& value, std::initializer_list<const char*> classes, bool wrap = false) {
    auto* label = Gtk::make_managed<Gtk::Label>(value);
    for (const char* css : classes) label->add_css_class(css);
    label->set_halign(Gtk::Align::START);
    label->set_xalign(0);
    if (wrap) label->set_wrap(true);
    return label;
}

// An empty box that takes a row's spare width and so pushes what follows it to the far end. The
// minimum keeps a gap when no width is left to share; with 0 the box may shrink to nothing.
Gtk::Box* space(int minimum = 0) {
    auto* box = Gtk::make_managed<Gtk::Box>();
    box->set_hexpand(true);
    if (minimum > 0) box->set_size_request(minimum, -1);
    return box;
}

// A card: the title row, then each content row 12 apart.
Gtk::Box* card(const char* title, const char* icon) {
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 12);
    box->add_css_class("lotmark-settings-card");
    box->set_hexpand(true);
    auto* heading = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    // The heading is already in the box when it is returned, so rows that the caller appends land
    // below it in order.
    heading->append(*viewSupport::icon(icon, 14, "lotmark-settings-card-title"));
    heading->append(*text(title, {"lotmark-settings-card-title"}));
    box->append(*heading);
    return box;
}

}  // namespace

SettingsPage::SettingsPage(Prototype& coordinator)
    : coordinator_(coordinator), updateDiscovery_(coordinator_.updateDiscovery()), refresh_([this] { refresh(); }) {
    Brand::install();
    add_css_class("brand-text");
    // Without sideways scrolling the column has to fit the page's width, which lets the long
    // captions wrap; only the height scrolls.
    set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    set_overlay_scrolling(false);
    set_hexpand(true);
    set_vexpand(true);

    column_.add_css_class("lotmark-settings-column");
    column_.set_hexpand(true);
    // Held at the top, the column keeps its natural height instead of stretching over a tall
    // window.
    column_.set_valign(Gtk::Align::START);

    // Header.
    auto* header = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 7);
    header->append(*text(SettingsModel::title, {"lotmark-screen-title"}));
    auto* rule = Gtk::make_managed<BrandAccentRule>(
        std::vector<BrandColor>{Brand::red(), Brand::yellow(), Brand::blue(), Brand::green()});
    rule->set_halign(Gtk::Align::START);
    header->append(*rule);
    column_.append(*header);

    // "Auction & safety".
    auto* safety = card("Auction & safety", "security-high-symbolic");
    auto* limitRow = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 12);
    auto* limitText = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 4);
    limitText->set_valign(Gtk::Align::CENTER);
    limitText->append(*text(SettingsModel::bidLimitTitle, {"lotmark-settings-strong"}));
    limitText->append(*text(SettingsModel::bidLimitCaption, {"brand-caption", "brand-secondary"}, true));
    limitRow->append(*limitText);
    limitRow->append(*space(12));
    // The field and a holder of its "Save" share one height: GTK's Tab order goes by the middle
    // of each, and the button, centred alone beside the taller field, could come first.
    auto* saving = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 12);
    saving->set_valign(Gtk::Align::CENTER);
    auto* fieldBox = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 4);
    fieldBox->add_css_class("lotmark-settings-field-box");
    fieldBox->set_valign(Gtk::Align::FILL);
    // The dollar sign is a label beside the entry, so the text passed to the coordinator is just
    // what was typed.
    fieldBox->append(*text("$", {"brand-secondary"}));
    bidLimit_.add_css_class("lotmark-settings-field");
    bidLimit_.set_has_frame(false);
    // Asking for a single character keeps the entry's own default width out of the layout, so the
    // size request below decides how wide the field is.
    bidLimit_.set_width_chars(1);
    bidLimit_.set_max_width_chars(1);
    bidLimit_.set_size_request(bidLimitWidth, -1);
    bidLimit_.set_hexpand(false);
    bidLimit_.set_placeholder_text(SettingsModel::bidLimitPlaceholder);
    bidLimit_.set_activates_default(false);
    viewSupport::setAccessibleLabel(bidLimit_, SettingsModel::bidLimitAccessibleLabel);
    // Filled before the handler below is connected, so this first text is not sent back to the
    // coordinator as if it had been typed.
    bidLimit_.set_text(coordinator_.capInput());
    // Every keystroke goes to the coordinator; Return saves nothing.
    bidLimit_.signal_changed().connect([this] {
        const std::string typed = bidLimit_.get_text().raw();
        // A text the coordinator already holds is not sent again, as when refresh() has just
        // copied it into the field. If the coordinator holds "2" and the owner types a 5 after it,
        // "25" differs and is passed on.
        if (typed != coordinator_.capInput()) coordinator_.setCapInput(typed);
    });
    fieldBox->append(bidLimit_);
    saving->append(*fieldBox);
    save_.set_label(SettingsModel::saveTitle);
    save_.add_css_class("brand-bordered");
    save_.add_css_class("brand-small");
    save_.add_css_class("lotmark-tint-ink");
    save_.set_valign(Gtk::Align::CENTER);
    viewSupport::readOnce(save_, SettingsModel::saveTitle);
    // The click carries no value, because the handler above has already given the coordinator the
    // typed text.
    save_.signal_clicked().connect([this] { coordinator_.setCap(); });
    auto* saveHolder = Gtk::make_managed<Gtk::Box>();
    saveHolder->set_valign(Gtk::Align::FILL);
    saveHolder->append(save_);
    saving->append(*saveHolder);
    limitRow->append(*saving);
    safety->append(*limitRow);

    auto* inUse = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    inUse->add_css_class("lotmark-settings-in-use");
    inUse->append(*viewSupport::icon("changes-prevent-symbolic", 12, "lotmark-tint-ink"));
    auto* inUseTitle = text(SettingsModel::inUseTitle, {"brand-caption", "brand-secondary"});
    viewSupport::setHelpText(*inUseTitle, SettingsModel::inUseTooltip);
    inUse->append(*inUseTitle);
    // This spacer has no minimum, so in a narrow card only the row's own spacing of 8 on each side
    // of it parts the title from the amounts.
    inUse->append(*space());
    for (const char* css : {"brand-caption", "brand-medium", "brand-tnum"}) amounts_.add_css_class(css);
    inUse->append(amounts_);
    safety->append(*inUse);

    auto* detailsLabel = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 5);
    detailsLabel->append(*viewSupport::icon("security-medium-symbolic", 12, "lotmark-tint-ink"));
    detailsLabel->append(*text(SettingsModel::detailsTitle, {"brand-caption", "brand-medium", "lotmark-tint-ink"}));
    details_.set_label_widget(*detailsLabel);
    details_.add_css_class("lotmark-settings-details");
    // ProductView builds a new page each time Settings is selected, so the details start closed on
    // every visit.
    details_.set_expanded(false);
    viewSupport::setAccessibleLabel(details_, SettingsModel::detailsTitle);
    auto* detailsContent = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 7);
    detailsContent->set_margin_top(8);
    detailsContent->append(*text(SettingsModel::timingDetail, {"brand-caption", "brand-secondary"}, true));
    detailsContent->append(*text(SettingsModel::awakeDetail, {"brand-caption", "brand-secondary"}, true));
    details_.set_child(*detailsContent);
    safety->append(details_);

    for (const char* css : {"brand-caption", "brand-secondary"}) notice_.add_css_class(css);
    notice_.set_halign(Gtk::Align::START);
    notice_.set_xalign(0);
    notice_.set_wrap(true);
    safety->append(notice_);
    column_.append(*safety);

    // "Application".
    auto* application = card("Application", "application-x-executable-symbolic");
    auto* identity = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 12);
    auto* mark = Gtk::make_managed<BrandMark>(38);
    mark->set_valign(Gtk::Align::CENTER);
    identity->append(*mark);
    auto* names = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 4);
    names->set_valign(Gtk::Align::CENTER);
    names->append(*text("Lotmark", {"lotmark-settings-strong"}));
    version_.set_text(SettingsModel::versionLine());  // fixed at build
    for (const char* css : {"brand-caption", "brand-secondary"}) version_.add_css_class(css);
    version_.set_halign(Gtk::Align::START);
    names->append(version_);
    identity->append(*names);
    identity->append(*space());
    update_.add_css_class("brand-bordered");
    update_.add_css_class("lotmark-tint-ink");
    update_.set_valign(Gtk::Align::CENTER);
    // The click does not touch the button itself: refresh() sets its text and sensitivity from
    // isChecking().
    update_.signal_clicked().connect([this] { updateDiscovery_.check(true); });
    identity->append(update_);
    application->append(*identity);

    auto* links = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 16);
    for (const SettingsModel::Link& link : SettingsModel::links()) {
        auto* button = Gtk::make_managed<Gtk::Button>(link.title);
        button->add_css_class("brand-plain");
        button->add_css_class("lotmark-settings-link");
        button->set_valign(Gtk::Align::CENTER);
        viewSupport::readOnce(*button, link.title);
        viewSupport::setHelpText(*button, link.address);
        // The address is copied into the handler because the link belongs to a temporary vector
        // that is gone once the loop ends.
        button->signal_clicked().connect([this, address = link.address] { open(address); });
        links->append(*button);
    }
    links->append(*space());
    links->append(*text(SettingsModel::endorsementNote, {"brand-caption2", "brand-secondary"}));
    application->append(*links);

    auto* headline = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 5);
    headline->append(*viewSupport::icon("folder-download-symbolic", 12, "lotmark-settings-update"));
    headline_.add_css_class("lotmark-settings-update");
    headline->append(headline_);
    updateRows_.append(*headline);
    download_.add_css_class("brand-plain");
    download_.add_css_class("lotmark-settings-download");
    download_.set_halign(Gtk::Align::START);
    // The member is read at the moment of the click, so the button follows the address last stored
    // by refresh() without being connected again.
    download_.signal_clicked().connect([this] { open(downloadAddress_); });
    updateRows_.append(download_);
    // This text is the same for every release, so refresh() shows or hides it with its box and
    // never rewrites it.
    updateRows_.append(*text(SettingsModel::replaceNote, {"brand-caption2", "brand-secondary"}, true));
    application->append(updateRows_);
    for (const char* css : {"brand-caption", "brand-secondary"}) message_.add_css_class(css);
    message_.set_halign(Gtk::Align::START);
    message_.set_xalign(0);
    message_.set_wrap(true);
    application->append(message_);
    column_.append(*application);

    // The bin and the column inside it are members of the page, not managed widgets, so their
    // lifetime follows the page's members.
    bin_ = std::make_unique<WidthBin>(column_, WidthBin::Rule::atMost, maximumColumnWidth);
    bin_->set_hexpand(true);
    bin_->set_halign(Gtk::Align::FILL);
    bin_->set_valign(Gtk::Align::START);
    set_child(*bin_);

    modelChanged_ = coordinator_.changed().connect([this] { refresh_.request(); });
    updateChanged_ = updateDiscovery_.changed().connect([this] { refresh_.request(); });
    // The signals report only later changes, so the first fill is a direct call. Without it the
    // amounts and the update button would stay blank, and the release rows would show with nothing
    // in them.
    refresh();
}

// The child is taken out while the bin and the column still exist, before the destruction of the
// members begins.
SettingsPage::~SettingsPage() { unset_child(); }

void SettingsPage::refresh() {
    // Written only when it differs, so typing keeps its cursor.
    if (bidLimit_.get_text().raw() != coordinator_.capInput()) bidLimit_.set_text(coordinator_.capInput());
    amounts_.set_text(SettingsModel::amountsText(coordinator_.reserved(), coordinator_.cap()));
    notice_.set_text(coordinator_.notice());
    // Hidden when empty, since a visible blank label would still take up a line and the card's
    // spacing.
    notice_.set_visible(!coordinator_.notice().empty());

    const bool checking = updateDiscovery_.isChecking();
    const std::string title = SettingsModel::updateButtonTitle(checking);
    viewSupport::setButtonText(update_, title);
    // The button is off while a check runs, so a second click cannot start another.
    update_.set_sensitive(SettingsModel::updateButtonEnabled(checking));

    const auto area = SettingsModel::updateArea(updateDiscovery_);
    // The headline, the download button and the note share this box, so they come and go together.
    updateRows_.set_visible(area.rows.has_value());
    // With no release the old texts stay in the hidden widgets, and the next release overwrites
    // them before it is seen.
    if (area.rows) {
        headline_.set_text(area.rows->headline);
        viewSupport::setButtonText(download_, area.rows->downloadTitle);
        // A release without an openable address still shows its headline and note, but no button.
        // The stored address is then emptied too, so one from an earlier release does not linger.
        download_.set_visible(area.rows->downloadAddress.has_value());
        downloadAddress_ = area.rows->downloadAddress.value_or("");
    }
    // The message is set apart from the rows, so it can stand below a release or alone.
    message_.set_text(area.message.value_or(""));
    message_.set_visible(area.message.has_value());
}

void SettingsPage::open(const std::string& address) {
    // The window is looked up at each click because the page has none while it is being built. The
    // cast gives null when the root is not a window.
    LinkOpener::open(address, dynamic_cast<Gtk::Window*>(get_root()));
}

}  // namespace lotmark
