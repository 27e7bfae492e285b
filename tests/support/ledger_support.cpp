/*
 * Supplies ledger tests with temporary folders, file access and two sources of records: JSON as a
 * queue file stores it, and live grants passed through a real ledger. Both sources derive ids and
 * item numbers from a small number n. For live records they use the same kinds and formats, so
 * liveRecordJson() and LiveGrants::grant() give the same identity for the same n.
 */
#include "ledger_support.hpp"

#include "base/uuid.hpp"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace lotmark::ledger_test {

TempDir::TempDir() {
    // The random part of the name keeps tests running side by side out of each other's folders.
    path_ = std::filesystem::temp_directory_path() / ("lotmark-ledger-" + Uuid::random().string());
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    // The overload taking an error code reports a failed removal there instead of throwing out of
    // a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream out;
    // For an empty file this sets the fail bit on `out`, yet str() still returns the empty string,
    // so an empty file is not an error.
    out << in.rdbuf();
    return out.str();
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    // One check covers both a file that could not be opened and a write that failed, since either
    // leaves the stream in a failed state.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::filesystem::path ledgerFixture(const std::string& name) {
    return std::filesystem::path(LOTMARK_SOURCE_DIR) / "tests/ledger/fixtures" / name;
}

// `kind` keeps the ids of different roles apart for the same n, and both numbers are written in
// hexadecimal: uuidText(4, 12) gives 00000004-0000-4000-8000-00000000000C. The 36 characters and
// the terminator fit the buffer.
std::string uuidText(int kind, int n) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%08X-0000-4000-8000-%012X", kind, n);
    return buffer;
}

json::Json practiceRecordJson(int n, const std::string& state, std::int64_t cents) {
    char item[24];
    // Gives 12 digits for n from 0 to 999, so 7 becomes 123456789007.
    std::snprintf(item, sizeof item, "123456789%03d", n);
    json::Json record = {
        {"id", uuidText(1, n)},
        {"item", item},
        {"tab", uuidText(2, n)},
        {"url", std::string("lotmark-fixture://prepared/item/") + item},
        {"document", "doc-" + std::to_string(n)},
        {"control", "confirm"},
        {"cents", cents},
        {"state", state},
        {"secondsSpecified", false},
        {"consumed", false},
        {"reservation", 0},
        {"outcome", "Prepared tab registered"},
    };
    // Only these states carry an authorization and hold their amount. For n = 3 the deadline is
    // 130 seconds after storedSync. "armed" is the one among them not yet consumed.
    if (state == "armed" || state == "attempting" || state == "unknown") {
        record["authorization"] = uuidText(3, n);
        record["synchronizedAt"] = storedSync;
        record["deadline"] = storedSync + 100 + 10 * n;
        record["reservation"] = cents;
        record["consumed"] = state != "armed";
    }
    return record;
}

json::Json liveRecordJson(int n, const std::string& state, std::int64_t cents) {
    char item[24];
    std::snprintf(item, sizeof item, "2%011d", n);
    const std::string url = std::string("https://www.ebay.com/itm/") + item;
    // The grant is the same for every state, and the record below repeats parts of it: its id as
    // "authorization", its selection as "document" and its target as "deadline". Change such a
    // pair together, or the record contradicts its own grant.
    const json::Json grant = {
        {"id", uuidText(4, n)},
        {"prepared",
         {{"item", item},
          {"tab", uuidText(5, n)},
          {"url", url},
          {"origin", "https://www.ebay.com"},
          {"generation", 3},
          {"selection", "sel-" + std::to_string(n)},
          {"maximumCents", cents},
          {"currency", "USD"}}},
        {"policyVersion", "2026-11-13.1"},
        {"scope", "ebay"},
        {"ownerConfirmedMaximum", true},
        {"ownerConfirmedAt", storedSync + 1},
        {"totalExposureCents", cents},
        {"hours", 0},
        {"minutes", 5},
        {"synchronizedAt", storedSync},
        {"estimatedClose", storedSync + 300},
        {"createdAt", storedSync + 1},
        {"expires", storedSync + 240.25},
        {"target", storedSync + 240},
    };
    // Consumed and held are separate: "accepted" is consumed and keeps its reservation, "settled"
    // is consumed with a reservation of 0, and "cancelled" is neither consumed nor held.
    const bool consumed = state != "armed" && state != "cancelled" && state != "interrupted";
    const bool held =
        state == "armed" || state == "claimed" || state == "attempted" || state == "unknown" || state == "accepted";
    return {
        {"id", uuidText(6, n)},
        {"item", item},
        {"tab", uuidText(5, n)},
        {"url", url},
        {"document", "sel-" + std::to_string(n)},
        {"control", "confirm"},
        {"pageGeneration", 3},
        {"cents", cents},
        {"state", state},
        {"authorization", uuidText(4, n)},
        {"hours", 0},
        {"minutes", 5},
        {"secondsSpecified", false},
        {"synchronizedAt", storedSync},
        {"deadline", storedSync + 240},
        {"consumed", consumed},
        {"reservation", held ? cents : 0},
        {"outcome", "One live action authorized"},
        {"live", grant},
    };
}

json::Json snapshotJson(const json::Json& records, std::int64_t cap) {
    return {{"capCents", cap}, {"records", records}};
}

}  // namespace lotmark::ledger_test

namespace lotmark::ledger_test {

LiveAuthorization LiveGrants::grant(int n, Date sync, const CountdownEntry& countdown, std::int64_t cents) const {
    char item[24];
    std::snprintf(item, sizeof item, "2%011d", n);
    LivePreparedIdentity prepared;
    prepared.item = item;
    prepared.tab = *Uuid::parse(uuidText(5, n));
    prepared.url = std::string("https://www.ebay.com/itm/") + item;
    prepared.origin = "https://www.ebay.com";
    prepared.generation = 3;
    prepared.selection = "sel-" + std::to_string(n);
    prepared.maximumCents = cents;
    prepared.currency = "USD";
    const Date created = sync + 1.0;
    LiveAuthorization grant(*Uuid::parse(uuidText(4, n)), prepared, policy, LiveExecutionScope::ebay, true, created,
                            cents, countdown, sync, created, sync);
    // Set after construction because the expiry is counted from the target, which is read from the
    // finished grant.
    grant.expires = grant.target + policy.latenessSeconds();
    return grant;
}

AuctionRecord LiveGrants::admit(QueueLedger& ledger, const LiveAuthorization& grant) const {
    // The same grant fills both grant arguments and supplies the prepared identity, so the three
    // agree with each other.
    return ledger.admitLive(grant, grant, grant.prepared, decision, policy, admitAt(grant));
}

void LiveGrants::claimAtTarget(QueueLedger& ledger, const AuctionRecord& record) const {
    const LiveAuthorization& grant = *record.live();
    // grant() puts the expiry at target + latenessSeconds(), so this 0.05 must stay below that for
    // the claim to fall before it. Both elapsed times are counted from the synchronization: a
    // target 240 seconds after it gives 240.05 twice.
    const Date at = grant.target + 0.05;
    ledger.claimLive(record.id, grant.prepared, decision, policy, at, at - grant.synchronizedAt,
                     at - grant.synchronizedAt);
}

}  // namespace lotmark::ledger_test
