/*
 * Builds the workspace column once and then brings it in line with the coordinator at each
 * refresh(). One copy of the live records flows through the rows, the exposure slots and the
 * detail pane, and widgets are matched to data by key so that those still wanted are reused.
 * Clicks go the other way: a row hands its key to tap() or act(), which look it up again in the
 * coordinator's current lists and change the selection, cancel a preview or note a record for
 * cancelling. The clicks do not redraw here; that waits for the next refresh().
 */
#include "shell/auctions/auction_workspace.hpp"
#include "shell/auctions/live_exposure_review.hpp"

#include "base/errors.hpp"
#include "coordinator/prototype.hpp"
#include "preparation/compact_preparation_view.hpp"
#include "shell/auctions/live_summary_view.hpp"
#include "ui/brand.hpp"
#include "ui/brand_mark.hpp"
#include "ui/view_support.hpp"

#include <giomm/menu.h>
#include <giomm/menuitem.h>
#include <gtk/gtk.h>
#include <gtkmm/image.h>

namespace lotmark {
namespace {

Gtk::Box* divider() {
    auto* line = Gtk::make_managed<Gtk::Box>();
    line->add_css_class("lotmark-rule");
    return line;
}

Gtk::Label* text(std::string_view value, std::initializer_list<const char*> classes) {
    auto* label = Gtk::make_managed<Gtk::Label>(std::string(value));
    for (const char* name : classes) label->add_css_class(name);
    label->set_xalign(0);
    label->set_wrap(true);
    return label;
}

std::string tagClass(WorkspaceModel::Tint tint) {
    switch (tint) {
    case WorkspaceModel::Tint::green: return "lotmark-tag-green";
    case WorkspaceModel::Tint::blue: return "lotmark-tag-blue";
    case WorkspaceModel::Tint::red: return "lotmark-tag-red";
    // Yellow leaves the switch for the return below, which also serves a value outside the
    // enumerators.
    case WorkspaceModel::Tint::yellow: break;
    }
    return "lotmark-tag-yellow";
}

}  // namespace

// Builds the fixed widget tree and its handlers without any row data; texts, tint, selection and
// menu stay unset until the first update().
WorkspaceRow::WorkspaceRow(std::function<void()> tap, std::function<void(const std::string& key)> action)
    : Gtk::Box(Gtk::Orientation::HORIZONTAL, 3), actions_(Gio::SimpleActionGroup::create()) {
    add_css_class("lotmark-row");
    auto* card = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 6);
    auto* line = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    item_.add_css_class("lotmark-row-item");
    item_.set_ellipsize(Pango::EllipsizeMode::MIDDLE);
    item_.set_single_line_mode(true);
    item_.set_xalign(0);
    item_.set_valign(Gtk::Align::BASELINE);
    line->append(item_);
    auto* space = Gtk::make_managed<Gtk::Box>();
    space->set_hexpand(true);
    // The stretching box pushes the tag to the far end, and its minimum of 6 keeps a gap when a
    // long item name has to be shortened.
    space->set_size_request(6, -1);
    line->append(*space);
    tag_.add_css_class("lotmark-tag");
    tag_.set_single_line_mode(true);
    tag_.set_valign(Gtk::Align::BASELINE);
    line->append(tag_);
    card->append(*line);
    detail_.add_css_class("brand-caption");
    detail_.add_css_class("brand-secondary");
    detail_.set_xalign(0);
    card->append(detail_);
    button_.set_child(*card);
    button_.add_css_class("lotmark-row-card");
    button_.set_hexpand(true);
    button_.signal_clicked().connect(std::move(tap));
    append(button_);

    // The action takes a string parameter, the row's key, which the menu entry supplies as its
    // target. The handler unpacks it, so it needs no link to row_.
    act_ = Gio::SimpleAction::create("act", Glib::VariantType("s"));
    act_->signal_activate().connect([action = std::move(action)](const Glib::VariantBase& parameter) {
        action(Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(parameter).get().raw());
    });
    actions_->add_action(act_);
    // The group name and the action name together form "row.act", the name update() gives to the
    // menu entry; the two must stay in step.
    insert_action_group("row", actions_);
    menu_.set_icon_name("view-more-symbolic");
    viewSupport::hideSymbols(menu_);
    menu_.set_size_request(24, 34);
    menu_.set_has_frame(false);
    menu_.set_halign(Gtk::Align::CENTER);
    menu_.set_valign(Gtk::Align::CENTER);
    menu_.add_css_class("lotmark-row-menu");
    // The menu is centred in a column as tall as the card: Tab orders by the centres' height,
    // so the row comes before its menu.
    menuColumn_.set_valign(Gtk::Align::FILL);
    menuColumn_.append(menu_);
    append(menuColumn_);
}

void WorkspaceRow::update(const WorkspaceModel::Row& row) {
    // built_ lets the first call through even when the given row equals a default-constructed one,
    // since nothing has been written to the widgets yet.
    if (built_ && row == row_) return;
    // Has to be worked out before row_ is overwritten, because it compares the new key and menu
    // text with the old ones.
    const bool menuChanged = !built_ || row.key != row_.key || row.menuItem != row_.menuItem;
    row_ = row;
    built_ = true;
    viewSupport::setText(item_, row.item);
    viewSupport::setText(tag_, row.status);
    viewSupport::setText(detail_, row.detail);
    const std::string tint = tagClass(WorkspaceModel::statusTint(row.status));
    // tagClass_ remembers the tint now on the tag, so exactly that class is taken off before the
    // new one goes on. Going from blue to red removes lotmark-tag-blue and adds lotmark-tag-red;
    // without the removal both would apply.
    if (tint != tagClass_) {
        if (!tagClass_.empty()) tag_.remove_css_class(tagClass_);
        tag_.add_css_class(tint);
        tagClass_ = tint;
    }
    if (row.selected)
        button_.add_css_class("lotmark-row-selected");
    else
        button_.remove_css_class("lotmark-row-selected");
    viewSupport::setAccessibleLabel(button_, row.label);
    viewSupport::setSelectedState(button_, row.selected);
    menu_.set_visible(row.hasMenu);
    // Offered only where the menu shows.
    act_->set_enabled(row.hasMenu);
    viewSupport::setAccessibleLabel(menu_, row.menuLabel);
    if (menuChanged && row.hasMenu) {
        auto menu = Gio::Menu::create();
        auto entry = Gio::MenuItem::create(row.menuItem, "");
        // The key travels in the menu entry itself and comes back as the action's parameter, which
        // is why a changed key also calls for a new menu.
        entry->set_action_and_target("row.act", Glib::Variant<Glib::ustring>::create(row.key));
        menu->append_item(entry);
        menu_.set_menu_model(menu);
    }
}

// Lays out the permanent parts from top to bottom: list, detail panes, footer. Rows, exposure
// slots and detail cards are left to refresh(), so the coordinator is only stored here and not
// read.
AuctionWorkspace::AuctionWorkspace(Prototype& coordinator, ProductViewState& state, std::function<void()> add)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 0), coordinator_(coordinator), state_(state) {
    Brand::install();
    add_css_class("lotmark-workspace");
    set_vexpand(true);

    // The list.
    list_.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    list_.set_overlay_scrolling(false);
    list_.set_vexpand(true);
    listBox_.add_css_class("lotmark-workspace-list");
    listBox_.set_valign(Gtk::Align::START);

    empty_.add_css_class("lotmark-workspace-empty");
    empty_.set_halign(Gtk::Align::FILL);
    auto* mark = Gtk::make_managed<BrandMark>(52);
    mark->set_halign(Gtk::Align::CENTER);
    empty_.append(*mark);
    auto* emptyTitle = text(WorkspaceModel::emptyTitle, {"lotmark-empty-title"});
    emptyTitle->set_justify(Gtk::Justification::CENTER);
    emptyTitle->set_xalign(0.5);
    empty_.append(*emptyTitle);
    auto* emptyMessage = text(WorkspaceModel::emptyMessage, {"brand-caption", "brand-secondary"});
    emptyMessage->set_justify(Gtk::Justification::CENTER);
    emptyMessage->set_xalign(0.5);
    empty_.append(*emptyMessage);
    auto* addButton = Gtk::make_managed<Gtk::Button>();
    auto* addContent = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 5);
    addContent->append(*viewSupport::icon("list-add-symbolic", 11));
    addContent->append(*Gtk::make_managed<Gtk::Label>(std::string(WorkspaceModel::addAuction)));
    addButton->set_child(*addContent);
    addButton->add_css_class("brand-prominent");
    addButton->add_css_class("brand-small");
    addButton->set_halign(Gtk::Align::CENTER);
    viewSupport::setAccessibleLabel(*addButton, std::string(WorkspaceModel::addAuction));
    addButton->signal_clicked().connect(std::move(add));
    empty_.append(*addButton);
    listBox_.append(empty_);
    listBox_.append(rowsBox_);

    exposure_.add_css_class("brand-surface");
    exposure_.add_css_class("lotmark-exposure");
    auto* heading = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 3);
    heading->append(*text(WorkspaceModel::exposureTitle, {"brand-caption", "brand-semibold"}));
    heading->append(*text(WorkspaceModel::exposureMessage, {"brand-caption2", "brand-secondary"}));
    exposure_.append(*heading);
    exposure_.append(exposureSlots_);
    listBox_.append(exposure_);
    list_.set_child(listBox_);
    append(list_);

    // The detail pane.
    detailDivider_.add_css_class("lotmark-rule");
    append(detailDivider_);
    previewDetail_.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    previewDetail_.set_overlay_scrolling(false);
    // With the natural height propagated, the pane follows its card up to this limit: a card 250
    // high gets a pane of about 250, while one 600 high scrolls within 400.
    previewDetail_.set_max_content_height(detailMaximumHeight);
    previewDetail_.set_propagate_natural_height(true);
    previewDetail_.add_css_class("brand-surface");
    append(previewDetail_);
    // Both panes are permanent children; refreshDetail() shows at most one of them at a time.
    append(liveDetail_);

    // The footer.
    append(*divider());
    auto* footer = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    footer->add_css_class("brand-surface");
    footer->add_css_class("lotmark-workspace-footer");
    footer->add_css_class("brand-caption");
    footer->add_css_class("brand-secondary");
    footer->append(*viewSupport::icon("security-high-symbolic", 11));
    footer->append(*Gtk::make_managed<Gtk::Label>(std::string(WorkspaceModel::bidLimit)));
    auto* space = Gtk::make_managed<Gtk::Box>();
    space->set_hexpand(true);
    footer->append(*space);
    footerAmount_.add_css_class("brand-medium");
    footerAmount_.add_css_class("brand-tnum");
    footer->append(footerAmount_);
    append(*footer);
}

// Runs before the members are destroyed, so the card is detached while the scrolled window and the
// padding box around it still exist.
AuctionWorkspace::~AuctionWorkspace() { dropPreparation(); }

// Takes the card apart from the outside in: the padding leaves the scrolled window, the card
// leaves the padding, and only then is the card destroyed, followed by its box. Without a card it
// does nothing, so callers need not check first.
void AuctionWorkspace::dropPreparation() {
    if (!preparation_) return;
    previewDetail_.unset_child();
    preparationPadding_->remove(*preparation_);
    preparation_.reset();
    preparationPadding_.reset();
    preparationItem_.clear();
}

// Null for a key without a row. The row belongs to rowsBox_, so a pointer obtained here must not
// be kept past a refresh that drops the key.
WorkspaceRow* AuctionWorkspace::row(const std::string& key) const {
    const auto found = rowsByKey_.find(key);
    return found == rowsByKey_.end() ? nullptr : found->second;
}

Gtk::Box* AuctionWorkspace::exposureSlot(const std::string& recordID) const {
    const auto found = exposureByID_.find(recordID);
    return found == exposureByID_.end() ? nullptr : found->second;
}

void AuctionWorkspace::refresh() {
    ++refreshes_;
    empty_.set_visible(WorkspaceModel::emptyStateShown(coordinator_.auctionCount()));
    // One copy of the records shown serves the rows, the reviews and the detail.
    const auto live = coordinator_.workspaceRecords();
    refreshRows(live);
    viewSupport::setText(footerAmount_, WorkspaceModel::dollars(coordinator_.cap()));
    refreshDetail(live);
}

// Matches the existing row widgets to the wanted rows. Each reused widget moves from rowsByKey_ to
// `kept`, so what is left in rowsByKey_ after the loop is exactly the set to remove. Previews are
// collected before records, and that sequence is also the order on screen.
void AuctionWorkspace::refreshRows(const std::vector<AuctionRecord>& live) {
    const auto& selection = coordinator_.selectedAuction();
    std::vector<WorkspaceModel::Row> wanted;
    for (const auto& preview : WorkspaceModel::openPreviews(coordinator_.previews()))
        wanted.push_back(WorkspaceModel::previewRow(preview, selection));
    for (const auto& record : WorkspaceModel::slotRecords(live))
        wanted.push_back(WorkspaceModel::recordRow(record, selection));

    std::map<std::string, WorkspaceRow*> kept;
    std::vector<WorkspaceRow*> order;
    for (const auto& row : wanted) {
        // The first row with a key wins. A second one would put the same widget into `order` twice
        // and the placing loop below could not satisfy both positions.
        if (kept.count(row.key)) continue;
        WorkspaceRow* widget = nullptr;
        if (auto found = rowsByKey_.find(row.key); found != rowsByKey_.end()) {
            widget = found->second;
            rowsByKey_.erase(found);
        } else {
            // The click handler needs its own copy of the key, because `wanted` ends with this
            // call and the widget lives on.
            const std::string key = row.key;
            widget = Gtk::make_managed<WorkspaceRow>([this, key] { tap(key); },
                                                     [this](const std::string& target) { act(target); });
            rowsBox_.append(*widget);
        }
        widget->update(row);
        kept[row.key] = widget;
        order.push_back(widget);
    }
    // These rows are no longer wanted. The box holds the managed widgets, so removing them also
    // ends them, and the map with their pointers is replaced right after.
    for (auto& [key, widget] : rowsByKey_) rowsBox_.remove(*widget);
    rowsByKey_ = std::move(kept);
    Gtk::Widget* previous = nullptr;
    // Moves only widgets that are out of place. With A, B, C on screen and A, C, B wanted, A
    // stays, C is moved behind A because its neighbour was B, and B then already follows C.
    for (auto* widget : order) {
        if (!previous) {
            if (rowsBox_.get_first_child() != widget) rowsBox_.reorder_child_at_start(*widget);
        } else if (widget->get_prev_sibling() != previous) {
            rowsBox_.reorder_child_after(*widget, *previous);
        }
        previous = widget;
    }
    order_ = std::move(order);
    rowsBox_.set_visible(!order_.empty());
    refreshExposure(WorkspaceModel::exposureRecords(live));
}

// Follows the same matching as refreshRows(), with record ids as keys and a slot box around each
// review. The section is shown only while at least one slot remains.
void AuctionWorkspace::refreshExposure(const std::vector<AuctionRecord>& held) {
    // The shared model is handed the held records before any review widget that refers to it is
    // created or updated.
    reviews_.refresh(held);
    std::map<std::string, Gtk::Box*> kept;
    std::vector<std::string> order;
    for (const auto& record : held) {
        const std::string id = record.id.string();
        if (kept.count(id)) continue;
        Gtk::Box* slot = nullptr;
        if (auto found = exposureByID_.find(id); found != exposureByID_.end()) {
            slot = found->second;
            exposureByID_.erase(found);
        } else {
            slot = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
            slot->add_css_class("lotmark-exposure-slot");
            slot->append(*Gtk::make_managed<LiveExposureReview>(coordinator_, reviews_, record.id));
            exposureSlots_.append(*slot);
        }
        // The review is the slot's first child, so it is found through the slot and no second map
        // is needed. A slot made just above passes here too and gets its first update at once.
        if (auto* review = dynamic_cast<LiveExposureReview*>(slot->get_first_child())) review->update();
        kept[id] = slot;
        order.push_back(id);
    }
    for (auto& [id, slot] : exposureByID_) exposureSlots_.remove(*slot);
    exposureByID_ = std::move(kept);
    Gtk::Widget* previous = nullptr;
    for (const auto& id : order) {
        // The lookup cannot insert an empty entry: each id in `order` was stored in `kept` in the
        // same pass, and `kept` has just become this map.
        Gtk::Box* slot = exposureByID_[id];
        if (!previous) {
            if (exposureSlots_.get_first_child() != slot) exposureSlots_.reorder_child_at_start(*slot);
        } else if (slot->get_prev_sibling() != previous) {
            exposureSlots_.reorder_child_after(*slot, *previous);
        }
        previous = slot;
    }
    exposure_.set_visible(!exposureByID_.empty());
}

// Resolves the selection to a preview, a live record or nothing, and makes the panes match. A card
// or summary is rebuilt only when it would show another item or record; otherwise the existing
// widget is given the new data.
void AuctionWorkspace::refreshDetail(const std::vector<AuctionRecord>& live) {
    const auto detail = WorkspaceModel::resolveDetail(coordinator_.selectedAuction(), coordinator_.previews(), live);
    using Kind = WorkspaceModel::Detail::Kind;
    if (detail.kind == Kind::preview) {
        // A new card only for another item; the same card takes the preview at every refresh.
        if (!preparation_ || preparationItem_ != detail.preview->item) {
            // Also covers the case of no earlier card, where it returns at once. An old card must
            // be gone before the two owning pointers below are reassigned.
            dropPreparation();
            preparationPadding_ = std::make_unique<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
            preparationPadding_->add_css_class("lotmark-detail-padding");
            preparation_ = std::make_unique<CompactPreparationView>(coordinator_, *detail.preview);
            preparationPadding_->append(*preparation_);
            previewDetail_.set_child(*preparationPadding_);
            preparationItem_ = detail.preview->item;
        } else {
            preparation_->setInitial(*detail.preview);
        }
    } else if (preparation_) {
        dropPreparation();
    }
    if (detail.kind == Kind::live) {
        // Identity is the record's id, so a change of state in the same record keeps the summary
        // widget and goes through setRecord().
        if (!summary_ || summary_->record().id != detail.record->id) {
            if (summary_) liveDetail_.remove(*summary_);
            summary_ = Gtk::make_managed<LiveSummaryView>(coordinator_, *detail.record);
            liveDetail_.append(*summary_);
        } else {
            summary_->setRecord(*detail.record);
        }
    } else if (summary_) {
        liveDetail_.remove(*summary_);
        // Removal ends the managed summary, so the pointer must be cleared too; the next refresh
        // would otherwise ask a destroyed widget for its record.
        summary_ = nullptr;
    }
    previewDetail_.set_visible(detail.kind == Kind::preview);
    liveDetail_.set_visible(detail.kind == Kind::live);
    detailDivider_.set_visible(detail.kind != Kind::none);
}

// Searches previews before records, the same precedence refreshRows() gives to equal keys. A key
// that has left both lists since the row was drawn matches nothing and the selection stays as it
// is.
void AuctionWorkspace::tap(const std::string& key) {
    for (const auto& preview : WorkspaceModel::openPreviews(coordinator_.previews())) {
        if (preview.id() != key) continue;
        const auto linked = coordinator_.browser(preview);
        const auto effect =
            WorkspaceModel::previewTap(preview, linked ? std::optional<Uuid>(linked->id) : std::nullopt);
        coordinator_.setSelectedAuction(effect.selection);
        // A preview tap without an observation leaves the current one selected, whereas the record
        // branch below passes its observation on without this test.
        if (effect.observation) coordinator_.setSelectedObservationID(effect.observation);
        return;
    }
    for (const auto& record : WorkspaceModel::slotRecords(coordinator_.workspaceRecords())) {
        if (record.id.string() != key) continue;
        const auto effect = WorkspaceModel::recordTap(record);
        coordinator_.setSelectedAuction(effect.selection);
        coordinator_.setSelectedObservationID(effect.observation);
        return;
    }
}

// Handles the menu item by kind of row: a preview is cancelled at once, while an armed record is
// only handed to state_ as the one being cancelled.
void AuctionWorkspace::act(const std::string& key) {
    for (const auto& preview : WorkspaceModel::openPreviews(coordinator_.previews())) {
        if (preview.id() != key) continue;
        try {
            coordinator_.cancelPreparation(preview);
        } catch (const std::exception& error) {
            // A failed cancellation is turned into text in the shared view state, so the exception
            // does not escape into the menu's signal handler.
            state_.setError(errorSentence(error));
        }
        return;
    }
    for (const auto& record : WorkspaceModel::slotRecords(coordinator_.workspaceRecords())) {
        // The state is checked again here because the record may have left armed after the menu
        // was drawn; it is then passed over and nothing is started.
        if (record.id.string() != key || record.state != RecordState::armed) continue;
        state_.setCancelling(record);
        return;
    }
}

}  // namespace lotmark
