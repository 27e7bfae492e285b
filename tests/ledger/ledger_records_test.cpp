#include "ledger/queue_records.hpp"
#include "support/ledger_support.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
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

// Records read in the encoder's own form keep their texts as slices of the file read, not
// copies; a record written in any other form, and the last (no comma follows it in the file),
// are encoded. Through every kind of change, alone or beside the slices, the bytes stay the
// whole-snapshot encoder's, also once nothing but the records holds the file.
TEST(QueueRecords, RecordsReadInTheEncodersFormKeepTheirTextsAsSlicesOfTheFile) {
    json::Json stored = json::Json::array();
    for (int n = 1; n <= 4; ++n) stored.push_back(practiceRecordJson(n, n == 4 ? "armed" : "executed"));
    const QueueSnapshot decoded = QueueSnapshot::fromJson(snapshotJson(stored));
    std::vector<std::string> texts;
    for (const AuctionRecord& record : decoded.records) texts.push_back(json::dump(record.toJson()));
    // The second record led by a space: it reads the same, but is not the encoder's text.
    auto file = std::make_shared<const std::string>(R"({"capCents":10000,"records":[)" + texts[0] + ", " + texts[1] +
                                                    "," + texts[2] + "," + texts[3] + "]}");
    const std::string_view whole(*file);
    QueueRecords records(QueueSnapshot::read(whole), file);
    ASSERT_EQ(records.data(), decoded);

    const auto inFile = [&](std::string_view text) {
        return text.data() >= whole.data() && text.data() + text.size() <= whole.data() + whole.size();
    };
    const auto slices = [&] {
        std::vector<bool> found;
        const std::vector<std::string_view> pieces = records.pieces();
        for (std::size_t i = 1; i + 1 < pieces.size(); ++i) found.push_back(inFile(pieces[i]));
        return found;
    };
    const auto joined = [&] {
        std::string bytes;
        for (const std::string_view piece : records.pieces()) bytes += piece;
        return bytes;
    };
    EXPECT_EQ(slices(), (std::vector<bool>{true, false, true, false}));
    EXPECT_EQ(joined(), json::dump(decoded.toJson()));
    file.reset();

    AuctionRecord changed = records.data().records[2];
    changed.outcome = "changed";
    AuctionRecord added = records.data().records[1];
    added.id = *Uuid::parse(uuidText(1, 9));
    const struct {
        const char* name;
        std::function<void()> change;
        std::vector<bool> slices;  // which records' texts are still slices of the file
    } steps[] = {
        {"the cap changed", [&] { records.setCap(9000); }, {true, false, true, false}},
        {"appended after the last", [&] { records.append(added); }, {true, false, true, false, false}},
        {"a slice erased", [&] { records.erase(0); }, {false, true, false, false}},
        {"a slice replaced", [&] { records.replace(1, changed); }, {false, false, false, false}},
        {"the last erased", [&] { records.erase(3); }, {false, false, false}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        EXPECT_EQ(slices(), step.slices);
        EXPECT_EQ(joined(), json::dump(records.data().toJson()));
    }
    EXPECT_EQ(records.pending(), std::vector<std::size_t>{2});
}

}  // namespace
}  // namespace lotmark
