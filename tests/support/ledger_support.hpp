#pragma once

#include "base/json_codec.hpp"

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

#include "ledger/queue_ledger.hpp"
#include "rules/countdown_entry.hpp"
#include "rules/live_authorization.hpp"
#include "rules/live_release_policy.hpp"

#include <optional>

namespace lotmark::ledger_test {

// Grants that pass admission, built the way preparation builds them: dates are a
// synchronization date plus whole seconds, so the exact comparisons hold.
struct LiveGrants {
    LiveReleasePolicy policy = LiveReleasePolicy::practice();
    LiveBuildDecision decision = LiveBuildDecision::eligible(policy.version, LiveExecutionScope::ebay);

    // Grant n on item 2nnnnnnnnnnn and its own tab; confirmed and created at sync + 1.
    LiveAuthorization grant(int n, Date sync, const CountdownEntry& countdown = CountdownEntry(0, 5, std::nullopt),
                            std::int64_t cents = 500) const;
    // The moment admission is asked for: one second after creation.
    static Date admitAt(const LiveAuthorization& grant) { return grant.createdAt + 1.0; }

    // Admits `grant` into `ledger` at admitAt().
    AuctionRecord admit(QueueLedger& ledger, const LiveAuthorization& grant) const;
    // Claims the admitted `record` 50 ms after its target, as the first tick after it would.
    void claimAtTarget(QueueLedger& ledger, const AuctionRecord& record) const;
};

// What reading `text` as one whole document gives: its snapshot, or its error's words.
struct WholeReading {
    std::optional<QueueSnapshot> snapshot;
    std::string refusal;
};
inline WholeReading wholeReading(const std::string& text) {
    try {
        return {QueueSnapshot::fromJson(json::parse(text)), {}};
    } catch (const json::DecodeError& error) {
        return {std::nullopt, error.what()};
    }
}

}  // namespace lotmark::ledger_test

#include "base/errors.hpp"
#include "rules/live_admission_error.hpp"

#include <system_error>

namespace lotmark::ledger_test {

// What `operation` threw, as comparable text: "state" for LiveAdmissionError::state(),
// the sentence of a QueueError, "SafetyError N", "countdown: <sentence>", or "ok".
template <typename Operation>
std::string errorOf(Operation&& operation) {
    try {
        operation();
    } catch (const LiveAdmissionError& e) {
        return std::string(e.caseName());
    } catch (const QueueError& e) {
        return e.message();
    } catch (const SafetyError& e) {
        return "SafetyError " + std::to_string(e.number());
    } catch (const CountdownEntryError& e) {
        return std::string("countdown: ") + e.what();
    } catch (const std::system_error& e) {
        return "system_error " + std::to_string(e.code().value());
    } catch (const std::exception& e) {
        return std::string("other: ") + e.what();
    }
    return "ok";
}

// Runs a refused operation and checks that it changed neither memory nor disk.
template <typename Operation>
std::string refusedUnchanged(QueueLedger& ledger, Operation&& operation) {
    const QueueSnapshot before = ledger.snapshot();
    const bool hadFile = std::filesystem::exists(ledger.url());
    const std::string bytes = hadFile ? readFile(ledger.url()) : "";
    const std::string error = errorOf(operation);
    if (error == "ok") return error;
    if (!(ledger.snapshot() == before)) return error + " (memory changed)";
    if (std::filesystem::exists(ledger.url()) != hadFile || (hadFile && readFile(ledger.url()) != bytes))
        return error + " (file changed)";
    if (ledger.storageFault()) return error + " (latched)";
    return error;
}

}  // namespace lotmark::ledger_test
