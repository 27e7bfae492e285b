#include "shell/history/history_screen.hpp"

#include "coordinator/prototype.hpp"
#include "shell/main_view/product_view_state.hpp"
#include "ui/brand.hpp"
#include "ui/brand_accent_rule.hpp"
#include "ui/view_support.hpp"

#include <gtk/gtk.h>
#include <gtkmm/image.h>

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
    viewSupport::setAccessibleLabel(won_, HistoryModel::wonTitle);
    viewSupport::setAccessibleLabel(outbid_, HistoryModel::outbidTitle);
    won_.signal_clicked().connect([this] {
        if (record_) setOutcome_(AuctionResult::won, *record_);
    });
    outbid_.signal_clicked().connect([this] {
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
    if (row.wonSelected)
        won_.add_css_class("lotmark-won-selected");
    else
        won_.remove_css_class("lotmark-won-selected");
    if (row.outbidSelected)
        outbid_.add_css_class("lotmark-outbid-selected");
    else
        outbid_.remove_css_class("lotmark-outbid-selected");
    viewSupport::setSelectedState(won_, row.wonSelected);
    viewSupport::setSelectedState(outbid_, row.outbidSelected);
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
    remove_.set_tooltip_text(HistoryModel::removeHelp);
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

HistoryScreen::HistoryScreen(Prototype& coordinator, ProductViewState& state, std::function<void()> add)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 16),
      coordinator_(coordinator),
      state_(state),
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
        auto* chip = Gtk::make_managed<Gtk::ToggleButton>(std::string(rawValue(filter)));
        chip->add_css_class("lotmark-history-chip");
        viewSupport::setAccessibleLabel(*chip, std::string(rawValue(filter)));
        if (i > 0) chip->set_group(*chips_[0]);
        chip->signal_toggled().connect([this, chip, filter] {
            if (chip->get_active() && state_.historyFilter() != filter) state_.setHistoryFilter(filter);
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
    list_.append(empty_);

    list_.set_valign(Gtk::Align::START);
    scroller_.set_child(list_);
    scroller_.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    scroller_.set_overlay_scrolling(false);
    scroller_.set_vexpand(true);
    scroller_.set_hexpand(true);
    append(scroller_);

    modelChanged_ = coordinator_.changed().connect([this] { refresh_.request(); });
    stateChanged_ = state_.changed().connect([this] { refresh_.request(); });
    refresh();
}

Gtk::ToggleButton& HistoryScreen::chip(HistoryFilter filter) {
    for (std::size_t i = 0; i < allHistoryFilters.size(); ++i)
        if (allHistoryFilters[i] == filter) return *chips_[i];
    return *chips_[0];
}

void HistoryScreen::refresh() {
    const HistoryFilter filter = state_.historyFilter();
    for (std::size_t i = 0; i < allHistoryFilters.size(); ++i) {
        const bool on = allHistoryFilters[i] == filter;
        if (chips_[i]->get_active() != on) chips_[i]->set_active(on);
        viewSupport::setSelectedState(*chips_[i], on);
    }
    clear_.set_sensitive(HistoryModel::hasClearableHistory(coordinator_));
    error_.set_text(state_.error());
    error_.set_visible(!state_.error().empty());

    const HistoryModel::Listing listing = HistoryModel::list(coordinator_, filter);
    std::map<Uuid, std::unique_ptr<HistoryRecordRow>> records;
    std::map<std::string, std::unique_ptr<HistoryPreviewRow>> previews;
    std::vector<Gtk::Widget*> order;
    for (const auto& row : listing.records) {
        std::unique_ptr<HistoryRecordRow> widget;
        if (auto found = records_.find(row.record.id); found != records_.end())
            widget = std::move(found->second);
        else
            widget = std::make_unique<HistoryRecordRow>(
                [this](AuctionResult result, const AuctionRecord& record) { setHistoryOutcome(result, record); });
        widget->update(row);
        order.push_back(widget.get());
        records.emplace(row.record.id, std::move(widget));
    }
    for (const auto& row : listing.cancelledPreviews) {
        const std::string id = row.preview.id();
        std::unique_ptr<HistoryPreviewRow> widget;
        if (auto found = previews_.find(id); found != previews_.end())
            widget = std::move(found->second);
        else
            widget = std::make_unique<HistoryPreviewRow>([this](const AuctionPreview& p) { removePreview(p); });
        widget->update(row);
        order.push_back(widget.get());
        previews.emplace(id, std::move(widget));
    }
    // Rows that left go with their widgets; the rest are put in display order.
    for (auto& [id, widget] : records_)
        if (widget && widget->get_parent()) list_.remove(*widget);
    for (auto& [id, widget] : previews_)
        if (widget && widget->get_parent()) list_.remove(*widget);
    records_ = std::move(records);
    previews_ = std::move(previews);
    Gtk::Widget* previous = nullptr;
    for (Gtk::Widget* widget : order) {
        if (!widget->get_parent()) list_.append(*widget);
        if (previous)
            list_.reorder_child_after(*widget, *previous);
        else
            list_.reorder_child_at_start(*widget);
        previous = widget;
    }
    empty_.set_visible(listing.empty());
}

HistoryRecordRow* HistoryScreen::recordRow(const Uuid& id) const {
    const auto found = records_.find(id);
    return found == records_.end() ? nullptr : found->second.get();
}

HistoryPreviewRow* HistoryScreen::previewRow(const std::string& id) const {
    const auto found = previews_.find(id);
    return found == previews_.end() ? nullptr : found->second.get();
}

std::vector<Gtk::Widget*> HistoryScreen::shownRows() const {
    std::vector<Gtk::Widget*> shown;
    for (auto* child = list_.get_first_child(); child; child = child->get_next_sibling())
        if (child != &empty_ && child->get_visible()) shown.push_back(const_cast<Gtk::Widget*>(child));
    return shown;
}

void HistoryScreen::setHistoryOutcome(AuctionResult result, const AuctionRecord& record) {
    std::string error = state_.error();
    HistoryModel::setHistoryOutcome(coordinator_, result, record, error);
    if (error != state_.error()) state_.setError(error);
}

void HistoryScreen::removePreview(const AuctionPreview& preview) {
    std::string error = state_.error();
    HistoryModel::removePreview(coordinator_, preview, error);
    if (error != state_.error()) state_.setError(error);
}

}  // namespace lotmark
