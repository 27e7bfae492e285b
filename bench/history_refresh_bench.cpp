// Timing of one History refresh: classifying every finished record against what the audit
// log tells about it, which the log keeps per record as events are logged, and filtering.
// Run at the sizes a long-used folder reaches, 28 events per auction (one prepared-and-bid
// auction logs that many): the model's cost is in the records alone. Beside it, what keeping
// those facts cost over the whole log, once. The real screen, which reads the ledger in place,
// is history_screen_bench.
// Prints the median and the 99th percentile; run it on an idle machine.
#include "shell/history/history_model.hpp"
#include "support/ledger_support.hpp"

#include "bench_support.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace lotmark;

namespace {

const char* const states[] = {"settled",   "rejected", "invalid",  "unknown",    "executed",
                              "cancelled", "expired",  "accepted", "interrupted"};

std::vector<AuctionRecord> finishedRecords(int count) {
    std::vector<AuctionRecord> records;
    records.reserve(count);
    for (int n = 1; n <= count; ++n) {
        const char* state = states[n % std::size(states)];
        json::Json stored = ledger_test::liveRecordJson(n, state);
        stored["consumed"] = true;  // "unknown" and "accepted" rows are finished only once consumed
        records.push_back(AuctionRecord::fromJson(stored));
    }
    return records;
}

// `perRecord` events for each record, in the interleaved order a busy log has: mostly
// other event names, one click evidence or gate decision per record, some events without a
// record id.
std::vector<AuditEvent> auditLog(const std::vector<AuctionRecord>& records, int perRecord) {
    std::vector<AuditEvent> events;
    events.reserve(records.size() * perRecord);
    for (int round = 0; round < perRecord; ++round) {
        for (std::size_t i = 0; i < records.size(); ++i) {
            const AuctionRecord& record = records[i];
            AuditEvent event = {
                {"event", "liveDispatchTick"}, {"wall", 1.0e9 + round}, {"appActive", true}, {"appHidden", false}};
            if (round % 10 == 9) {
                event["event"] = "manualBindingInvalidated";  // no record id
            } else {
                event["recordID"] = record.id.string();
                event["authorizationID"] = record.live()->id.string();
            }
            if (round == perRecord - 1) {
                if (i % 2 == 0) {
                    event = {{"event", "liveClickInvocationEvidence"},
                             {"recordID", record.id.string()},
                             {"authorizationID", record.live()->id.string()},
                             {"didInvoke", false},
                             {"clickEventObserved", i % 4 == 0}};
                } else {
                    event = {{"event", "liveDispatchGate"},
                             {"recordID", record.id.string()},
                             {"authorizationID", record.live()->id.string()},
                             {"phase", "final-control-revalidation"},
                             {"invocationResult", "no-invocation"},
                             {"refusalReason", "disabled-control"}};
                }
            }
            events.push_back(std::move(event));
        }
    }
    return events;
}

void run(int recordCount, int perRecord, int iterations) {
    const auto records = finishedRecords(recordCount);
    const auto events = auditLog(records, perRecord);
    const std::vector<AuctionPreview> previews;
    // What the log does as each event is logged or loaded.
    audit::RecordFacts facts;
    const double keeping = bench::timedMilliseconds([&] {
        for (const AuditEvent& event : events) facts.add(audit::HistoryFields::of(event));
    });
    std::vector<double> samples;
    std::size_t listed = 0;
    for (int i = 0; i < iterations; ++i) {
        const HistoryFilter filter = i % 2 == 0 ? HistoryFilter::all : HistoryFilter::review;
        // The model over its own copy of the records.
        const auto start = std::chrono::steady_clock::now();
        const auto listing = HistoryModel::listWith(records, facts, previews, filter);
        samples.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        listed += listing.records.size();
    }
    const auto [median, p99] = bench::figures(samples);
    std::printf(
        "%6d records, %8zu events: n=%d  median %8.2f ms  p99 %8.2f ms  (%.0f ns per record; keeping the "
        "facts of all events once %.2f ms)  listed %zu\n",
        recordCount, events.size(), iterations, median, p99, median * 1e6 / static_cast<double>(recordCount), keeping,
        listed / static_cast<std::size_t>(iterations));
}

}  // namespace

int main() {
    run(25, 28, 1001);
    run(3571, 28, 101);
    run(10714, 28, 41);
    return 0;
}
