// Opening a long events.json at start-up: a valid log against the same log with its last
// event torn (refused) and the same led by a byte-order mark, in CPU time and peak resident
// memory, each open in a process of its own (this program run again) so one case's memory
// never counts for the next; the floor is a process that opens nothing. Then a ledger save
// made while the log's background rewrite is in flight, and one made after an event logged
// in a live record's last second, against one made with the disk quiet.
// With --past-bounds, instead: one start-up reading each of an events.json past 1 GiB and a
// queue.json past 256 MiB, both seeded as the app writes them, which once refused to open.
// Usage: audit_log_open_bench [MiB of log, default 300] [runs, default 5] [folder]
//        audit_log_open_bench --past-bounds [MiB of log, default 1100] [folder]
//        audit_log_open_bench --open FILE   (one open; the exit code tells the verdict)
//        audit_log_open_bench --open-queue FILE
#include "base/file_io.hpp"
#include "coordinator/audit_log.hpp"
#include "coordinator/prototype.hpp"
#include "coordinator/prototype_test_probe.hpp"
#include "ledger/queue_ledger.hpp"
#include "platform/idle_inhibitor.hpp"

#include "bench_support.hpp"
#include "seeded_folder.hpp"

#include <limits>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using namespace lotmark;
namespace fs = std::filesystem;

namespace {

// 0 opened, 1 refused, 2 nothing to open.
int openOnce(const char* file) {
    if (std::strcmp(file, "none") == 0) return 2;
    auto text = fileio::readBytesIfPresent(file, audit::fileReading);
    if (!text) return 2;
    try {
        audit::Log log;
        log.load(std::move(*text));
        return log.empty() ? 1 : 0;
    } catch (...) {
        return 1;
    }
}

// As start-up opens the ledger: read ahead, then opened under the lock (which saves it).
int openQueueOnce(const char* file) {
    try {
        auto early = QueueLedger::preread(file);
        QueueLedger ledger(file, Date::now(), std::move(early));
        // Read in place: a copy of the records would count as the opening's memory.
        return ledger.read([](const QueueSnapshot& data) { return data.records.empty(); }) ? 1 : 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}

struct Usage {
    double cpuSeconds = 0;
    double peakMegabytes = 0;
    int verdict = -1;
    double wallSeconds = 0;
};

Usage child(const fs::path& self, const std::string& file, const char* mode = "--open") {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        execl(self.c_str(), "audit_log_open_bench", mode, file.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return {seconds(usage.ru_utime) + seconds(usage.ru_stime), static_cast<double>(usage.ru_maxrss) / 1024.0,
            WIFEXITED(status) ? WEXITSTATUS(status) : -1,
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()};
}

double median(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

// Runs `write` in a process of its own. A child's peak resident memory starts from what its
// parent held when it forked, so the files a child opens are seeded where they leave nothing.
template <class Write>
void seedApart(Write&& write) {
    const pid_t pid = fork();
    if (pid == 0) {
        write();
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "seeding a file failed\n");
        std::exit(1);
    }
}

struct Case {
    const char* name = "";
    std::string file;
    std::vector<double> cpu, peak;
    int verdict = -1;
};

void openBench(const fs::path& self, const fs::path& folder, double mebibytes, int runs) {
    // Records enough for the size asked: one auction's 28 events take about 12 KiB.
    const std::string sample = bench::seeded::auditLogText(bench::seeded::finishedLiveRecords(10));
    const int records = std::max(1, static_cast<int>(mebibytes * 1048576.0 / (sample.size() / 10.0)));
    const fs::path valid = folder / "valid.json", torn = folder / "torn.json", marked = folder / "marked.json";
    seedApart([&] {
        std::string text = bench::seeded::auditLogText(bench::seeded::finishedLiveRecords(records));
        fileio::atomicWrite(valid, text);
        fileio::atomicWrite(marked, std::vector<std::string_view>{"\xEF\xBB\xBF", text});
        // The last event cut in its middle, as a write that never finished leaves it.
        const std::size_t last = text.rfind("\n  {");
        text.resize(last + (text.size() - last) / 2);
        fileio::atomicWrite(torn, text);
    });
    std::printf("events.json of %d auctions (%d events), %.1f MiB; %d runs each, interleaved\n", records,
                records * bench::seeded::eventsPerAuction, static_cast<double>(fs::file_size(valid)) / 1048576.0, runs);
    Case cases[4];
    cases[0].name = "floor (opens nothing)";
    cases[0].file = "none";
    cases[1].name = "valid log, opened";
    cases[1].file = valid.string();
    cases[2].name = "torn log, refused";
    cases[2].file = torn.string();
    cases[3].name = "led by a byte-order mark";
    cases[3].file = marked.string();
    for (int i = 0; i < runs; ++i) {
        for (Case& c : cases) {
            const Usage usage = child(self, c.file);
            c.cpu.push_back(usage.cpuSeconds);
            c.peak.push_back(usage.peakMegabytes);
            c.verdict = usage.verdict;
        }
    }
    const double floorCpu = median(cases[0].cpu), floorPeak = median(cases[0].peak);
    for (const Case& c : cases) {
        std::printf("  %-24s verdict %-8s CPU median %7.3f s (max %7.3f)  peak RSS median %8.1f MB (max %8.1f)\n",
                    c.name,
                    c.verdict == 0   ? "opened"
                    : c.verdict == 1 ? "refused"
                    : c.verdict == 2 ? "none"
                                     : "crashed",
                    median(c.cpu), *std::max_element(c.cpu.begin(), c.cpu.end()), median(c.peak),
                    *std::max_element(c.peak.begin(), c.peak.end()));
    }
    const Case& open = cases[1];
    const Case& refuse = cases[2];
    std::printf(
        "  torn / valid: CPU %.2fx (above the floor %.2fx), peak RSS %.2fx (above the floor %.2fx); goal <= 1.5x\n",
        median(refuse.cpu) / median(open.cpu), (median(refuse.cpu) - floorCpu) / (median(open.cpu) - floorCpu),
        median(refuse.peak) / median(open.peak), (median(refuse.peak) - floorPeak) / (median(open.peak) - floorPeak));
    std::printf("  byte-order mark / valid: CPU %.2fx, peak RSS %.2fx\n", median(cases[3].cpu) / median(open.cpu),
                median(cases[3].peak) / median(open.peak));
    fs::remove(valid);
    fs::remove(torn);
    fs::remove(marked);
}

// Files the app wrote past the fixed bounds their reading once had: each opened once, in a
// process of its own, against the floor of one that opens nothing.
void pastBoundsBench(const fs::path& self, const fs::path& folder, double mebibytes) {
    const Usage floor = child(self, "none");
    const auto show = [&](const char* name, const fs::path& file, const Usage& usage) {
        const double megabytes = static_cast<double>(fs::file_size(file)) / 1e6;
        std::printf("  %-34s %8.1f MB  verdict %-8s wall %6.2f s  CPU %6.2f s  peak RSS %8.1f MB (%.2fx the file "
                    "above the floor)\n",
                    name, megabytes, usage.verdict == 0 ? "opened" : usage.verdict == 1 ? "refused" : "crashed",
                    usage.wallSeconds, usage.cpuSeconds, usage.peakMegabytes,
                    (usage.peakMegabytes - floor.peakMegabytes) / megabytes);
    };
    std::printf("stored files past their old bounds (this computer can give %.1f GB for a reading):\n",
                static_cast<double>(fileio::availableMemory()) / 1e9);
    {
        const std::string sample = bench::seeded::auditLogText(bench::seeded::finishedLiveRecords(10));
        const int records = static_cast<int>(mebibytes * 1048576.0 / (static_cast<double>(sample.size()) / 10.0)) + 1;
        const fs::path events = folder / "events.json";
        seedApart([&] {
            fileio::atomicWrite(events, bench::seeded::auditLogText(bench::seeded::finishedLiveRecords(records)));
        });
        show(("events.json of " + std::to_string(records) + " auctions").c_str(), events, child(self, events.string()));
        fs::remove(events);
    }
    {
        // 300 MiB of finished records, as they pile up in the ledger over the years.
        const std::string sample = bench::seeded::queueText(bench::seeded::finishedLiveRecords(100));
        const int records = static_cast<int>(300 * 1048576.0 / (static_cast<double>(sample.size()) / 100.0)) + 1;
        const fs::path queue = folder / "queue.json";
        seedApart([&] {
            fileio::atomicWrite(queue, bench::seeded::queueText(bench::seeded::finishedLiveRecords(records)));
        });
        show(("queue.json of " + std::to_string(records) + " records").c_str(), queue,
             child(self, queue.string(), "--open-queue"));
        fs::remove(queue);
    }
}

// A ledger save (the cap, on an empty ledger: the disk's part alone) on a coordinator whose
// log holds 100,000 events: with the disk quiet, and right after an event whose write
// rewrites the whole log.
void saveBench(const fs::path& folder, int samples) {
    const fs::path data = folder / "data";
    fs::create_directories(data);
    fileio::atomicWrite(
        data / "events.json",
        bench::seeded::auditLogText(bench::seeded::finishedLiveRecords(100000 / bench::seeded::eventsPerAuction)));
    PrototypeEnvironment environment;
    environment.sleepMonitor = nullptr;
    environment.idleInhibitor = platform::IdleInhibitor::none();
    environment.fetchCatalog = [](FetchCompletion) {};
    auto coordinator = Prototype::create(data, environment);
    std::vector<double> quiet, inFlight, lastSecond;
    std::int64_t cap = 50000;
    for (int i = 0; i < samples; ++i) {
        Prototype::TestProbe::waitForAuditWrites(*coordinator);
        quiet.push_back(bench::timedMilliseconds([&] { coordinator->ledger().setCap(++cap); }));
        coordinator->log("navigationCommitted", json::Json{{"n", i}});
        inFlight.push_back(bench::timedMilliseconds([&] { coordinator->ledger().setCap(++cap); }));
        // An event logged in a live record's last second, then the claim's save.
        Prototype::TestProbe::waitForAuditWrites(*coordinator);
        audit::Writer::Quiet quiet = coordinator->auditQuiet(-std::numeric_limits<double>::infinity());
        coordinator->log("navigationCommitted", json::Json{{"n", i}});
        lastSecond.push_back(bench::timedMilliseconds([&] { coordinator->ledger().setCap(++cap); }));
        quiet.end();
    }
    Prototype::TestProbe::waitForAuditWrites(*coordinator);
    const auto q = bench::figures(quiet), f = bench::figures(inFlight);
    std::printf("ledger save, %zu records, log of 100,000 events (%.1f MB), %d samples interleaved:\n",
                coordinator->ledger().snapshot().records.size(),
                static_cast<double>(fs::file_size(data / "events.json")) / 1e6, samples);
    std::printf("  disk quiet                 median %7.2f ms  p99 %7.2f ms\n", q.median, q.p99);
    std::printf("  log rewrite in flight      median %7.2f ms  p99 %7.2f ms  (%.2fx quiet)\n", f.median, f.p99,
                f.median / q.median);
    const auto l = bench::figures(lastSecond);
    std::printf("  event in the last second   median %7.2f ms  p99 %7.2f ms  (%.2fx quiet)\n", l.median, l.p99,
                l.median / q.median);
    coordinator.reset();
    fs::remove_all(data);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--open") == 0) return openOnce(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "--open-queue") == 0) return openQueueOnce(argv[2]);
    if (argc >= 2 && std::strcmp(argv[1], "--past-bounds") == 0) {
        const double mebibytes = argc > 2 ? std::atof(argv[2]) : 1100;
        const fs::path root = argc > 3 ? fs::path(argv[3]) : fs::temp_directory_path();
        const fs::path folder = root / ("lotmark-open-bench-" + std::to_string(getpid()));
        fs::create_directories(folder);
        pastBoundsBench(fs::read_symlink("/proc/self/exe"), folder, mebibytes);
        fs::remove_all(folder);
        return 0;
    }
    const double mebibytes = argc > 1 ? std::atof(argv[1]) : 300;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const fs::path root = argc > 3 ? fs::path(argv[3]) : fs::temp_directory_path();
    const fs::path folder = root / ("lotmark-open-bench-" + std::to_string(getpid()));
    fs::create_directories(folder);
    openBench(fs::read_symlink("/proc/self/exe"), folder, mebibytes, runs);
    saveBench(folder, 30);
    fs::remove_all(folder);
    return 0;
}
