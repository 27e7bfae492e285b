// Timing of one flushing log() onto audit logs of 1,000 to 100,000 typical events, on
// real files: the median and the 99th percentile of what the main thread spends in log()
// and of the time until the background writer has the file written, with the file's
// size. Run it on an idle machine.
// Usage: audit_log_bench [folder]   (default: the system's temporary folder)
#include "base/file_io.hpp"
#include "base/json_codec.hpp"
#include "coordinator/audit_log.hpp"
#include "coordinator/prototype.hpp"
#include "coordinator/prototype_test_probe.hpp"
#include "platform/system_clock.hpp"

#include "bench_support.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace lotmark;

namespace {

// A browser event as a manual tab reports it: the tab's fields plus the four of log().
json::Json typicalEvent(int n) {
    json::Json event = json::Json::object();
    event["event"] = n % 3 == 0 ? "navigationCommitted" : (n % 3 == 1 ? "manualBindingInvalidated" : "engineStart");
    event["wall"] = 1765800000.123456 + n;
    event["appActive"] = true;
    event["appHidden"] = false;
    event["tab"] = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
    event["generation"] = n % 40;
    event["record"] = "9A1B2C3D-4E5F-4A6B-8C7D-0E1F2A3B4C5D";
    event["item"] = "123456789012";
    event["url"] = "https://www.ebay.com/itm/123456789012";
    event["schedulerLateMs"] = 3.25;
    return event;
}

using bench::Figures;
using bench::figures;

void measure(const std::filesystem::path& root, int size, int iterations) {
    const auto folder = root / ("lotmark-audit-bench-" + Uuid::random().string());
    std::filesystem::create_directories(folder);

    std::vector<std::string> texts;
    texts.reserve(size);
    for (int n = 0; n < size; ++n) texts.push_back(audit::serializeEvent(typicalEvent(n)));
    fileio::atomicWrite(folder / "events.json", audit::joinLog(texts));

    PrototypeEnvironment environment;
    environment.sleepMonitor = nullptr;
    environment.idleInhibitor = platform::IdleInhibitor::none();
    environment.fetchCatalog = [](FetchCompletion) {};
    auto coordinator = Prototype::create(folder, environment);

    std::vector<double> logs, writes;
    for (int i = 0; i < iterations; ++i) {
        json::Json fields = typicalEvent(i);
        // What the main thread spends, then until the writer has the file on disk.
        const auto start = std::chrono::steady_clock::now();
        logs.push_back(bench::timedMilliseconds([&] { coordinator->log("liveClickDispatchStarted", fields); }));
        Prototype::TestProbe::waitForAuditWrites(*coordinator);
        writes.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    const auto bytes = std::filesystem::file_size(folder / "events.json");
    const Figures log = figures(logs);
    const Figures write = figures(writes);
    std::printf(
        "%7d events %7.2f MB  log() on the main thread: median %6.3f ms p99 %6.3f ms | "
        "until written: median %7.2f ms p99 %7.2f ms\n",
        size, static_cast<double>(bytes) / 1e6, log.median, log.p99, write.median, write.p99);
    coordinator.reset();
    std::filesystem::remove_all(folder);
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path root =
        argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::temp_directory_path();
    std::printf("audit log: one flushing log() on a log of N events, files in %s\n", root.c_str());
    measure(root, 1000, 200);
    measure(root, 10000, 100);
    measure(root, 30000, 50);
    measure(root, 60000, 30);
    measure(root, 100000, 30);
    std::printf("a tick is 20 ms; a record dispatched more than 250 ms late expires\n");
    return 0;
}
