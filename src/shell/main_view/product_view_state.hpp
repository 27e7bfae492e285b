#pragma once

#include "ledger/auction_record.hpp"
#include "shell/history/history_filter.hpp"

#include <sigc++/signal.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lotmark {

// The main view's destinations, in sidebar order.
enum class Destination { auctions, history, settings };

struct DestinationInfo {
    Destination destination;
    std::string_view rawValue;     // also the title
    std::string_view symbol;       // icon name
    std::string_view shortcut;     // the key held with Ctrl
    std::string_view accelerator;  // the same in the toolkit's accelerator form
};
constexpr std::array<DestinationInfo, 3> allDestinations = {{
    {Destination::auctions, "Auctions", "alarm-symbolic", "1", "<Control>1"},
    {Destination::history, "History", "document-open-recent-symbolic", "2", "<Control>2"},
    {Destination::settings, "Settings", "emblem-system-symbolic", ",", "<Control>comma"},
}};
const DestinationInfo& info(Destination destination);
std::optional<Destination> destinationFromRawValue(std::string_view rawValue);

// History's filter, by its raw value.
std::optional<HistoryFilter> historyFilterFromRawValue(std::string_view rawValue);

// The view state that the screens of the main view share. Every setter publishes.
class ProductViewState {
public:
    Destination section() const { return section_; }
    HistoryFilter historyFilter() const { return historyFilter_; }
    const std::optional<AuctionRecord>& cancelling() const { return cancelling_; }
    bool clearingHistory() const { return clearingHistory_; }
    const std::string& error() const { return error_; }
    bool manualIdentity() const { return manualIdentity_; }

    void setSection(Destination value) {
        section_ = value;
        changed_.emit();
    }
    void setHistoryFilter(HistoryFilter value) {
        historyFilter_ = value;
        changed_.emit();
    }
    void setCancelling(std::optional<AuctionRecord> value) {
        cancelling_ = std::move(value);
        changed_.emit();
    }
    void setClearingHistory(bool value) {
        clearingHistory_ = value;
        changed_.emit();
    }
    void setError(std::string value) {
        error_ = std::move(value);
        changed_.emit();
    }
    void setManualIdentity(bool value) {
        manualIdentity_ = value;
        changed_.emit();
    }

    sigc::signal<void()>& changed() { return changed_; }

private:
    Destination section_ = Destination::auctions;
    HistoryFilter historyFilter_ = HistoryFilter::all;
    std::optional<AuctionRecord> cancelling_;
    bool clearingHistory_ = false;
    std::string error_;
    bool manualIdentity_ = false;
    sigc::signal<void()> changed_;
};

// The two confirmations of the main view and what their answers leave in the error line.
struct MainViewConfirmations {
    MainViewConfirmations() = delete;

    static constexpr std::string_view cancelTitle = "Cancel this scheduled action?";
    static constexpr std::string_view cancelMessage =
        "This cancels Lotmark\u2019s pending instruction. It cannot undo a bid or purchase already made on eBay.";
    static constexpr std::string_view cancelAuctionButton = "Cancel Auction";
    static constexpr std::string_view keepArmedButton = "Keep Armed";
    static constexpr std::string_view underwayMessage =
        "This action may already be underway. Check its status in History.";

    static constexpr std::string_view clearTitle = "Clear completed History?";
    static constexpr std::string_view clearMessage =
        "Completed entries will be removed from this History view. Active auctions and reserved bid amounts will "
        "remain.";
    static constexpr std::string_view clearHistoryButton = "Clear History";
    static constexpr std::string_view keepHistoryButton = "Keep History";

    // After the cancellation: the record's state as the coordinator now holds it (none when the
    // record is gone). Empty unless the record really is "cancelled".
    static std::string errorAfterCancel(const std::optional<RecordState>& stateAfter);
    // After the clear: none on success, else the failure's description.
    static std::string errorAfterClear(const std::optional<std::string>& failure);
};

// The Auctions screen's texts.
struct AuctionsScreenTexts {
    AuctionsScreenTexts() = delete;

    static constexpr std::string_view title = "Auctions";
    static constexpr std::string_view newAuction = "New Auction";
    static constexpr std::string_view attentionNotice = "Needs attention \u00b7 scheduled actions are paused";
    static constexpr std::string_view dismissDisarmedLabel = "Dismiss disarmed auction notice";
    // Under the title in the test mode only.
    static constexpr std::string_view testBanner = "Synthetic review profile \u00b7 real bidding disabled";

    // "<used> / <limit> slots used", neither number capped.
    static std::string slotBadge(std::int64_t used, std::int64_t limit);
    static bool attentionShown(bool storageFault, bool executionStopped) { return storageFault || executionStopped; }
    // None for a count below 1.
    static std::optional<std::string> disarmedNotice(std::int64_t lostPreparationCount);
};

}  // namespace lotmark
