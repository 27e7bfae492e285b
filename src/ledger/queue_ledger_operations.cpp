// The ledger's operations. Each one runs in the frame of queue_ledger.cpp: enter()
// (lock, fault latch), its own checks on data(), the change on a copy of the record it
// touches, then the save that re-encodes only that record.

#include "base/errors.hpp"
#include "base/file_io.hpp"
#include "ledger/queue_ledger.hpp"
#include "rules/auction_queue_limits.hpp"
#include "rules/countdown_entry.hpp"
#include "rules/limits.hpp"
#include "rules/live_admission_error.hpp"
#include "rules/manual_input.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>

namespace lotmark {

namespace {

// A value of the enumeration, not the placeholder nor a cast from elsewhere.
bool known(ReviewFinding finding) {
    return finding == ReviewFinding::accepted || finding == ReviewFinding::rejected || finding == ReviewFinding::absent;
}
bool known(AuctionResult result) { return result == AuctionResult::won || result == AuctionResult::outbid; }

// Counts practice and live records together, so admitLive and registerRecord share one limit. The
// scan covers finished records too and relies on occupiesActiveCapacity() to leave out those that
// no longer count.
std::int64_t occupyingCount(const QueueSnapshot& data) {
    return std::count_if(data.records.begin(), data.records.end(),
                         [](const AuctionRecord& r) { return r.occupiesActiveCapacity(); });
}

// The index of the first record with `id`, if any.
std::optional<std::size_t> find(const QueueSnapshot& data, const Uuid& id) {
    for (std::size_t i = 0; i < data.records.size(); ++i)
        if (data.records[i].id == id) return i;
    return std::nullopt;
}

// The first record with `id` that carries a grant, else LiveAdmissionError::state().
std::size_t findLive(const QueueSnapshot& data, const Uuid& id) {
    const auto index = find(data, id);
    // An id that is not in the ledger and the id of a practice record get the same refusal, so
    // callers may dereference live() on the returned index without a further check.
    if (!index || !data.records[*index].live()) throw LiveAdmissionError::state();
    return *index;
}

// The state a live record takes for the marketplace's verdict.
RecordState stateFor(LiveOutcome outcome) {
    // No default case: unknown breaks out to the return below, and a value outside the enumeration
    // ends there too. The doubtful result is therefore the one that keeps the money reserved.
    switch (outcome) {
    case LiveOutcome::accepted: return RecordState::accepted;
    case LiveOutcome::rejected: return RecordState::rejected;
    case LiveOutcome::unknown: break;
    }
    return RecordState::unknown;
}

QueueError capacityRefusal() {
    return QueueError::rejected(AuctionQueueLimits::capacityMessage(AuctionQueueLimits::activeLimit));
}

}  // namespace

// --- Live records ---

AuctionRecord QueueLedger::admitLive(const LiveAuthorization& grant, const std::optional<LiveAuthorization>& confirmed,
                                     const LivePreparedIdentity& current, const LiveBuildDecision& decision,
                                     const LiveReleasePolicy& policy, Date now) {
    // Held until the function returns, so the capacity, duplicate, cap and spacing checks still
    // hold when the new record is appended.
    auto guard = enter();
    if (occupyingCount(data()) >= AuctionQueueLimits::activeLimit) throw capacityRefusal();
    // Looks at finished records as well, unlike the item and tab check below: a grant that has
    // produced a record cannot produce a second one, however the first ended.
    for (const auto& record : data().records)
        if (record.authorization == grant.id) throw LiveAdmissionError::state();
    for (const auto& record : data().records) {
        // A finished record blocks neither its item nor its tab, so both can be used again under a
        // new grant.
        if (record.isTerminal()) continue;
        if (record.item == grant.prepared.item || record.tab == grant.prepared.tab) throw LiveAdmissionError::state();
    }
    // Both sums are read before this grant is added: reserved() does not yet include its exposure.
    // The grant applies its own rules to them and throws its own error.
    grant.admit(confirmed, current, decision, policy, data().capCents, data().reserved(), now);
    for (const auto& record : data().records) {
        // Spacing is checked against practice and live records alike. The comparison is strict:
        // targets 2.9 seconds apart are refused, exactly 3.0 pass. A pending record without a
        // deadline reads as distantPast and so does not stand in the way.
        if (!AuctionRecord::isPendingState(record.state)) continue;
        // No target is ever moved to make room.
        if (std::abs(grant.target - record.deadline.value_or(Date::distantPast())) < conflictMargin)
            throw LiveAdmissionError::target();
    }

    const LivePreparedIdentity& prepared = grant.prepared;
    AuctionRecord record(Uuid::random(), prepared.item, prepared.tab, prepared.url, prepared.selection, "confirm",
                         prepared.maximumCents, prepared.generation);
    record.state = RecordState::armed;
    record.authorization = grant.id;
    record.hours = grant.hours;
    record.minutes = grant.minutes;
    record.seconds = grant.seconds;
    record.secondsSpecified = grant.seconds.has_value();
    record.synchronizedAt = grant.synchronizedAt;
    record.deadline = grant.target;
    // Reserves the grant's total exposure, not the maximumCents given to the constructor above.
    // claimLive refuses the record if this amount and the grant's total ever differ.
    record.reservation = grant.totalExposureCents;
    record.outcome = "One live action authorized";
    // The whole grant travels with the record. The later live operations take their target,
    // expiry, item and exposure from this copy, and its presence makes arm, consume, finish and
    // remove refuse the record.
    record.live_ = grant;

    saveAppended(record);
    return record;
}

// Checks that the armed record, its grant, the caller's current page identity and the release
// policy still agree, then saves the claim. The window is handed out last, so a caller whose claim
// could not be saved gets an exception and no window to act in.
ClosedInterval<Date> QueueLedger::claimLive(const Uuid& id, const LivePreparedIdentity& current,
                                            const LiveBuildDecision& decision, const LiveReleasePolicy& policy,
                                            Date now, double elapsed, double awakeElapsed) {
    auto guard = enter();
    const std::size_t index = findLive(data(), id);
    // This reference and the grant below point into the ledger's own data, which saveRecord
    // replaces. Both are last used before that call; keep it so when adding steps.
    const AuctionRecord& record = data().records[index];
    const LiveAuthorization& grant = *record.live();
    // The first claim changes both the state and the consumed flag, so a second claim for the same
    // id stops here.
    if (record.state != RecordState::armed || record.consumed) throw LiveAdmissionError::state();
    if (!(grant.prepared == current)) throw LiveAdmissionError::state();
    // This record's reservation is already part of the sum, so equality is fine: 5000 reserved
    // under a cap of 5000 passes, 5001 does not.
    if (data().reserved() > data().capCents) throw LiveAdmissionError::state();
    if (record.reservation != grant.totalExposureCents) throw LiveAdmissionError::state();
    // One version must appear in three places: the grant, the policy passed in and the decision. A
    // grant without a version fails, as does a decision that is not eligible or was made for
    // another scope.
    const bool policyAgrees = grant.policyVersion && *grant.policyVersion == policy.version && decision.eligible() &&
                              decision.policyVersion() == policy.version && decision.scope() == grant.scope;
    if (!policyAgrees) throw LiveAdmissionError::releaseReview();
    // Worked out before anything changes: if the grant refuses the given times, the exception
    // leaves the record armed and unconsumed.
    const ClosedInterval<Date> window = grant.executionWindow(now, elapsed, awakeElapsed, policy);

    AuctionRecord claimed = record;
    claimed.state = RecordState::claimed;
    claimed.consumed = true;
    claimed.outcome = "Claim persisted before browser dispatch";
    saveRecord(index, std::move(claimed));
    return window;
}

// Handles a claimed record in one of two ways. A clean report of no invocation ends it at once as
// invalid; otherwise an acceptable invocation time is saved first, and classifyLive then decides
// the final state from the evidence.
void QueueLedger::resolveLive(const Uuid& id, std::optional<Date> invokedAt, bool noInvocation,
                              const std::vector<LiveAcknowledgement>& evidence, Date now,
                              std::optional<ClosedInterval<Date>> invocationWindow) {
    auto guard = enter();
    const std::size_t index = findLive(data(), id);
    if (data().records[index].state != RecordState::claimed) throw LiveAdmissionError::state();
    // A copy, not a reference, so it does not depend on the stored record that the saves below
    // replace.
    const LiveAuthorization grant = *data().records[index].live();

    // The flag alone does not free the money. If an invocation time or any evidence comes with it,
    // the reports disagree and the record goes through classification instead.
    if (noInvocation && !invokedAt && evidence.empty()) {
        AuctionRecord record = data().records[index];
        record.state = RecordState::invalid;
        record.reservation = 0;
        record.outcome = "Control rejected before invocation";
        saveRecord(index, std::move(record));
        return;
    }

    const ClosedInterval<Date> window = invocationWindow.value_or(ClosedInterval<Date>{grant.target, grant.expires});
    // The window may be shifted slightly but not stretched: no longer than the grant's own, with
    // each end within one second of it. For a grant from 100 to 110, 100.5 to 110.5 passes, 99.5
    // to 110.5 fails on its length of 11, and 101.5 to 111.5 fails on the shift.
    const bool windowAgrees = window.upperBound - window.lowerBound <= grant.expires - grant.target &&
                              std::abs(window.lowerBound - grant.target) <= 1.0 &&
                              std::abs(window.upperBound - grant.expires) <= 1.0;
    // Without a window from the caller, the grant's own is used and the invocation time must also
    // not lie after now. With a supplied window, only the window bounds the time.
    const bool accepted =
        invokedAt && windowAgrees && window.contains(*invokedAt) && (invocationWindow.has_value() || *invokedAt <= now);
    if (accepted) {
        AuctionRecord record = data().records[index];
        record.state = RecordState::attempted;
        record.invokedAt_ = invokedAt;
        record.outcome = "Local invocation observed";
        // Saved before classifying because classifyLive reads the invocation time from the stored
        // record. Should the second write not happen, the file shows an attempted record with its
        // amount still reserved.
        saveRecord(index, std::move(record));
    }
    // Runs even when the invocation time was not accepted; invokedAt_ then stays unset, and
    // classify judges the evidence without it.
    classifyLive(index, evidence, now);
}

// Turns the evidence into the record's final state, reservation and acknowledgement fields, and
// saves them in one write. The lock is recursive, so taking it again under resolveLive or
// reconcileLive does not block.
void QueueLedger::classifyLive(std::size_t index, const std::vector<LiveAcknowledgement>& evidence, Date now) {
    std::lock_guard guard(lock_);
    if (!data().records.at(index).live()) throw LiveAdmissionError::state();
    AuctionRecord record = data().records[index];
    // Refers to the grant inside the local copy, so it stays valid until that copy is moved into
    // saveRecord at the end.
    const LiveAuthorization& grant = *record.live_;
    const LiveOutcome outcome = LiveAcknowledgement::classify(evidence, grant, record.invokedAt_, now);

    // Collects the distinct outcomes: two accepted items count as one, while accepted plus
    // rejected count as two and mark a conflict. The mark is only ever set here, and reconcileLive
    // and the owner review operations refuse a record that carries it.
    std::set<LiveOutcome> outcomes;
    for (const auto& item : evidence) outcomes.insert(item.outcome);
    if (outcomes.size() >= 2) record.acknowledgementConflict_ = true;

    record.state = stateFor(outcome);
    // Only an explicit rejection frees the amount. Accepted and unknown both hold the grant's full
    // exposure.
    record.reservation = outcome == LiveOutcome::rejected ? 0 : grant.totalExposureCents;
    if (outcome == LiveOutcome::unknown) {
        record.outcome = "Review outcome manually. No retry.";
        record.acknowledgementReferences_.reset();
        record.acknowledgedAt_.reset();
    } else {
        record.outcome = "Explicit acknowledgement recorded";
        // The set drops repeated references and sorts them: b, a, b is stored as a, b.
        std::set<std::string> references;
        // front() needs at least one item, so this branch counts on classify answering unknown for
        // empty evidence.
        Date earliest = evidence.front().observedAt;
        for (const auto& item : evidence) {
            references.insert(item.reference);
            earliest = std::min(earliest, item.observedAt);
        }
        record.acknowledgementReferences_ = std::vector<std::string>(references.begin(), references.end());
        record.acknowledgedAt_ = earliest;
    }
    saveRecord(index, std::move(record));
}

void QueueLedger::reconcileLive(const Uuid& id, const std::vector<LiveAcknowledgement>& evidence, Date now) {
    auto guard = enter();
    const std::size_t index = findLive(data(), id);
    const AuctionRecord& record = data().records[index];
    // The conflict flag is optional, and comparing with true lets an unset one pass. If the new
    // evidence still classifies as unknown without a conflict, the record stays open to another
    // call.
    if (record.state != RecordState::unknown || record.acknowledgementConflict() == true)
        throw LiveAdmissionError::state();
    classifyLive(index, evidence, now);
}

// Ends a claimed record whose authorization ran out with no invocation recorded. It is the
// caller's request, but the expiry is checked here again, and too early a call is refused without
// changing anything.
void QueueLedger::expireClaimedLiveBeforeInvocation(const Uuid& id, Date now, std::optional<double> elapsed) {
    auto guard = enter();
    const std::size_t index = findLive(data(), id);
    const AuctionRecord& record = data().records[index];
    const LiveAuthorization& grant = *record.live();
    if (record.state != RecordState::claimed || !record.consumed || record.invokedAt())
        throw LiveAdmissionError::state();
    // When elapsed is given, it alone decides and now is ignored, so a changed wall clock has no
    // effect. With synchronizedAt 100 and expires 160, an elapsed of 60 expires the grant and 59.9
    // does not; NaN or infinity counts as not expired.
    const bool expired =
        elapsed ? std::isfinite(*elapsed) && *elapsed >= grant.expires - grant.synchronizedAt : now >= grant.expires;
    if (!expired) throw LiveAdmissionError::state();

    AuctionRecord changed = record;
    changed.state = RecordState::expired;
    changed.reservation = 0;
    changed.outcome = "Authorization expired before any control invocation. No retry.";
    saveRecord(index, std::move(changed));
}

void QueueLedger::interruptLive(const Uuid& id, RecordState state, bool sent) {
    auto guard = enter();
    // Only end states that mean no action was taken are accepted as the request, even though a
    // claimed or attempted record may end up unknown instead.
    if (!AuctionRecord::isNoActionEndState(state)) throw LiveAdmissionError::state();
    const std::size_t index = findLive(data(), id);

    AuctionRecord record = data().records[index];
    // Cancelled is possible only while the record is armed; once claimed, it is refused whatever
    // sent says. An attempted record does not qualify here even with sent false, so it falls to
    // the branch below and keeps its reservation.
    if (record.state == RecordState::armed ||
        (record.state == RecordState::claimed && !sent && state != RecordState::cancelled)) {
        record.state = state;
        record.reservation = 0;
    } else if ((record.state == RecordState::claimed || record.state == RecordState::attempted) &&
               state != RecordState::cancelled) {
        // It may have reached the page: the amount stays held for the owner's review.
        record.state = RecordState::unknown;
    } else {
        throw LiveAdmissionError::state();
    }
    record.outcome = "Execution interrupted. No retry.";
    saveRecord(index, std::move(record));
}

// --- Owner review, History and cap ---

void QueueLedger::reconcileLiveManually(const Uuid& id, const std::string& item, ReviewFinding outcome,
                                        bool customerConfirmed, Date now) {
    auto guard = enter();
    if (!customerConfirmed || !known(outcome)) throw LiveAdmissionError::state();
    const std::size_t index = findLive(data(), id);
    const AuctionRecord& current = data().records[index];
    // Besides the state, the caller must name the same item as the grant, so a finding about one
    // auction cannot land on another record.
    if (current.state != RecordState::unknown || current.acknowledgementConflict() == true ||
        current.live()->prepared.item != item)
        throw LiveAdmissionError::state();

    AuctionRecord record = current;
    if (outcome == ReviewFinding::accepted) {
        record.state = RecordState::accepted;
        // Sets the reservation from the grant again, so the accepted record holds the full
        // exposure until settleAcceptedLiveManually releases it.
        record.reservation = record.live_->totalExposureCents;
        record.acknowledgementMethod_ = "owner_manual_ebay_review";
        record.outcome = "Owner verified the bid on eBay. Exposure remains reserved until the auction is resolved.";
    } else if (outcome == ReviewFinding::rejected) {
        record.state = RecordState::rejected;
        record.reservation = 0;
        record.acknowledgementMethod_ = "owner_manual_ebay_review";
        record.outcome = "Owner verified rejection on eBay. No retry was made; reservation released.";
    } else {
        // Finding no bid shares the rejected state with a real rejection; the acknowledgement
        // method and the outcome text are what tell the two apart.
        record.state = RecordState::rejected;
        record.reservation = 0;
        record.acknowledgementMethod_ = AuctionRecord::bidAbsenceReviewMethod;
        record.outcome =
            "Owner verified no bid recorded on the ended item. No explicit rejection was inferred; reservation "
            "released.";
    }
    // Replaces any earlier references with a single one built from the item: item 123 gives
    // owner-reviewed-item-123. This applies to all three findings.
    record.acknowledgementReferences_ = std::vector<std::string>{"owner-reviewed-item-" + item};
    record.acknowledgedAt_ = now;
    saveRecord(index, std::move(record));
}

void QueueLedger::settleAcceptedLiveManually(const Uuid& id, const std::string& item,
                                             bool customerConfirmedAuctionEnded, Date now) {
    auto guard = enter();
    if (!customerConfirmedAuctionEnded) throw LiveAdmissionError::state();
    const std::size_t index = findLive(data(), id);
    const AuctionRecord& current = data().records[index];
    // Only an accepted record can be settled. Afterwards its state is settled, so a repeated call
    // is refused here.
    if (current.state != RecordState::accepted || current.acknowledgementConflict() == true ||
        current.live()->prepared.item != item)
        throw LiveAdmissionError::state();

    AuctionRecord record = current;
    record.state = RecordState::settled;
    record.reservation = 0;
    record.acknowledgementMethod_ = "owner_manual_ebay_auction_end_review";
    record.acknowledgementReferences_ = std::vector<std::string>{"owner-reviewed-auction-end-" + item};
    record.acknowledgedAt_ = now;
    record.outcome = "Owner confirmed the auction ended; exposure released.";
    saveRecord(index, std::move(record));
}

void QueueLedger::recordAcceptedMarketplaceResult(const Uuid& id, const std::string& item, AuctionResult result,
                                                  std::optional<std::int64_t> winningCents, bool customerConfirmed) {
    auto guard = enter();
    if (!customerConfirmed || !known(result)) throw LiveAdmissionError::state();
    const auto index = find(data(), id);
    if (!index || data().records[*index].item != item) throw LiveAdmissionError::state();
    const AuctionRecord& current = data().records[*index];
    // The result is recorded on top of an accepted outcome and changes neither the state nor the
    // reservation; releasing the money remains the job of settleAcceptedLiveManually.
    if (!current.live() || !current.consumed || !AuctionRecord::isAcceptedState(current.state) ||
        current.acknowledgementConflict() == true)
        throw LiveAdmissionError::state();
    // An outbid result must come without an amount, a win must have one from 1 up to the record's
    // own cents. With cents at 5000, a win at 5000 passes, while 5001, 0 or no amount is refused.
    const bool amountAgrees = result == AuctionResult::outbid
                                  ? !winningCents
                                  : winningCents && *winningCents >= 1 && *winningCents <= current.cents;
    if (!amountAgrees) throw LiveAdmissionError::state();

    AuctionRecord record = current;
    record.marketplaceResult_ = result;
    record.winningCents_ = result == AuctionResult::won ? winningCents : std::nullopt;
    // The marketplace result takes the place of the owner's manual entry. setManualHistoryOutcome
    // refuses once a result exists, so these two operations do not leave both on one record.
    record.manualHistoryOutcome_.reset();
    saveRecord(*index, std::move(record));
}

void QueueLedger::setManualHistoryOutcome(const Uuid& id, AuctionResult result) {
    auto guard = enter();
    if (!known(result)) throw LiveAdmissionError::state();
    const std::size_t index = findLive(data(), id);
    const AuctionRecord& current = data().records[index];
    // A manual outcome can be replaced by another one, but not entered over a recorded marketplace
    // result.
    if (!current.consumed || !AuctionRecord::isAcceptedState(current.state) || current.marketplaceResult() ||
        current.acknowledgementConflict() == true)
        throw LiveAdmissionError::state();

    AuctionRecord record = current;
    record.manualHistoryOutcome_ = result;
    saveRecord(index, std::move(record));
}

// Prepares all changed copies first and commits them together, so either every row is marked in
// one durable write or the call throws.
std::int64_t QueueLedger::clearHistory(Date now) {
    auto guard = enter();
    std::vector<std::pair<std::size_t, AuctionRecord>> cleared;
    for (std::size_t i = 0; i < data().records.size(); ++i) {
        if (!QueueRecords::clearable(data().records[i])) continue;
        AuctionRecord record = data().records[i];
        record.historyClearedAt_ = now;
        cleared.emplace_back(i, std::move(record));
    }
    // With nothing to clear, no write is made.
    if (cleared.empty()) return 0;
    // Taken before the commit, because the lambda moves the vector away.
    const auto count = static_cast<std::int64_t>(cleared.size());
    commit([&] { records_.replace(std::move(cleared)); });
    return count;
}

std::int64_t QueueLedger::historyClearableCount() const {
    std::lock_guard guard(lock_);
    return records_.clearableCount();
}

// --- Practice records ---

void QueueLedger::registerRecord(const AuctionRecord& record) {
    auto guard = enter();
    if (occupyingCount(data()) >= AuctionQueueLimits::activeLimit) throw capacityRefusal();
    // A record that carries a grant counts as taken from the start and gets the same refusal as a
    // duplicate item; live records enter through admitLive only.
    bool itemTaken = record.live().has_value();
    for (const auto& other : data().records)
        if (!other.isTerminal() && other.item == record.item) itemTaken = true;
    if (itemTaken) throw QueueError::rejected("Item " + record.item + " is already in this queue.");
    for (const auto& other : data().records) {
        // The id must be unique among all records, finished ones included, because the operations
        // look records up by id and take the first match. A tab is blocked only by an unfinished
        // record.
        if (other.id == record.id || (!other.isTerminal() && other.tab == record.tab))
            throw QueueError::rejected("This tab is already registered.");
    }
    // The item is derived from the URL again and compared below, so a record whose item and URL
    // disagree is refused.
    const std::string item = ManualInput::item(record.url);
    // The ledger's own verdicts (set only by the decoder) must be absent too: a record
    // carrying, say, a marketplace result or a History mark would make queue.json fail
    // its next load, and with it every later start.
    const bool noVerdicts = !record.invokedAt() && !record.acknowledgementReferences() && !record.acknowledgedAt() &&
                            !record.acknowledgementConflict() && !record.acknowledgementMethod() &&
                            !record.marketplaceResult() && !record.winningCents() && !record.manualHistoryOutcome() &&
                            !record.historyClearedAt();
    // A new practice record must be ready, unconsumed and without any reservation: registering
    // takes up a place in the queue but no money. The amount is reserved by arm.
    const bool valid = item == record.item && record.cents >= limits::minimumAmountCents &&
                       record.cents <= limits::maximumAmountCents && !record.document.empty() &&
                       record.control == "confirm" && record.state == RecordState::ready && !record.authorization &&
                       !record.consumed && record.reservation == 0 && noVerdicts;
    if (!valid) throw QueueError::rejected("Invalid prepared-tab registration.");

    saveAppended(record);
}

AuctionRecord QueueLedger::arm(const Uuid& id, const CountdownEntry& entry, Date now) {
    auto guard = enter();
    const auto index = find(data(), id);
    // A record can be armed once. The authorization set below is not removed by finish, so neither
    // the state nor the id lets it through again.
    if (!index || data().records[*index].live() || data().records[*index].state != RecordState::ready ||
        data().records[*index].authorization)
        throw QueueError::rejected("This auction cannot be authorized again.");
    const AuctionRecord& current = data().records[*index];
    const Date deadline = now + static_cast<double>(entry.delayAfterArmingSeconds());
    const std::int64_t reserved = data().reserved();
    // A ready record has nothing reserved yet, so its cents are added here. With a cap of 10000
    // and 7000 reserved, 3000 passes, and 3001 is refused with 3000 cents reported as available.
    if (reserved + current.cents > data().capCents)
        throw QueueError::rejected("Insufficient local capacity: " + std::to_string(data().capCents - reserved) +
                                   " cents available; " + std::to_string(current.cents) + " required.");
    for (const auto& other : data().records) {
        // The record being armed is still ready, which is not a pending state, so it cannot
        // conflict with itself.
        if (!AuctionRecord::isPendingState(other.state)) continue;
        if (std::abs(deadline - other.deadline.value_or(Date::distantPast())) < conflictMargin)
            throw QueueError::rejected("Deadline conflicts with item " + other.item +
                                       ". Separate submission targets by at least 3 seconds; no target was shifted.");
    }

    AuctionRecord record = current;
    record.hours = entry.hours();
    record.minutes = entry.minutes();
    record.seconds = entry.seconds();
    record.secondsSpecified = entry.seconds().has_value();
    record.authorization = Uuid::random();
    record.synchronizedAt = now;
    record.deadline = deadline;
    record.state = RecordState::armed;
    record.reservation = record.cents;
    record.outcome = "One action authorized";
    saveRecord(*index, record);
    return record;
}

// Spends the authorization of an armed practice record. The caller gets the record back only after
// the attempting state is saved; the reservation stays until finish decides it.
AuctionRecord QueueLedger::consume(const Uuid& id) {
    auto guard = enter();
    const auto index = find(data(), id);
    if (!index || data().records[*index].live() || data().records[*index].state != RecordState::armed ||
        data().records[*index].consumed)
        throw QueueError::rejected("Authorization is not available.");

    AuctionRecord record = data().records[*index];
    record.consumed = true;
    record.state = RecordState::attempting;
    record.outcome = "Claim persisted before dispatch";
    saveRecord(*index, record);
    return record;
}

void QueueLedger::finish(const Uuid& id, RecordState state, const std::string& message) {
    auto guard = enter();
    const auto index = find(data(), id);
    if (!index) throw QueueError::rejected("Auction not found.");
    const AuctionRecord& current = data().records[*index];
    const QueueError terminal = QueueError::rejected("This outcome is terminal or uncertain; it cannot be cleared.");
    if (current.live()) throw terminal;
    // Two ways to end: before an attempt, only with a state that means no action; during an
    // attempt, only as executed, unknown or invalid. So armed to cancelled works, while attempting
    // to cancelled is refused, since the action may already have gone out.
    const bool allowed =
        (AuctionRecord::isBeforeAttemptState(current.state) && !current.consumed &&
         AuctionRecord::isNoActionEndState(state)) ||
        (current.state == RecordState::attempting &&
         (state == RecordState::executed || state == RecordState::unknown || state == RecordState::invalid));
    if (!allowed) throw terminal;

    AuctionRecord record = current;
    record.state = state;
    record.outcome = message;
    // An unknown outcome keeps the amount reserved, and remove then refuses the record. Every
    // other ending releases it.
    record.reservation = state == RecordState::unknown ? record.cents : 0;
    saveRecord(*index, std::move(record));
}

void QueueLedger::cancel(const Uuid& id) {
    // finish enters the frame again, which works because the lock is recursive. Its rules decide
    // whether the record can still be cancelled.
    auto guard = enter();
    finish(id, RecordState::cancelled, "Cancelled before dispatch; no action submitted.");
}

void QueueLedger::remove(const Uuid& id) {
    auto guard = enter();
    const auto index = find(data(), id);
    // Live records and anything with money still reserved stay in the ledger. A ready record that
    // was never armed can be removed directly.
    if (!index || data().records[*index].live() || data().records[*index].reservation != 0 ||
        (data().records[*index].state == RecordState::armed ||
         data().records[*index].state == RecordState::attempting ||
         data().records[*index].state == RecordState::unknown))
        throw QueueError::rejected("Cancel a pending action first. UNKNOWN reservations cannot be removed.");

    // The archive exists before the record leaves queue.json; a failure here changes
    // nothing and does not latch.
    const std::filesystem::path folder = url_.parent_path() / "History";
    fileio::createDirectories(folder, std::nullopt);
    const std::string bytes = json::dump(data().records[*index].toJson());
    // The file name comes from the UUID type, never from a stored string.
    fileio::atomicWrite(folder / (id.string() + ".json"), bytes, {.mode = std::nullopt, .durable = true});

    // The index from the lookup still points to the same record, because the lock has been held
    // since then.
    saveRemoved(*index);
}

}  // namespace lotmark
