// The audit log: what log() adds, when the file is written, and that no single bad
// value or failed write loses or blocks events.
#include "base/file_io.hpp"
#include "base/json_codec.hpp"
#include "coordinator/support/coordinator_harness.hpp"
#include "support/scoped_write_fault.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <limits>

namespace lotmark {
namespace {

using json::Json;
using testing::CoordinatorHarness;

class CoordinatorAudit : public ::testing::Test {
protected:
    void SetUp() override {
        coordinator = harness.open();
        fault.emplace([this](fileio::WriteStep step, const std::filesystem::path& target) {
            if (target.filename() != "events.json") return 0;
            if (step == fileio::WriteStep::rename) ++renames;
            return failWrites ? EIO : 0;
        });
    }
    void TearDown() override {
        coordinator->waitForAuditWritesForTesting();
        fault.reset();
    }

    // Logs and waits for the writer, whose failure notice arrives on the loop's next turn.
    void log(const std::string& name, Json fields = Json::object()) {
        coordinator->log(name, std::move(fields));
        settle();
    }
    void settle() {
        coordinator->waitForAuditWritesForTesting();
        testing::spinMainLoop(0.001);
    }
    Json file() const { return json::parse(harness.read("events.json")); }

    CoordinatorHarness harness;
    std::shared_ptr<Prototype> coordinator;
    std::atomic<int> renames = 0;  // counted on the writer's thread
    std::atomic<bool> failWrites = false;
    std::optional<testing::ScopedWriteFault> fault;  // counts and fails the writes of events.json
};

TEST_F(CoordinatorAudit, LoggerKeysReplaceTheCallersAndEveryEventIsWritten) {
    Json fields = {{"event", "caller"}, {"wall", "caller"}, {"appActive", true}, {"appHidden", true}, {"zeta", 1}};
    log("first", fields);
    EXPECT_EQ(renames, 1);
    log("second", Json{{"record", "A"}});
    EXPECT_EQ(renames, 2);

    const Json written = file();
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0]["event"], "first");
    EXPECT_DOUBLE_EQ(written[0]["wall"].get<double>(), harness.clock.wall.epochSeconds());
    EXPECT_EQ(written[0]["appActive"], false);  // no application in tests
    EXPECT_EQ(written[0]["appHidden"], false);
    EXPECT_EQ(written[0]["zeta"], 1);
    EXPECT_EQ(written[1]["event"], "second");
    EXPECT_EQ(coordinator->events().size(), 2u);

    // Keys sorted within each object.
    const std::string text = harness.read("events.json");
    const auto at = [&](const char* key) { return text.find(std::string("\"") + key + "\""); };
    EXPECT_LT(at("appActive"), at("appHidden"));
    EXPECT_LT(at("appHidden"), at("event"));
    EXPECT_LT(at("event"), at("wall"));
    EXPECT_LT(at("wall"), at("zeta"));
}

TEST_F(CoordinatorAudit, BufferedEventsReachTheFileOnlyWithTheFlush) {
    log("before");
    const std::string before = harness.read("events.json");
    coordinator->setBufferingLiveAuditForTesting(true);
    log("engineStart");
    log("liveClaimPersisted");
    EXPECT_EQ(harness.read("events.json"), before);
    EXPECT_EQ(renames, 1);

    coordinator->flushAudit();  // the watchdog's write, while still buffering
    settle();
    EXPECT_EQ(file().size(), 3u);
    log("during");
    EXPECT_EQ(file().size(), 3u);
    coordinator->setBufferingLiveAuditForTesting(false);
    log("engineEnd");
    EXPECT_EQ(file().size(), 5u);
    EXPECT_EQ(file()[4]["event"], "engineEnd");
}

TEST_F(CoordinatorAudit, FailedWriteKeepsTheEventsForTheNextFlush) {
    log("kept");
    failWrites = true;
    log("lost write");
    EXPECT_EQ(coordinator->notice().rfind("Audit log storage failed: ", 0), 0u) << coordinator->notice();
    EXPECT_EQ(coordinator->events().size(), 2u);
    EXPECT_EQ(file().size(), 1u);

    failWrites = false;
    log("next");
    ASSERT_EQ(file().size(), 3u);
    EXPECT_EQ(file()[1]["event"], "lost write");
}

TEST_F(CoordinatorAudit, BadValuesAreReplacedAndBlockNothing) {
    Json fields = Json::object();
    fields["text"] = std::string("bad \xff byte");
    fields["nan"] = std::numeric_limits<double>::quiet_NaN();
    fields["nested"] = Json::array({std::numeric_limits<double>::infinity(), "ok"});
    fields[std::string("key\xc3")] = 1;
    log("page", fields);
    EXPECT_EQ(coordinator->notice(), "");
    log("after");

    const Json written = file();
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0]["text"], "bad \xEF\xBF\xBD byte");
    EXPECT_TRUE(written[0]["nan"].is_null());
    EXPECT_TRUE(written[0]["nested"][0].is_null());
    EXPECT_EQ(written[0]["nested"][1], "ok");
    EXPECT_EQ(written[0].at("key\xEF\xBF\xBD"), 1);
    // Memory holds what the file holds.
    EXPECT_EQ(coordinator->events()[0]["text"], written[0]["text"]);
}

// A value nested as deep as the log can hold is kept; one level deeper, its innermost
// container becomes null, so the file stays one that start-up reads back.
TEST(CoordinatorAuditFile, DeeplyNestedValuesStayWithinWhatStartUpReads) {
    struct Case {
        int arrays;  // around the field's innermost value; the event and the log add two levels
        bool kept;
    };
    for (const Case c : {Case{254, true}, Case{255, false}, Case{400, false}}) {
        SCOPED_TRACE(c.arrays);
        CoordinatorHarness harness;
        Json deep = 1;
        for (int i = 0; i < c.arrays; ++i) deep = Json::array({std::move(deep)});
        {
            auto coordinator = harness.open();
            coordinator->log("page", Json{{"deep", deep}});
            coordinator->waitForAuditWritesForTesting();
        }
        auto reopened = harness.open();
        ASSERT_EQ(reopened->events().size(), 1u);
        const Json* field = &reopened->events()[0]["deep"];
        int depth = 0;
        while (field->is_array()) {
            field = &field->at(0);
            ++depth;
        }
        EXPECT_EQ(depth, c.kept ? c.arrays : 254);
        EXPECT_EQ(*field, c.kept ? Json(1) : Json(nullptr));
    }
}

TEST_F(CoordinatorAudit, EventsLoggedFasterThanTheyAreWrittenKeepTheirOrder) {
    for (int n = 0; n < 300; ++n) coordinator->log("burst", Json{{"n", n}});
    settle();
    const Json written = file();
    ASSERT_EQ(written.size(), 300u);
    for (int n = 0; n < 300; ++n) EXPECT_EQ(written[n]["n"], n);
    EXPECT_LE(renames.load(), 300);
}

TEST(CoordinatorAuditFile, LoadedEventsAreWrittenBackUnchanged) {
    CoordinatorHarness harness;
    const std::string loaded =
        "[{\"z\": 1, \"a\": \"x\", \"f\": 0.1, \"big\": 9007199254740993, \"list\": [true, null, {\"k\": -2.5}]}]";
    harness.write("events.json", loaded);
    auto coordinator = harness.open();
    ASSERT_EQ(coordinator->events().size(), 1u);
    coordinator->log("next");
    coordinator->waitForAuditWritesForTesting();

    const Json written = json::parse(harness.read("events.json"));
    ASSERT_EQ(written.size(), 2u);
    // Equal apart from key order and whitespace.
    EXPECT_EQ(nlohmann::json::parse(written[0].dump()), nlohmann::json::parse(loaded)[0]);
    EXPECT_EQ(written[0]["big"].get<std::int64_t>(), 9007199254740993);
    // The written file is one that start-up accepts.
    coordinator.reset();
    EXPECT_EQ(harness.open()->events().size(), 2u);
}

TEST(CoordinatorAuditFile, DestructionFlushesBufferedEvents) {
    CoordinatorHarness harness;
    {
        auto coordinator = harness.open();
        coordinator->setBufferingLiveAuditForTesting(true);
        coordinator->log("engineStart");
        coordinator->log("liveLocalInvocation");
        EXPECT_EQ(harness.read("events.json"), "<absent>");
    }
    const Json written = json::parse(harness.read("events.json"));
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[1]["event"], "liveLocalInvocation");
}

}  // namespace
}  // namespace lotmark
