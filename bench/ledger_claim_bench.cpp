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
// Then two live records 3 s apart on a 1,000,000-event log (35,714 auctions): the first's page
// answers its click only after the acknowledgement watchdog has ended the record and written
// the log, the second's at once. Prints each claim's median and 90th percentile, their ratio
// and the rewrites of events.json opened from the watchdog to the second claim. Goal: second
// ≤ 1.2 × first, and no rewrite opened there.
//
// Then, with "first N", the first live claim after a start on a folder of `auctions` finished
// auctions (default 200,000; "seed DIR" keeps the seeded folder there for the next run), the
// auction due `lead` s after its admission (default 2, a 12 s countdown): the rewrites of
// events.json around the claim and whether one was under way during it. Goal: none.
//
// A sample that ends without its durable claim (the bid missed its moment) counts in its
// series' "missed" column, with the record's state and outcome printed under the table, and
// the run goes on.
//
// Then, with "final N", a rewrite of events.json of `mib` MiB (default 380, the log of 200,000
// auctions) through the writer's atomic write: the time from its last give-up ask to its end
// (the final sync, the rename and the folder's sync), which nothing can give up, against the
// whole rewrite.
//
// With "slow R", every file write of the parts above (the raw write's too) is slowed to R MB/s:
// its bytes hold one shared disk for bytes / R each, so a claim written while a rewrite writes
// waits for it.
//
// build/bench/ledger_claim_bench [ledger N (samples per size, default 41)] [rewrite N (samples
// per writer state, default 8)] [pair N (samples, default 0)] [first N [auctions A] [seed DIR]
// [lead S]] [final N [mib M]] [slow R]; N = 0 leaves that part out.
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

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <sstream>
#include <tuple>
#include <stdexcept>
#include <string>
#include <thread>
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

// The slowed disk ("slow R"): one disk, held for each write's bytes at R bytes per second.
double slowBytesPerSecond = 0;
std::mutex slowDisk;

void occupyDisk(std::size_t bytes) {
    if (slowBytesPerSecond <= 0) return;
    std::lock_guard lock(slowDisk);
    std::this_thread::sleep_for(std::chrono::duration<double>(static_cast<double>(bytes) / slowBytesPerSecond));
}

void slowTheDisk(double megabytesPerSecond) {
    slowBytesPerSecond = megabytesPerSecond * 1e6;
    fileio::setFileOperationObserverForTesting([](const fileio::FileOperation& operation) {
        if (operation.kind == fileio::FileOperation::Kind::write) occupyDisk(operation.bytes.size());
    });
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
    occupyDisk(bytes.size());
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

// One coordinator on the seeded folder and fake tabs, each bound to its own fixture item page.
class LiveRig {
public:
    explicit LiveRig(const std::filesystem::path& folder, int tabs = 1)
        : clock_(platform::systemClock()), folder_(folder) {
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
            const std::string record = event.value("record", "");
            if (name == "engineStart") {
                startedMs_[record] = steadyMs();
                rewritingAtStart_ = rewriting();
            }
            if (name == "liveClaimPersisted") {
                claimedMs_[record] = steadyMs();
                rewritingAtClaim_ = rewriting();
            }
            if (name == "liveExecutionStopped") stoppedMs_[record] = steadyMs();
        });
        for (int i = 0; i < tabs; ++i) {
            auto tab = coordinator->addObservation();
            if (!tab) throw std::runtime_error("no tab: " + coordinator->browserNotice());
            const auto& [url, item] = items[i % std::size(items)];
            dynamic_cast<web::FakeWebView&>(tab->web()).loadPage(url);
            if (!platform::runMainLoopUntil([&] { return tab->currentURL == url && !tab->loading; }, 10))
                throw std::runtime_error("the page did not load");
            tabs_.push_back({tab, url, item, {}});
        }
    }
    ~LiveRig() {
        tabs_.clear();
        coordinator.reset();
        platform::runMainLoopUntil([] { return false; }, 0.05);
    }

    // Admits a fixture auction due `lead` seconds from now and runs it to its end, the tick
    // and the calibration the coordinator's own; with `rewriting`, an event is logged every
    // 15 ms until the dispatch. The milliseconds from the dispatch to the durable claim, or none
    // when the record ended without one (missed(): why).
    std::optional<double> claim(int n, double lead, bool rewriting) {
        const AuctionRecord record = admit(0, n, lead);
        double nextLog = steadyMs();
        const std::string id = record.id.string();
        const bool ended = platform::runMainLoopUntil(
            [&] {
                answerPending();
                if (rewriting && !startedMs_.count(id) && steadyMs() >= nextLog) {
                    coordinator->log("benchFiller", json::Writer().put("n", n).take());
                    nextLog += 15;
                }
                return this->ended(record.id);
            },
            lead + 10);
        if (!ended) throw std::runtime_error("the execution did not end");
        // Nothing of this sample's writes is left for the next.
        Prototype::TestProbe::waitForAuditWrites(*coordinator);
        if (!claimedMs_.count(id)) {
            lastClaim_ = {NAN, NAN};
            missed_ = whyNoClaim(record.id);
            std::fprintf(stderr, "  missed: %s\n", missed_.c_str());
            return std::nullopt;
        }
        lastClaim_ = {startedMs_[id], claimedMs_[id]};
        return claimedMs_[id] - startedMs_[id];
    }
    // The state and outcome of the last record that ended without a claim.
    const std::string& missed() const { return missed_; }
    // The steady-clock instants of the last claim()'s dispatch and durable claim, ms.
    std::pair<double, double> lastClaim() const { return lastClaim_; }
    // Whether a rewrite of events.json was under way (its temporary file present) at the last
    // dispatch, and at its durable claim.
    bool rewritingAtStart() const { return rewritingAtStart_; }
    bool rewritingAtClaim() const { return rewritingAtClaim_; }

    // Two auctions due `lead` and `lead` + 3 s from now, on tabs 0 and 1. The first's page answers
    // its click `firstAnswersAfter` seconds after it was asked; the second's at once.
    struct Pair {
        double first = NAN, second = NAN;  // dispatch -> durable claim, ms
        bool watchdog = false;             // the first record was ended by its watchdog
        int rewritesInSecondsQuiet = 0;    // events.json rewrites opened from then to the second claim
        std::string firstMissed, secondMissed;  // why a record ended without its claim
    };
    Pair pair(int n, double lead, double firstAnswersAfter) {
        std::mutex mutex;
        std::vector<double> opened;
        fileio::setWriteFaultForTesting([&](fileio::WriteStep step, const std::filesystem::path& target) {
            if (step == fileio::WriteStep::open && target.filename() == "events.json") {
                std::lock_guard lock(mutex);
                opened.push_back(steadyMs());
            }
            return 0;
        });
        const AuctionRecord first = admit(0, 2 * n, lead);
        const AuctionRecord second = admit(1, 2 * n + 1, lead + 3.0);
        const bool ended = platform::runMainLoopUntil(
            [&] {
                answerPending(0, firstAnswersAfter * 1000.0);
                answerPending(1);
                return this->ended(first.id) && this->ended(second.id);
            },
            lead + 15);
        Prototype::TestProbe::waitForAuditWrites(*coordinator);
        fileio::setWriteFaultForTesting(nullptr);
        if (!ended) throw std::runtime_error("the executions did not end: " + coordinator->notice());
        const std::string a = first.id.string(), b = second.id.string();
        Pair result;
        if (!claimedMs_.count(a)) result.firstMissed = whyNoClaim(first.id);
        if (!claimedMs_.count(b)) result.secondMissed = whyNoClaim(second.id);
        for (const std::string* why : {&result.firstMissed, &result.secondMissed})
            if (!why->empty()) std::fprintf(stderr, "  missed: %s\n", why->c_str());
        // The owner's review releases what the watchdog left held, so every sample starts alike.
        if (coordinator->record(first.id)->state == RecordState::unknown) {
            coordinator->ledger().reconcileLiveManually(first.id, tabs_[0].item, ReviewFinding::absent, true,
                                                        clock_.wallNow());
            coordinator->sync();
        }
        if (claimedMs_.count(a)) result.first = claimedMs_[a] - startedMs_[a];
        if (claimedMs_.count(b)) result.second = claimedMs_[b] - startedMs_[b];
        result.watchdog = stoppedMs_.count(a) > 0;
        if (result.watchdog && claimedMs_.count(b))
            for (const double at : opened)
                if (at >= stoppedMs_[a] && at <= claimedMs_[b]) ++result.rewritesInSecondsQuiet;
        return result;
    }

    std::shared_ptr<Prototype> coordinator;

private:
    static constexpr std::pair<const char*, const char*> items[] = {
        {testing::fixtureItemURL, testing::fixtureItem},
        {"http://127.0.0.1:18752/itm/223456789012", "223456789012"}};
    struct Tab {
        std::shared_ptr<ObservationTab> tab;
        std::string url, item;
        std::map<std::size_t, double> clickAsked;  // script index -> when the click was first seen
    };

    std::string whyNoClaim(const Uuid& id) const {
        const auto record = coordinator->record(id);
        if (!record) return "the record is gone";
        std::string why = std::string(recordStateName(record->state)) + ", " + record->outcome;
        if (!coordinator->notice().empty()) why += " (" + coordinator->notice() + ")";
        return why;
    }

    web::FakeWebView& view(const Tab& tab) const { return dynamic_cast<web::FakeWebView&>(tab.tab->web()); }
    double performance() const { return static_cast<double>(clock_.awakeNanoseconds() - pageOrigin_) / 1e6; }

    bool rewriting() const {
        for (const auto& entry : std::filesystem::directory_iterator(folder_))
            if (entry.path().filename().string().starts_with(".events.json.")) return true;
        return false;
    }

    bool ended(const Uuid& id) const {
        const auto current = coordinator->record(id);
        return coordinator->busyID() != id && current && current->state != RecordState::armed &&
               current->state != RecordState::claimed;
    }

    // Binds the tab afresh and admits a fixture auction on it due `lead` seconds from now.
    AuctionRecord admit(std::size_t index, int n, double lead) {
        bind(tabs_.at(index), n);
        // The countdown's last 10 s are the fixture intake's own lead.
        const auto seconds = static_cast<std::int64_t>(std::lround(10.0 + lead));
        std::optional<std::exception_ptr> admitted;
        const Date wall = clock_.wallNow();
        coordinator->authorizeFixture(tabs_[index].tab, CountdownEntry(0, 0, seconds), 1500,
                                      {wall, clock_.continuousNow(), clock_.suspendingNow()},
                                      [&](std::exception_ptr error) { admitted = error; });
        answerPending(index);
        if (!admitted || *admitted) throw std::runtime_error("not admitted");
        for (const AuctionRecord& record : coordinator->liveRecords())
            if (record.tab == tabs_[index].tab->id && record.state == RecordState::armed) return record;
        throw std::runtime_error("the admitted record is missing");
    }

    // A fresh binding each time: the page's refusal of the last click left the control behind.
    void bind(Tab& tab, int n) {
        const std::string nonce = "nonce-" + std::to_string(n);
        tab.tab->findFinalControl(tab.item);
        if (!platform::runMainLoopUntil([&] { return view(tab).pendingScripts() > 0; }, 10))
            throw std::runtime_error("no binding asked of the page");
        view(tab).answerScript(web::ScriptResult{std::nullopt, json::Json{{"status", "bound"},
                                                                          {"nonce", nonce},
                                                                          {"documentID", std::string(32, 'd')},
                                                                          {"frame", "main"},
                                                                          {"mode", "semantic"},
                                                                          {"context", "bid-confirmation"},
                                                                          {"action", "confirm-bid"},
                                                                          {"url", tab.url},
                                                                          {"tag", "BUTTON"}}});
        if (!tab.tab->control) throw std::runtime_error("not bound: " + tab.tab->notice);
    }

    // The page answers every check at once and refuses the click itself, so nothing stays
    // reserved from one sample to the next; a click `clickAfterMs` after it was asked.
    void answerPending(std::size_t index = 0, double clickAfterMs = 0) {
        Tab& tab = tabs_.at(index);
        web::FakeWebView& page = view(tab);
        for (std::size_t i = 0; i < page.scripts.size(); ++i) {
            if (!page.scripts[i].done) continue;
            const bool click = page.scripts[i].body.find("makeFinalClick") != std::string::npos;
            if (click && clickAfterMs > 0) {
                const double asked = tab.clickAsked.emplace(i, steadyMs()).first->second;
                if (steadyMs() < asked + clickAfterMs) continue;
            }
            json::Json answer = click ? json::Json{{"didInvoke", false},
                                                   {"refusal", "control-changed"},
                                                   {"preflightPassed", false}}
                                      : json::Json{{"valid", true}, {"reason", nullptr}, {"performance", performance()}};
            page.answerScript(web::ScriptResult{std::nullopt, std::move(answer)}, i);
        }
    }

    const Clock& clock_;
    const std::filesystem::path folder_;
    bool rewritingAtStart_ = false, rewritingAtClaim_ = false;
    std::shared_ptr<web::FakeNetworkSession> session_ = std::make_shared<web::FakeNetworkSession>(false);
    std::vector<Tab> tabs_;
    std::uint64_t pageOrigin_ = 0;
    std::map<std::string, double> startedMs_, claimedMs_, stoppedMs_;
    std::pair<double, double> lastClaim_{NAN, NAN};
    std::string missed_;
};

// A series of claim durations, ms, and how many of its samples ended without a claim.
struct Claims {
    std::vector<double> ms;
    int missed = 0;
    std::string lastMissed;
    void add(const std::optional<double>& claim, const std::string& why) {
        if (claim) return ms.push_back(*claim);
        ++missed;
        lastMissed = why;
    }
    // NaN while no sample was claimed, so a ratio over it reads "nan", never a number.
    double at(double p) const { return ms.empty() ? NAN : bench::percentile(ms, p); }
};

// One row per series: median, 90th percentile and maximum in ms, and the claims missed; then
// why the last miss of each series ended without its claim.
void printClaims(const char* heading, const std::vector<std::pair<const char*, const Claims*>>& rows) {
    std::printf("%22s %12s %12s %12s %8s\n", heading, "median ms", "p90", "max", "missed");
    for (const auto& [name, claims] : rows)
        std::printf("%22s %12.3f %12.3f %12.3f %4d of %d\n", name, claims->at(0.5), claims->at(0.9), claims->at(1),
                    claims->missed, claims->missed + static_cast<int>(claims->ms.size()));
    for (const auto& [name, claims] : rows)
        if (claims->missed > 0) std::printf("%22s missed: %s\n", name, claims->lastMissed.c_str());
}

void claimDuringRewrite(int samples) {
    constexpr int records = 100000 / bench::seeded::eventsPerAuction;
    const auto folder = std::filesystem::temp_directory_path() / ("lotmark-claim-rewrite-" + Uuid::random().string());
    const auto sizes = bench::seeded::seedFolder(folder, records);
    std::printf("\nthe live claim through the coordinator, events.json %.1f MiB (%d events), queue.json %.2f MiB, "
                "%d samples each\n",
                static_cast<double>(sizes.logBytes) / (1 << 20), records * bench::seeded::eventsPerAuction,
                static_cast<double>(sizes.queueBytes) / (1 << 20), samples);
    Claims idle, rewriting;
    int overlapped = 0;  // claims written while a rewrite of the log was under way
    {
        LiveRig rig(folder);
        // The first write of the loaded log, so the writer has measured one.
        rig.coordinator->log("benchStart");
        Prototype::TestProbe::waitForAuditWrites(*rig.coordinator);
        for (int i = 0; i < samples; ++i) {
            // Spaced past the ledger's 3 s between targets, and long enough for a rewrite to
            // be under way at the last second whatever the quiet's lead.
            const auto quiet = rig.claim(2 * i, 5.0, false);
            idle.add(quiet, rig.missed());
            const auto busy = rig.claim(2 * i + 1, 5.0, true);
            rewriting.add(busy, rig.missed());
            overlapped += rig.rewritingAtStart() || rig.rewritingAtClaim();
            std::fprintf(stderr, "sample %d: idle %.3f ms, rewriting %.3f ms\n", i + 1, quiet.value_or(NAN),
                         busy.value_or(NAN));
        }
    }
    std::filesystem::remove_all(folder);
    const double ratio = rewriting.at(0.5) / idle.at(0.5);
    printClaims("writer", {{"idle", &idle}, {"rewriting", &rewriting}});
    std::printf("a rewrite under way at the dispatch or the claim in %d of %d\n", overlapped, samples);
    std::printf("ratio (medians) %.2fx, p90 %.2fx; goal: rewriting <= 1.2x idle: %s\n", ratio,
                rewriting.at(0.9) / idle.at(0.9),
                ratio <= 1.2 && idle.missed + rewriting.missed == 0 ? "met" : "NOT met");
}

void claimPair(int samples) {
    constexpr int records = 1000000 / bench::seeded::eventsPerAuction;
    const auto folder = std::filesystem::temp_directory_path() / ("lotmark-claim-pair-" + Uuid::random().string());
    const auto sizes = bench::seeded::seedFolder(folder, records);
    std::printf("\ntwo live claims 3 s apart, the first's click answered after its watchdog; events.json %.1f MiB "
                "(%d auctions), queue.json %.2f MiB, %d samples\n",
                static_cast<double>(sizes.logBytes) / (1 << 20), records,
                static_cast<double>(sizes.queueBytes) / (1 << 20), samples);
    Claims first, second;
    int rewrites = 0, watchdogs = 0;
    {
        LiveRig rig(folder, 2);
        // The first write of the loaded log, so the writer has measured one.
        rig.coordinator->log("benchStart");
        Prototype::TestProbe::waitForAuditWrites(*rig.coordinator);
        for (int i = 0; i < samples; ++i) {
            const LiveRig::Pair p = rig.pair(i, 5.0, 2.5);
            first.add(std::isnan(p.first) ? std::nullopt : std::optional(p.first), p.firstMissed);
            second.add(std::isnan(p.second) ? std::nullopt : std::optional(p.second), p.secondMissed);
            rewrites += p.rewritesInSecondsQuiet;
            watchdogs += p.watchdog;
            std::fprintf(stderr, "sample %d: first %.3f ms, second %.3f ms, watchdog %s, rewrites in the second's "
                         "quiet %d\n",
                         i + 1, p.first, p.second, p.watchdog ? "yes" : "no", p.rewritesInSecondsQuiet);
        }
    }
    std::filesystem::remove_all(folder);
    const double ratio = second.at(0.5) / first.at(0.5);
    printClaims("claim", {{"first", &first}, {"second", &second}});
    std::printf("watchdog ended the first in %d of %d; rewrites opened from it to the second claim: %d\n", watchdogs,
                samples, rewrites);
    std::printf("ratio (medians) %.2fx, max %.2fx; goal: second <= 1.2x first and no rewrite there: %s\n", ratio,
                second.at(1) / first.at(1),
                ratio <= 1.2 && rewrites == 0 && first.missed + second.missed == 0 ? "met" : "NOT met");
}

// A long-used folder's first live claim after a start: a fresh coordinator on a copy of the
// seeded folder, a fixture auction admitted `lead` s before its target, as an owner does right
// after launching. Prints each rewrite of events.json from the start to the claim's end
// (relative to the dispatch), the claim, and whether a rewrite was under way during it.
void firstClaimAfterStart(int samples, int records, std::filesystem::path seed, double lead) {
    const bool keep = !seed.empty();
    if (seed.empty()) seed = std::filesystem::temp_directory_path() / ("lotmark-claim-seed-" + Uuid::random().string());
    if (!std::filesystem::exists(seed / "events.json")) bench::seeded::seedFolder(seed, records);
    std::printf("\nthe first live claim after a start, due %.1f s after its admission; events.json %.1f MiB, "
                "queue.json %.2f MiB, %d samples\n",
                lead, static_cast<double>(std::filesystem::file_size(seed / "events.json")) / (1 << 20),
                static_cast<double>(std::filesystem::file_size(seed / "queue.json")) / (1 << 20), samples);
    Claims claims, idle;
    int overlapped = 0;
    for (int i = 0; i < samples; ++i) {
        const auto folder = std::filesystem::temp_directory_path() / ("lotmark-claim-first-" + Uuid::random().string());
        std::filesystem::create_directories(folder);
        // Every write replaces a file whole, so the seed's files are never changed through a link.
        for (const char* name : {"queue.json", "events.json"})
            std::filesystem::create_hard_link(seed / name, folder / name);
        std::mutex mutex;
        std::vector<std::pair<double, double>> rewrites;  // open -> folder synced
        fileio::setWriteFaultForTesting([&](fileio::WriteStep step, const std::filesystem::path& target) {
            if (target.filename() != "events.json") return 0;
            std::lock_guard lock(mutex);
            if (step == fileio::WriteStep::open) rewrites.push_back({steadyMs(), NAN});
            if (step == fileio::WriteStep::syncFolder && !rewrites.empty()) rewrites.back().second = steadyMs();
            return 0;
        });
        std::optional<double> claim;
        double started = NAN, claimed = NAN, leadSeconds = NAN;
        bool during = false;
        {
            const double opening = steadyMs();
            LiveRig rig(folder);
            leadSeconds = Prototype::TestProbe::auditQuietLead(*rig.coordinator);
            std::fprintf(stderr, "sample %d: opened in %.0f ms, quiet lead at admission %.3f s\n", i + 1,
                         steadyMs() - opening, leadSeconds);
            claim = rig.claim(i, lead, false);
            std::tie(started, claimed) = rig.lastClaim();
            during = rig.rewritingAtStart() || rig.rewritingAtClaim();
            leadSeconds = Prototype::TestProbe::auditQuietLead(*rig.coordinator);
            // A later claim, admitted before the lead: its quiet begins in time by design.
            claims.add(claim, rig.missed());
            idle.add(rig.claim(samples + i, std::ceil(1.0 + leadSeconds) + 1.0, false), rig.missed());
        }
        fileio::setWriteFaultForTesting(nullptr);
        // A rewrite given up leaves no end: its temporary file tells whether it still ran.
        for (const auto& [from, to] : rewrites) {
            if (std::isnan(to))
                std::fprintf(stderr, "  rewrite %+.0f ms .. given up\n", from - started);
            else
                std::fprintf(stderr, "  rewrite %+.0f ms .. %+.0f ms from the dispatch\n", from - started,
                             to - started);
        }
        std::fprintf(stderr, "  claim %.3f ms%s; lead after %.3f s\n", claim.value_or(NAN), during ? ", during a rewrite" : "",
                     leadSeconds);
        overlapped += during;
        std::filesystem::remove_all(folder);
    }
    if (!keep) std::filesystem::remove_all(seed);
    printClaims("claim", {{"first after the start", &claims}, {"later, due past the lead", &idle}});
    std::printf("a rewrite under way at the dispatch or the claim in %d of %d; ratio (medians) %.2fx\n", overlapped,
                samples, claims.at(0.5) / idle.at(0.5));
}

// A rewrite of `mebibytes` MiB in 1 MiB pieces, as the writer makes it: the last give-up ask to
// the end, and the whole, in ms.
void finalSync(int samples, double mebibytes) {
    const auto folder = std::filesystem::temp_directory_path() / ("lotmark-claim-final-" + Uuid::random().string());
    std::filesystem::create_directories(folder);
    const std::size_t size = static_cast<std::size_t>(mebibytes * (1 << 20));
    std::string bytes(size, ' ');
    for (std::size_t i = 0; i < size; i += 64) bytes[i] = static_cast<char>('a' + (i / 64) % 26);
    std::vector<std::string_view> pieces;
    for (std::size_t at = 0; at < size; at += 1 << 20)
        pieces.push_back(std::string_view(bytes).substr(at, std::min<std::size_t>(1 << 20, size - at)));
    std::printf("\na rewrite of %.0f MiB through the writer's atomic write, %d samples%s\n", mebibytes, samples,
                slowBytesPerSecond > 0 ? " (slowed disk)" : "");
    Claims tails, wholes;
    for (int i = 0; i < samples; ++i) {
        double lastAsk = NAN;
        const std::function<bool()> giveUp = [&] {
            lastAsk = steadyMs();
            return false;
        };
        const double start = steadyMs();
        fileio::atomicWrite(folder / "events.json", pieces, {.mode = 0600, .durable = true}, giveUp);
        const double end = steadyMs();
        tails.add(end - lastAsk, {});
        wholes.add(end - start, {});
        std::fprintf(stderr, "sample %d: last ask to the end %.1f ms of %.1f ms\n", i + 1, end - lastAsk,
                     end - start);
    }
    std::filesystem::remove_all(folder);
    printClaims("rewrite", {{"last ask to the end", &tails}, {"whole rewrite", &wholes}});
    std::printf("share past the last ask (medians) %.1f%%\n",
                100.0 * tails.at(0.5) / wholes.at(0.5));
}

}  // namespace

int main(int argc, char** argv) {
    int samples = 41, rewriteSamples = 8, pairSamples = 0, firstSamples = 0, auctions = 200000, finalSamples = 0;
    double lead = 2.0, finalMebibytes = 380, slow = 0;
    std::filesystem::path seed;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string part = argv[i];
        if (part == "first") firstSamples = std::atoi(argv[i + 1]);
        if (part == "auctions") auctions = std::atoi(argv[i + 1]);
        if (part == "lead") lead = std::atof(argv[i + 1]);
        if (part == "seed") seed = argv[i + 1];
        if (part == "ledger") samples = std::atoi(argv[i + 1]);
        if (part == "rewrite") rewriteSamples = std::atoi(argv[i + 1]);
        if (part == "pair") pairSamples = std::atoi(argv[i + 1]);
        if (part == "final") finalSamples = std::atoi(argv[i + 1]);
        if (part == "mib") finalMebibytes = std::atof(argv[i + 1]);
        if (part == "slow") slow = std::atof(argv[i + 1]);
    }
    if (slow > 0) slowTheDisk(slow);
    if (samples > 0) ledgerAgainstRaw(std::max(5, samples));
    if (rewriteSamples > 0) claimDuringRewrite(rewriteSamples);
    if (pairSamples > 0) claimPair(pairSamples);
    if (firstSamples > 0) firstClaimAfterStart(firstSamples, auctions, seed, lead);
    if (finalSamples > 0) finalSync(finalSamples, finalMebibytes);
    if (slow > 0) fileio::setFileOperationObserverForTesting(nullptr);
    return 0;
}
