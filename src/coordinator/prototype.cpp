/*
 * Builds, starts and tears down the coordinator, and keeps its published state in step with the
 * ledger. The ledger is the source: sync() copies cap, reservation and tab records out of it and
 * then signals listeners. Sleep and wake deliveries go through interruptAll() to finish(), which
 * changes the ledger first, then syncs, logs the event and tells the dispatch that the record
 * ended. Construction has two steps, because the weak references that start() hands to timers and
 * handlers exist only once a shared_ptr owns the object.
 */
#include "coordinator/prototype.hpp"

#include "coordinator/live_executor.hpp"
#include "coordinator/practice_executor.hpp"
#include "coordinator/record_timings.hpp"

#include "coordinator/audit_log.hpp"

#include "base/errors.hpp"
#include "base/file_io.hpp"
#include "base/numbers.hpp"
#include "platform/operating_system_version.hpp"
#include "rules/limits.hpp"
#include "update_build_settings.hpp"

#include <algorithm>
#include <string_view>

namespace lotmark {

namespace {

std::string runningVersion() {
    const std::string_view version = build::appVersion;
    return version.empty() ? UpdateDiscovery::fallbackVersion : std::string(version);
}

std::int64_t runningBuild() {
    const std::string_view build = build::appBuild;
    return UpdateDiscovery::currentBuildFrom(build.empty() ? std::nullopt : std::optional<std::string>(build));
}

}  // namespace

// Any argument with the prefix is enough, so "--qa-root" switches the test mode on too. qaRoot()
// wants the exact word: "--qa-root=x" would count here but not there.
bool PrototypeEnvironment::testMode() const {
    return std::any_of(arguments.begin(), arguments.end(),
                       [](const std::string& argument) { return argument.starts_with("--qa-"); });
}

bool PrototypeEnvironment::qaRoot() const {
    return std::find(arguments.begin(), arguments.end(), "--qa-root") != arguments.end();
}

std::shared_ptr<Prototype> Prototype::create(std::filesystem::path directory, PrototypeEnvironment environment,
                                             Preread early) {
    // The constructor is private, so make_shared could not reach it. If start() throws, this
    // pointer is the last owner and the destructor runs in full.
    std::shared_ptr<Prototype> prototype(
        new Prototype(std::move(directory), std::move(environment), std::move(early.queue)));
    prototype->start(std::move(early.events));
    return prototype;
}

// Everything that can fail happens here; a throw destroys what was built, the ledger
// (and its lock) included.
Prototype::Prototype(std::filesystem::path directory, PrototypeEnvironment environment,
                     std::optional<QueueLedger::Preread> queue)
    : directory_(std::move(directory)),
      environment_(std::move(environment)),
      // The one-shot tick is cancelled with the coordinator's end.
      timings_(std::make_unique<RecordTimings>(*environment_.clock,
                                               [this] {
                                                   // The lock keeps the coordinator alive until tick()
                                                   // returns. Once the last owner is gone it yields
                                                   // null, so a tick during destruction does nothing.
                                                   if (auto self = weak_from_this().lock()) self->tick();
                                               })),
      dispatch_(*this, *timings_, environment_.sleep),
      liveExecutor_(std::make_unique<LiveExecutor>(*this, environment_, *timings_, dispatch_)),
      practiceExecutor_(std::make_unique<PracticeExecutor>(*this, environment_, *timings_, dispatch_)) {
    unlogged_.reserve(4);
    // ledger_ is still null while the initializers above run, so the members that receive *this
    // there must not use the ledger in their constructors.
    ledger_ = std::make_unique<QueueLedger>(directory_ / "queue.json", clock().wallNow(), std::move(queue));
    // The ledger's lock is held: no write of this folder's files can be running.
    fileio::removeStaleTemporaries(directory_);
    // The pointer is copied so that the callback below captures the clock and not the coordinator;
    // the clock must outlive the update check.
    const Clock* clock = environment_.clock;
    updateDiscovery_ = std::make_unique<UpdateDiscovery>(
        directory_, runningVersion(), runningBuild(), platform::operatingSystemVersion(), environment_.fetchCatalog,
        environment_.verifyCatalog, [clock] { return clock->wallNow(); }, environment_.sleep);
}

// A throw here (the audit log's load) still fails create(): the coordinator is released
// before anyone holds it, and with it the ledger's lock.
void Prototype::start(std::optional<audit::ReadLog> events) {
    // The loaded events come first, so that whatever is logged later is appended behind them. The
    // timer and the sleep monitor start last, when ledger state, log and previews are in place.
    loadEvents(std::move(events));
    sync();
    loadPreviews();

    std::weak_ptr<Prototype> weak = weak_from_this();
    timer_ = platform::Timer::every(limits::tickPeriodSeconds, [weak] {
        auto self = weak.lock();
        if (!self) return false;
        self->tick();
        return true;
    });

    if (environment_.sleepMonitor) {
        platform::SleepMonitor::Handlers handlers;
        // The handlers post to the main loop because the coordinator is confined to it. done()
        // stands outside the check, so the sleep request is answered even when the coordinator is
        // already gone.
        handlers.willSleep = [weak](std::function<void()> done) {
            platform::postToMain([weak, done = std::move(done)] {
                if (auto self = weak.lock()) self->interruptAll(sleepWakeReason);
                done();
            });
        };
        // A second pass on waking ends whatever is pending by then, such as records the first pass
        // did not reach.
        handlers.didWake = [weak] {
            platform::postToMain([weak] {
                if (auto self = weak.lock()) self->interruptAll(sleepWakeReason);
            });
        };
        sleepMonitor_ = environment_.sleepMonitor(std::move(handlers));
    }
}

Prototype::~Prototype() {
    // Before anything is undone: a click still waiting must find the ledger gone.
    liveExecutor_->end();
    timings_->end();
    sleepMonitor_.reset();
    timer_.cancel();
    // The writer writes what the file does not hold yet (events kept back during an
    // execution), then stops; the quiets end before it goes.
    dispatch_.end();
    auditWriter_.reset();
    // Balances the begin() of sync(), which may still be in force if records were pending at the
    // end.
    if (awakeActivity_ && environment_.idleInhibitor) environment_.idleInhibitor->end();
}

// ---- published setters ----

void Prototype::setSelectedID(std::optional<Uuid> id) {
    // The setters publish even when the value is unchanged, so a listener of changed() that calls
    // one of them unconditionally would recurse.
    selectedID_ = id;
    publish();
}

void Prototype::setSelectedObservationID(std::optional<Uuid> id) {
    browserTabs_.select(id);
    publish();
}

void Prototype::setSelectedAuction(std::optional<AuctionSelection> selection) {
    selectedAuction_ = std::move(selection);
    publish();
}

void Prototype::setPracticeDraft(std::optional<Uuid> tab) {
    practiceDraft_ = tab;
    publish();
}

void Prototype::setCapInput(std::string text) {
    capInput_ = std::move(text);
    publish();
}

void Prototype::setNotice(std::string text) {
    notice_ = std::move(text);
    publish();
}

void Prototype::setBrowserNotice(std::string text) {
    browserNotice_ = std::move(text);
    publish();
}

void Prototype::setHistoryRevision(std::int64_t revision) {
    historyRevision_ = revision;
    publish();
}

void Prototype::setLostPreparationCount(std::int64_t count) {
    lostPreparationCount_ = count;
    publish();
}

// ---- state ----

void Prototype::sync() {
    // Read in place: a copy of the ledger would cost in proportion to every finished record.
    std::vector<std::optional<AuctionRecord>> tabRecords;
    tabRecords.reserve(tabs_.size());
    // The callback only copies values out; tabs and listeners are told after the read is over.
    // Entry i of tabRecords belongs to tabs_[i], so each tab needs exactly one entry, empty when
    // no record names it.
    ledger_->read([&](const QueueSnapshot& snapshot) {
        reserved_ = snapshot.reserved();
        cap_ = snapshot.capCents;
        for (const auto& tab : tabs_) {
            auto found = std::find_if(snapshot.records.begin(), snapshot.records.end(),
                                      [&](const AuctionRecord& record) { return record.tab == tab->id(); });
            tabRecords.push_back(found == snapshot.records.end() ? std::nullopt : std::optional<AuctionRecord>(*found));
        }
    });
    // Overwrites typed text as well: a limit not yet saved is replaced at the next sync().
    capInput_ = numbers::formatCents(cap_);

    // Acts on changes only, so repeated calls with records pending begin the activity once. The
    // flag follows the need even where no inhibitor is supplied.
    const bool pending = !ledger_->pendingRecords().empty();
    if (pending && !awakeActivity_) {
        if (environment_.idleInhibitor) environment_.idleInhibitor->begin(awakeReason);
        awakeActivity_ = true;
    } else if (!pending && awakeActivity_) {
        if (environment_.idleInhibitor) environment_.idleInhibitor->end();
        awakeActivity_ = false;
    }

    for (std::size_t i = 0; i < tabs_.size(); ++i) tabs_[i]->setRecord(std::move(tabRecords[i]));
    publish();
}

std::optional<AuctionRecord> Prototype::record(const Uuid& id) const {
    return ledger_->read([&](const QueueSnapshot& snapshot) -> std::optional<AuctionRecord> {
        for (const auto& record : snapshot.records)
            if (record.id == id) return record;
        return std::nullopt;
    });
}

void Prototype::interruptAll(const std::string& reason) {
    for (const auto& record : ledger_->pendingRecords()) {
        // An attempting record may already have reached the page, so its result cannot be called a
        // plain interruption. After a sleep its message reads "Sleep/wake interrupted the
        // countdowns. Outcome uncertain."
        if (record.state == RecordState::attempting)
            finish(record.id, RecordState::unknown, reason + " Outcome uncertain.");
        else
            finish(record.id, RecordState::interrupted, reason);
    }
}

void Prototype::finish(const Uuid& id, RecordState state, const std::string& message) {
    // Works on a copy, so state and consumed below are those from before the change. An id without
    // a record takes the first branch too, and the ledger's own finish() decides on it.
    const auto found = record(id);
    if (!found || !found->live()) {
        try {
            ledger_->finish(id, state, message);
        } catch (const std::exception& error) {
            // The notice is set first because the event below logs its text as the reason. The
            // dispatch is not told, since the change was refused.
            setNotice(std::string("Storage or terminal-state guard blocked the change: ") + error.what());
            sync();
            log("finishBlocked", json::Writer().put("record", id).put("reason", notice_).take());
            return;
        }
        // Must precede the event, which logs reserved_: if 500 of 1200 reserved cents are
        // released, it has to say 700.
        sync();
        log(std::string(recordStateName(state)),
            json::Writer().put("record", id).put("message", message).put("reservedCents", reserved_).take());
        // After its event, so that one write of the log takes what the quiet kept back and it.
        dispatch_.recordEnded(id);
        return;
    }

    const std::string stage = found->consumed ? "after_claim" : "before_claim";
    // A claimed record whose click has sent nothing yet is released: the click finds the
    // claim ended before it sends.
    const bool sent = !(found->state == RecordState::claimed && liveExecutor_->nothingSent(id));
    try {
        // False is passed only for a claimed record with nothing sent. Every other state gives
        // true, an unclaimed record included, so the flag alone does not prove a click.
        ledger_->interruptLive(id, state, sent);
    } catch (const std::exception&) {
        // Returns before the event and recordEnded(), so a refused change is not reported as a
        // stopped execution.
        setNotice("Live state needs manual review.");
        return;
    }
    sync();
    log("liveExecutionStopped", json::Writer().put("record", id).put("stage", stage).put("reason", message).take());
    dispatch_.recordEnded(id);
}

void Prototype::executeLive(const AuctionRecord& record, std::function<void()> done) {
    liveExecutor_->execute(record, std::move(done));
}

void Prototype::calibrateDispatchClock(const AuctionRecord& record, ContinuousInstant deadline,
                                       std::function<void()> done) {
    liveExecutor_->calibrate(record, deadline, std::move(done));
}

void Prototype::checkLiveSpacing(ContinuousInstant deadline) const {
    // The check runs inside the read, against one snapshot, and its exception passes through to
    // the caller as the refusal.
    ledger_->read([&](const QueueSnapshot& snapshot) { timings_->checkSpacing(deadline, snapshot); });
}

}  // namespace lotmark
