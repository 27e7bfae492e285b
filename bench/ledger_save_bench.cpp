// Timing of the ledger's durable operations on a 25-record ledger, on real files.
// Prints the median and the 99th percentile of each; run it on an idle machine.
#include "core/queue_ledger.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace lotmark;

namespace {

constexpr double storedSync = 800000000.0;

std::filesystem::path freshFolder() {
    auto path = std::filesystem::temp_directory_path() / ("lotmark-ledger-bench-" + Uuid::random().string());
    std::filesystem::create_directories(path);
    return path;
}

std::string practiceRecords(int count) {
    std::string records;
    for (int n = 1; n <= count; ++n) {
        char item[16];
        std::snprintf(item, sizeof item, "123456789%03d", n);
        char ids[200];
        std::snprintf(ids, sizeof ids, R"("id":"%08X-0000-4000-8000-%012X","tab":"%08X-0000-4000-8000-%012X")", 1, n,
                      2, n);
        if (n > 1) records += ",";
        records += std::string("{") + ids + R"(,"item":")" + item +
                   R"(","url":"lotmark-fixture://prepared/item/)" + item + R"(","document":"doc-)" +
                   std::to_string(n) +
                   R"(","control":"confirm","cents":100,"state":"executed","secondsSpecified":false,)"
                   R"("consumed":true,"reservation":0,"outcome":"Practice click executed"})";
    }
    return records;
}

void report(const char* name, std::vector<double> microseconds) {
    std::sort(microseconds.begin(), microseconds.end());
    const double median = microseconds[microseconds.size() / 2];
    const double p99 = microseconds[std::min(microseconds.size() - 1, microseconds.size() * 99 / 100)];
    std::printf("%-34s n=%zu  median %8.1f us  p99 %8.1f us\n", name, microseconds.size(), median, p99);
}

double timed(const std::function<void()>& step) {
    const auto start = std::chrono::steady_clock::now();
    step();
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

void benchSave(int iterations) {
    const auto folder = freshFolder();
    std::ofstream(folder / "queue.json") << R"({"capCents":10000,"records":[)" << practiceRecords(25) << "]}";
    QueueLedger ledger(folder / "queue.json", Date(storedSync));
    std::vector<double> samples;
    for (int i = 0; i < iterations; ++i) samples.push_back(timed([&] { ledger.setCap(5000 + i % 2); }));
    report("durable save, 25 records", samples);
    std::filesystem::remove_all(folder);
}

}  // namespace

int main(int argc, char** argv) {
    const int iterations = argc > 1 ? std::max(100, std::atoi(argv[1])) : 500;
    benchSave(iterations);
    return 0;
}
