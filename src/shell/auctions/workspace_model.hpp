#pragma once

#include "base/uuid.hpp"
#include "coordinator/auction_preview.hpp"
#include "ledger/auction_record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lotmark {

// What the auction workspace column shows, derived from the coordinator's state at every
// refresh; no widget, no state of its own.
struct WorkspaceModel {
    WorkspaceModel() = delete;

    static constexpr std::string_view emptyTitle = "Start with a prepared auction";
    static constexpr std::string_view emptyMessage = "Open its confirmation in the browser, then add it here.";
    static constexpr std::string_view addAuction = "Add Auction";
    static constexpr std::string_view preparing = "Preparing";
    static constexpr std::string_view armed = "Armed";
    static constexpr std::string_view executing = "Executing";
    static constexpr std::string_view maximumNotSet = "Maximum not set";
    static constexpr std::string_view cancelPreparation = "Cancel preparation";
    static constexpr std::string_view cancelAuction = "Cancel Auction";
    static constexpr std::string_view exposureTitle = "Outstanding exposure";
    static constexpr std::string_view exposureMessage =
        "Review bid status or release a held amount after the auction ends.";
    static constexpr std::string_view bidLimit = "Bid limit";

    // Source order kept; nothing is sorted.
    static std::vector<AuctionPreview> openPreviews(const std::vector<AuctionPreview>& previews);
    static std::vector<AuctionRecord> slotRecords(const std::vector<AuctionRecord>& liveRecords);
    static std::vector<AuctionRecord> exposureRecords(const std::vector<AuctionRecord>& liveRecords);
    static bool emptyStateShown(std::int64_t auctionCount) { return auctionCount == 0; }

    // One row's texts. `key` identifies the row across refreshes.
    struct Row {
        std::string key;
        std::string item;
        std::string status;
        std::string detail;
        // What assistive technology announces for the row: the item, then its status.
        std::string label;
        bool selected = false;
        // The actions menu: absent on a slot record that is not "armed".
        bool hasMenu = false;
        std::string menuItem;
        std::string menuLabel;
        bool operator==(const Row&) const = default;
    };
    static Row previewRow(const AuctionPreview& preview, const std::optional<AuctionSelection>& selection);
    static Row recordRow(const AuctionRecord& record, const std::optional<AuctionSelection>& selection);

    // "$" and the validated maximum with two decimals, else "Maximum not set".
    static std::string previewDetail(const AuctionPreview& preview);
    // "$12.50 USD".
    static std::string dollars(std::int64_t cents);

    // The tag's tint (the palette colour of that name) by the lower-cased text; yellow for
    // any text outside the table.
    enum class Tint { green, blue, yellow, red };
    static Tint statusTint(std::string_view status);

    // The detail pane for the selection: none, an open preview's card or a slot record's
    // live summary.
    struct Detail {
        enum class Kind { none, preview, live };
        Kind kind = Kind::none;
        std::optional<AuctionPreview> preview;
        std::optional<AuctionRecord> record;
    };
    static Detail resolveDetail(const std::optional<AuctionSelection>& selection,
                                const std::vector<AuctionPreview>& previews,
                                const std::vector<AuctionRecord>& liveRecords);

    // What a row tap writes: the selection, then the browser tab to select (none keeps
    // `selectedObservationID` as it is).
    struct Tap {
        AuctionSelection selection;
        std::optional<Uuid> observation;
    };
    // `linkedTab` is the tab the coordinator's browser(for:) finds for the preview.
    static Tap previewTap(const AuctionPreview& preview, const std::optional<Uuid>& linkedTab);
    // Selects the record's tab whether or not it is still open.
    static Tap recordTap(const AuctionRecord& record);
};

}  // namespace lotmark
