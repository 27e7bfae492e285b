/*
 * Turns the ledger's finished records and the saved cancelled previews into the rows a History
 * list shows, and carries the owner's actions on them back to the coordinator. Both listings, the
 * in-place visit and the single-record check go through outcomeIfListed, which applies the filter
 * and works out the outcome together, so they agree on what is listed. recordRow and previewRows
 * then build the rows with their texts ready, except dates, which are formatted on demand. The
 * model holds no state: its methods work on what they are passed, and the actions report a failed
 * change through the caller's error string.
 */
#include "shell/history/history_model.hpp"

#include "base/errors.hpp"
#include "base/numbers.hpp"
#include "coordinator/prototype.hpp"
#include "shell/main_view/product_view_state.hpp"

#include <glib.h>

#include <cmath>
#include <string_view>

namespace lotmark {

HistoryModel::Listing HistoryModel::list(std::vector<AuctionRecord> liveRecords, const std::vector<AuditEvent>& events,
                                         const std::vector<AuctionPreview>& previews, HistoryFilter filter) {
    // The events are folded into facts once, up front, so each record below needs one lookup
    // instead of a pass over the events.
    audit::RecordFacts facts;
    for (const AuditEvent& event : events) facts.add(audit::HistoryFields::of(event));
    return listWith(std::move(liveRecords), facts, previews, filter);
}

namespace {

// The outcome of `record` when it is finished and `filter` lists it.
std::optional<AuctionHistoryOutcome> outcomeIfListed(const AuctionRecord& record, const audit::RecordFacts& facts,
                                                     HistoryFilter filter) {
    // These tests come first so that a record History cannot show costs no facts lookup. A record
    // whose history was cleared stays out under every filter.
    if (!record.live() || record.occupiesActiveCapacity() || record.historyClearedAt()) return std::nullopt;
    const AuctionHistoryOutcome outcome = AuctionHistoryOutcome::of(record, facts.of(historyKey(record)));
    if (!admits(filter, outcome)) return std::nullopt;
    return outcome;
}

// The finished records of `records` (ledger order) that `filter` lists, newest first.
template <class Records, class Visit>
void visitFinished(Records& records, const audit::RecordFacts& facts, HistoryFilter filter, Visit&& visit) {
    // Records may be const or not: visitListed passes the ledger's own records to be read,
    // listWith its own vector to be moved from. The outcome is worked out before the visit, so the
    // visitor is free to empty the record.
    for (auto record = records.rbegin(); record != records.rend(); ++record)
        if (const auto outcome = outcomeIfListed(*record, facts, filter)) visit(*record, *outcome);
}

}  // namespace

HistoryModel::Listing HistoryModel::listWith(std::vector<AuctionRecord> liveRecords, const audit::RecordFacts& facts,
                                             const std::vector<AuctionPreview>& previews, HistoryFilter filter) {
    Listing listing;
    listing.records.reserve(liveRecords.size());
    visitFinished(liveRecords, facts, filter, [&](AuctionRecord& record, AuctionHistoryOutcome outcome) {
        listing.records.push_back(recordRow(std::move(record), outcome));
    });
    listing.cancelledPreviews = previewRows(previews, filter);
    return listing;
}

// The flags and texts are built before the return because the braces are evaluated left to right:
// once the first member has taken the record over, nothing may read it.
HistoryModel::RecordRow HistoryModel::recordRow(AuctionRecord record, AuctionHistoryOutcome outcome) {
    const bool allowed = manualOutcomeAllowed(record);
    const bool wonSelected = record.manualHistoryOutcome() == AuctionResult::won;
    const bool outbidSelected = record.manualHistoryOutcome() == AuctionResult::outbid;
    std::string itemText = "Item " + record.item;
    std::string maximumText = "Max $" + numbers::formatCents(record.cents);
    return RecordRow{std::move(record), outcome,     std::move(itemText), std::string(outcome.rawValue()),
                     std::move(maximumText), barColour(outcome), allowed, wonSelected, outbidSelected};
}

// Fields behind derived values stand in for them: item and cents for the two texts, the manual
// outcome for the selected flags, and state, marketplace result and conflict for
// manualOutcomeAllowed. A row that comes to show another field needs it compared here, or the
// screen will keep the old row.
bool HistoryModel::showsSame(const RecordRow& row, const AuctionRecord& record, AuctionHistoryOutcome outcome) {
    const AuctionRecord& shown = row.record;
    return row.outcome == outcome && shown.id == record.id && shown.item == record.item &&
           shown.cents == record.cents && shown.deadline == record.deadline && shown.state == record.state &&
           shown.manualHistoryOutcome() == record.manualHistoryOutcome() &&
           shown.marketplaceResult() == record.marketplaceResult() &&
           shown.acknowledgementConflict() == record.acknowledgementConflict();
}

std::vector<HistoryModel::PreviewRow> HistoryModel::previewRows(const std::vector<AuctionPreview>& previews,
                                                               HistoryFilter filter) {
    std::vector<PreviewRow> rows;
    if (!showsCancelledPreviews(filter)) return rows;
    for (auto preview = previews.rbegin(); preview != previews.rend(); ++preview) {
        // Previews that were not cancelled are passed over: with A and C cancelled and B not,
        // saved as A, B, C, the rows are C, A.
        if (!preview->cancelledAt) continue;
        rows.push_back(
            PreviewRow{*preview, "Item " + preview->item, "Remove cancelled item " + preview->item + " from History"});
    }
    return rows;
}

void HistoryModel::visitListed(const Prototype& coordinator, HistoryFilter filter,
                               const std::function<void(const AuctionRecord&, AuctionHistoryOutcome)>& visit) {
    const audit::RecordFacts& facts = coordinator.events().facts();
    coordinator.ledger().read(
        [&](const QueueSnapshot& snapshot) { visitFinished(snapshot.records, facts, filter, visit); });
}

// Uses the same test as the full walk, so a record re-read alone joins or leaves the list just as
// a walk would have it.
std::optional<AuctionHistoryOutcome> HistoryModel::listedOutcome(const Prototype& coordinator,
                                                                 const AuctionRecord& record, HistoryFilter filter) {
    return outcomeIfListed(record, coordinator.events().facts(), filter);
}

// Zero records are still named, while zero previews leave their part out: 0 and 1 give "Finished
// auctions, 0 auctions and 1 cancelled preparation".
std::string HistoryModel::listName(std::size_t records, std::size_t previews) {
    std::string text =
        std::string(listLabel) + ", " + std::to_string(records) + (records == 1 ? " auction" : " auctions");
    if (previews > 0)
        text +=
            " and " + std::to_string(previews) + (previews == 1 ? " cancelled preparation" : " cancelled preparations");
    return text;
}

HistoryModel::Listing HistoryModel::list(const Prototype& coordinator, HistoryFilter filter) {
    Listing listing;
    visitListed(coordinator, filter, [&](const AuctionRecord& record, AuctionHistoryOutcome outcome) {
        listing.records.push_back(recordRow(record, outcome));
    });
    listing.cancelledPreviews = previewRows(coordinator.previews(), filter);
    return listing;
}

bool HistoryModel::hasClearableHistory(const Prototype& coordinator) {
    return hasClearableHistory(coordinator.ledger().historyClearableCount(), coordinator.previews());
}

void HistoryModel::setHistoryOutcome(Prototype& coordinator, AuctionResult result, const AuctionRecord& record,
                                     std::string& error) {
    try {
        // The record is read only here, before the refresh below can replace the row it came from.
        coordinator.ledger().setManualHistoryOutcome(record.id, result);
    } catch (...) {
        error = manualOutcomeFailure;
        return;
    }
    coordinator.setHistoryRevision(coordinator.historyRevision() + 1);
    coordinator.sync();
    error.clear();
}

void HistoryModel::clearHistory(Prototype& coordinator, std::string& error) {
    // Stays empty when the clear returns normally, so the one call at the end settles the error
    // text for both results.
    std::optional<std::string> failure;
    try {
        coordinator.clearHistory();
    } catch (const std::exception& thrown) {
        failure = errorSentence(thrown);
    } catch (...) {
        failure = "The operation couldn’t be completed.";
    }
    error = MainViewConfirmations::errorAfterClear(failure);
}

// What the coordinator's removal throws is caught here, so the click that leads here needs no
// handling of its own.
void HistoryModel::removePreview(Prototype& coordinator, const AuctionPreview& preview, std::string& error) {
    try {
        coordinator.removePreview(preview);
    } catch (const std::exception& failure) {
        error = errorSentence(failure);
    } catch (...) {
        error = "The operation couldn’t be completed.";
    }
}

HistoryBarColour HistoryModel::barColour(AuctionHistoryOutcome outcome) {
    using O = AuctionHistoryOutcome;
    switch (outcome.value()) {
    case O::won:
    case O::placed: return HistoryBarColour::green;
    case O::outbidAfterPlacement:
    case O::inferredOutbidBeforePlacement: return HistoryBarColour::blue;
    case O::attempted: return HistoryBarColour::yellow;
    // An outcome not named above gets red, including one added later.
    default: return HistoryBarColour::red;
    }
}

// A manual outcome already chosen plays no part here, so the buttons stay and the owner can switch
// between won and outbid.
bool HistoryModel::manualOutcomeAllowed(const AuctionRecord& record) {
    return !record.marketplaceResult() && AuctionRecord::isAcceptedState(record.state) &&
           record.acknowledgementConflict() != true;
}

// No filter is asked for: clearing can be enabled while the chosen filter lists nothing.
bool HistoryModel::hasClearableHistory(std::int64_t historyClearableCount,
                                       const std::vector<AuctionPreview>& previews) {
    if (historyClearableCount >= 1) return true;
    for (const AuctionPreview& preview : previews)
        if (preview.cancelledAt) return true;
    return false;
}

std::optional<std::string> HistoryModel::RecordRow::deadlineText() const {
    if (!record.deadline) return std::nullopt;
    return dateText(*record.deadline);
}

std::optional<std::string> HistoryModel::PreviewRow::dateText() const {
    if (!preview.cancelledAt) return std::nullopt;
    // Qualified because plain dateText would find this method, which takes no date, and not the
    // formatter.
    return HistoryModel::dateText(*preview.cancelledAt);
}

std::string HistoryModel::dateText(Date date) {
    // Floor keeps times before 1970 in the second they fall in: -0.5 becomes -1, where the cast
    // alone would give 0.
    const auto seconds = static_cast<gint64>(std::floor(date.epochSeconds()));
    GDateTime* local = g_date_time_new_from_unix_local(seconds);
    // GLib returns null for a time outside the range it can represent; the text is then empty.
    if (!local) return "";
    // The "-" in "%-d" drops the padding, giving "Dec 5" without a leading zero. The text is a
    // separate allocation, so the date can be released before it is copied.
    gchar* text = g_date_time_format(local, "%b %-d, %Y, %H:%M");
    g_date_time_unref(local);
    std::string result = text ? text : "";
    g_free(text);
    return result;
}

}  // namespace lotmark
