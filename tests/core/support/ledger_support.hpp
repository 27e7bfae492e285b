#pragma once

#include "core/json_codec.hpp"

#include <filesystem>
#include <string>

// Shared helpers of the ledger tests: a fresh folder per test and record objects
// in the stored form, built the way the fixture generator builds them.
namespace lotmark::ledger_test {

// A new empty folder under the system's temporary folder, removed with its content.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path queue() const { return path_ / "queue.json"; }

private:
    std::filesystem::path path_;
};

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& bytes);
std::filesystem::path ledgerFixture(const std::string& name);

// Synchronization date of the stored records: deadlines and targets derive from it.
inline constexpr double storedSync = 800000000.0;

std::string uuidText(int kind, int n);
// A practice record n (item 123456789nnn) in `state`; armed, attempting and unknown carry
// an authorization, dates and their reservation as the load rules want them.
json::Json practiceRecordJson(int n, const std::string& state = "ready", std::int64_t cents = 100);
// A live record n on the marketplace (item 2nnnnnnnnnnn), target storedSync + 240.
json::Json liveRecordJson(int n, const std::string& state = "armed", std::int64_t cents = 500);
json::Json snapshotJson(const json::Json& records, std::int64_t cap = 10000);

}  // namespace lotmark::ledger_test
