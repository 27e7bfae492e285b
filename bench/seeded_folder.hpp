// A data folder as years of use leave it: finished live records in queue.json, none holding
// money, and the audit events those auctions logged in events.json, each file written by
// the app's own encoders. One prepared-and-bid auction logs 28 events (the end-to-end test
// counts them), so a log of E events goes with E / 28 records.
#pragma once

#include "base/file_io.hpp"
#include "base/json_codec.hpp"
#include "browser/attempt_events.hpp"
#include "coordinator/audit_log.hpp"
#include "ledger/auction_record.hpp"
#include "ledger/queue_snapshot.hpp"
#include "rules/countdown_entry.hpp"
#include "rules/live_authorization.hpp"
#include "rules/live_release_policy.hpp"
#include "support/ledger_support.hpp"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

namespace lotmark::bench::seeded {

inline constexpr int eventsPerAuction = 28;

// Finished live records n = first … first + count - 1, in the states a finished auction
// ends in without a reservation, taking turns.
inline std::vector<AuctionRecord> finishedLiveRecords(int count, int first = 1) {
    static const char* const states[] = {"settled", "rejected", "invalid", "expired", "cancelled"};
    std::vector<AuctionRecord> records;
    records.reserve(static_cast<std::size_t>(count));
    for (int n = first; n < first + count; ++n) {
        json::Json stored = ledger_test::liveRecordJson(n, states[n % std::size(states)]);
        stored["consumed"] = true;
        stored["reservation"] = 0;
        records.push_back(AuctionRecord::fromJson(stored));
    }
    return records;
}

// queue.json's bytes for `records` as the ledger writes them.
inline std::string queueText(const std::vector<AuctionRecord>& records,
                             std::int64_t capCents = limits::defaultCapCents) {
    QueueSnapshot snapshot;
    snapshot.capCents = capCents;
    snapshot.records = records;
    return json::dump(snapshot.toJson());
}

// events.json's bytes: `eventsPerAuction` events for each record, in the order one auction
// logs them (tab and preparation, admission, the tick and the click, the outcome).
inline std::string auditLogText(const std::vector<AuctionRecord>& records) {
    static const char* const names[eventsPerAuction] = {
        "navigationCommitted",      "manualBindingObserved",   "navigationCommitted",     "manualBindingObserved",
        "previewSaved",             "liveAdmissionRequested",  "liveAdmissionAccepted",   "engineStart",
        "liveDispatchTick",         "liveDispatchTick",        "liveCalibrationMeasured", "liveClaimPersisted",
        "liveAttemptObservationStarted", attempt_events::dispatchGate, "liveClickDispatchStarted", "liveLocalInvocation",
        attempt_events::invocationEvidence, "liveOutcomeClassification", "engineEnd",             "navigationCommitted",
        "manualBindingInvalidated", "navigationCommitted",     "manualBindingObserved",   "liveReviewOpened",
        "liveReviewRecorded",       "historyOutcomeRecorded",  "navigationCommitted",     "manualBindingInvalidated"};
    std::vector<std::string> texts;
    texts.reserve(records.size() * eventsPerAuction);
    double wall = 1765800000.123456;
    for (const AuctionRecord& record : records) {
        const std::string recordID = record.id.string();
        const std::string authorizationID = record.live() ? record.live()->id.string() : std::string();
        for (int n = 0; n < eventsPerAuction; ++n) {
            json::Json event = json::Json::object();
            event[attempt_events::nameKey] = names[n];
            event["wall"] = wall += 0.37;
            event["appActive"] = n % 7 != 0;
            event["appHidden"] = false;
            event["tab"] = record.tab.string();
            event["generation"] = 3;
            event["item"] = record.item;
            event["url"] = record.url;
            if (n >= 5 && n <= 25) {
                event[attempt_events::recordID] = recordID;
                event[attempt_events::authorizationID] = authorizationID;
            }
            if (names[n] == std::string(attempt_events::invocationEvidence)) {
                event[attempt_events::didInvoke] = false;
                event[attempt_events::clickEventObserved] = false;
            } else if (names[n] == std::string(attempt_events::dispatchGate)) {
                event[attempt_events::phase] = attempt_events::finalControlRevalidation;
                event[attempt_events::invocationResult] = attempt_events::noInvocation;
                event[attempt_events::refusalReason] = attempt_events::disabledControl;
            } else {
                event["schedulerLateMs"] = 3.25 + (n % 13) * 0.5;
            }
            texts.push_back(audit::serializeEvent(event));
        }
    }
    return audit::joinLog(texts);
}

struct Sizes {
    std::size_t queueBytes = 0;
    std::size_t logBytes = 0;
};

// Writes queue.json and events.json into `folder` (the ledger's folder, Quorvel4Queue/) for
// `records` finished auctions; 0 records writes an empty queue and no log.
inline Sizes seedFolder(const std::filesystem::path& folder, int records) {
    std::filesystem::create_directories(folder);
    const auto finished = finishedLiveRecords(records);
    Sizes sizes;
    const std::string queue = queueText(finished);
    fileio::atomicWrite(folder / "queue.json", queue, {.mode = 0600, .durable = true});
    sizes.queueBytes = queue.size();
    if (records > 0) {
        const std::string log = auditLogText(finished);
        fileio::atomicWrite(folder / "events.json", log, {.mode = 0600, .durable = true});
        sizes.logBytes = log.size();
    }
    return sizes;
}

// Grant n for admission beside seeded records: its item (3nnnnnnnnnnn) and ids are none of theirs.
inline LiveAuthorization freshGrant(int n, Date sync, const LiveReleasePolicy& policy) {
    char item[24];
    std::snprintf(item, sizeof item, "3%011d", n);
    LivePreparedIdentity prepared;
    prepared.item = item;
    prepared.tab = Uuid::random();
    prepared.url = std::string("https://www.ebay.com/itm/") + item;
    prepared.origin = "https://www.ebay.com";
    prepared.generation = 2;
    prepared.selection = "selection-token";
    prepared.maximumCents = 2500;
    prepared.currency = "USD";
    LiveAuthorization grant(Uuid::random(), prepared, policy, LiveExecutionScope::ebay, true, sync + 1.0, 2500,
                            CountdownEntry(0, 5, std::nullopt), sync, sync + 1.0, sync);
    grant.expires = grant.target + policy.latenessSeconds();
    return grant;
}

}  // namespace lotmark::bench::seeded
