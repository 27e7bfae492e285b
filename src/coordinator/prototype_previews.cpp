/*
 * Keeps the auction previews, ties each to the manual tab showing its item, and counts what
 * occupies the shared capacity. The list itself belongs to the preview store: an edit copies it,
 * changes the copy and passes it to savePreviews(), which stores it and publishes. The ties live
 * apart from it in previewTabs_, keyed by item, so ending a preview has to clear both.
 * addPreview() makes its checks before it changes either one. browser() does not rely on a tie
 * alone but checks again that the tab's present page still fits the preview.
 */
#include "coordinator/prototype.hpp"

#include "base/errors.hpp"
#include "rules/auction_queue_limits.hpp"
#include "rules/manual_browser_policy.hpp"
#include "rules/test_server.hpp"

#include <algorithm>
#include <set>

namespace lotmark {

namespace {

// A page of the loopback test server for `item`: http, the IPv4 loopback, its port,
// path /itm/<item>, no query.
bool isTestServerItemPage(const Url& url, const std::string& item) {
    // The path must match exactly: for item 123, "/itm/123" passes, while "/itm/123/" or the same
    // path with a query does not.
    return url.scheme() == "http" && testServer::isTestServerHost(url) && url.percentEncodedPath() == "/itm/" + item &&
           !url.query();
}

std::string queueMessage(const std::string& item) { return "Item " + item + " is already in the queue."; }

}  // namespace

// ---- the store ----

void Prototype::loadPreviews() {
    // An absent store is an ordinary start and stays silent, whereas an unreadable one is reported
    // to the user.
    switch (ledger_->read([&](const QueueSnapshot& snapshot) { return previewStore_.load(snapshot); })) {
    case PreviewStore::Loaded::absent: return;
    case PreviewStore::Loaded::unreadable: setNotice(previewsUnreadableNotice); return;
    case PreviewStore::Loaded::loaded: publish(); return;
    }
}

// Callers pass the complete new list, not just the changed entry. Pointers and iterators into
// previews() should not be used after this call.
void Prototype::savePreviews(std::vector<AuctionPreview> previews) {
    previewStore_.save(std::move(previews));
    publish();
}

// ---- operations ----

void Prototype::addPreview(const std::shared_ptr<ObservationTab>& tab, const std::string& fallback, bool confirmed,
                           const std::optional<std::string>& reconnect) {
    // A null tab, one no longer in the strip and one without a registration URL all end in the
    // same rejection.
    const bool listed = tab && browserTabs_.contains(tab);
    const auto registration = listed ? tab->registrationURL() : std::nullopt;
    if (!registration) throw QueueError::rejected("Wait for the item page to load, then choose its tab.");
    const Url& url = *registration;

    std::string item;
    // In test mode a loopback page is recognised by the item already associated with the tab. Any
    // other page has its item worked out by the browser policy from the URL, the fallback and the
    // confirmation.
    if (qaRoot() && ManualBrowserPolicy::validItem(tab->associatedItem) &&
        isTestServerItemPage(url, tab->associatedItem)) {
        item = tab->associatedItem;
    } else {
        item = ManualBrowserPolicy::registrationItem(url, fallback, confirmed);
    }

    const std::string linkedElsewhere = "This tab is already linked to another auction. Use a separate tab.";
    // A tab serves one auction at a time. A tie to the same item is let through, so reconnecting a
    // preview to its present tab works.
    for (const auto& [linkedItem, link] : previewTabs_)
        if (link.tab == tab->id && linkedItem != item) throw QueueError::rejected(linkedElsewhere);
    // Read in place: a copy of every record would cost about as much as queue.json.
    bool tabHeld = false, itemQueued = false;
    ledger_->read([&](const QueueSnapshot& data) {
        for (const auto& record : data.records) {
            tabHeld = tabHeld || (record.tab == tab->id && record.occupiesActiveCapacity());
            // The two tests differ on purpose: a tab is held only by a record that occupies
            // capacity, but an item counts as queued with a record in any state, finished ones
            // included.
            itemQueued = itemQueued || record.item == item;
        }
    });
    if (tabHeld) throw QueueError::rejected(linkedElsewhere);

    const auto openPreview = [&](const std::string& wanted) {
        return std::any_of(previews().begin(), previews().end(),
                           [&](const AuctionPreview& preview) { return preview.isOpen() && preview.item == wanted; });
    };

    // Reconnecting needs an open preview of the very item the tab shows. It stores no new preview
    // and skips the capacity check, since a listed tab already has its slot.
    if (reconnect) {
        if (*reconnect != item || !openPreview(item))
            throw QueueError::rejected("Choose a tab showing item " + *reconnect + ".");
    } else {
        if (openPreview(item) || itemQueued) throw QueueError::rejected(queueMessage(item));
        // The tab is left out because the new preview will share its slot. With a limit of 5 and
        // five open tabs, registering one of them counts 4 and passes.
        if (capacityInUse(tab->id) >= AuctionQueueLimits::activeLimit)
            throw QueueError::rejected(AuctionQueueLimits::capacityMessage(AuctionQueueLimits::activeLimit));
        auto domain = ManualBrowserPolicy::ebayDomain(url);
        if (!domain) {
            // A loopback page has no eBay domain of its own, so in test mode the first supported
            // one stands in for it.
            if (qaRoot() && url.host() == testServer::host)
                domain = std::string(ManualBrowserPolicy::ebayDomains.front());
            else
                throw QueueError::rejected("This item URL is unsupported.");
        }
        // The listing address is rebuilt from the domain and item alone, so nothing else from the
        // page's URL is stored with the preview.
        auto listing = Url::parse("https://www." + *domain + "/itm/" + item);
        if (!listing) throw QueueError::rejected("This item URL is unsupported.");
        auto next = previews();
        next.emplace_back(item, std::move(*listing));
        savePreviews(std::move(next));
    }

    // Must run before the tie is overwritten below, because the old entry is what identifies the
    // tab losing this preview.
    if (auto existing = previewTabs_.find(item); existing != previewTabs_.end() && existing->second.tab != tab->id) {
        for (const auto& other : browserTabs_.tabs()) {
            if (other->id == existing->second.tab) {
                other->invalidate("The preview was connected to another tab.", false);
                break;
            }
        }
    }
    // The URL is kept with the tab id so that browser() can later recognise a page whose address
    // does not reveal its item.
    previewTabs_.insert_or_assign(item, PreviewLink{tab->id, url});
    browserTabs_.select(tab->id);
    selectedAuction_ = AuctionSelection::preview(item);
    publish();
}

void Prototype::savePreview(const AuctionPreview& preview) {
    auto next = previews();
    auto found = std::find_if(next.begin(), next.end(), [&](const AuctionPreview& stored) {
        return stored.item == preview.item && stored.isOpen();
    });
    // A preview that was cancelled or removed in the meantime is not brought back by a late save.
    if (found == next.end()) return;
    *found = preview;
    savePreviews(std::move(next));
}

void Prototype::cancelPreparation(AuctionPreview preview) {
    auto next = previews();
    auto found = std::find_if(next.begin(), next.end(), [&](const AuctionPreview& stored) {
        return stored.item == preview.item && stored.isOpen();
    });
    if (found == next.end()) return;
    // The entry is marked, not erased, and stays in the list as history until clearHistory() or
    // removePreview() drops it.
    found->cancelledAt = clock().wallNow();
    savePreviews(std::move(next));

    // browser() finds the tab through previewTabs_, so the tie may only be erased after this.
    if (auto tab = browser(preview)) tab->invalidate("Preparation cancelled. No action was authorized.", false);
    previewTabs_.erase(preview.item);
    if (selectedAuction_ == AuctionSelection::preview(preview.item)) selectedAuction_.reset();
    publish();
}

void Prototype::removePreview(const AuctionPreview& preview) {
    const std::string id = preview.id();
    auto found = std::find_if(previews().begin(), previews().end(),
                              [&](const AuctionPreview& stored) { return stored.id() == id; });
    if (found == previews().end()) return;
    // A copy is needed because savePreviews() replaces the list that the iterator points into.
    const AuctionPreview removed = *found;

    std::vector<AuctionPreview> next;
    for (const auto& stored : previews())
        if (stored.id() != id) next.push_back(stored);
    savePreviews(std::move(next));

    // The tie is keyed by item, and a newer open preview of the same item may own it. Removing a
    // cancelled entry therefore must not touch it.
    if (!removed.isOpen()) return;
    if (auto tab = browser(removed)) tab->invalidate("The auction preview was removed.", false);
    previewTabs_.erase(removed.item);
    if (selectedAuction_ == AuctionSelection::preview(removed.item)) selectedAuction_.reset();
    publish();
}

std::int64_t Prototype::clearHistory() {
    // Counted before anything is cleared, since the result adds these cancelled previews to the
    // records the ledger drops.
    const auto cancelled = std::count_if(previews().begin(), previews().end(),
                                         [](const AuctionPreview& preview) { return !preview.isOpen(); });
    const std::int64_t cleared = ledger_->clearHistory(clock().wallNow());
    if (cancelled > 0) {
        std::vector<AuctionPreview> open;
        for (const auto& preview : previews())
            if (preview.isOpen()) open.push_back(preview);
        savePreviews(std::move(open));
    }
    historyRevision_ += 1;
    publish();
    return cancelled + cleared;
}

// ---- capacity and lookup ----

std::int64_t Prototype::capacityInUse(const std::optional<Uuid>& excluding) const {
    // Slots are a set of tab ids, so a tab that is open, tied to a preview and named by a record
    // counts once. Three manual tabs, one of them tied, plus an active record on a tab already
    // removed and one untied preview make 3 + 1 + 1 = 5.
    std::set<std::string> occupiedItems;
    std::set<Uuid> slots;
    for (const auto& tab : browserTabs_.tabs()) slots.insert(tab->id);
    for (const auto& tab : tabs_)
        if (!tab->closed()) slots.insert(tab->id());
    // Erased before records and ties are added, so the excluded tab still counts if one of those
    // holds it.
    if (excluding) slots.erase(*excluding);
    ledger_->read([&](const QueueSnapshot& snapshot) {
        for (const auto& record : snapshot.records) {
            if (!record.occupiesActiveCapacity()) continue;
            occupiedItems.insert(record.item);
            slots.insert(record.tab);
        }
    });
    std::int64_t unlinked = 0;
    for (const auto& preview : previews()) {
        // An item with an active record is already counted through that record's tab.
        if (!preview.isOpen() || occupiedItems.count(preview.item)) continue;
        if (auto link = previewTabs_.find(preview.item); link != previewTabs_.end())
            slots.insert(link->second.tab);
        else
            unlinked += 1;
    }
    return static_cast<std::int64_t>(slots.size()) + unlinked;
}

std::int64_t Prototype::auctionCount() const {
    // Counts distinct items, not tabs, so a preview and an active record of the same item make one
    // auction.
    std::set<std::string> items;
    for (const auto& preview : previews())
        if (preview.isOpen()) items.insert(preview.item);
    ledger_->read([&](const QueueSnapshot& snapshot) {
        for (const auto& record : snapshot.records)
            if (record.occupiesActiveCapacity()) items.insert(record.item);
    });
    return static_cast<std::int64_t>(items.size());
}

std::shared_ptr<ObservationTab> Prototype::browser(const AuctionPreview& preview) const {
    const auto link = previewTabs_.find(preview.item);
    if (link == previewTabs_.end()) return nullptr;
    for (const auto& tab : browserTabs_.tabs()) {
        if (tab->id != link->second.tab) continue;
        const auto registration = tab->registrationURL();
        if (!registration) continue;
        const Url& url = *registration;
        if (qaRoot() && url == link->second.url && isTestServerItemPage(url, preview.item) &&
            tab->associatedItem == preview.item)
            return tab;
        const auto item = ManualBrowserPolicy::item(url);
        if (!item) {
            // When the URL names no item, only the exact address stored with the tie is accepted,
            // and only where the policy allows an item given by hand.
            if (url == link->second.url && ManualBrowserPolicy::allowsManualItem(url)) return tab;
            continue;
        }
        if (*item != preview.item) continue;
        // The page may have moved to another address of the same item, but it has to be on the
        // same eBay domain as the listing.
        if (ManualBrowserPolicy::ebayDomain(url) == ManualBrowserPolicy::ebayDomain(preview.listing)) return tab;
    }
    return nullptr;
}

}  // namespace lotmark
