#pragma once

#include "base/url.hpp"
#include "base/uuid.hpp"
#include "browser/auction_tab.hpp"
#include "browser/observation_tab.hpp"
#include "coordinator/prototype.hpp"

#include <sigc++/signal.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lotmark {

// The add-auction sheet without its widgets: the owner picks the tab that shows the
// prepared listing, types the item where the address lacks it, and the sheet hands the
// choice to the coordinator, which saves (or, in reconnect mode, re-links) the preview.
// Each presentation makes a new one; nothing survives the sheet. Main thread only.
class AddAuctionSheet {
public:
    static constexpr const char* changedMessage = "The tab changed or is still loading. Choose the listing again.";
    static constexpr const char* practiceQueuedMessage = "This practice item is already in the queue.";
    static constexpr const char* itemQueuedMessage = "This item is already in the queue.";
    static constexpr const char* noTabsHint = "Open the item in Lotmark’s browser first.";
    static constexpr const char* subtitle = "Choose the prepared listing";
    static constexpr const char* fallbackPrompt = "Item URL or ID";
    static constexpr const char* confirmationLabel = "This item matches the selected tab";
    static constexpr const char* noItemText = "This tab has no recognizable item. Open the listing itself first.";

    // init(model:reconnect:), then the preselection. `reconnect` is the item of the open
    // preview to connect; none adds a new preview.
    AddAuctionSheet(Prototype& model, std::optional<std::string> reconnect);
    AddAuctionSheet(const AddAuctionSheet&) = delete;
    AddAuctionSheet& operator=(const AddAuctionSheet&) = delete;

    // Fires after any of the sheet's own state changes.
    sigc::signal<void()>& changed() { return changed_; }
    // The presenter's dismiss action; a successful submission calls it.
    void setDismiss(std::function<void()> dismiss) { dismiss_ = std::move(dismiss); }

    Prototype& model() const { return coordinator_; }
    const std::optional<std::string>& reconnect() const { return reconnect_; }

    // ---- the sheet's own state ----
    const std::optional<Uuid>& chosenID() const { return chosenID_; }
    // The chosen tab's address, captured when its row was chosen.
    const std::optional<Url>& chosenURL() const { return chosenURL_; }
    const std::string& fallback() const { return fallback_; }
    void setFallback(std::string text);
    bool confirmed() const { return confirmed_; }
    void setConfirmed(bool confirmed);
    const std::string& error() const { return error_; }

    // ---- derived afresh on every read ----
    std::shared_ptr<ObservationTab> manual() const;
    std::shared_ptr<AuctionTab> practice() const;
    std::optional<std::string> item() const;
    bool needsFallback() const;

    // ---- operations ----
    // Chooses a row: its tab and the address it shows now; clears the typed item, the
    // tick and the error line.
    void choose(const Uuid& id, std::optional<Url> url);
    // Chooses a listed row by its tab, with the address the row captures.
    void chooseManual(const ObservationTab& tab);
    void choosePractice(const AuctionTab& tab);
    // The primary button. On success the presenter is told to dismiss; a refusal shows
    // in the error line and keeps the chosen row, address, typed item and tick.
    void submit();

    // ---- what the sheet shows ----
    // "Add auction", or "Connect tab" in reconnect mode.
    std::string title() const;
    // "Use this listing", or "Connect tab" in reconnect mode.
    std::string primaryLabel() const;
    // No tab at all: the hint replaces the list.
    bool showsNoTabsHint() const;

    struct Row {
        enum class Kind { manual, practice };
        Kind kind = Kind::manual;
        Uuid tab;
        std::string title;
        bool selected = false;
        bool operator==(const Row&) const = default;
    };
    // The manual tabs in the coordinator's order, numbered from 1; then, in add mode, the
    // practice tabs that are not closed. Titles follow the tabs as they are now.
    std::vector<Row> rows() const;
    // "Tab ", the number, " · " and what the tab shows.
    static std::string manualRowTitle(const ObservationTab& tab, int number);

    // The item area's case, first that applies.
    enum class ItemArea { item, fallback, practice, noItem, none };
    ItemArea itemArea() const;
    // The text of the item, practice and no-item cases ("" otherwise).
    std::string itemAreaText() const;

    bool primaryEnabled() const;

private:
    void publish() { changed_.emit(); }
    void preselect();
    void refuse(const std::string& text);

    Prototype& coordinator_;
    std::optional<std::string> reconnect_;
    std::function<void()> dismiss_;

    std::optional<Uuid> chosenID_;
    std::optional<Url> chosenURL_;
    std::string fallback_;
    bool confirmed_ = false;
    std::string error_;

    sigc::signal<void()> changed_;
};

}  // namespace lotmark
