// Timing of the ledger's durable operations on a 25-record ledger, on real files.
// Prints the median and the 99th percentile of each; run it on an idle machine.
#include "ledger/queue_ledger.hpp"
#include "rules/countdown_entry.hpp"
#include "rules/live_release_policy.hpp"

#include "bench_support.hpp"
#include "seeded_folder.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace lotmark;

namespace {

// Both benchmarks open their ledger at this one instant, and benchLive also counts its admission
// and claim times from it.
constexpr double storedSync = 800000000.0;

// The random name keeps runs from sharing a folder. The caller removes it once its ledger is done.
std::filesystem::path freshFolder() {
    auto path = std::filesystem::temp_directory_path() / ("lotmark-ledger-bench-" + Uuid::random().string());
    std::filesystem::create_directories(path);
    return path;
}

// Builds the inside of a JSON array, without the brackets, from records that differ only in their
// number. For n = 7 the item is 123456789007, the id 00000001-0000-4000-8000-000000000007, and the
// tab the same but starting 00000002, so ids and tabs never coincide. The item keeps its 12 digits
// up to n = 999.
std::string practiceRecords(int count) {
    std::string records;
    for (int n = 1; n <= count; ++n) {
        char item[24];
        std::snprintf(item, sizeof item, "123456789%03d", n);
        char ids[200];
        std::snprintf(ids, sizeof ids, R"("id":"%08X-0000-4000-8000-%012X","tab":"%08X-0000-4000-8000-%012X")", 1, n, 2,
                      n);
        if (n > 1) records += ",";
        records += std::string("{") + ids + R"(,"item":")" + item + R"(","url":"lotmark-fixture://prepared/item/)" +
                   item + R"(","document":"doc-)" + std::to_string(n) +
                   R"(","control":"confirm","cents":100,"state":"executed","secondsSpecified":false,)"
                   R"("consumed":true,"reservation":0,"outcome":"Practice click executed"})";
    }
    return records;
}

void report(const char* name, const std::vector<double>& microseconds) {
    const auto [median, p99] = bench::figures(microseconds);
    std::printf("%-34s n=%zu  median %8.1f us  p99 %8.1f us\n", name, microseconds.size(), median, p99);
}

// The helper reports milliseconds; the factor turns them into the microseconds that report prints.
double timed(const std::function<void()>& step) { return bench::timedMilliseconds(step) * 1000.0; }

void benchSave(int iterations) {
    const auto folder = freshFolder();
    std::ofstream(folder / "queue.json") << R"({"capCents":10000,"records":[)" << practiceRecords(25) << "]}";
    QueueLedger ledger(folder / "queue.json", Date(storedSync));
    std::vector<double> samples;
    // The cap alternates between 5000 and 5001, and the file starts at 10000, so every call sets a
    // value different from the one before it.
    for (int i = 0; i < iterations; ++i) samples.push_back(timed([&] { ledger.setCap(5000 + i % 2); }));
    report("durable save, 25 records", samples);
    std::filesystem::remove_all(folder);
}

// Each sample admits into, then claims from, a ledger of 24 finished records, so the
// operation rewrites 25 records; the ledger is opened afresh (untimed) every time.
void benchLive(int iterations) {
    const LiveReleasePolicy policy = LiveReleasePolicy::practice();
    const LiveBuildDecision decision = LiveBuildDecision::eligible(policy.version, LiveExecutionScope::ebay);
    const std::string stored = R"({"capCents":10000,"records":[)" + practiceRecords(24) + "]}";
    std::vector<double> admits, claims;
    const Date sync(storedSync);
    for (int i = 0; i < iterations; ++i) {
        const auto folder = freshFolder();
        std::ofstream(folder / "queue.json") << stored;
        {
            // The inner scope destroys the ledger before its folder is removed.
            QueueLedger ledger(folder / "queue.json", sync);
            const LiveAuthorization grant = bench::seeded::freshGrant(i, sync, policy);
            std::optional<AuctionRecord> record;
            // The record is kept outside the timed step because the claim below needs its id.
            admits.push_back(
                timed([&] { record = ledger.admitLive(grant, grant, grant.prepared, decision, policy, sync + 2.0); }));
            // The claim is made 0.05 after the grant's target, and the elapsed time passed with it
            // is measured from the same sync, so clock and elapsed values agree.
            const Date now = grant.target + 0.05;
            const double elapsed = now - sync;
            claims.push_back(
                timed([&] { ledger.claimLive(record->id, grant.prepared, decision, policy, now, elapsed, elapsed); }));
        }
        std::filesystem::remove_all(folder);
    }
    report("admitLive, 25 records", admits);
    report("claimLive, 25 records", claims);
}

}  // namespace

int main(int argc, char** argv) {
    // At least 100 iterations run, even when the argument is not a number and atoi gives 0.
    // benchLive takes half, so 500 by default means 250 admissions and 250 claims.
    const int iterations = argc > 1 ? std::max(100, std::atoi(argv[1])) : 500;
    benchSave(iterations);
    benchLive(iterations / 2);
    return 0;
}
