/*
 * Turns previews and auction records into display values: filtered lists, row texts, the detail
 * pane's content and the effect of a tap. The test occupiesActiveCapacity() splits the records:
 * those that pass are slots and can fill the detail pane, while the others are listed only if they
 * hold a reservation. A cancelled preview drops out of both the open list and the detail pane. No
 * state is kept between calls, so row highlight and pane agree only when the caller passes the
 * same selection and current lists to both.
 */
#include "shell/auctions/workspace_model.hpp"

#include "base/numbers.hpp"

#include <algorithm>
#include <cctype>

namespace lotmark {

std::vector<AuctionPreview> WorkspaceModel::openPreviews(const std::vector<AuctionPreview>& previews) {
    std::vector<AuctionPreview> open;
    for (const auto& preview : previews)
        if (!preview.cancelledAt) open.push_back(preview);
    return open;
}

std::vector<AuctionRecord> WorkspaceModel::slotRecords(const std::vector<AuctionRecord>& liveRecords) {
    std::vector<AuctionRecord> slots;
    for (const auto& record : liveRecords)
        if (record.occupiesActiveCapacity()) slots.push_back(record);
    return slots;
}

// The complement of slotRecords: a record can't be in both results. One that has left its slot
// with a reservation of 0 is in neither, so it disappears from the column.
std::vector<AuctionRecord> WorkspaceModel::exposureRecords(const std::vector<AuctionRecord>& liveRecords) {
    std::vector<AuctionRecord> held;
    for (const auto& record : liveRecords)
        if (!record.occupiesActiveCapacity() && record.reservation >= 1) held.push_back(record);
    return held;
}

std::string WorkspaceModel::dollars(std::int64_t cents) { return "$" + numbers::formatCents(cents) + " USD"; }

// A preview whose validatedAmount() is empty gets the placeholder text instead of a zero amount.
// Unlike dollars(), the amount carries no " USD" suffix.
std::string WorkspaceModel::previewDetail(const AuctionPreview& preview) {
    const auto amount = preview.validatedAmount();
    if (!amount) return std::string(maximumNotSet);
    return "$" + numbers::formatCents(*amount);
}

WorkspaceModel::Row WorkspaceModel::previewRow(const AuctionPreview& preview,
                                               const std::optional<AuctionSelection>& selection) {
    Row row;
    row.key = preview.id();
    row.item = preview.item;
    row.status = std::string(preparing);
    row.detail = previewDetail(preview);
    row.label = row.item + ", " + row.status;
    // Selection is matched by item, while the row key is the preview's id. An empty selection
    // short-circuits to false before it is dereferenced.
    row.selected = selection && *selection == AuctionSelection::preview(preview.item);
    row.hasMenu = true;
    row.menuItem = std::string(cancelPreparation);
    row.menuLabel = "Actions for item " + preview.item;
    return row;
}

WorkspaceModel::Row WorkspaceModel::recordRow(const AuctionRecord& record,
                                              const std::optional<AuctionSelection>& selection) {
    Row row;
    row.key = record.id.string();
    row.item = record.item;
    // Two states are told apart here: a record that isn't armed reads "Executing" whatever its
    // state, and its menu texts stay empty because hasMenu is false.
    const bool isArmed = record.state == RecordState::armed;
    row.status = std::string(isArmed ? armed : executing);
    row.detail = dollars(record.cents);
    row.label = row.item + ", " + row.status;
    row.selected = selection && *selection == AuctionSelection::live(record.id);
    row.hasMenu = isArmed;
    if (isArmed) {
        row.menuItem = std::string(cancelAuction);
        row.menuLabel = "Actions for item " + record.item;
    }
    return row;
}

WorkspaceModel::Tint WorkspaceModel::statusTint(std::string_view status) {
    // Matching ignores case, so the "Armed" that recordRow() writes becomes "armed" and gives
    // green. "Executing" isn't in the table and takes the final yellow. The lambda takes unsigned
    // char because std::tolower is undefined for negative char values.
    std::string lower(status);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "armed" || lower == "won" || lower == "accepted" || lower == "ready") return Tint::green;
    if (lower == "outbid") return Tint::blue;
    if (lower == "preparing" || lower == "review") return Tint::yellow;
    if (lower == "cancelled" || lower == "expired" || lower == "rejected" || lower == "refused") return Tint::red;
    return Tint::yellow;
}

WorkspaceModel::Detail WorkspaceModel::resolveDetail(const std::optional<AuctionSelection>& selection,
                                                     const std::vector<AuctionPreview>& previews,
                                                     const std::vector<AuctionRecord>& liveRecords) {
    // Starts as kind none and stays so when nothing is selected, when a practice item is selected,
    // or when the selected entry is no longer in the lists. The kind and its matching optional are
    // set together, so a reader can dereference the one that the kind names.
    Detail detail;
    if (!selection) return detail;
    switch (selection->kind()) {
    case AuctionSelection::Case::preview:
        for (const auto& preview : previews) {
            // The first open preview of the item wins. A cancelled one is passed over, so a newer
            // preview of the same item can still be found.
            if (preview.item == selection->item() && !preview.cancelledAt) {
                detail.kind = Detail::Kind::preview;
                detail.preview = preview;
                break;
            }
        }
        break;
    case AuctionSelection::Case::live:
        for (const auto& record : liveRecords) {
            // The slot test repeats the one in slotRecords(): once a record gives up its slot, a
            // selection still pointing at it resolves to an empty pane.
            if (record.id == selection->id() && record.occupiesActiveCapacity()) {
                detail.kind = Detail::Kind::live;
                detail.record = record;
                break;
            }
        }
        break;
    case AuctionSelection::Case::practice: break;
    }
    return detail;
}

WorkspaceModel::Tap WorkspaceModel::previewTap(const AuctionPreview& preview, const std::optional<Uuid>& linkedTab) {
    return Tap{AuctionSelection::preview(preview.item), linkedTab};
}

WorkspaceModel::Tap WorkspaceModel::recordTap(const AuctionRecord& record) {
    return Tap{AuctionSelection::live(record.id), record.tab};
}

}  // namespace lotmark
