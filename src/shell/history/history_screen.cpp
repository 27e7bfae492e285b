#include "shell/history/history_screen.hpp"

#include "coordinator/prototype.hpp"
#include "shell/main_view/product_view_state.hpp"
#include "ui/brand.hpp"
#include "ui/brand_accent_rule.hpp"
#include "ui/view_support.hpp"

#include <gtk/gtk.h>
#include <gtkmm/image.h>
#include <gtkmm/listitem.h>
#include <gtkmm/noselection.h>

#include <algorithm>
#include <tuple>

namespace lotmark {

namespace {

Gtk::Label* text(const std::string& value, std::initializer_list<const char*> classes) {
    auto* label = Gtk::make_managed<Gtk::Label>(value);
    for (const char* css : classes) label->add_css_class(css);
    label->set_halign(Gtk::Align::START);
    label->set_xalign(0);
    return label;
}

const char* barClass(HistoryBarColour colour) {
    switch (colour) {
    case HistoryBarColour::green: return "lotmark-bar-green";
    case HistoryBarColour::blue: return "lotmark-bar-blue";
    case HistoryBarColour::yellow: return "lotmark-bar-yellow";
    case HistoryBarColour::red: return "lotmark-bar-red";
    }
    return "lotmark-bar-red";
}

}  // namespace

HistoryRecordRow::HistoryRecordRow(std::function<void(AuctionResult, const AuctionRecord&)> setOutcome)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 9), setOutcome_(std::move(setOutcome)) {
    add_css_class("lotmark-history-row");
    auto* line = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 12);
    line->set_valign(Gtk::Align::CENTER);
    bar_.add_css_class("lotmark-history-bar");
    bar_.set_valign(Gtk::Align::CENTER);
    bar_.set_size_request(3, 34);
    viewSupport::hideFromAccessibility(bar_);
    line->append(bar_);
    auto* identity = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 4);
    identity->set_valign(Gtk::Align::CENTER);
    item_.add_css_class("lotmark-history-item");
    item_.set_halign(Gtk::Align::START);
    identity->append(item_);
    outcome_.add_css_class("brand-caption");
    outcome_.add_css_class("brand-secondary");
    outcome_.set_halign(Gtk::Align::START);
    identity->append(outcome_);
    line->append(*identity);
    auto* space = Gtk::make_managed<Gtk::Box>();
    space->set_hexpand(true);
    space->set_size_request(10, -1);
    line->append(*space);
    auto* amounts = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 4);
    amounts->set_valign(Gtk::Align::CENTER);
    for (const char* css : {"brand-caption", "brand-medium", "brand-tnum"}) maximum_.add_css_class(css);
    maximum_.set_halign(Gtk::Align::END);
    amounts->append(maximum_);
    deadline_.add_css_class("brand-caption2");
    deadline_.add_css_class("brand-secondary");
    deadline_.set_halign(Gtk::Align::END);
    amounts->append(deadline_);
    line->append(*amounts);
    append(*line);

    won_.set_label(HistoryModel::wonTitle);
    outbid_.set_label(HistoryModel::outbidTitle);
    for (auto* button : {&won_, &outbid_}) {
        button->add_css_class("brand-bordered");
        button->add_css_class("lotmark-history-result");
        buttons_.append(*button);
    }
    // A click toggles the button at once; it shows what the ledger holds until the saved result
    // comes back through the refresh.
    won_.signal_clicked().connect([this] {
        showSelection();
        if (record_) setOutcome_(AuctionResult::won, *record_);
    });
    outbid_.signal_clicked().connect([this] {
        showSelection();
        if (record_) setOutcome_(AuctionResult::outbid, *record_);
    });
    buttons_.set_valign(Gtk::Align::CENTER);
    append(buttons_);
}

void HistoryRecordRow::update(const HistoryModel::RecordRow& row) {
    record_ = row.record;
    const std::string bar = barClass(row.bar);
    if (bar != barClass_) {
        if (!barClass_.empty()) bar_.remove_css_class(barClass_);
        bar_.add_css_class(bar);
        barClass_ = bar;
    }
    item_.set_text(row.itemText);
    outcome_.set_text(row.outcomeText);
    maximum_.set_text(row.maximumText);
    const auto deadline = row.deadlineText();
    deadline_.set_text(deadline.value_or(""));
    deadline_.set_visible(deadline.has_value());
    buttons_.set_visible(row.manualOutcomeAllowed);
    wonSelected_ = row.wonSelected;
    outbidSelected_ = row.outbidSelected;
    showSelection();
    for (auto* button : {&won_, &outbid_}) viewSupport::setAccessibleDescription(*button, row.itemText);
}

void HistoryRecordRow::showSelection() {
    // The toggle's own state is the pressed state assistive technology reads.
    if (won_.get_active() != wonSelected_) won_.set_active(wonSelected_);
    if (outbid_.get_active() != outbidSelected_) outbid_.set_active(outbidSelected_);
    if (wonSelected_)
        won_.add_css_class("lotmark-won-selected");
    else
        won_.remove_css_class("lotmark-won-selected");
    if (outbidSelected_)
        outbid_.add_css_class("lotmark-outbid-selected");
    else
        outbid_.remove_css_class("lotmark-outbid-selected");
    for (auto [button, title, recorded] : {std::tuple{&won_, HistoryModel::wonTitle, wonSelected_},
                                           std::tuple{&outbid_, HistoryModel::outbidTitle, outbidSelected_}}) {
        // The name carries the state: a screen reader speaks none for a toggle button.
        viewSupport::setAccessibleLabel(*button, recorded ? std::string(title) + HistoryModel::recordedSuffix : title);
        viewSupport::setSelectedTrait(*button, recorded);
        // Said explicitly: the toggle sets it only once it has been pressed.
        gtk_accessible_update_state(GTK_ACCESSIBLE(button->gobj()), GTK_ACCESSIBLE_STATE_PRESSED,
                                    recorded ? GTK_ACCESSIBLE_TRISTATE_TRUE : GTK_ACCESSIBLE_TRISTATE_FALSE, -1);
    }
}

HistoryPreviewRow::HistoryPreviewRow(std::function<void(const AuctionPreview&)> remove)
    : Gtk::Box(Gtk::Orientation::HORIZONTAL, 12), removePreview_(std::move(remove)) {
    add_css_class("lotmark-history-row");
    auto* bar = Gtk::make_managed<Gtk::Box>();
    bar->add_css_class("lotmark-history-bar");
    bar->add_css_class("lotmark-bar-red");
    bar->set_valign(Gtk::Align::CENTER);
    bar->set_size_request(3, 34);
    viewSupport::hideFromAccessibility(*bar);
    append(*bar);
    auto* identity = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 4);
    identity->set_valign(Gtk::Align::CENTER);
    item_.add_css_class("lotmark-history-item");
    item_.set_halign(Gtk::Align::START);
    identity->append(item_);
    identity->append(*text(HistoryModel::cancelledPreviewText, {"brand-caption", "brand-secondary"}));
    append(*identity);
    auto* space = Gtk::make_managed<Gtk::Box>();
    space->set_hexpand(true);
    append(*space);
    date_.add_css_class("brand-caption2");
    date_.add_css_class("brand-secondary");
    date_.set_valign(Gtk::Align::CENTER);
    append(date_);
    auto* trash = viewSupport::icon("user-trash-symbolic", 11);
    remove_.set_child(*trash);
    remove_.add_css_class("brand-plain");
    remove_.add_css_class("lotmark-history-remove");
    remove_.set_valign(Gtk::Align::CENTER);
    viewSupport::setHelpText(remove_, HistoryModel::removeHelp);
    remove_.signal_clicked().connect([this] {
        if (preview_) removePreview_(*preview_);
    });
    append(remove_);
}

void HistoryPreviewRow::update(const HistoryModel::PreviewRow& row) {
    preview_ = row.preview;
    item_.set_text(row.itemText);
    const auto date = row.dateText();
    date_.set_text(date.value_or(""));
    date_.set_visible(date.has_value());
    viewSupport::setAccessibleLabel(remove_, row.removeAccessibleLabel);
}

// A list row's widget: the record row or the preview row, whichever its item is; each is made
// the first time it is needed and kept for the next item bound here.
class HistoryScreen::Slot : public Gtk::Box {
public:
    // The slot is the row as assistive technology reads it: the list's own row widget stands
    // in a list that offers selection, and a screen reader says "not selected" of each row
    // there that it focuses.
    explicit Slot(HistoryScreen& screen) : screen_(screen) {
        add_css_class("lotmark-history-slot");
        g_object_set(G_OBJECT(gobj()), "accessible-role", GTK_ACCESSIBLE_ROLE_LIST_ITEM, nullptr);
        // Every row holds the focus itself, buttons or not: the list moves the focus only onto a
        // row that takes it, and the row is what a screen reader reads as it arrives.
        set_focusable(true);
        // The list's own row around the slot is only a frame, left out of what is read (a
        // screen reader counts the list's rows as its items, and the list builds only the rows
        // near the view). It takes the slot as it joins the window, before anything reads it.
        property_parent().signal_changed().connect([this] {
            Gtk::Widget* frame = get_parent();
            if (frame &&
                gtk_accessible_get_accessible_role(GTK_ACCESSIBLE(frame->gobj())) == GTK_ACCESSIBLE_ROLE_LIST_ITEM)
                g_object_set(G_OBJECT(frame->gobj()), "accessible-role", GTK_ACCESSIBLE_ROLE_GENERIC, nullptr);
        });
    }

    // Whether the row's widgets changed: the list also rebinds a row to the item it shows when
    // only positions around it changed.
    bool bind(const HistoryItem& item) {
        item_ = &item;
        if (item.serial() == shown_) return false;
        shown_ = item.serial();
        if (item.record()) {
            if (!record_) {
                record_ = Gtk::make_managed<HistoryRecordRow>(
                    [this](AuctionResult result, const AuctionRecord& record) {
                        screen_.setHistoryOutcome(result, record);
                    });
                record_->set_hexpand(true);
                append(*record_);
            }
            record_->update(*item.record());
        }
        if (item.preview()) {
            if (!preview_) {
                preview_ = Gtk::make_managed<HistoryPreviewRow>(
                    [this](const AuctionPreview& preview) { screen_.removePreview(preview); });
                preview_->set_hexpand(true);
                append(*preview_);
            }
            preview_->update(*item.preview());
        }
        if (record_) record_->set_visible(item.record().has_value());
        if (preview_) preview_->set_visible(item.preview().has_value());
        return true;
    }
    void unbind() { item_ = nullptr; }

    const HistoryItem* item() const { return item_; }
    HistoryRecordRow* recordRow() const { return item_ && item_->record() ? record_ : nullptr; }
    HistoryPreviewRow* previewRow() const { return item_ && item_->preview() ? preview_ : nullptr; }
    Gtk::Widget* row() const {
        if (auto* row = recordRow()) return row;
        return previewRow();
    }

private:
    HistoryScreen& screen_;
    const HistoryItem* item_ = nullptr;
    std::uint64_t shown_ = 0;
    HistoryRecordRow* record_ = nullptr;
    HistoryPreviewRow* preview_ = nullptr;
};

namespace {

GtkWidgetClass* listViewClass = nullptr;

gboolean focusHistoryList(GtkWidget* list, GtkDirectionType direction) {
    // Tab and Shift+Tab move within the row that holds the focus, in the order the row, then its
    // buttons, and out of the list past either end; the list's own would go on to the next row.
    if (direction != GTK_DIR_TAB_FORWARD && direction != GTK_DIR_TAB_BACKWARD)
        return listViewClass->focus(list, direction);
    GtkWidget* row = gtk_widget_get_focus_child(list);
    if (!row) {
        // Entering forwards, on the row itself (the list's own picks the row).
        if (!listViewClass->focus(list, direction)) return FALSE;
        GtkWidget* entered = gtk_widget_get_focus_child(list);
        GtkWidget* content = entered ? gtk_widget_get_first_child(entered) : nullptr;
        if (direction == GTK_DIR_TAB_FORWARD && content && !gtk_widget_has_focus(content))
            gtk_widget_grab_focus(content);
        return TRUE;
    }
    GtkWidget* content = gtk_widget_get_first_child(row);
    if (direction == GTK_DIR_TAB_FORWARD) return gtk_widget_child_focus(row, direction);
    if (!content || gtk_widget_has_focus(content)) return FALSE;
    return gtk_widget_child_focus(row, direction) || gtk_widget_grab_focus(content);
}

void initHistoryList(void* type, void*) {
    auto* widget = GTK_WIDGET_CLASS(type);
    listViewClass = GTK_WIDGET_CLASS(g_type_class_peek_parent(type));
    widget->focus = focusHistoryList;
}

std::uint64_t nextSerial() {
    static std::uint64_t serials = 0;
    return ++serials;
}
}  // namespace

HistoryList::HistoryList() : Glib::ObjectBase("LotmarkHistoryList"), Glib::ExtraClassInit(initHistoryList) {}

HistoryItem::HistoryItem() : Glib::ObjectBase(typeid(HistoryItem)), Glib::Object(), serial_(nextSerial()) {}

void HistoryItem::replace(HistoryModel::RecordRow row) {
    record_ = std::move(row);
    serial_ = nextSerial();
}

Glib::RefPtr<HistoryItem> HistoryItem::create(HistoryModel::RecordRow row) {
    auto item = Glib::make_refptr_for_instance<HistoryItem>(new HistoryItem());
    item->record_ = std::move(row);
    return item;
}

Glib::RefPtr<HistoryItem> HistoryItem::create(HistoryModel::PreviewRow row) {
    auto item = Glib::make_refptr_for_instance<HistoryItem>(new HistoryItem());
    item->preview_ = std::move(row);
    return item;
}

HistoryScreen::HistoryScreen(Prototype& coordinator, ProductViewState& state, std::function<void()> add)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 16),
      coordinator_(coordinator),
      state_(state),
      store_(Gio::ListStore<HistoryItem>::create()),
      factory_(Gtk::SignalListItemFactory::create()),
      refresh_([this] { refresh(); }) {
    Brand::install();
    add_css_class("lotmark-history");
    set_hexpand(true);
    set_vexpand(true);
    set_halign(Gtk::Align::FILL);
    set_valign(Gtk::Align::FILL);

    // Header: the title block, a flexible space, "Clear History" and "New Auction".
    auto* header = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    auto* titleBlock = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 7);
    titleBlock->set_valign(Gtk::Align::CENTER);
    auto* title = text(HistoryModel::title, {"lotmark-screen-title"});
    titleBlock->append(*title);
    auto* rule = Gtk::make_managed<BrandAccentRule>(
        std::vector<BrandColor>{Brand::red(), Brand::yellow(), Brand::blue(), Brand::green()});
    rule->set_halign(Gtk::Align::START);
    titleBlock->append(*rule);
    header->append(*titleBlock);
    auto* space = Gtk::make_managed<Gtk::Box>();
    space->set_hexpand(true);
    header->append(*space);

    auto* clearContent = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    clearContent->append(*viewSupport::icon("user-trash-symbolic", 13));
    clearContent->append(*Gtk::make_managed<Gtk::Label>(HistoryModel::clearTitle));
    clear_.set_child(*clearContent);
    clear_.add_css_class("brand-bordered");
    clear_.add_css_class("destructive-action");
    clear_.add_css_class("lotmark-history-clear");
    clear_.set_valign(Gtk::Align::CENTER);
    viewSupport::setAccessibleLabel(clear_, HistoryModel::clearTitle);
    clear_.signal_clicked().connect([this] { state_.setClearingHistory(true); });
    header->append(clear_);

    auto* addContent = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    addContent->append(*viewSupport::icon("list-add-symbolic", 13));
    addContent->append(*Gtk::make_managed<Gtk::Label>(HistoryModel::newAuctionTitle));
    newAuction_.set_child(*addContent);
    newAuction_.add_css_class("brand-prominent");
    newAuction_.add_css_class("lotmark-new-auction");
    newAuction_.set_valign(Gtk::Align::CENTER);
    viewSupport::setAccessibleLabel(newAuction_, HistoryModel::newAuctionTitle);
    newAuction_.signal_clicked().connect(std::move(add));
    header->append(newAuction_);
    append(*header);

    // The filter bar: one grouped chip per filter, in order.
    auto* filters = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 5);
    filters->add_css_class("lotmark-history-filters");
    filters->set_halign(Gtk::Align::START);
    for (std::size_t i = 0; i < allHistoryFilters.size(); ++i) {
        const HistoryFilter filter = allHistoryFilters[i];
        auto* chip = Gtk::make_managed<Gtk::Button>(std::string(rawValue(filter)));
        chip->add_css_class("lotmark-history-chip");
        // One choice of five, read as a radio button, checked when chosen: a screen reader
        // speaks a button's pressed state nowhere, and a radio button's checked state as it
        // changes. A plain button, so that nothing else tells it (a toggle's pressed state would
        // be spoken as well).
        g_object_set(G_OBJECT(chip->gobj()), "accessible-role", GTK_ACCESSIBLE_ROLE_RADIO, nullptr);
        gtk_accessible_update_state(GTK_ACCESSIBLE(chip->gobj()), GTK_ACCESSIBLE_STATE_CHECKED, FALSE, -1);
        viewSupport::setAccessibleLabel(*chip, std::string(rawValue(filter)));
        chip->signal_clicked().connect([this, filter] {
            if (state_.historyFilter() != filter) state_.setHistoryFilter(filter);
        });
        chips_[i] = chip;
        filters->append(*chip);
    }
    append(*filters);

    error_.add_css_class("lotmark-history-error");
    error_.set_halign(Gtk::Align::START);
    error_.set_xalign(0);
    error_.set_wrap(true);
    append(error_);

    // The empty state, a box of our own in place of the platform's content-unavailable view.
    empty_.add_css_class("lotmark-history-empty");
    empty_.set_halign(Gtk::Align::CENTER);
    auto* emptySymbol = viewSupport::icon("document-open-recent-symbolic", 40);
    emptySymbol->add_css_class("lotmark-history-empty-symbol");
    empty_.append(*emptySymbol);
    auto* emptyTitle = Gtk::make_managed<Gtk::Label>(HistoryModel::emptyTitle);
    emptyTitle->add_css_class("lotmark-history-empty-title");
    empty_.append(*emptyTitle);
    auto* emptyDescription = Gtk::make_managed<Gtk::Label>(HistoryModel::emptyDescription);
    emptyDescription->add_css_class("brand-callout");
    emptyDescription->add_css_class("brand-secondary");
    empty_.append(*emptyDescription);
    empty_.set_valign(Gtk::Align::START);
    append(empty_);

    factory_->signal_setup().connect([this](const Glib::RefPtr<Gtk::ListItem>& item) {
        // The focus goes to the slot or to its buttons, never to the list's own row.
        item->set_activatable(false);
        item->set_selectable(false);
        item->set_child(*Gtk::make_managed<Slot>(*this));
    });
    factory_->signal_bind().connect([this](const Glib::RefPtr<Gtk::ListItem>& item) {
        auto* slot = dynamic_cast<Slot*>(item->get_child());
        const auto* row = dynamic_cast<const HistoryItem*>(item->get_item().get());
        if (!slot || !row) return;
        bound_[row] = slot;
        if (!slot->bind(*row)) return;
        ++binds_;
        nameRow(*slot, *row);
    });
    factory_->signal_unbind().connect([this](const Glib::RefPtr<Gtk::ListItem>& item) {
        auto* slot = dynamic_cast<Slot*>(item->get_child());
        if (!slot) return;
        if (const auto found = bound_.find(slot->item()); found != bound_.end() && found->second == slot)
            bound_.erase(found);
        slot->unbind();
    });
    list_.set_factory(factory_);
    list_.set_model(Gtk::NoSelection::create(store_));
    list_.add_css_class("lotmark-history-list");
    scroller_.set_child(list_);
    scroller_.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    scroller_.set_overlay_scrolling(false);
    scroller_.set_vexpand(true);
    scroller_.set_hexpand(true);
    append(scroller_);

    modelChanged_ = coordinator_.changed().connect([this] { refresh_.request(); });
    stateChanged_ = state_.changed().connect([this] { refresh_.request(); });
    signal_show().connect([this] {
        if (stale_) refresh();
    });
    refresh();
}

HistoryScreen::~HistoryScreen() {
    // The list lets go of its rows while the maps their unbinding reaches still live.
    list_.set_model({});
}

Gtk::Button& HistoryScreen::chip(HistoryFilter filter) {
    for (std::size_t i = 0; i < allHistoryFilters.size(); ++i)
        if (allHistoryFilters[i] == filter) return *chips_[i];
    return *chips_[0];
}

void HistoryScreen::refresh() {
    // Hidden, the screen catches up when it is shown again.
    stale_ = !get_visible();
    if (stale_) return;
    const HistoryFilter filter = state_.historyFilter();
    for (std::size_t i = 0; i < allHistoryFilters.size(); ++i) {
        const bool on = allHistoryFilters[i] == filter;
        if (chips_[i]->has_css_class("lotmark-chosen") == on) continue;
        if (on)
            chips_[i]->add_css_class("lotmark-chosen");
        else
            chips_[i]->remove_css_class("lotmark-chosen");
        // Its accessible mark, told only when it changes; selected as well would be spoken twice.
        gtk_accessible_update_state(GTK_ACCESSIBLE(chips_[i]->gobj()), GTK_ACCESSIBLE_STATE_CHECKED, on, -1);
    }
    viewSupport::setText(error_, state_.error());
    viewSupport::setVisible(error_, !state_.error().empty());

    // The listing stands while what it was made from does. A record's row changes only with its
    // ledger fields or what its events tell: the records the ledger's changes and the log's
    // facts named since are re-read alone, whoever made the change; a change or event that
    // names nothing listed touches nothing.
    QueueLedger& ledger = coordinator_.ledger();
    const std::uint64_t revision = ledger.revision();
    const audit::RecordFacts& facts = coordinator_.events().facts();
    const bool previewsChanged = coordinator_.previews() != listedPreviews_;
    // The ledger keeps its clearable count as records change: asking costs nothing.
    if (revision != clearableAt_ || previewsChanged) {
        viewSupport::setSensitive(clear_, HistoryModel::hasClearableHistory(coordinator_));
        clearableAt_ = revision;
    }
    bool walk = shownFilter_ != filter || previewsChanged;
    if (!walk) {
        const auto touched = ledger.changedSince(listedRevision_);
        walk = !touched || !relistRecords(*touched, facts.changedSince(listedFacts_), filter);
    }
    if (walk) relist(filter);
    shownFilter_ = filter;
    listedRevision_ = revision;
    listedFacts_ = facts.changes();
    if (walk) listedPreviews_ = coordinator_.previews();

    const bool empty = items_.empty();
    viewSupport::setVisible(empty_, empty);
    viewSupport::setVisible(scroller_, !empty);
    // The name says how many the list holds: a screen reader speaks the name on entering the
    // list, and no count of its own (it would count the rows built).
    if (std::string named = HistoryModel::listName(records_.size(), previews_.size()); named != named_) {
        named_ = std::move(named);
        viewSupport::setAccessibleLabel(list_, named_);
    }
}

void HistoryScreen::nameRow(Slot& slot, const HistoryItem& item) {
    const std::string name = item.record() ? item.record()->itemText + ", " + item.record()->outcomeText
                                           : item.preview()->itemText + ", " + HistoryModel::cancelledPreviewText;
    viewSupport::setAccessibleLabel(slot, name);
}

void HistoryScreen::replaceRow(const Glib::RefPtr<HistoryItem>& item, HistoryModel::RecordRow row) {
    item->replace(std::move(row));
    const auto bound = bound_.find(item.get());
    if (bound == bound_.end() || !bound->second->bind(*item)) return;
    ++binds_;
    nameRow(*bound->second, *item);
}

bool HistoryScreen::relistRecords(const std::vector<QueueRecords::Touched>& touched, std::span<const Uuid> grown,
                                  HistoryFilter filter) {
    // Past this many (a screen hidden through a long session), one walk of the listing rather
    // than so many reads one by one.
    constexpr std::size_t mostOneByOne = QueueRecords::touchedLimit;
    if (touched.size() + grown.size() > mostOneByOne) return false;
    std::vector<Uuid> done;
    done.reserve(touched.size() + grown.size());
    const auto once = [&](const Uuid& id) {
        if (std::find(done.begin(), done.end(), id) != done.end()) return false;
        done.push_back(id);
        return true;
    };
    Moves moves;
    // Newest change first: its position is the one the record has now, unless a removal moved it.
    for (auto change = touched.rbegin(); change != touched.rend(); ++change)
        if (once(change->id)) relistRecord(change->id, change->position, true, filter, moves);
    for (const Uuid& id : grown)
        if (once(id)) relistRecord(id, std::nullopt, false, filter, moves);
    if (moves.leaving.empty() && moves.joining.empty()) return true;

    // The rows that leave and join go in one splice over the run they span, as a walk would
    // make it: a row that leaves and one that joins in its place keep the view where it was.
    const auto positionOf = [&](const Glib::RefPtr<HistoryItem>& item) {
        return static_cast<std::size_t>(std::find(items_.begin(), items_.end(), item) - items_.begin());
    };
    std::vector<std::size_t> leaving;
    for (const auto& item : moves.leaving) leaving.push_back(positionOf(item));
    std::sort(leaving.begin(), leaving.end());
    for (auto& join : moves.joining) join.position = join.after ? positionOf(records_.at(*join.after)) + 1 : 0;
    // In the list's order: by position, and the newer record first where two share one.
    std::sort(moves.joining.begin(), moves.joining.end(), [](const Moves::Join& a, const Moves::Join& b) {
        return a.position != b.position ? a.position < b.position : a.ledgerIndex > b.ledgerIndex;
    });
    std::size_t from = items_.size(), to = 0;
    if (!leaving.empty()) {
        from = leaving.front();
        to = leaving.back() + 1;
    }
    if (!moves.joining.empty()) {
        from = std::min(from, moves.joining.front().position);
        to = std::max(to, moves.joining.back().position);
    }
    std::vector<Glib::RefPtr<HistoryItem>> run;
    auto join = moves.joining.begin();
    auto leave = leaving.begin();
    for (std::size_t at = from; at <= to; ++at) {
        for (; join != moves.joining.end() && join->position == at; ++join) run.push_back(std::move(join->item));
        if (at == to) break;
        if (leave != leaving.end() && *leave == at) {
            ++leave;
            continue;
        }
        run.push_back(items_[at]);
    }
    spliceItems(from, to - from, std::move(run));
    return true;
}

void HistoryScreen::relistRecord(const Uuid& id, std::optional<std::size_t> at, bool changed, HistoryFilter filter,
                                 Moves& moves) {
    const auto kept = records_.find(id);
    // All lists every finished record whatever its events tell: one it does not list joins only
    // by a change of the ledger.
    if (!changed && kept == records_.end() && filter == HistoryFilter::all) return;
    ++rereads_;
    // The record's row when it is listed and shows something else than its item, or joins.
    std::optional<HistoryModel::RecordRow> row;
    bool listed = false;
    Moves::Join join;
    coordinator_.ledger().read([&](const QueueSnapshot& snapshot) {
        const auto& records = snapshot.records;
        std::size_t index = records.size();
        if (at && *at < records.size() && records[*at].id == id) {
            index = *at;
        } else {
            const auto found = std::find_if(records.rbegin(), records.rend(),
                                            [&](const AuctionRecord& each) { return each.id == id; });
            if (found != records.rend()) index = static_cast<std::size_t>(records.rend() - found) - 1;
        }
        if (index == records.size()) return;
        const auto outcome = HistoryModel::listedOutcome(coordinator_, records[index], filter);
        if (!outcome) return;
        listed = true;
        if (kept != records_.end()) {
            if (!HistoryModel::showsSame(*kept->second->record(), records[index], *outcome))
                row = HistoryModel::recordRow(records[index], *outcome);
            return;
        }
        row = HistoryModel::recordRow(records[index], *outcome);
        // It goes after the oldest listed record newer than it, if any.
        join.ledgerIndex = index;
        for (std::size_t newer = index + 1; newer < records.size() && !join.after; ++newer)
            if (records_.contains(records[newer].id)) join.after = records[newer].id;
    });
    if (kept != records_.end()) {
        if (!listed)
            moves.leaving.push_back(kept->second);
        else if (row)
            replaceRow(kept->second, std::move(*row));
        return;
    }
    if (!row) return;
    join.item = HistoryItem::create(std::move(*row));
    moves.joining.push_back(std::move(join));
}

void HistoryScreen::relist(HistoryFilter filter) {
    ++walks_;
    // Each listed record keeps its item while its row is what it was; only a changed or newly
    // listed record is copied, from the ledger read in place. While the listing keeps its order
    // (the usual change: one record's fields), the rows are matched by position and the changed
    // ones replaced one by one; otherwise the list takes the new order, keeping what it can.
    std::vector<std::pair<std::size_t, Glib::RefPtr<HistoryItem>>> replaced;
    std::vector<Glib::RefPtr<HistoryItem>> next;
    bool inStep = true;
    std::size_t position = 0;
    const auto leaveStep = [&] {
        // Out of step: the items so far, with their replacements, start the new order.
        inStep = false;
        next.reserve(items_.size() + 1);
        next.assign(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(position));
        for (auto& [at, item] : replaced) next[at] = std::move(item);
        replaced.clear();
    };
    const auto place = [&](const Glib::RefPtr<HistoryItem>* kept, bool same, auto&& fresh) {
        Glib::RefPtr<HistoryItem> item = same ? *kept : fresh();
        if (!inStep)
            next.push_back(std::move(item));
        else if (!same)
            replaced.emplace_back(position, std::move(item));
        ++position;
    };
    HistoryModel::visitListed(coordinator_, filter, [&](const AuctionRecord& record, AuctionHistoryOutcome outcome) {
        const Glib::RefPtr<HistoryItem>* kept = nullptr;
        if (inStep && position < items_.size() && items_[position]->record() &&
            items_[position]->record()->record.id == record.id)
            kept = &items_[position];
        if (!kept) {
            if (inStep) leaveStep();
            if (const auto found = records_.find(record.id); found != records_.end()) kept = &found->second;
        }
        const bool same = kept && HistoryModel::showsSame(*(*kept)->record(), record, outcome);
        place(kept, same, [&] { return HistoryItem::create(HistoryModel::recordRow(record, outcome)); });
    });
    for (auto& row : HistoryModel::previewRows(coordinator_.previews(), filter)) {
        const Glib::RefPtr<HistoryItem>* kept = nullptr;
        if (inStep && position < items_.size() && items_[position]->preview() &&
            items_[position]->preview()->preview == row.preview)
            kept = &items_[position];
        if (!kept) {
            if (inStep) leaveStep();
            if (const auto found = previews_.find(row.preview.id()); found != previews_.end()) kept = &found->second;
        }
        const bool same = kept && (*kept)->preview()->preview == row.preview;
        place(kept, same, [&] { return HistoryItem::create(std::move(row)); });
    }
    if (inStep && position == items_.size()) {
        for (auto& [at, item] : replaced) {
            // A record's row changed in place: the same record at the same position.
            if (item->record()) {
                replaceRow(items_[at], *item->record());
                continue;
            }
            spliceItems(at, 1, {std::move(item)});
        }
    } else {
        if (inStep) {
            // Rows left at the end: the same as above, then the shorter order.
            next.assign(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(position));
            for (auto& [at, item] : replaced) next[at] = std::move(item);
        }
        replaceItems(std::move(next));
    }
}

void HistoryScreen::replaceItems(std::vector<Glib::RefPtr<HistoryItem>> next) {
    // The same items before and after the run that differs stay in place, with their widgets.
    std::size_t head = 0;
    while (head < next.size() && head < items_.size() && next[head] == items_[head]) ++head;
    std::size_t tail = 0;
    while (tail < next.size() - head && tail < items_.size() - head &&
           next[next.size() - 1 - tail] == items_[items_.size() - 1 - tail])
        ++tail;
    const std::size_t removed = items_.size() - head - tail;
    std::vector<Glib::RefPtr<HistoryItem>> added(next.begin() + static_cast<std::ptrdiff_t>(head),
                                                 next.end() - static_cast<std::ptrdiff_t>(tail));
    if (removed == 0 && added.empty()) return;
    spliceItems(head, removed, std::move(added));
}

void HistoryScreen::spliceItems(std::size_t position, std::size_t removed,
                                std::vector<Glib::RefPtr<HistoryItem>> added) {
    const auto from = items_.begin() + static_cast<std::ptrdiff_t>(position);
    const auto to = from + static_cast<std::ptrdiff_t>(removed);
    // Forgotten first: an item that moves is among both.
    for (auto item = from; item != to; ++item) {
        if ((*item)->record()) {
            if (const auto found = records_.find((*item)->record()->record.id);
                found != records_.end() && found->second == *item)
                records_.erase(found);
        } else if (const auto found = previews_.find((*item)->preview()->preview.id());
                   found != previews_.end() && found->second == *item) {
            previews_.erase(found);
        }
    }
    for (const auto& item : added) {
        if (item->record())
            records_.insert_or_assign(item->record()->record.id, item);
        else
            previews_.insert_or_assign(item->preview()->preview.id(), item);
    }
    items_.insert(items_.erase(from, to), added.begin(), added.end());
    store_->splice(static_cast<guint>(position), static_cast<guint>(removed), added);
}

unsigned HistoryScreen::itemCount() const { return store_->get_n_items(); }

HistoryRecordRow* HistoryScreen::recordRow(const Uuid& id) const {
    const auto listed = records_.find(id);
    if (listed == records_.end()) return nullptr;
    const auto bound = bound_.find(listed->second.get());
    return bound == bound_.end() ? nullptr : bound->second->recordRow();
}

HistoryPreviewRow* HistoryScreen::previewRow(const std::string& id) const {
    const auto listed = previews_.find(id);
    if (listed == previews_.end()) return nullptr;
    const auto bound = bound_.find(listed->second.get());
    return bound == bound_.end() ? nullptr : bound->second->previewRow();
}

std::vector<Gtk::Widget*> HistoryScreen::shownRows() const {
    std::vector<Gtk::Widget*> shown;
    for (const auto& item : items_)
        if (const auto bound = bound_.find(item.get()); bound != bound_.end())
            if (Gtk::Widget* row = bound->second->row()) shown.push_back(row);
    return shown;
}

void HistoryScreen::setHistoryOutcome(AuctionResult result, const AuctionRecord& record) {
    std::string error = state_.error();
    // The ledger names the record it changed: the next refresh re-reads it alone.
    HistoryModel::setHistoryOutcome(coordinator_, result, record, error);
    if (error != state_.error()) state_.setError(error);
}

void HistoryScreen::removePreview(const AuctionPreview& preview) {
    std::string error = state_.error();
    HistoryModel::removePreview(coordinator_, preview, error);
    if (error != state_.error()) state_.setError(error);
}

}  // namespace lotmark
