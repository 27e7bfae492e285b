// The durable claim before every live click against the floor the disk sets: for a ledger
// holding N finished live records (a data folder as years of use leave it), claimLive
// against a raw durable write of the same bytes (write, fsync, rename, folder fsync),
// the two interleaved sample by sample. Prints each median, the ratio and the 90th
// percentiles. Goal: claim ≤ 1.2 × raw at every size.
//
// build/bench/ledger_claim_bench [samples per size, default 41]
#include "ledger/queue_ledger.hpp"
#include "rules/countdown_entry.hpp"
#include "rules/live_release_policy.hpp"

#include "bench_support.hpp"
#include "seeded_folder.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace lotmark;

namespace {

std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(what);
}

// The floor: the same durability as the ledger's save, with nothing but the bytes to write.
void rawDurableWrite(const std::filesystem::path& folder, const std::string& bytes) {
    const std::filesystem::path temporary = folder / ".raw.json.tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    check(fd >= 0, "open");
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        check(n > 0, "write");
        done += static_cast<std::size_t>(n);
    }
    check(::fsync(fd) == 0, "fsync");
    check(::close(fd) == 0, "close");
    check(::rename(temporary.c_str(), (folder / "raw.json").c_str()) == 0, "rename");
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    check(dir >= 0, "open folder");
    check(::fsync(dir) == 0, "fsync folder");
    ::close(dir);
}

struct Result {
    double claim, raw, claim90, raw90;
    double mebibytes;
};

// `finished` finished records and the one being claimed. The ledger is opened afresh (untimed)
// every `perOpen` claims; each claimed record then ends (untimed), so the ledger grows by at
// most `perOpen` records over the size it was seeded with.
Result measure(int finished, int samples) {
    const auto folder = std::filesystem::temp_directory_path() / ("lotmark-claim-bench-" + Uuid::random().string());
    std::filesystem::create_directories(folder);
    const std::string seeded = bench::seeded::queueText(bench::seeded::finishedLiveRecords(finished));
    const LiveReleasePolicy policy = LiveReleasePolicy::practice();
    const LiveBuildDecision decision = LiveBuildDecision::eligible(policy.version, LiveExecutionScope::ebay);
    const int perOpen = finished < 1000 ? 1 : 10;
    std::vector<double> claims, raws;
    std::unique_ptr<QueueLedger> ledger;
    std::size_t bytes = 0;
    for (int i = 0; i < samples; ++i) {
        if (i % perOpen == 0) {
            ledger.reset();
            fileio::atomicWrite(folder / "queue.json", seeded, {.mode = 0600, .durable = true});
            ledger = std::make_unique<QueueLedger>(folder / "queue.json", Date(ledger_test::storedSync));
        }
        const Date sync(ledger_test::storedSync + 1000.0 * (i + 1));
        const LiveAuthorization grant = bench::seeded::freshGrant(i, sync, policy);
        const AuctionRecord record = ledger->admitLive(grant, grant, grant.prepared, decision, policy, sync + 2.0);
        const Date now = grant.target + 0.05;
        const double elapsed = now - sync;
        claims.push_back(bench::timedMilliseconds(
            [&] { ledger->claimLive(record.id, grant.prepared, decision, policy, now, elapsed, elapsed); }));
        const std::string written = contents(folder / "queue.json");
        bytes = written.size();
        raws.push_back(bench::timedMilliseconds([&] { rawDurableWrite(folder, written); }));
        ledger->resolveLive(record.id, std::nullopt, true, {}, now, std::nullopt);
    }
    ledger.reset();
    std::filesystem::remove_all(folder);
    return {bench::percentile(claims, 0.5), bench::percentile(raws, 0.5), bench::percentile(claims, 0.9),
            bench::percentile(raws, 0.9), static_cast<double>(bytes) / (1 << 20)};
}

}  // namespace

int main(int argc, char** argv) {
    const int samples = argc > 1 ? std::max(5, std::atoi(argv[1])) : 41;
    std::printf("claimLive against a raw durable write of the same bytes, %d interleaved samples each\n", samples);
    std::printf("%9s %9s %12s %12s %7s %12s %12s\n", "records", "MiB", "claim ms", "raw ms", "ratio", "claim p90",
                "raw p90");
    bool met = true;
    for (const int records : {25, 3571, 10714}) {
        const Result r = measure(records - 1, samples);
        const double ratio = r.claim / r.raw;
        met = met && ratio <= 1.2;
        std::printf("%9d %9.2f %12.3f %12.3f %6.2fx %12.3f %12.3f\n", records, r.mebibytes, r.claim, r.raw, ratio,
                    r.claim90, r.raw90);
    }
    std::printf("goal: claim <= 1.2x raw at every size: %s\n", met ? "met" : "NOT met");
    return 0;
}
