/*
 * Takes in the saved previews whole or not at all, and writes them back. load() decodes into local
 * lists, filters and checks them against the ledger's records, and assigns previews_ as its last
 * step, so a failed check leaves memory as it was. A failure sets unavailable_, which nothing here
 * clears, and save() then refuses before it encodes anything.
 */
#include "coordinator/preview_store.hpp"

#include "base/errors.hpp"
#include "base/file_io.hpp"
#include "rules/auction_queue_limits.hpp"
#include "rules/manual_browser_policy.hpp"

#include <set>
#include <string>

namespace lotmark {

PreviewStore::Loaded PreviewStore::load(const QueueSnapshot& snapshot) {
    const auto fail = [this] {
        unavailable_ = true;
        return Loaded::unreadable;
    };

    std::vector<AuctionPreview> decoded;
    try {
        const auto text = fileio::readFileIfPresent(file_);
        if (!text) return Loaded::absent;
        json::Json document = json::parse(*text);
        const json::DismantleOnExit dismantled(document);
        if (!document.is_array()) throw json::DecodeError("The saved previews are not an array.");
        for (const auto& element : document) decoded.push_back(AuctionPreview::fromJson(element));
    } catch (const std::exception&) {
        return fail();
    }

    // Sets, so several records for one item take one place in the capacity count below.
    std::set<std::string> liveItems;
    std::set<std::string> activeItems;
    for (const auto& record : snapshot.records) {
        if (record.live()) liveItems.insert(record.item);
        if (record.occupiesActiveCapacity()) activeItems.insert(record.item);
    }

    // An open preview gives way to a live record for its item, while a closed one stays. The file
    // keeps the dropped entry until the next save().
    std::vector<AuctionPreview> kept;
    for (const auto& preview : decoded)
        if (!(preview.isOpen() && liveItems.count(preview.item))) kept.push_back(preview);

    // These point into kept, which must not change until the checks are over; the move into
    // previews_ comes after their last use.
    std::vector<const AuctionPreview*> open;
    for (const auto& preview : kept)
        if (preview.isOpen()) open.push_back(&preview);

    // A: room for the open previews beside the active items.
    if (static_cast<std::int64_t>(open.size()) >
        AuctionQueueLimits::legacyStorageMaximum - static_cast<std::int64_t>(activeItems.size()))
        return fail();
    // B: unique identities, dropped previews included.
    std::set<std::string> ids;
    for (const auto& preview : decoded)
        if (!ids.insert(preview.id()).second) return fail();
    // C and D: one open preview per item, none for an active item.
    std::set<std::string> openItems;
    for (const auto* preview : open) {
        if (!openItems.insert(preview->item).second) return fail();
        // Open previews of live items were dropped above, so a match here means a record that is
        // active but not live.
        if (activeItems.count(preview->item)) return fail();
    }
    // E: every listing names its own item.
    for (const auto& preview : decoded) {
        const auto item = ManualBrowserPolicy::item(preview.listing);
        if (!item || *item != preview.item) return fail();
    }

    previews_ = std::move(kept);
    return Loaded::loaded;
}

void PreviewStore::save(std::vector<AuctionPreview> previews) {
    if (unavailable_) throw QueueError::rejected(unavailableMessage);
    json::Json document = json::Json::array();
    const json::DismantleOnExit dismantled(document);
    document.get_ref<json::Json::array_t&>().reserve(previews.size());
    for (const auto& preview : previews) document.push_back(preview.toJson());  // room taken: nothing left unheld
    fileio::atomicWrite(file_, json::dump(document));
    previews_ = std::move(previews);
}

}  // namespace lotmark
