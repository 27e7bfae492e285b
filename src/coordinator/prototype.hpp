#pragma once

#include "base/clock.hpp"
#include "base/date.hpp"
#include "base/json_codec.hpp"
#include "base/url.hpp"
#include "base/uuid.hpp"
#include "browser/auction_tab.hpp"
#include "browser/browser_profile.hpp"
#include "browser/native_final_click.hpp"
#include "browser/observation_tab.hpp"
#include "browser/web_view.hpp"
#include "coordinator/auction_preview.hpp"
#include "coordinator/audit_log.hpp"
#include "coordinator/browser_tabs.hpp"
#include "coordinator/dispatch.hpp"
#include "coordinator/preview_store.hpp"
#include "coordinator/prototype_environment.hpp"
#include "ledger/auction_record.hpp"
#include "ledger/queue_ledger.hpp"
#include "platform/main_loop.hpp"
#include "rules/countdown_entry.hpp"
#include "rules/limits.hpp"
#include "rules/live_authorization.hpp"
#include "rules/live_clock_sample.hpp"
#include "update/update_discovery.hpp"

#include <concepts>
#include <sigc++/signal.h>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace lotmark {

class LiveExecutor;
class PracticeExecutor;
class RecordTimings;

// The application's central coordinator: it owns the queue ledger, the browser tabs,
// the saved previews, the audit log and the update check, runs the 20 ms scheduler and
// carries each live authorization from its admission to its single click. Each job with
// state of its own lives in a member class: the saved previews (PreviewStore), the manual
// tabs (BrowserTabs), each record's timing and the one-shot tick (RecordTimings), the
// start and end of a dispatch (Dispatch), the live run (LiveExecutor), the practice run
// (PracticeExecutor) and the log's file (audit::Writer); the operations below forward to
// them. The executors reach the coordinator through its public operations and the
// members they are given.
//
// Confined to the default GLib main context. Made only by create(); everything it
// starts (timer fires, tasks, sleep/wake deliveries, tab callbacks) holds it weakly and
// does nothing once it is gone. Published state is read through the getters below;
// `changed()` fires after every assignment of it.
//
// An operation the caller awaits takes a completion that may run before the call
// returns; a throwing one completes with its error (a null pointer is success).
class Prototype : public std::enable_shared_from_this<Prototype> {
public:
    using LiveClockSample = lotmark::LiveClockSample;
    using Completion = std::function<void(std::exception_ptr error)>;

    // The browser tab and address an open preview is linked to.
    struct PreviewLink {
        Uuid tab;
        Url url;
        bool operator==(const PreviewLink&) const = default;
    };

    static constexpr const char* awakeReason = "Lotmark authorized auction countdown";
    static constexpr const char* sleepWakeReason = "Sleep/wake interrupted the countdowns.";
    static constexpr const char* clockDiscontinuityReason = "Clock discontinuity. Synchronize new operations.";
    static constexpr const char* previewsFileName = PreviewStore::fileName;
    static constexpr const char* invalidCapMessage = "Enter a bid limit from $0.01 to $1,000.";
    static constexpr const char* eventsFileName = "events.json";
    static constexpr const char* previewsUnavailableMessage = PreviewStore::unavailableMessage;
    static constexpr const char* previewsUnreadableNotice =
        "Saved auction previews could not be opened. The saved file was kept.";
    // The notice of a record that expired unsent because another record's execution still
    // held the executor (its page had not answered its click).
    static std::string executorBusyNotice(const std::string& item) {
        return "No bid for item " + item + ": another auction's page had not answered its bid yet.";
    }

    // What start-up reads of a data folder ahead of opening it, without its lock, so that a
    // long-used folder is decoded while the toolkit starts. Nothing is written or created;
    // the opening takes a file's reading only where the file holds the same bytes under the
    // lock, and reads it again otherwise.
    struct Preread {
        std::optional<QueueLedger::Preread> queue;
        std::optional<audit::ReadLog> events;  // none without events.json or for one that does not read
        // On any thread.
        static Preread read(const std::filesystem::path& directory);
    };

    // Opens the ledger on directory/queue.json, the update check, the audit log and the
    // saved previews, then starts the scheduler and the sleep/wake observers. Throws the
    // ledger's error, the read or parse error of events.json, or
    // SafetyError::storageFailure for an events.json that is not an array of objects;
    // a throw leaves every file as it was and no lock held.
    static std::shared_ptr<Prototype> create(std::filesystem::path directory, PrototypeEnvironment environment = {},
                                             Preread early = {});
    // Writes audit events still kept back by a quiet.
    ~Prototype();
    Prototype(const Prototype&) = delete;
    Prototype& operator=(const Prototype&) = delete;

    sigc::signal<void()>& changed() { return changed_; }

    // ---- published state ----
    const std::vector<std::shared_ptr<AuctionTab>>& tabs() const { return tabs_; }
    const std::optional<Uuid>& selectedID() const { return selectedID_; }
    void setSelectedID(std::optional<Uuid> id);
    const std::vector<std::shared_ptr<ObservationTab>>& observationTabs() const { return browserTabs_.tabs(); }
    const std::optional<Uuid>& selectedObservationID() const { return browserTabs_.selectedID(); }
    void setSelectedObservationID(std::optional<Uuid> id);
    const std::vector<AuctionPreview>& previews() const { return previewStore_.previews(); }
    const std::map<std::string, PreviewLink>& previewTabs() const { return previewTabs_; }
    const std::optional<AuctionSelection>& selectedAuction() const { return selectedAuction_; }
    void setSelectedAuction(std::optional<AuctionSelection> selection);
    const std::optional<Uuid>& practiceDraft() const { return practiceDraft_; }
    void setPracticeDraft(std::optional<Uuid> tab);
    bool previewStorageUnavailable() const { return previewStore_.unavailable(); }
    const std::string& capInput() const { return capInput_; }
    void setCapInput(std::string text);
    std::int64_t reserved() const { return reserved_; }
    std::int64_t cap() const { return cap_; }
    const std::string& notice() const { return notice_; }
    void setNotice(std::string text);
    const std::string& browserNotice() const { return browserNotice_; }
    void setBrowserNotice(std::string text);
    std::int64_t historyRevision() const { return historyRevision_; }
    void setHistoryRevision(std::int64_t revision);
    std::int64_t lostPreparationCount() const { return lostPreparationCount_; }
    void setLostPreparationCount(std::int64_t count);
    const std::optional<Uuid>& busyID() const { return dispatch_.busyID(); }
    bool executionStopped() const { return executionStopped_; }

    // ---- constant parts ----
    const std::filesystem::path& directory() const { return directory_; }
    QueueLedger& ledger() { return *ledger_; }
    const QueueLedger& ledger() const { return *ledger_; }
    UpdateDiscovery& updateDiscovery() { return *updateDiscovery_; }
    // The clocks of every deadline (continuousNow() counts through sleep).
    const Clock& clock() const { return *environment_.clock; }
    bool qaRoot() const { return environment_.qaRoot(); }

    // ---- unpublished state, readable ----
    // The audit log in memory, loaded events first: each event's text and, per record,
    // what History reads of them.
    const audit::Log& events() const { return auditLog_; }
    // Whether the idle-sleep activity is wanted (held) now.
    bool awakeActivity() const { return awakeActivity_; }

    // ---- state and start-up ----
    // Copies the ledger's cap and reservation into the published state, holds or ends the
    // idle-sleep activity and links practice tabs to their records.
    void sync();
    // A copy of the ledger's record with this id.
    std::optional<AuctionRecord> record(const Uuid& id) const;
    // Ends every pending record. An armed one ends "interrupted" with its amount released, and
    // so does a live claim whose click has handed nothing to the page yet (the click re-reads
    // the claim before it sends). A live one claimed or attempted that may have clicked (the
    // machine slept once its script was handed over, say) ends "unknown" with its amount held
    // for the owner's review. An attempting one ends "unknown" (reason + " Outcome
    // uncertain."), any other "interrupted".
    void interruptAll(const std::string& reason);

    // ---- scheduler, live execution, calibration ----
    // One scheduler step; the 20 ms timer calls it, and a one-shot timer at the earliest
    // deadline still ahead, so a dispatch does not wait for the next periodic step.
    void tick();
    // Runs one dispatched live record to its end; `done` runs after the closing steps.
    void executeLive(const AuctionRecord& record, std::function<void()> done = {});
    // Ends one record through the ledger, with its events, and what its execution holds
    // (Dispatch::recordEnded()); reports refusals in `notice`.
    void finish(const Uuid& id, RecordState state, const std::string& message);

    // ---- audit log ----
    // Adds "event", "wall", "appActive" and "appHidden" to `fields` and appends the event;
    // asks for a write of the log, which a live execution's quiet keeps back. Never fails:
    // memory that runs out keeps the event, whole and in its place, for the next log() and
    // says so in `notice`.
    void log(std::string event, json::Json fields = json::Json::object());
    // The same for fields a json::Writer built. A template, so that a braced list of fields
    // still means the first.
    template <std::same_as<json::OrderedJson> Fields>
    void log(std::string event, Fields fields) {
        logWritten(std::move(event), std::move(fields));
    }
    // Writes the whole log unless an execution's quiet keeps it back (then once the last
    // quiet ends); a failure goes to `notice` and keeps the events.
    void flushAudit();
    // A quiet of the log's writer from `begins` (the continuous clock's seconds; see Dispatch).
    audit::Writer::Quiet auditQuiet(double begins) { return auditWriter_->quietFrom(begins); }

    // ---- live authorization intake ----
    // Admits a confirmed live authorization; `done` gets nothing or the refusal.
    void authorizeLive(const LiveAuthorization& authorization, const std::optional<LiveAuthorization>& confirmed,
                       const LiveClockSample& sample, Completion done);
    // The test mode's admission against the loopback test server's item page.
    void authorizeFixture(const std::shared_ptr<ObservationTab>& tab, const CountdownEntry& entry, std::int64_t cents,
                          const LiveClockSample& synchronization, Completion done);

    // ---- owner actions on the ledger ----
    std::vector<AuctionRecord> liveRecords() const;
    // The live records the Auctions workspace shows, in the ledger's order: those in a slot
    // and those held with a reservation. Finished ones stay behind in the ledger.
    std::vector<AuctionRecord> workspaceRecords() const;
    // The last live record for `item` in the ledger's order.
    std::optional<Uuid> lastLiveRecord(const std::string& item) const;
    // Saves the typed cap; a refusal keeps the typed text and says what to enter.
    void setCap();
    void cancelLive(const Uuid& id);
    // Closing a practice tab together with its record (test mode).
    void remove(const std::shared_ptr<AuctionTab>& tab);

    // ---- manual browser tabs ----
    // Opens a manual tab (for a page's new window with `configuration` and the opener's
    // `profile`); failures go to `browserNotice`.
    std::shared_ptr<ObservationTab> addObservation(
        std::optional<web::WebViewConfiguration> configuration = std::nullopt,
        std::shared_ptr<BrowserProfile> profile = nullptr);
    void removeObservation(const std::shared_ptr<ObservationTab>& tab);
    void cycleTabs(int step);
    std::shared_ptr<ObservationTab> selectedBrowser() const;
    std::int64_t totalTabCount() const;

    // ---- practice tabs (test mode) ----
    // None outside the test mode.
    std::shared_ptr<AuctionTab> add();
    std::shared_ptr<AuctionTab> makeTab(const Uuid& id, const std::string& item);
    void invalidate(const Uuid& tab, const std::string& reason);
    void submission(const Uuid& tab, const json::Json& payload);
    void closePractice(const std::shared_ptr<AuctionTab>& tab);
    // Performs one dispatched practice record; `done` runs at its end.
    void execute(const AuctionRecord& record, ContinuousInstant deadline, std::function<void()> done = {});

    // ---- saved previews ----
    void loadPreviews();
    // The one writer of auction-previews.json: writes `previews`, then publishes them.
    // Throws QueueError (latched store) or the encoding or write error.
    void savePreviews(std::vector<AuctionPreview> previews);
    void addPreview(const std::shared_ptr<ObservationTab>& tab, const std::string& fallback, bool confirmed,
                    const std::optional<std::string>& reconnect);
    void savePreview(const AuctionPreview& preview);
    // By value: the caller may pass an element of previews(), which the save replaces.
    void cancelPreparation(AuctionPreview preview);
    void removePreview(const AuctionPreview& preview);
    std::int64_t clearHistory();

    // ---- capacity and preview tab lookup ----
    std::int64_t capacityInUse(const std::optional<Uuid>& excluding = std::nullopt) const;
    std::int64_t auctionCount() const;
    std::shared_ptr<ObservationTab> browser(const AuctionPreview& preview) const;

    // What tests read and switch of the unpublished state (prototype_test_probe.hpp).
    class TestProbe;

private:
    Prototype(std::filesystem::path directory, PrototypeEnvironment environment,
              std::optional<QueueLedger::Preread> queue);
    void start(std::optional<audit::ReadLog> events);
    void publish() { changed_.emit(); }

    // ---- manual browser tabs (prototype_tabs.cpp) ----
    void wire(const std::shared_ptr<ObservationTab>& tab);
    bool canAssociate(const ObservationTab& tab, const std::string& item) const;
    void disarmLostPreparation(const Uuid& tab, const std::string& reason);

    // ---- audit log (prototype_audit.cpp) ----
    void loadEvents(std::optional<audit::ReadLog> early);
    // From this long before a live record's last second, no write of the log starts until
    // its execution has ended: the ledger's claim before the click must not queue behind the
    // log's fsync, and a rewrite begun just before the quiet runs about as long as the last.
    double auditQuietLead() const;
    // The quiet of a live record due at `deadline` for its execution, from auditQuietLead()
    // before its last second: scheduled at the admission, before the admission's own events
    // ask for a write (in force at once for a record due that soon), and in force from the
    // tick that finds it within the lead; without a dispatch it lapses once the record could no
    // longer dispatch.
    void quietAudit(const Uuid& id, ContinuousInstant deadline);
    // Starts the log's writer on the loaded events.
    void startAuditWriter();
    bool applicationActive() const;
    bool applicationHidden() const;

    bool testMode() const { return environment_.testMode(); }

    // ---- scheduler and live intake ----
    // Takes the page-clock reading of an armed live record in its last second.
    void calibrateDispatchClock(const AuctionRecord& record, ContinuousInstant deadline,
                                std::function<void()> done = {});
    // The 3-second spacing of dispatch targets; throws LiveAdmissionError::target.
    void checkLiveSpacing(ContinuousInstant deadline) const;

    // ---- owner actions ----
    void refuseCap(const std::string& reason);

    // Published fields, in declaration order.
    std::vector<std::shared_ptr<AuctionTab>> tabs_;
    std::optional<Uuid> selectedID_;
    std::map<std::string, PreviewLink> previewTabs_;
    std::optional<AuctionSelection> selectedAuction_;
    std::optional<Uuid> practiceDraft_;
    std::string capInput_ = limits::defaultCapText;
    std::int64_t reserved_ = 0;
    std::int64_t cap_ = limits::defaultCapCents;
    std::string notice_;
    std::string browserNotice_;
    std::int64_t historyRevision_ = 0;
    std::int64_t lostPreparationCount_ = 0;
    bool executionStopped_ = false;

    // Constant parts.
    const std::filesystem::path directory_;
    const PrototypeEnvironment environment_;
    std::unique_ptr<QueueLedger> ledger_;
    std::unique_ptr<UpdateDiscovery> updateDiscovery_;

    // Saved previews.
    PreviewStore previewStore_{directory_ / previewsFileName};

    // Manual browser tabs (published as observationTabs and selectedObservationID).
    BrowserTabs browserTabs_;

    // Scheduler and executors; the dispatch holds busyID.
    platform::Timer timer_;
    std::unique_ptr<RecordTimings> timings_;
    Dispatch dispatch_;
    std::unique_ptr<LiveExecutor> liveExecutor_;
    std::unique_ptr<PracticeExecutor> practiceExecutor_;

    // The audit log in memory; each event is serialized once, when logged, and kept as
    // that text, which the writer writes from. A live execution's quiet keeps it in memory.
    audit::Log auditLog_;
    // Events logged and not yet appended for want of memory, oldest first; the array keeps
    // room for one more, so logging one asks for nothing.
    struct Unlogged {
        Unlogged(std::string name, double wall, bool active, bool hidden)
            : name(std::move(name)), wall(wall), active(active), hidden(hidden) {}
        Unlogged(Unlogged&&) = default;
        Unlogged& operator=(Unlogged&&) = default;
        ~Unlogged() {
            json::dismantle(written);
            json::dismantle(entry);
        }
        std::string name;
        json::OrderedJson written;  // a writer's fields, until converted into `entry`
        json::Json entry;           // the event, completed in place
        double wall;
        bool active;
        bool hidden;
    };
    std::vector<Unlogged> unlogged_;
    void logUnlogged(Unlogged event);
    void logWritten(std::string event, json::OrderedJson fields);
    // Completes and appends the kept events in order; the first that runs out of memory stays.
    void appendUnlogged();
    // Called with every event as it is appended (tests only).
    std::function<void(const json::Json& event)> eventObserver_;
    std::unique_ptr<audit::Writer> auditWriter_;

    // Sleep and idle.
    bool awakeActivity_ = false;
    std::unique_ptr<platform::SleepMonitor> sleepMonitor_;

    sigc::signal<void()> changed_;
};

}  // namespace lotmark
