// The durable claim before every live click against the floor the disk sets: for a ledger
// holding N finished live records (a data folder as years of use leave it), claimLive
// against a raw durable write of the same bytes (write, fsync, rename, folder fsync),
// the two interleaved sample by sample. Prints each median, the ratio and the 90th
// percentiles. Goal: claim ≤ 1.2 × raw at every size.
//
// Then the claim of a live execution through the coordinator and its own tick, on a data
// folder holding a 100,000-event log (seeded as the app writes it): with events.json's
// writer idle at the record's last second, against with the writer rewriting the log back
// to back (an event logged every 15 ms) until the dispatch, so that a rewrite is under way
// whenever the log's quiet begins. The page is a fake view the bench answers at once, the
// clocks are real. Prints each median (the tick that dispatched → "liveClaimPersisted"),
// the 90th percentiles and the ratio. Goal: during a rewrite ≤ 1.2 × idle.
//
// build/bench/ledger_claim_bench [ledger N (samples per size, default 41)] [rewrite N (samples
// per writer state, default 8)]; N = 0 leaves that part out.
#include "coordinator/prototype.hpp"
#include "coordinator/prototype_test_probe.hpp"
#include "ledger/queue_ledger.hpp"
#include "platform/main_loop.hpp"
#include "support/web/fake_web_view.hpp"
#include "support/web/live_fixture.hpp"
#include "rules/countdown_entry.hpp"
#include "rules/live_release_policy.hpp"

#include "bench_support.hpp"
#include "seeded_folder.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <chrono>
#include <cmath>
#include <fstream>
#include <memory>
#include <optional>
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

void ledgerAgainstRaw(int samples) {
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
}

// ---- the claim while events.json is rewritten ----

double steadyMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// One coordinator on the seeded folder and one fake tab bound to the fixture's item page.
class LiveRig {
public:
    explicit LiveRig(const std::filesystem::path& folder) : clock_(platform::systemClock()) {
        pageOrigin_ = clock_.awakeNanoseconds() - 7'000'000'000ULL;
        PrototypeEnvironment environment;
        environment.arguments = {"lotmark", "--qa-root"};
        environment.sessionOpener = [session = session_](const std::filesystem::path&, const Uuid&) {
            return session;
        };
        environment.fetchCatalog = [](FetchCompletion) {};
        environment.sleepMonitor = nullptr;
        environment.idleInhibitor = nullptr;
        coordinator = Prototype::create(folder, std::move(environment));
        Prototype::TestProbe::setEventObserver(*coordinator, [this](const json::Json& event) {
            const std::string name = event.value("event", "");
            if (name == "engineStart") startedMs_ = steadyMs();
            if (name == "liveClaimPersisted") claimedMs_ = steadyMs();
        });
        tab_ = coordinator->addObservation();
        if (!tab_) throw std::runtime_error("no tab: " + coordinator->browserNotice());
        view().loadPage(testing::fixtureItemURL);
        platform::runMainLoopUntil([] { return false; }, 0.05);
    }
    ~LiveRig() {
        tab_.reset();
        coordinator.reset();
        platform::runMainLoopUntil([] { return false; }, 0.05);
    }

    // Admits a fixture auction due `lead` seconds from now and runs it to its end, the tick
    // and the calibration the coordinator's own; with `rewriting`, an event is logged every
    // 15 ms until the dispatch. The milliseconds from the dispatch to the durable claim.
    double claim(int n, double lead, bool rewriting) {
        bind(n);
        // The countdown's last 10 s are the fixture intake's own lead.
        const auto seconds = static_cast<std::int64_t>(std::lround(10.0 + lead));
        std::optional<std::exception_ptr> admitted;
        const Date wall = clock_.wallNow();
        coordinator->authorizeFixture(tab_, CountdownEntry(0, 0, seconds), 1500,
                                      {wall, clock_.continuousNow(), clock_.suspendingNow()},
                                      [&](std::exception_ptr error) { admitted = error; });
        answerPending();
        if (!admitted || *admitted) throw std::runtime_error("not admitted");
        const AuctionRecord record = coordinator->liveRecords().back();
        startedMs_ = claimedMs_ = NAN;
        double nextLog = steadyMs();
        const bool ended = platform::runMainLoopUntil(
            [&] {
                answerPending();
                if (rewriting && std::isnan(startedMs_) && steadyMs() >= nextLog) {
                    coordinator->log("benchFiller", json::Writer().put("n", n).take());
                    nextLog += 15;
                }
                const auto current = coordinator->record(record.id);
                return !coordinator->busyID() && current && current->state != RecordState::armed &&
                       current->state != RecordState::claimed;
            },
            lead + 10);
        if (!ended) throw std::runtime_error("the execution did not end");
        if (std::isnan(claimedMs_)) throw std::runtime_error("no claim: " + coordinator->notice());
        // Nothing of this sample's writes is left for the next.
        Prototype::TestProbe::waitForAuditWrites(*coordinator);
        return claimedMs_ - startedMs_;
    }

    std::shared_ptr<Prototype> coordinator;

private:
    web::FakeWebView& view() const { return dynamic_cast<web::FakeWebView&>(tab_->web()); }
    double performance() const { return static_cast<double>(clock_.awakeNanoseconds() - pageOrigin_) / 1e6; }

    // A fresh binding each time: the page's refusal of the last click left the control behind.
    void bind(int n) {
        const std::string nonce = "nonce-" + std::to_string(n);
        tab_->findFinalControl(testing::fixtureItem);
        view().answerScript(web::ScriptResult{
            std::nullopt, json::Json{{"status", "bound"},
                                     {"nonce", nonce},
                                     {"documentID", std::string(32, 'd')},
                                     {"frame", "main"},
                                     {"mode", "semantic"},
                                     {"context", "bid-confirmation"},
                                     {"action", "confirm-bid"},
                                     {"url", testing::fixtureItemURL},
                                     {"tag", "BUTTON"}}});
        if (!tab_->control) throw std::runtime_error("not bound: " + tab_->notice);
    }

    // The page answers every check at once and refuses the click itself, so nothing stays
    // reserved from one sample to the next.
    void answerPending() {
        web::FakeWebView& page = view();
        for (std::size_t i = 0; i < page.scripts.size(); ++i) {
            if (!page.scripts[i].done) continue;
            const bool click = page.scripts[i].body.find("makeFinalClick") != std::string::npos;
            json::Json answer = click ? json::Json{{"didInvoke", false},
                                                   {"refusal", "control-changed"},
                                                   {"preflightPassed", false}}
                                      : json::Json{{"valid", true}, {"reason", nullptr}, {"performance", performance()}};
            page.answerScript(web::ScriptResult{std::nullopt, std::move(answer)}, i);
        }
    }

    const Clock& clock_;
    std::shared_ptr<web::FakeNetworkSession> session_ = std::make_shared<web::FakeNetworkSession>(false);
    std::shared_ptr<ObservationTab> tab_;
    std::uint64_t pageOrigin_ = 0;
    double startedMs_ = NAN, claimedMs_ = NAN;
};

void claimDuringRewrite(int samples) {
    constexpr int records = 100000 / bench::seeded::eventsPerAuction;
    const auto folder = std::filesystem::temp_directory_path() / ("lotmark-claim-rewrite-" + Uuid::random().string());
    const auto sizes = bench::seeded::seedFolder(folder, records);
    std::printf("\nthe live claim through the coordinator, events.json %.1f MiB (%d events), queue.json %.2f MiB, "
                "%d samples each\n",
                static_cast<double>(sizes.logBytes) / (1 << 20), records * bench::seeded::eventsPerAuction,
                static_cast<double>(sizes.queueBytes) / (1 << 20), samples);
    std::vector<double> idle, rewriting;
    {
        LiveRig rig(folder);
        // The first write of the loaded log, so the writer has measured one.
        rig.coordinator->log("benchStart");
        Prototype::TestProbe::waitForAuditWrites(*rig.coordinator);
        for (int i = 0; i < samples; ++i) {
            // Spaced past the ledger's 3 s between targets, and long enough for a rewrite to
            // be under way at the last second whatever the quiet's lead.
            idle.push_back(rig.claim(2 * i, 5.0, false));
            rewriting.push_back(rig.claim(2 * i + 1, 5.0, true));
            std::fprintf(stderr, "sample %d: idle %.3f ms, rewriting %.3f ms\n", i + 1, idle.back(),
                         rewriting.back());
        }
    }
    std::filesystem::remove_all(folder);
    const double ratio = bench::percentile(rewriting, 0.5) / bench::percentile(idle, 0.5);
    std::printf("%22s %12s %12s %12s\n", "writer", "claim ms", "p90", "max");
    std::printf("%22s %12.3f %12.3f %12.3f\n", "idle", bench::percentile(idle, 0.5), bench::percentile(idle, 0.9),
                bench::percentile(idle, 1));
    std::printf("%22s %12.3f %12.3f %12.3f\n", "rewriting", bench::percentile(rewriting, 0.5),
                bench::percentile(rewriting, 0.9), bench::percentile(rewriting, 1));
    std::printf("ratio (medians) %.2fx, p90 %.2fx; goal: rewriting <= 1.2x idle: %s\n", ratio,
                bench::percentile(rewriting, 0.9) / bench::percentile(idle, 0.9), ratio <= 1.2 ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char** argv) {
    int samples = 41, rewriteSamples = 8;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string part = argv[i];
        if (part == "ledger") samples = std::atoi(argv[i + 1]);
        if (part == "rewrite") rewriteSamples = std::atoi(argv[i + 1]);
    }
    if (samples > 0) ledgerAgainstRaw(std::max(5, samples));
    if (rewriteSamples > 0) claimDuringRewrite(rewriteSamples);
    return 0;
}
