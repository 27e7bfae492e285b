/*
 * Runs the practice tabs: opens them on fixture items, connects their callbacks to the
 * coordinator, and closes or removes them. A tab reports back by id, and the reports are matched
 * against the first ledger record carrying that id. An invalidation ends that record in a state
 * that depends on how far it had got, while a submission is logged only if it agrees with the
 * record field by field. Closing keeps a tab that has a record, so that the record can still name
 * it, and removes one that has none. Selection is split between selectedID_ here and browserTabs_
 * for manual tabs, so changes to one often have to adjust the other.
 */
#include "coordinator/prototype.hpp"

#include "coordinator/practice_executor.hpp"
#include "coordinator/record_timings.hpp"
#include "rules/auction_queue_limits.hpp"
#include "rules/fixture_destination.hpp"

#include <algorithm>
#include <limits>

namespace lotmark {

namespace {

using json::Json;

constexpr const char* closedReason = "The prepared browser tab closed.";
constexpr const char* noRoomMessage = "Remove a completed practice entry to make room.";

// Returns a copy, so callers can go on using the record after the ledger read that produced it has
// ended. Snapshot order decides when several records share the tab.
std::optional<AuctionRecord> firstRecordOfTab(const QueueSnapshot& snapshot, const Uuid& tab) {
    for (const auto& record : snapshot.records)
        if (record.tab == tab) return record;
    return std::nullopt;
}

// Yields nothing for a missing key, a non-integer or a value that does not fit, so a comparison
// with a real number then fails.
std::optional<std::int64_t> jsonInteger(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end()) return std::nullopt;
    // The unsigned case has to come first, because the JSON library also reports unsigned values
    // as integers. A value of 9223372036854775808, one past the signed maximum, is turned away
    // here instead of wrapping to a negative number.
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

// Accepts integers as well as fractions, so a click time of 1000 and one of 1000.5 are both
// readable.
std::optional<double> jsonNumber(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number()) return std::nullopt;
    return found->get<double>();
}

// Whether the page's report describes exactly this consumed record.
bool reportMatches(const AuctionRecord& record, const Json& payload) {
    // Payload fields that are missing or of the wrong type read as empty, which does not equal a
    // value held by the record. A record that is not yet consumed matches no report, whatever the
    // payload says.
    if (!payload.is_object() || !record.consumed) return false;
    if (jsonInteger(payload, "nativePageGeneration") != record.pageGeneration) return false;
    if (jsonString(payload, "nonce") != record.document) return false;
    if (jsonString(payload, "fixtureURL") != record.url) return false;
    // Brought to an optional string so that absence can be compared too: a record without an
    // authorization needs a payload without an authorization string.
    const std::optional<std::string> authorization =
        record.authorization ? std::optional<std::string>(record.authorization->string()) : std::nullopt;
    if (jsonString(payload, "authorization") != authorization) return false;
    if (jsonString(payload, "item") != record.item) return false;
    return jsonInteger(payload, "cents") == record.cents;
}

}  // namespace

// ---- practice tabs ----

std::shared_ptr<AuctionTab> Prototype::add() {
    // Practice tabs belong to the test mode; an ordinary run has none and says nothing.
    if (!qaRoot()) return nullptr;
    // The limit covers manual tabs, open practice tabs, active records and previews together, so a
    // practice tab can be refused because of manual ones.
    if (capacityInUse() >= AuctionQueueLimits::activeLimit) {
        setBrowserNotice(AuctionQueueLimits::capacityMessage(AuctionQueueLimits::activeLimit));
        return nullptr;
    }
    // Closed tabs still hold their items: their records keep naming them.
    const auto taken = [this](const std::string& item) {
        // An item counts as taken when a tab has it as its input, or when the address typed in the
        // tab leads to that item's fixture page.
        return std::any_of(tabs_.begin(), tabs_.end(), [&](const std::shared_ptr<AuctionTab>& tab) {
            if (tab->itemInput() == item) return true;
            const auto typed = FixtureDestination::destination(tab->addressInput());
            return typed && FixtureDestination::item(*typed) == item;
        });
    };
    // The first free item in fixture order is used. If every one is taken the loop falls through
    // to the notice about removing an entry.
    for (const std::string& item : FixtureDestination::items()) {
        if (taken(item)) continue;
        browserNotice_.clear();
        auto tab = makeTab(Uuid::random(), item);
        tabs_.push_back(tab);
        selectedID_ = tab->id();
        // The manual selection must be cleared as well, because cycleTabs() takes it in preference
        // to selectedID_ when it looks for the current tab.
        browserTabs_.select(std::nullopt);
        publish();
        return tab;
    }
    setBrowserNotice(noRoomMessage);
    return nullptr;
}

std::shared_ptr<AuctionTab> Prototype::makeTab(const Uuid& id, const std::string& item) {
    auto tab = std::make_shared<AuctionTab>(id, item, environment_.practiceTabs);
    // The coordinator holds the tab in tabs_ and the tab holds these callbacks, so a strong
    // pointer here would keep both alive for good. Once the coordinator is gone the callbacks do
    // nothing.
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
        // Fields that are not an object are replaced by an empty one, so the tab id can be added
        // by key. That id overwrites any "tab" entry already in the fields.
        Json logged = fields.is_object() ? fields : Json::object();
        logged["tab"] = tab.string();
        self->log(event, std::move(logged));
    };
    return tab;
}

void Prototype::invalidate(const Uuid& tab, const std::string& reason) {
    const auto found = ledger_->read([&](const QueueSnapshot& snapshot) { return firstRecordOfTab(snapshot, tab); });
    if (!found) return;
    // Before an attempt nothing can have been sent, so the record becomes invalid. During one the
    // outcome cannot be known, so it becomes unknown. Records in other states are left as they
    // are.
    if (AuctionRecord::isBeforeAttemptState(found->state)) {
        finish(found->id, RecordState::invalid, reason);
    } else if (found->state == RecordState::attempting) {
        finish(found->id, RecordState::unknown, reason + " Submission may have occurred; no retry.");
    }
}

void Prototype::submission(const Uuid& tabID, const Json& payload) {
    const auto found = ledger_->read([&](const QueueSnapshot& snapshot) { return firstRecordOfTab(snapshot, tabID); });
    const auto tab = std::find_if(tabs_.begin(), tabs_.end(),
                                  [&](const std::shared_ptr<AuctionTab>& each) { return each->id() == tabID; });
    // A report needs a record, a full match and a tab still in tabs_. Otherwise it is logged as
    // rejected, and neither the event count nor the record changes.
    if (!found || !reportMatches(*found, payload) || tab == tabs_.end()) {
        log("rejectedEvent", json::Writer().put("tab", tabID).take());
        return;
    }
    const AuctionRecord& record = *found;
    const std::shared_ptr<AuctionTab> accepted = *tab;
    accepted->events += 1;
    accepted->changed().emit();

    // Starts from the page's own payload, then sets the record and tab ids over it, so the
    // coordinator's ids win over entries of the same name.
    Json fields = payload;
    fields["record"] = record.id.string();
    fields["tab"] = tabID.string();
    // A record without a dispatch deadline has nothing to measure the click against.
    if (const auto click = jsonNumber(payload, "clickEpochMilliseconds"); click && record.deadline) {
        const double deadline = record.deadline->epochMilliseconds();
        // Positive means late. With a deadline at 10000 ms, a dispatch at 10005 and a click at
        // 10012, the click is 12 late, made up of 5 before dispatch and 7 of browser action.
        fields["clickLateMs"] = *click - deadline;
        const LiveTiming* timing = timings_->find(record.id);
        if (timing && timing->schedulerLatencyMs)
            fields["schedulerLateMs"] = *timing->schedulerLatencyMs;
        else
            fields.erase("schedulerLateMs");
        if (timing && timing->dispatchEpochMs) {
            const double epoch = *timing->dispatchEpochMs;
            fields["nativeDispatchEpochMs"] = epoch;
            fields["browserActionLatencyMs"] = *click - epoch;
            fields["preDispatchLateMs"] = epoch - deadline;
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
    // Its neighbour in the strip, where the manual tabs' chips come first: the open practice tab
    // after it, else the one before it, else the last manual tab.
    std::optional<Uuid> after, before;
    const auto at = std::find(tabs_.begin(), tabs_.end(), tab);
    // "before" is overwritten on each pass and "after" is set once, so both end as the nearest
    // open neighbour. Closing B in A, B, C, D with C already closed gives A before and D after,
    // and D is chosen.
    for (auto each = tabs_.begin(); each != tabs_.end(); ++each) {
        if (each == at || (*each)->closed()) continue;
        if (each < at) before = (*each)->id();
        if (each > at && !after) after = (*each)->id();
    }
    // remove() below selects a tab of its own choosing.
    const bool selected = selectedID_ == id;
    tab->invalidateContext(closedReason);
    tab->setClosed();
    tab->stopLoading();

    // With a record the tab stays in tabs_ as closed, and its item remains taken. Without one the
    // tab goes, so a draft or auction selection that names it has to be cleared too.
    if (!tab->record()) {
        remove(tab);
        if (practiceDraft_ == id) practiceDraft_.reset();
        if (selectedAuction_ && *selectedAuction_ == AuctionSelection::practice(id)) selectedAuction_.reset();
    }
    if (selected) {
        if (after || before) {
            selectedID_ = after ? after : before;
        } else {
            // No open practice tab is left, so the last manual tab takes over unless a manual tab
            // is already selected.
            selectedID_.reset();
            const auto& manual = browserTabs_.tabs();
            if (!browserTabs_.selectedID() && !manual.empty()) browserTabs_.select(manual.back()->id);
        }
    }
    publish();
}

void Prototype::remove(const std::shared_ptr<AuctionTab>& removing) {
    if (!removing) return;
    const std::shared_ptr<AuctionTab> tab = removing;
    // The ledger is asked first and may refuse by throwing. The tab then stays in place and shows
    // the refusal, so a record is not left behind without its tab.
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

// Called from tick() on a later turn of the main loop, when the record has already been claimed
// through dispatch_.
void Prototype::execute(const AuctionRecord& record, ContinuousInstant deadline, std::function<void()> done) {
    practiceExecutor_->execute(record, deadline, std::move(done));
}

}  // namespace lotmark
