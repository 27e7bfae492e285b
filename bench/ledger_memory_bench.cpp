// What opening the ledger and its first change cost in memory, on a queue.json seeded as the app
// writes it (finished live records, none holding money): the peak resident size of a fresh
// process at the opening and at the first arm after it (an admission, which appends a record),
// each as the process's whole peak and as the part above what it held before, in MB and as a
// multiple of the file. Goal: the opening's part at most 2.5 × the file, the arm's at most
// 0.1 × the file. Also the opening's time, which the memory check's pass over the file is part of.
//
// build/bench/ledger_memory_bench [records (default 190000)]
#include "ledger/queue_ledger.hpp"

#include "seeded_folder.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

using namespace lotmark;

namespace {

// A field of /proc/self/status in bytes ("VmHWM", "VmRSS").
double statusBytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.starts_with(key)) return std::atof(line.c_str() + key.size()) * 1024;
    return 0;
}

// Starts a new peak from what is resident now.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

constexpr double megabyte = 1e6;

// In a fresh process: opens the ledger in `folder`, then arms one record.
int measure(const std::filesystem::path& folder) {
    const double size = static_cast<double>(std::filesystem::file_size(folder / "queue.json"));
    const LiveReleasePolicy policy = LiveReleasePolicy::practice();
    const LiveBuildDecision decision = LiveBuildDecision::eligible(policy.version, LiveExecutionScope::ebay);
    resetPeak();
    const double before = statusBytes("VmRSS");
    const auto start = std::chrono::steady_clock::now();
    QueueLedger ledger(folder / "queue.json", Date(ledger_test::storedSync + 1e6));
    const double openMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const double opened = statusBytes("VmHWM");
    const double held = statusBytes("VmRSS");
    resetPeak();
    const Date sync(ledger_test::storedSync + 2e6);
    const LiveAuthorization grant = bench::seeded::freshGrant(1, sync, policy);
    ledger.admitLive(grant, grant, grant.prepared, decision, policy, sync + 2.0);
    const double armed = statusBytes("VmHWM");
    std::printf("queue.json %.1f MB, opened in %.0f ms\n", size / megabyte, openMs);
    // The reading alone, the pass that counts what it will cost included: the median of a few.
    const std::optional<std::string> text = fileio::readFileIfPresent(folder / "queue.json", fileio::decodedJsonReading);
    std::vector<double> reads;
    for (int i = 0; i < 7; ++i) {
        const auto begin = std::chrono::steady_clock::now();
        QueueSnapshot::read(*text);
        reads.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
    }
    std::sort(reads.begin(), reads.end());
    std::printf("reading alone: median %.0f ms (fastest %.0f ms)\n", reads[reads.size() / 2], reads.front());
    std::printf("%-8s %12s %14s %10s\n", "step", "peak MB", "above MB", "× file");
    std::printf("%-8s %12.1f %14.1f %9.2fx\n", "open", opened / megabyte, (opened - before) / megabyte,
                (opened - before) / size);
    std::printf("%-8s %12.1f %14.1f %9.2fx\n", "arm", armed / megabyte, (armed - held) / megabyte,
                (armed - held) / size);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--measure") return measure(argv[2]);
    const int records = argc > 1 ? std::atoi(argv[1]) : 190000;
    const auto folder = std::filesystem::temp_directory_path() / ("lotmark-memory-bench-" + Uuid::random().string());
    {
        std::filesystem::create_directories(folder);
        const std::string text = bench::seeded::queueText(bench::seeded::finishedLiveRecords(records));
        fileio::atomicWrite(folder / "queue.json", text, {.mode = 0600, .durable = true});
    }
    // The measurement runs in a process of its own, which the seeding's memory never touched.
    const pid_t child = ::fork();
    if (child == 0) {
        const std::string self = std::filesystem::read_symlink("/proc/self/exe");
        ::execl(self.c_str(), self.c_str(), "--measure", folder.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    std::filesystem::remove_all(folder);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
