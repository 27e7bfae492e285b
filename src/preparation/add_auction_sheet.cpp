/*
 * Keeps a choice of one tab together with the address it showed at that moment, and turns it into
 * a preview or a practice selection on submit. The item, fallback and practice answers are
 * computed from that pair on each call, not stored. State changes go through setters, choose() or
 * refuse(), which emit the changed signal for a view to redraw. A submission compares the tab's
 * present address with the captured one, so a tab that has navigated since is refused rather than
 * saved under the wrong listing.
 */
#include "preparation/add_auction_sheet.hpp"

#include "base/errors.hpp"
#include "preparation/preparation_text.hpp"
#include "rules/manual_browser_policy.hpp"

#include <algorithm>
#include <exception>

namespace lotmark {

AddAuctionSheet::AddAuctionSheet(Prototype& model, std::optional<std::string> reconnect)
    : coordinator_(model), reconnect_(std::move(reconnect)) {
    preselect();
}

// A selected manual browser wins; otherwise the selected practice tab is taken if it is still
// open. With neither, no row is chosen and the primary button starts disabled.
void AddAuctionSheet::preselect() {
    if (auto selected = coordinator_.selectedBrowser()) {
        choose(selected->id, selected->registrationURL());
        return;
    }
    // rows() leaves practice tabs out in reconnect mode, so choosing one here would select a tab
    // the list doesn't show.
    if (reconnect_) return;
    for (const auto& tab : coordinator_.tabs()) {
        if (coordinator_.selectedID() == std::optional<Uuid>(tab->id()) && !tab->closed()) {
            choose(tab->id(), Url::parse(tab->currentURL()));
            return;
        }
    }
}

void AddAuctionSheet::setFallback(std::string text) {
    // An equal value emits nothing, which ends the echo when a view writes the stored text back
    // into its field.
    if (fallback_ == text) return;
    fallback_ = std::move(text);
    publish();
}

void AddAuctionSheet::setConfirmed(bool confirmed) {
    if (confirmed_ == confirmed) return;
    confirmed_ = confirmed;
    publish();
}

std::shared_ptr<ObservationTab> AddAuctionSheet::manual() const {
    if (!chosenID_) return nullptr;
    for (const auto& tab : coordinator_.observationTabs()) {
        if (tab->id == *chosenID_) return tab;
    }
    return nullptr;
}

std::shared_ptr<AuctionTab> AddAuctionSheet::practice() const {
    if (!chosenID_) return nullptr;
    for (const auto& tab : coordinator_.tabs()) {
        if (tab->id() == *chosenID_ && !tab->closed()) return tab;
    }
    return nullptr;
}

std::optional<std::string> AddAuctionSheet::item() const {
    if (!chosenURL_) return std::nullopt;
    return ManualBrowserPolicy::item(*chosenURL_);
}

bool AddAuctionSheet::needsFallback() const { return chosenURL_ && ManualBrowserPolicy::allowsManualItem(*chosenURL_); }

void AddAuctionSheet::choose(const Uuid& id, std::optional<Url> url) {
    chosenID_ = id;
    chosenURL_ = std::move(url);
    // The typed item and the tick vouch for the previous choice; keeping them would confirm a
    // listing the owner has not checked. Choosing the same row again clears them too.
    fallback_.clear();
    confirmed_ = false;
    error_.clear();
    publish();
}

void AddAuctionSheet::chooseManual(const ObservationTab& tab) { choose(tab.id, tab.registrationURL()); }

void AddAuctionSheet::choosePractice(const AuctionTab& tab) { choose(tab.id(), Url::parse(tab.currentURL())); }

void AddAuctionSheet::refuse(const std::string& text) {
    error_ = text;
    publish();
}

// Tries the manual case, then the practice case. A manual tab whose address has changed fails the
// first test, matches no practice tab and so ends at changedMessage.
void AddAuctionSheet::submit() {
    // 1. A manual tab that still shows the address captured at the choice.
    if (auto tab = manual(); tab && chosenURL_ && tab->registrationURL() == chosenURL_) {
        try {
            coordinator_.addPreview(tab, fallback_, confirmed_, reconnect_);
        } catch (const std::exception& e) {
            return refuse(errorSentence(e));
        } catch (...) {
            return refuse(preparationText::genericFailure);
        }
        if (dismiss_) dismiss_();
        return;
    }
    // 2. A practice tab, ready, on the captured address, with an item (test mode).
    if (auto tab = practice(); tab && chosenURL_ && tab->web().uri() == chosenURL_->absoluteString() && tab->ready() &&
                               !tab->itemInput().empty()) {
        if (tab->record()) return refuse(practiceQueuedMessage);
        const std::string& itemInput = tab->itemInput();
        // The item may already be waiting as an open preview or as a ledger record, so both are
        // searched before anything is selected.
        for (const auto& preview : coordinator_.previews()) {
            if (preview.item == itemInput) return refuse(itemQueuedMessage);
        }
        const bool queued = coordinator_.ledger().read([&](const QueueSnapshot& data) {
            return std::any_of(data.records.begin(), data.records.end(),
                               [&](const AuctionRecord& record) { return record.item == itemInput; });
        });
        if (queued) return refuse(itemQueuedMessage);
        const Uuid id = tab->id();
        coordinator_.setPracticeDraft(id);
        coordinator_.setSelectedAuction(AuctionSelection::practice(id));
        coordinator_.setSelectedID(id);
        coordinator_.setSelectedObservationID(std::nullopt);
        if (dismiss_) dismiss_();
        return;
    }
    // 3. Anything else.
    refuse(changedMessage);
}

std::string AddAuctionSheet::title() const { return reconnect_ ? "Connect tab" : "Add auction"; }

std::string AddAuctionSheet::primaryLabel() const { return reconnect_ ? "Connect tab" : "Use this listing"; }

bool AddAuctionSheet::showsNoTabsHint() const { return coordinator_.totalTabCount() == 0; }

std::string AddAuctionSheet::manualRowTitle(const ObservationTab& tab, int number) {
    std::string title = "Tab " + std::to_string(number) + " · ";
    if (!tab.item.empty()) return title + "eBay item " + tab.item;
    if (const auto registration = tab.registrationURL();
        registration && ManualBrowserPolicy::allowsManualItem(*registration))
        return title + "eBay item page (ID needed)";
    if (const auto shown = tab.web().uri()) {
        if (const auto url = Url::parse(*shown); url && url->host() && !url->host()->empty())
            return title + *url->host();
    }
    return title + "New tab";
}

std::vector<AddAuctionSheet::Row> AddAuctionSheet::rows() const {
    std::vector<Row> rows;
    if (showsNoTabsHint()) return rows;
    int number = 0;
    for (const auto& tab : coordinator_.observationTabs()) {
        rows.push_back(
            {Row::Kind::manual, tab->id, manualRowTitle(*tab, ++number), chosenID_ == std::optional<Uuid>(tab->id)});
    }
    if (!reconnect_) {
        for (const auto& tab : coordinator_.tabs()) {
            if (tab->closed()) continue;
            rows.push_back({Row::Kind::practice, tab->id(), "Practice · " + tab->itemInput(),
                            chosenID_ == std::optional<Uuid>(tab->id())});
        }
    }
    return rows;
}

AddAuctionSheet::ItemArea AddAuctionSheet::itemArea() const {
    // The order decides overlaps: a practice tab whose address yields an item counts as `item`,
    // and `noItem` is left for a chosen tab that fits nothing else.
    if (item()) return ItemArea::item;
    if (needsFallback()) return ItemArea::fallback;
    if (practice()) return ItemArea::practice;
    if (chosenID_) return ItemArea::noItem;
    return ItemArea::none;
}

std::string AddAuctionSheet::itemAreaText() const {
    switch (itemArea()) {
    // itemArea() returned this case only because item() had a value, so the dereference holds;
    // practice() below relies on the same rule.
    case ItemArea::item: return "Item " + *item();
    case ItemArea::practice: return "Practice item " + practice()->itemInput();
    case ItemArea::noItem: return noItemText;
    case ItemArea::fallback:
    case ItemArea::none: break;
    }
    return {};
}

// Enabled is no promise: submit() also compares the live address and, for a practice tab, needs it
// ready with an item.
bool AddAuctionSheet::primaryEnabled() const { return item() || needsFallback() || practice(); }

}  // namespace lotmark
