#include "coordinator/prototype.hpp"

#include "coordinator/run_once.hpp"
#include "rules/auction_queue_limits.hpp"
#include "rules/fixture_destination.hpp"
#include "rules/limits.hpp"

#include <algorithm>
#include <limits>

namespace lotmark {

namespace {

using json::Json;

constexpr const char* closedReason = "The prepared browser tab closed.";
constexpr const char* noRoomMessage = "Remove a completed practice entry to make room.";

constexpr double readinessWatchdogSeconds = 0.4;
constexpr double acknowledgementWatchdogSeconds = 2.0;
constexpr double reportWaitSeconds = 0.02;
constexpr int reportWaitSleeps = 10;

std::optional<AuctionRecord> firstRecordOfTab(const QueueSnapshot& snapshot, const Uuid& tab) {
    for (const auto& record : snapshot.records)
        if (record.tab == tab) return record;
    return std::nullopt;
}

std::optional<std::int64_t> jsonInteger(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end()) return std::nullopt;
    if (found->is_number_unsigned()) {
        const auto value = found->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(value);
    }
    if (found->is_number_integer()) return found->get<std::int64_t>();
    return std::nullopt;
}

std::optional<std::string> jsonString(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

std::optional<double> jsonNumber(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number()) return std::nullopt;
    return found->get<double>();
}

// Whether the page's report describes exactly this consumed record.
bool reportMatches(const AuctionRecord& record, const Json& payload) {
    if (!payload.is_object() || !record.consumed) return false;
    if (jsonInteger(payload, "nativePageGeneration") != record.pageGeneration) return false;
    if (jsonString(payload, "nonce") != record.document) return false;
    if (jsonString(payload, "fixtureURL") != record.url) return false;
    const std::optional<std::string> authorization =
        record.authorization ? std::optional<std::string>(record.authorization->string()) : std::nullopt;
    if (jsonString(payload, "authorization") != authorization) return false;
    if (jsonString(payload, "item") != record.item) return false;
    return jsonInteger(payload, "cents") == record.cents;
}

}  // namespace

// ---- practice tabs ----

std::shared_ptr<AuctionTab> Prototype::add() {
    if (capacityInUse() >= AuctionQueueLimits::activeLimit) {
        setBrowserNotice(AuctionQueueLimits::capacityMessage(AuctionQueueLimits::activeLimit));
        return nullptr;
    }
    // Closed tabs still hold their items: their records keep naming them.
    const auto taken = [this](const std::string& item) {
        return std::any_of(tabs_.begin(), tabs_.end(), [&](const std::shared_ptr<AuctionTab>& tab) {
            if (tab->itemInput() == item) return true;
            const auto typed = FixtureDestination::destination(tab->addressInput());
            return typed && FixtureDestination::item(*typed) == item;
        });
    };
    for (const std::string& item : FixtureDestination::items()) {
        if (taken(item)) continue;
        browserNotice_.clear();
        auto tab = makeTab(Uuid::random(), item);
        tabs_.push_back(tab);
        selectedID_ = tab->id();
        selectedObservationID_.reset();
        publish();
        return tab;
    }
    setBrowserNotice(noRoomMessage);
    return nullptr;
}

std::shared_ptr<AuctionTab> Prototype::makeTab(const Uuid& id, const std::string& item) {
    auto tab = std::make_shared<AuctionTab>(id, item, environment_.practiceTabs);
    std::weak_ptr<Prototype> weak = weak_from_this();
    tab->onInvalidation = [weak](const Uuid& tab, const std::string& reason) {
        if (auto self = weak.lock()) self->invalidate(tab, reason);
    };
    tab->onSubmission = [weak](const Uuid& tab, const Json& payload) {
        if (auto self = weak.lock()) self->submission(tab, payload);
    };
    tab->onBrowserEvent = [weak](const Uuid& tab, const std::string& event, const Json& fields) {
        auto self = weak.lock();
        if (!self) return;
        Json logged = fields.is_object() ? fields : Json::object();
        logged["tab"] = tab.string();
        self->log(event, std::move(logged));
    };
    return tab;
}

void Prototype::invalidate(const Uuid& tab, const std::string& reason) {
    const auto found = firstRecordOfTab(ledger_->snapshot(), tab);
    if (!found) return;
    if (AuctionRecord::isBeforeAttemptState(found->state)) {
        finish(found->id, RecordState::invalid, reason);
    } else if (found->state == RecordState::attempting) {
        finish(found->id, RecordState::unknown, reason + " Submission may have occurred; no retry.");
    }
}

void Prototype::submission(const Uuid& tabID, const Json& payload) {
    const auto found = firstRecordOfTab(ledger_->snapshot(), tabID);
    const auto tab = std::find_if(tabs_.begin(), tabs_.end(),
                                  [&](const std::shared_ptr<AuctionTab>& each) { return each->id() == tabID; });
    if (!found || !reportMatches(*found, payload) || tab == tabs_.end()) {
        log("rejectedEvent", json::Writer().put("tab", tabID).take());
        return;
    }
    const AuctionRecord& record = *found;
    const std::shared_ptr<AuctionTab> accepted = *tab;
    accepted->events += 1;
    accepted->changed().emit();

    Json fields = payload;
    fields["record"] = record.id.string();
    fields["tab"] = tabID.string();
    // A record without a dispatch deadline has nothing to measure the click against.
    if (const auto click = jsonNumber(payload, "clickEpochMilliseconds"); click && record.deadline) {
        const double deadline = record.deadline->epochMilliseconds();
        fields["clickLateMs"] = *click - deadline;
        if (const auto latency = schedulerLatency_.find(record.id); latency != schedulerLatency_.end())
            fields["schedulerLateMs"] = latency->second;
        else
            fields.erase("schedulerLateMs");
        if (const auto epoch = dispatchEpoch_.find(record.id); epoch != dispatchEpoch_.end()) {
            fields["nativeDispatchEpochMs"] = epoch->second;
            fields["browserActionLatencyMs"] = *click - epoch->second;
            fields["preDispatchLateMs"] = epoch->second - deadline;
        }
    }
    // No frontmost application is known on this desktop, so "processIsFrontmost" is never set.
    log("fixtureSubmission", std::move(fields));
}

void Prototype::closePractice(const std::shared_ptr<AuctionTab>& closing) {
    if (!closing) return;
    // The argument may be an element of `tabs`, which remove() erases.
    const std::shared_ptr<AuctionTab> tab = closing;
    const Uuid id = tab->id();
    tab->invalidateContext(closedReason);
    tab->setClosed();
    tab->stopLoading();

    if (!tab->record()) {
        remove(tab);
        if (practiceDraft_ == id) practiceDraft_.reset();
        if (selectedAuction_ && *selectedAuction_ == AuctionSelection::practice(id)) selectedAuction_.reset();
    }
    if (selectedID_ == id) {
        const auto open = std::find_if(tabs_.begin(), tabs_.end(),
                                       [](const std::shared_ptr<AuctionTab>& each) { return !each->closed(); });
        if (open != tabs_.end()) {
            selectedID_ = (*open)->id();
        } else {
            selectedID_.reset();
            selectedObservationID_ = observationTabs_.empty() ? std::nullopt
                                                              : std::optional<Uuid>(observationTabs_.front()->id);
        }
    }
    publish();
}

void Prototype::remove(const std::shared_ptr<AuctionTab>& removing) {
    if (!removing) return;
    const std::shared_ptr<AuctionTab> tab = removing;
    if (const auto& record = tab->record()) {
        try {
            ledger_->remove(record->id);
        } catch (const std::exception& refusal) {
            tab->setNotice(refusal.what());
            return;
        }
    }
    tab->stopLoading();
    const Uuid id = tab->id();
    std::erase_if(tabs_, [&](const std::shared_ptr<AuctionTab>& each) { return each->id() == id; });
    if (selectedID_ == id) selectedID_ = tabs_.empty() ? std::nullopt : std::optional<Uuid>(tabs_.front()->id());
    sync();
}

// ---- practice execution ----

namespace {

// One practice dispatch across its waits. It holds the coordinator, so a dispatch always
// reaches its end; the end runs exactly once, also when a page answer is dropped.
struct PracticeRun {
    PracticeRun(std::shared_ptr<Prototype> owner, AuctionRecord dispatched, ContinuousInstant due,
                std::function<void()> closing)
        : self(std::move(owner)), record(std::move(dispatched)), deadline(due), end(std::move(closing)) {}

    std::shared_ptr<Prototype> self;
    AuctionRecord record;
    ContinuousInstant deadline;
    std::weak_ptr<AuctionTab> tab;
    // The claimed record, as the ledger answered it.
    std::optional<AuctionRecord> claimed;
    std::optional<std::string> answer;
    int sleeps = 0;
    platform::Timer wait;
    // Last, so that it runs while the members above are still there.
    RunOnce end;
};

}  // namespace

void Prototype::execute(const AuctionRecord& dispatched, ContinuousInstant deadline, std::function<void()> done) {
    const Uuid id = dispatched.id;
    auto self = shared_from_this();
    auto run = std::make_shared<PracticeRun>(self, dispatched, deadline, [self, id, done = std::move(done)] {
        self->activeExecutions_ -= 1;
        self->busyID_.reset();
        self->publish();
        self->log("engineEnd", json::Writer().put("record", id).put("active", self->activeExecutions_).take());
        if (done) done();
    });

    // Any error of the page, the ledger or a wait ends here, and nothing escapes.
    const auto fail = [](const std::shared_ptr<PracticeRun>& run) {
        try {
            Prototype& self = *run->self;
            const Uuid id = run->record.id;
            if (const auto current = self.record(id);
                current && (current->state == RecordState::armed || current->state == RecordState::attempting)) {
                if (current->consumed)
                    self.finish(id, RecordState::unknown, "Uncertain acknowledgement; reservation retained.");
                else
                    self.finish(id, RecordState::invalid, "Readiness or storage failed; no action dispatched.");
            }
        } catch (...) {
        }
        run->end.run();
    };
    const auto stillIn = [](Prototype& self, const Uuid& id, RecordState state) {
        const auto current = self.record(id);
        return current && current->state == state;
    };
    const auto lateness = [](const std::shared_ptr<PracticeRun>& run) {
        return run->self->clock().continuousNow() - run->deadline;
    };

    // Phase 4: the classification, once the report wait is over.
    const auto classify = [stillIn](const std::shared_ptr<PracticeRun>& run) {
        Prototype& self = *run->self;
        const Uuid id = run->record.id;
        if (!stillIn(self, id, RecordState::attempting)) return run->end.run();
        const auto tab = run->tab.lock();
        const int reports = tab ? tab->events : 0;
        if (run->answer == "executed" && reports == 1) {
            self.finish(id, RecordState::executed, "One local fixture action acknowledged.");
        } else if (run->answer == "invalid" && reports == 0) {
            self.finish(id, RecordState::invalid, "Fixture rejected the bound action. No retry.");
        } else {
            self.finish(id, RecordState::unknown, "Result ambiguous. Maximum remains reserved; no retry.");
        }
        run->end.run();
    };

    // After "executed": up to ten short sleeps while no report has been accepted.
    auto reportWait = std::make_shared<std::function<void(const std::shared_ptr<PracticeRun>&)>>();
    *reportWait = [fail, classify, weakWait = std::weak_ptr(reportWait)](const std::shared_ptr<PracticeRun>& run) {
        try {
            const auto tab = run->tab.lock();
            if ((tab && tab->events > 0) || run->sleeps >= reportWaitSleeps) return classify(run);
            const auto& sleep = run->self->environment().sleep;
            const auto next = weakWait.lock();
            if (!sleep || !next) return fail(run);
            run->sleeps += 1;
            run->wait = sleep(reportWaitSeconds, [run, next] { (*next)(run); });
        } catch (...) {
            fail(run);
        }
    };

    const auto clicked = [fail, stillIn, classify, reportWait](const std::shared_ptr<PracticeRun>& run,
                                                               AuctionTab::PerformAnswer answer) {
        try {
            if (answer.error) return fail(run);
            // The acknowledgement watchdog may have ended the record meanwhile.
            if (!stillIn(*run->self, run->record.id, RecordState::attempting)) return run->end.run();
            run->answer = answer.outcome;
            if (run->answer == "executed") return (*reportWait)(run);
            classify(run);
        } catch (...) {
            fail(run);
        }
    };

    const auto ready = [fail, stillIn, lateness, clicked](const std::shared_ptr<PracticeRun>& run,
                                                          AuctionTab::InspectAnswer answer) {
        try {
            if (answer.error) return fail(run);
            Prototype& self = *run->self;
            const Uuid id = run->record.id;
            if (self.executionStopped()) return run->end.run();
            // The readiness watchdog may have expired it meanwhile.
            if (!stillIn(self, id, RecordState::armed)) return run->end.run();
            const auto tab = run->tab.lock();
            if (!answer.ready || !tab || !tab->matches(run->record) || tab->closed() ||
                tab->web().uri() != run->record.url) {
                self.finish(id, RecordState::invalid, "Prepared control or amount changed.");
                return run->end.run();
            }
            if (!(lateness(run) <= limits::latenessTolerance)) {
                self.finish(id, RecordState::expired, "Readiness check was late; no action.");
                return run->end.run();
            }

            // The durable claim: once consumed the record is never dispatched again.
            run->claimed = self.ledger().consume(id);
            self.sync();

            self.watch(acknowledgementWatchdogSeconds, [weak = std::weak_ptr<Prototype>(run->self), id] {
                auto owner = weak.lock();
                if (!owner) return;
                const auto current = owner->record(id);
                if (current && current->state == RecordState::attempting)
                    owner->finish(id, RecordState::unknown,
                                  "Acknowledgement timed out. Reservation retained; no retry.");
            });

            const AuctionRecord& claimed = *run->claimed;
            // Both come from arming; a record without them cannot be acted on.
            if (!claimed.deadline || !claimed.authorization) return fail(run);
            const double target = claimed.deadline->epochSeconds();
            self.log("claimPersisted",
                     json::Writer().put("record", id).put("authorization", *claimed.authorization).take());

            if (!(lateness(run) <= limits::latenessTolerance)) {
                self.finish(id, RecordState::unknown,
                            "Durable claim missed dispatch window. No action sent; consumed reservation retained for "
                            "review.");
                return run->end.run();
            }
            self.log("invocation", json::Writer()
                                       .put("record", id)
                                       .put("tab", claimed.tab)
                                       .put("item", claimed.item)
                                       .put("authorization", *claimed.authorization)
                                       .put("dispatchLateMs", lateness(run) * 1000.0)
                                       .take());
            self.dispatchEpoch_[id] = self.clock().wallNow().epochMilliseconds();
            tab->perform(claimed, target * 1000.0, (target + limits::latenessTolerance) * 1000.0,
                         [run, clicked](AuctionTab::PerformAnswer answer) { clicked(run, std::move(answer)); });
        } catch (...) {
            fail(run);
        }
    };

    try {
        // Phase 1: the tab must still hold the control the record was armed for.
        const auto found = std::find_if(tabs_.begin(), tabs_.end(),
                                        [&](const std::shared_ptr<AuctionTab>& each) { return each->id() == dispatched.tab; });
        const std::shared_ptr<AuctionTab> tab = found == tabs_.end() ? nullptr : *found;
        const auto holds = [&] {
            if (!tab || !tab->binding() || tab->closed()) return false;
            const ControlBinding& binding = *tab->binding();
            return binding.tab == dispatched.tab && binding.nonce == dispatched.document &&
                   binding.control == dispatched.control && binding.cents == dispatched.cents &&
                   binding.item == dispatched.item && dispatched.pageGeneration &&
                   *dispatched.pageGeneration == binding.generation && tab->matches(dispatched) &&
                   tab->web().uri() == dispatched.url;
        };
        if (!holds()) {
            finish(id, RecordState::invalid, "Bound tab/control identity changed.");
            return run->end.run();
        }
        run->tab = tab;

        watch(readinessWatchdogSeconds, [weak = std::weak_ptr<Prototype>(self), id] {
            auto owner = weak.lock();
            if (!owner) return;
            const auto current = owner->record(id);
            if (current && current->state == RecordState::armed && owner->busyID_ == id)
                owner->finish(id, RecordState::expired, "Readiness response missed its deadline.");
        });

        tab->inspect(dispatched, [run, ready](AuctionTab::InspectAnswer answer) { ready(run, std::move(answer)); });
    } catch (...) {
        fail(run);
    }
}

}  // namespace lotmark
