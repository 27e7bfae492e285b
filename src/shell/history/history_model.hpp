#pragma once

#include "base/date.hpp"
#include "coordinator/auction_preview.hpp"
#include "coordinator/audit_facts.hpp"
#include "ledger/auction_record.hpp"
#include "shell/history/auction_history_outcome.hpp"
#include "shell/history/history_filter.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lotmark {

class Prototype;

// The palette colour of a row's bar; the widget maps each to the brand colour of that name.
enum class HistoryBarColour { green, blue, yellow, red };

// What the History screen lists, derived from the coordinator's live records, what its audit
// log tells per record and its saved previews. The log keeps that per record as events are
// logged, and the ledger is read in place, so a refresh costs time linear in the records alone
// and copies only what it lists.
class HistoryModel {
public:
    static constexpr const char* title = "History";
    static constexpr const char* clearTitle = "Clear History";
    static constexpr const char* newAuctionTitle = "New Auction";
    static constexpr const char* emptyTitle = "No matching auctions";
    static constexpr const char* emptySymbol = "clock.arrow.circlepath";
    static constexpr const char* emptyDescription = "Completed and cancelled auctions will appear here.";
    static constexpr const char* wonTitle = "Won";
    static constexpr const char* outbidTitle = "Outbid";
    static constexpr const char* cancelledPreviewText = "Cancelled before authorization";
    static constexpr const char* removeHelp = "Remove this cancelled preparation record";
    static constexpr const char* listLabel = "Finished auctions";
    static constexpr const char* recordedSuffix = ", recorded";
    static constexpr const char* manualOutcomeFailure =
        "History outcome could not be saved. The auction record and bid exposure are unchanged.";

    struct RecordRow {
        AuctionRecord record;
        AuctionHistoryOutcome outcome;
        std::string itemText;     // "Item " + item
        std::string outcomeText;  // the outcome's display text
        std::string maximumText;  // "Max $" + cents with two decimals
        HistoryBarColour bar;
        bool manualOutcomeAllowed;  // the "Won" and "Outbid" buttons
        bool wonSelected;           // tint green, selected
        bool outbidSelected;        // tint blue, selected

        // The deadline line, only with a deadline. Formatted when asked, so a lazy list
        // formats only the rows it shows.
        std::optional<std::string> deadlineText() const;
    };

    struct PreviewRow {
        AuctionPreview preview;
        std::string itemText;               // "Item " + item
        std::string removeAccessibleLabel;  // "Remove cancelled item " + item + " from History"
        HistoryBarColour bar = HistoryBarColour::red;

        // The cancellation date, formatted when asked.
        std::optional<std::string> dateText() const;
    };

    struct Listing {
        std::vector<RecordRow> records;             // most recently admitted first
        std::vector<PreviewRow> cancelledPreviews;  // most recently saved first
        bool empty() const { return records.empty() && cancelledPreviews.empty(); }
    };

    // `liveRecords` in ledger order (taken over by the rows), `facts` what the log tells per
    // record, `previews` in saved order.
    static Listing listWith(std::vector<AuctionRecord> liveRecords, const audit::RecordFacts& facts,
                            const std::vector<AuctionPreview>& previews, HistoryFilter filter);
    // The same from the events themselves, in log order.
    static Listing list(std::vector<AuctionRecord> liveRecords, const std::vector<AuditEvent>& events,
                        const std::vector<AuctionPreview>& previews, HistoryFilter filter);
    // The same from the coordinator's live records, audit log and saved previews. The ledger is
    // read in place: only the listed records are copied.
    static Listing list(const Prototype& coordinator, HistoryFilter filter);
    // The listed records in display order with their outcomes, read in place: `visit` sees each
    // record only during its call, which must not change the ledger.
    static void visitListed(const Prototype& coordinator, HistoryFilter filter,
                            const std::function<void(const AuctionRecord&, AuctionHistoryOutcome)>& visit);
    // The outcome of `record` when `filter` lists it; none when History does not list it.
    static std::optional<AuctionHistoryOutcome> listedOutcome(const Prototype& coordinator, const AuctionRecord& record,
                                                              HistoryFilter filter);
    // The list's name with what it holds: "Finished auctions, 3 auctions", "Finished auctions,
    // 1 auction and 2 cancelled preparations".
    static std::string listName(std::size_t records, std::size_t previews);
    // The row of one listed record.
    static RecordRow recordRow(AuctionRecord record, AuctionHistoryOutcome outcome);
    // Whether `row` is still the row of `record` with that outcome: the same record and every
    // field the row shows. Its copy of the record may lag in fields no row shows.
    static bool showsSame(const RecordRow& row, const AuctionRecord& record, AuctionHistoryOutcome outcome);
    // The listed cancelled previews' rows, most recently saved first.
    static std::vector<PreviewRow> previewRows(const std::vector<AuctionPreview>& previews, HistoryFilter filter);

    static HistoryBarColour barColour(AuctionHistoryOutcome outcome);
    // The manual "Won"/"Outbid" buttons: no marketplace result, "accepted" or "settled", no conflict.
    static bool manualOutcomeAllowed(const AuctionRecord& record);
    // "Clear History" is enabled by one clearable ledger row or one cancelled preview.
    static bool hasClearableHistory(std::int64_t historyClearableCount, const std::vector<AuctionPreview>& previews);
    static bool hasClearableHistory(const Prototype& coordinator);
    // A History date in the local zone: abbreviated date and shortened time, "Dec 15, 2026, 21:04".
    static std::string dateText(Date date);

    // The owner's result (won or outbid) for a record, straight into the ledger. Only
    // once the ledger has saved it are `historyRevision` raised, the coordinator refreshed
    // and `error` emptied; a refusal or a failed write sets `error` to the fixed sentence.
    static void setHistoryOutcome(Prototype& coordinator, AuctionResult result, const AuctionRecord& record,
                                  std::string& error);
    // The confirmed Clear History, the main view's and the tests' one path: `error` empties on
    // success and takes the main view's failure sentence, with the error's own text, on failure.
    static void clearHistory(Prototype& coordinator, std::string& error);
    // Removes a cancelled preview; a failure sets `error` to the error's own text, and a
    // success leaves `error` as it was.
    static void removePreview(Prototype& coordinator, const AuctionPreview& preview, std::string& error);
};

}  // namespace lotmark
