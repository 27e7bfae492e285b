#pragma once

#include "browser/observation_tab.hpp"
#include "browser/observed_control.hpp"
#include "coordinator/auction_preview.hpp"
#include "coordinator/prototype.hpp"
#include "rules/preparation_timing.hpp"

#include <sigc++/signal.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lotmark {

// The two-step preparation card of one saved preview, without its widgets: step 1 takes
// the maximum and the countdown and synchronizes them (review), step 2 re-checks the
// saved timing and authorizes one live bid (arm). It holds the card's own state, which
// survives every redraw; the host makes one per selected item and hands it the current
// preview with setInitial() whenever the coordinator changes. Everything durable goes
// through the coordinator. Main thread only; always held by a shared_ptr, and every
// operation holds it until the operation ends, so a card closed mid-way still lets the
// coordinator finish and touches no widget.
class CompactPreparation : public std::enable_shared_from_this<CompactPreparation> {
public:
    static constexpr const char* invalidMaximumMessage =
        "Enter a valid USD maximum from $0.01 to $1,000, matching your prepared bid.";
    static constexpr const char* notEnoughTimeMessage =
        "Not enough time remains for this countdown. Check the listing for its current time remaining.";
    static constexpr const char* selectTabMessage = "Select the prepared auction tab first.";
    static constexpr const char* prepareConfirmationMessage =
        "Prepare an enabled final bid confirmation in this tab, then review again.";
    static constexpr const char* preparedChangedMessage = "The prepared confirmation changed. Review it again.";
    static constexpr const char* finalChangedMessage = "The final confirmation changed. Review it again.";
    static constexpr const char* authorizationNotice =
        "Check shipping, tax, and any other charges in the prepared confirmation. Authorizing permits one bid "
        "submission at the scheduled time. No automatic retry.";

    // init(model:initial:): the maximum from the preview, the countdown fields blank,
    // not editing, nothing reviewed.
    static std::shared_ptr<CompactPreparation> create(std::shared_ptr<Prototype> model, AuctionPreview initial);
    CompactPreparation(const CompactPreparation&) = delete;
    CompactPreparation& operator=(const CompactPreparation&) = delete;

    // Fires after any of the card's own state changes (and after setInitial).
    sigc::signal<void()>& changed() { return changed_; }

    Prototype& model() const { return *coordinator_; }
    const AuctionPreview& initial() const { return initial_; }
    // The preview as the host has it now; the state fields stay as they are. Also takes a
    // new timing sample (refresh()).
    void setInitial(AuctionPreview preview);

    // ---- the card's own state ----
    bool editing() const { return editing_; }
    const std::optional<ObservedControl>& reviewedControl() const { return reviewedControl_; }
    const std::string& amount() const { return amount_; }
    const std::string& hours() const { return hours_; }
    const std::string& minutes() const { return minutes_; }
    const std::string& seconds() const { return seconds_; }
    bool busy() const { return busy_; }
    bool connecting() const { return connecting_; }
    const std::string& message() const { return message_; }
    // The input fields; nothing is checked until a review.
    void setAmount(std::string text);
    void setHours(std::string text);
    void setMinutes(std::string text);
    void setSeconds(std::string text);

    // Step 1 (the editor) while editing or while the preview has neither timing nor target.
    bool enteringTime() const;

    // ---- operations ----
    // Synchronize and review (step 1, `synchronizing` true) or review the saved timing
    // (step 2). Finds and verifies the final control in the preview's tab and, when
    // synchronizing and nothing moved meanwhile, saves the new timing with the preview.
    // Its outcome is the new state; `done` runs when it has ended (at once when a review
    // or authorization was already running, which changes nothing).
    void review(bool synchronizing, std::function<void()> done = {});
    // Authorize: re-checks the reviewed control, has the page verify it again and hands
    // one live authorization to the coordinator's admission. `done` as for review.
    void arm(std::function<void()> done = {});
    // "Edit bid and time": back to step 1 with the saved maximum and blank countdown.
    void edit();
    // "Cancel changes": back to step 2 without touching anything saved.
    void cancelChanges();
    // "Connect tab": the add-auction sheet opens in reconnect mode for this item.
    void connect();
    // The add-auction sheet was closed, in whatever way.
    void sheetDismissed();

    // ---- what the card shows ----
    // "Prepare auction" in step 1, "Review and authorize" in step 2.
    std::string title() const;
    // "Item " and the preview's item.
    std::string itemLine() const;
    // The "Bid" chip is always active; the "Review" chip in step 2.
    bool bidChipActive() const { return true; }
    bool reviewChipActive() const { return !enteringTime(); }
    // The chips' accessible label.
    std::string stepsAccessibleLabel() const;
    bool showsMessage() const { return !message_.empty(); }
    // The connect row, while no tab shows the preview's listing.
    bool showsConnectRow() const;
    static constexpr const char* connectRowText = "Connect the prepared listing tab to continue.";
    // Every control of the card is disabled while busy.
    bool controlsEnabled() const { return !busy_; }

    // Step 1.
    std::string secondsHint() const;
    std::string synchronizeLabel() const;
    bool showsCancelChanges() const { return enteringTime() && editing_; }

    // Step 2. "$", the amount as typed, " USD".
    std::string bidAmountText() const;
    struct TimingLine {
        std::string label;
        Date date;
        bool showSeconds = false;
        // The value as the card shows it (local time zone).
        std::string value() const;
        bool operator==(const TimingLine&) const = default;
    };
    std::vector<TimingLine> timingLines() const;

    // Takes one clock sample on the coordinator's clock and checks the saved timing with
    // it; the card calls this every second in step 2. Writes nothing but the outcome, and
    // publishes when the outcome, the linked tab or the reviewed control's binding changed.
    void refresh();
    // Whether the last check passed.
    bool timingValid() const { return timingError_.empty(); }
    // "Timing needs attention. " and the check's sentence, when the check failed; "" otherwise.
    std::string timingWarning() const;
    // The note "Countdown synchronized" shows while the check passes.
    bool showsSynchronizedNote() const { return timingValid(); }
    static constexpr const char* synchronizedNote = "Countdown synchronized";
    // The four conditions of the authorization part: a reviewed control, a linked tab,
    // that tab selected, and its bound control still the reviewed one.
    bool reviewedControlStillBound() const;
    // The authorization part (notice and authorize button), when the check passes and
    // the reviewed control is still bound.
    bool showsAuthorization() const { return timingValid() && reviewedControlStillBound(); }
    // "Review confirmation", in its place while the check passes.
    bool showsReviewConfirmation() const { return timingValid() && !reviewedControlStillBound(); }
    bool reviewConfirmationEnabled() const;
    // "Authorize $", the amount as typed, " USD".
    std::string authorizeLabel() const;

private:
    CompactPreparation(std::shared_ptr<Prototype> model, AuctionPreview initial);
    void publish() { changed_.emit(); }
    // Writes one typed field; publishes only a change.
    void assignTyped(std::string& field, std::string text);
    std::shared_ptr<ObservationTab> linkedTab() const;

    // The end of an operation: every failure clears the reviewed control.
    void fail(const std::string& text, const std::function<void()>& done);
    void succeed(const std::function<void()>& done);

    // The steps after each wait. The tab is held weakly across the waits: a tab closed
    // meanwhile fails the check.
    void reviewFound(bool synchronizing, AuctionPreview started, AuctionPreview preview,
                     std::weak_ptr<ObservationTab> tab, std::function<void()> done);
    void reviewVerified(bool verified, bool synchronizing, AuctionPreview started, AuctionPreview preview,
                        std::weak_ptr<ObservationTab> tab, ObservedControl held, std::function<void()> done);
    struct Arming;
    void armVerified(bool verified, std::shared_ptr<Arming> arming, std::function<void()> done);
    void armFixture(std::shared_ptr<Arming> arming, std::function<void()> done);

    std::shared_ptr<Prototype> coordinator_;
    AuctionPreview initial_;

    bool editing_ = false;
    std::optional<ObservedControl> reviewedControl_;
    std::string amount_;
    std::string hours_;
    std::string minutes_;
    std::string seconds_;
    bool busy_ = false;
    bool connecting_ = false;
    std::string message_;

    std::string timingError_;
    bool shownBound_ = false;
    bool shownLinked_ = false;
    sigc::signal<void()> changed_;
};

}  // namespace lotmark
