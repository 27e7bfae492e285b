#include "ledger/queue_records.hpp"
#include "support/ledger_support.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace lotmark {
namespace {

using namespace ledger_test;

// The check that builds with assertions run after every change: whatever a text, the frame or
// a pending position no longer agrees with is named; what the records' own encoding and scan
// give passes.
TEST(QueueRecords, DriftBetweenTheRecordsAndWhatIsKeptForThemIsNamed) {
    json::Json stored = json::Json::array();
    stored.push_back(practiceRecordJson(1, "executed"));
    stored.push_back(practiceRecordJson(2, "armed"));
    stored.push_back(liveRecordJson(3, "settled"));
    const QueueRecords records(QueueSnapshot::fromJson(snapshotJson(stored)));
    ASSERT_EQ(records.pending(), std::vector<std::size_t>{1});

    struct Kept {
        QueueSnapshot data;
        std::vector<std::string_view> pieces;
        std::vector<std::size_t> pending;
    };
    const struct {
        const char* name;
        std::function<void(Kept&)> drift;
        const char* named;  // a part of what the check says; empty: in step
    } cases[] = {
        {"in step", [](Kept&) {}, ""},
        {"a record changed, its text not", [](Kept& k) { k.data.records[2].outcome = "changed"; }, "position 2"},
        {"the cap changed, the frame not", [](Kept& k) { k.data.capCents = 9000; }, "frame"},
        {"a position listed that is not pending", [](Kept& k) { k.pending.push_back(2); }, "pending positions"},
        {"a pending position missing", [](Kept& k) { k.pending.clear(); }, "pending positions"},
        {"a text missing", [](Kept& k) { k.pieces.erase(k.pieces.begin() + 1); }, "pieces for 3 records"},
        {"the last text with its comma",
         [](Kept& k) { k.pieces[3] = std::string_view(k.pieces[3].data(), k.pieces[3].size() + 1); }, "position 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Kept kept{records.data(), records.pieces(), records.pending()};
        c.drift(kept);
        const std::string found = QueueRecords::drift(kept.data, kept.pieces, kept.pending);
        if (std::string_view(c.named).empty())
            EXPECT_EQ(found, "");
        else
            EXPECT_NE(found.find(c.named), std::string::npos) << found;
    }
}

}  // namespace
}  // namespace lotmark
