// Memory that runs out while an event is logged: the app goes on and the event is kept.
#include "base/errors.hpp"
#include "base/json_codec.hpp"
#include "coordinator/audit_log.hpp"
#include "coordinator/prototype_test_probe.hpp"
#include "coordinator/support/coordinator_harness.hpp"
#include "support/allocation_meter.hpp"

#include <gtest/gtest.h>

#include <string>

namespace lotmark {
namespace {

using json::Json;
using testing::AllocationMeter;

// One log() whose allocations fail in turn, one per run, the first to the last: none aborts
// (a tree destroyed while memory ran out) or throws, an event that could not be appended says
// memory's sentence and is appended whole, in its place, by the next log(), and events.json
// ends with every event, each once.
TEST(CoordinatorMemory, ALogThatRunsOutOfMemoryAtAnyAllocationKeepsItsEvent) {
    testing::CoordinatorHarness harness;
    const std::shared_ptr<Prototype> coordinator = harness.open();
    std::size_t kept = 0;
    std::size_t runs = 0;
    for (std::size_t n = 1;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        Prototype::TestProbe::waitForAuditWrites(*coordinator);
        const std::size_t before = coordinator->events().size();
        // What the caller builds is the caller's: only log()'s own allocations fail.
        std::string name = "probe";
        json::OrderedJson fields = json::Writer().put("n", n).put("at", json::Writer().put("record", "A").take()).take();
        AllocationMeter::failAt(n);
        try {
            coordinator->log(std::move(name), std::move(fields));
        } catch (...) {
            AllocationMeter::disarm();
            FAIL() << "log() threw";
        }
        const bool failed = AllocationMeter::disarm();
        if (coordinator->events().size() == before) {
            EXPECT_EQ(coordinator->notice(), memorySentence);
            ++kept;
        }
        coordinator->log("after", json::Writer().put("n", n).take());
        ++runs;
        ASSERT_EQ(coordinator->events().size(), before + 2);
        const Json probe = coordinator->events()[before];
        EXPECT_EQ(probe["event"], "probe");
        EXPECT_EQ(probe["n"], n);
        EXPECT_EQ(probe["at"], Json({{"record", "A"}}));
        EXPECT_EQ(coordinator->events()[before + 1]["event"], "after");
        if (!failed) break;  // past the log's last allocation
    }
    EXPECT_GT(kept, 0u);
    Prototype::TestProbe::waitForAuditWrites(*coordinator);
    const Json written = json::parse(harness.read("events.json"));
    ASSERT_EQ(written.size(), 2 * runs);
    for (std::size_t i = 0; i < runs; ++i) {
        EXPECT_EQ(written[2 * i]["event"], "probe");
        EXPECT_EQ(written[2 * i]["n"], i + 1);
        EXPECT_EQ(written[2 * i + 1]["event"], "after");
    }
}

}  // namespace
}  // namespace lotmark
