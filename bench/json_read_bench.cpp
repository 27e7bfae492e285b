// Reading cost of wide JSON texts: a queue.json and a signed release envelope whose
// objects carry many unknown keys, against texts of the same size whose values sit in
// one array. Prints the best of several runs of each and their ratio, which stays
// near 1 while reading is linear in the number of keys.
#include "ledger/queue_ledger.hpp"
#include "ledger/queue_snapshot.hpp"
#include "support/update_catalog_signer.hpp"
#include "support/wide_json.hpp"
#include "update/verified_update.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

using namespace lotmark;

namespace {

double bestSeconds(int runs, const std::function<void()>& step) {
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        step();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

void report(const char* name, std::size_t bytes, double wide, double narrow) {
    std::printf("%-28s %8zu bytes  wide %9.4f s  narrow %9.4f s  ratio %7.1f\n", name, bytes, wide, narrow,
                wide / narrow);
}

void benchQueue(std::size_t keys, int runs) {
    const std::string head = R"({"capCents":10000,"records":[],)";
    const std::string wide = head + testing::wideMembers(keys) + "}";
    const std::string narrow = head + R"("padding":[)" + testing::narrowElements(keys) + "]}";
    report("QueueSnapshot::decode", wide.size(), bestSeconds(runs, [&] { QueueSnapshot::decode(wide); }),
           bestSeconds(runs, [&] { QueueSnapshot::decode(narrow); }));

    const auto folder = std::filesystem::temp_directory_path() / ("lotmark-json-bench-" + Uuid::random().string());
    std::filesystem::create_directories(folder);
    auto open = [&](const std::string& text) {
        std::ofstream(folder / "queue.json", std::ios::binary | std::ios::trunc) << text;
        QueueLedger ledger(folder / "queue.json", Date(800000000.0));
    };
    report("QueueLedger open", wide.size(), bestSeconds(runs, [&] { open(wide); }),
           bestSeconds(runs, [&] { open(narrow); }));
    std::filesystem::remove_all(folder);
}

void benchEnvelope(int runs) {
    const auto key = testing::TestKeyPair::generate();
    const Date now(800000000.0);
    const std::string text = json::dump(testing::validCatalog(now - 3600.0));
    const std::string core = json::dump(testing::envelopeJson(key, text));  // "{...}"
    // Padding members of 13 bytes each, up to just under the size cap.
    const std::size_t count = (VerifiedUpdate::maximumEnvelopeBytes - core.size() - 32) / 13;
    const std::string open = core.substr(0, core.size() - 1) + ",";
    const std::string wide = open + testing::wideMembers(count) + "}";
    const std::string narrow = open + R"("padding":[)" + testing::narrowElements(count) + "]}";
    const std::vector<unsigned char> raw(key.publicKey.begin(), key.publicKey.end());
    auto verify = [&](const std::string& bytes) { VerifiedUpdate::verify(bytes, now, std::nullopt, raw); };
    report("VerifiedUpdate::verify", wide.size(), bestSeconds(runs, [&] { verify(wide); }),
           bestSeconds(runs, [&] { verify(narrow); }));
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t keys = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 190000;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    benchEnvelope(runs);
    benchQueue(keys, runs);
    return 0;
}
