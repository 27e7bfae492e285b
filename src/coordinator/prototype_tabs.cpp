/*
 * Opens, connects, cycles and closes the manual browser tabs, and ends an armed record when its
 * tab loses its preparation. A new tab is appended to browserTabs_, then given callbacks that lead
 * back into the coordinator, through which a page can open a further tab, close its own or ask for
 * an item. Those callbacks hold weak pointers and give up when the coordinator or the tab is gone.
 * Closed practice tabs remain in tabs_, so code that walks the strip has to skip them.
 */
#include "coordinator/prototype.hpp"

#include "rules/auction_queue_limits.hpp"

#include <algorithm>

namespace lotmark {

std::shared_ptr<ObservationTab> Prototype::addObservation(std::optional<web::WebViewConfiguration> configuration,
                                                          std::shared_ptr<BrowserProfile> profile) {
    if (capacityInUse() >= AuctionQueueLimits::activeLimit) {
        setBrowserNotice(AuctionQueueLimits::capacityMessage(AuctionQueueLimits::activeLimit));
        return nullptr;
    }

    // A tab opened by a page arrives with its opener's profile. Without one the shared session is
    // used, and if that cannot be opened no tab is made.
    if (!profile) {
        try {
            profile = browserTabs_.profile(directory_ / "BrowserSession", environment_.sessionOpener);
        } catch (const std::exception&) {
            setBrowserNotice("Private browser session unavailable. No fallback profile was opened.");
            return nullptr;
        }
    }

    std::shared_ptr<ObservationTab> tab;
    // With a configuration the engine is building a popup, which can fail and give null. Nothing
    // has been added to the strip by then.
    if (configuration) {
        tab = ObservationTab::popup(profile, *configuration);
        if (!tab) {
            setBrowserNotice("This tab could not open in the browser.");
            return nullptr;
        }
    } else {
        tab = ObservationTab::create(profile);
    }

    browserNotice_.clear();
    browserTabs_.append(tab);
    wire(tab);
    publish();
    return tab;
}

void Prototype::wire(const std::shared_ptr<ObservationTab>& tab) {
    std::weak_ptr<Prototype> weakSelf = weak_from_this();
    // The callbacks are stored in the tab itself, so capturing it strongly would make it keep
    // itself alive.
    std::weak_ptr<ObservationTab> weakTab = tab;

    tab->audit = [weakSelf](const std::string& event, const json::Json& fields) {
        if (auto self = weakSelf.lock()) self->log(event, fields);
    };
    tab->onPreparationLost = [weakSelf](const Uuid& id, const std::string& message) {
        if (auto self = weakSelf.lock()) self->disarmLostPreparation(id, message);
    };
    // The new tab is built inside this call: the engine needs the opener while it builds.
    tab->createTab = [weakSelf,
                      weakTab](const web::WebViewConfiguration& configuration) -> std::shared_ptr<ObservationTab> {
        auto self = weakSelf.lock();
        auto opener = weakTab.lock();
        if (!self || !opener) return nullptr;
        return self->addObservation(configuration, opener->profile);
    };
    tab->closeRequested = [weakSelf, weakTab] {
        auto self = weakSelf.lock();
        auto closing = weakTab.lock();
        if (self && closing) self->removeObservation(closing);
    };
    tab->canAssociate = [weakSelf, weakTab](const std::string& item) {
        auto self = weakSelf.lock();
        auto asking = weakTab.lock();
        return self && asking && self->canAssociate(*asking, item);
    };
}

bool Prototype::canAssociate(const ObservationTab& tab, const std::string& item) const {
    // Two manual tabs may not claim the same item. The asking tab is skipped, so it can repeat its
    // own claim.
    for (const auto& other : browserTabs_.tabs())
        if (other->id != tab.id && other->associatedItem == item) return false;
    return ledger_->read([&](const QueueSnapshot& snapshot) {
        return std::none_of(snapshot.records.begin(), snapshot.records.end(), [&](const AuctionRecord& record) {
            // An unknown record blocks the item too, because its submission may have gone through.
            // Records in states not listed here leave the item free.
            return record.item == item &&
                   (record.state == RecordState::ready || record.state == RecordState::armed ||
                    record.state == RecordState::attempting || record.state == RecordState::unknown);
        });
    });
}

void Prototype::removeObservation(const std::shared_ptr<ObservationTab>& tab) {
    if (!tab) return;
    // The caller may be the tab's own callback (the page closed its window), running in
    // the tab and its view: the last reference is dropped on a later turn of the loop.
    const std::shared_ptr<ObservationTab> keep = tab;
    platform::postToMain([keep] {});
    const Uuid id = keep->id;

    // Only the tie goes, not the preview, which then counts as unlinked in capacityInUse().
    // erase() returns the next valid iterator, so the loop must not advance after it.
    for (auto it = previewTabs_.begin(); it != previewTabs_.end();) {
        if (it->second.tab == id)
            it = previewTabs_.erase(it);
        else
            ++it;
    }
    keep->close();
    browserTabs_.erase(id);
    publish();
    log("observationRemoved", json::Writer().put("tab", id).take());
}

void Prototype::cycleTabs(int step) {
    std::vector<Uuid> ring;
    for (const auto& tab : browserTabs_.tabs()) ring.push_back(tab->id);
    // Manual tabs come first in the ring, so this count marks where the practice tabs begin.
    const std::size_t manualCount = ring.size();
    for (const auto& tab : tabs_)
        if (!tab->closed()) ring.push_back(tab->id());
    if (ring.empty()) return;

    // A manual selection wins, since selectedID_ may still name a practice tab chosen earlier.
    const std::optional<Uuid> current = browserTabs_.selectedID() ? browserTabs_.selectedID() : selectedID_;
    std::int64_t index = 0;
    if (current) {
        auto found = std::find(ring.begin(), ring.end(), *current);
        if (found != ring.end()) index = found - ring.begin();
    }
    const auto count = static_cast<std::int64_t>(ring.size());
    // The remainder of a negative number is negative in C++, hence the added count. With 4 tabs,
    // stepping by -1 from index 0 gives -1, then 3, the last tab.
    const std::int64_t next = ((index + step) % count + count) % count;
    if (static_cast<std::size_t>(next) < manualCount) {
        browserTabs_.select(ring[next]);
    } else {
        // Without clearing the manual selection, the next call would start from it again and not
        // from this practice tab.
        browserTabs_.select(std::nullopt);
        selectedID_ = ring[next];
    }
    publish();
}

std::shared_ptr<ObservationTab> Prototype::selectedBrowser() const { return browserTabs_.selected(); }

std::int64_t Prototype::totalTabCount() const {
    const auto open = std::count_if(tabs_.begin(), tabs_.end(), [](const auto& tab) { return !tab->closed(); });
    return static_cast<std::int64_t>(browserTabs_.tabs().size()) + open;
}

void Prototype::disarmLostPreparation(const Uuid& tab, const std::string& reason) {
    std::optional<Uuid> armed;
    for (const auto& record : ledger_->pendingRecords()) {
        // Only a live, armed record that has not been consumed is ended here. One that has been
        // consumed may already have acted.
        if (record.tab == tab && record.live() && record.state == RecordState::armed && !record.consumed) {
            armed = record.id;
            break;
        }
    }
    if (!armed) return;
    const Uuid id = *armed;
    finish(id, RecordState::invalid, reason);
    // The record is read back because finish() may not leave it invalid, and only a preparation
    // that really ended this way raises the count.
    if (auto after = record(id); after && after->state == RecordState::invalid)
        setLostPreparationCount(lostPreparationCount_ + 1);
}

}  // namespace lotmark
