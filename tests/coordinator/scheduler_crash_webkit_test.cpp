// Crash injection: a child process runs a fixture auction end to end and is killed at one
// point of its execution; this process serves the item page, then restarts a coordinator
// on the child's folder. The restarted one clicks nothing, and the record is as restart
// recovery leaves it. No POST arrives for a kill before the click script was sent, and
// never more than one per authorization.
#include "coordinator/support/scheduler_live_page.hpp"

#include "base/file_io.hpp"
#include "coordinator/prototype_test_probe.hpp"
#include "support/scoped_write_fault.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <iostream>

namespace lotmark {
namespace {

using json::Json;
using platform::runMainLoopUntil;
using scheduler_test::Coordinated;
using scheduler_test::MovableClock;
using testing::LoopbackHttpServer;
using testing::TempFolder;

GPid child = 0;

// The child's exit status when its run came too late to click (see Coordinated::endedLate):
// it sent nothing and released its amount, and the parent tries again on a fresh folder.
constexpr int endedLateStatus = 3;

// The child (a suite ending in "Child" is not listed among the tests): the whole flow, killed
// where LOTMARK_CRASH_POINT says.
TEST(SchedulerCrashChild, Run) {
    const char* pointText = std::getenv("LOTMARK_CRASH_POINT");
    const char* folder = std::getenv("LOTMARK_CRASH_FOLDER");
    ASSERT_TRUE(pointText && folder) << "only run as the child of the crash tests";
    const std::string point = pointText;
    MovableClock clock;
    Coordinated run(folder, clock);
    Prototype::TestProbe::setEventObserver(*run.coordinator, [&](const Json& event) {
        run.events.push_back(event);
        if (event.value("event", "") != point) return;
        // A late run ends too; only one that clicked may die at its end.
        if (point == "engineEnd" && run.endedLate()) std::_Exit(endedLateStatus);
        ::raise(SIGKILL);
    });
    // Writes of queue.json during the execution: 1 the claim, 2 and 3 the resolution.
    int writes = 0;
    auto* coordinator = run.coordinator.get();
    const testing::ScopedWriteFault fault([&](fileio::WriteStep step, const std::filesystem::path& target) {
        if (target.filename() != "queue.json" || !coordinator->busyID()) return 0;
        if (step == fileio::WriteStep::open) ++writes;
        if (point == "claim-before-rename" && writes == 1 && step == fileio::WriteStep::rename) ::raise(SIGKILL);
        if (point == "claim-after-rename" && writes == 1 && step == fileio::WriteStep::syncFolder) ::raise(SIGKILL);
        if (point == "between-resolution-writes" && writes == 3 && step == fileio::WriteStep::open) ::raise(SIGKILL);
        return 0;
    });
    run.openTab();
    ASSERT_TRUE(run.bound);
    run.authorize();
    ASSERT_TRUE(run.record.has_value());
    run.runUntilSettled();
    const bool late = run.endedLate();
    runMainLoopUntil([] { return false; }, 3.0);  // the parent may still kill it on the POST
    if (late) std::_Exit(endedLateStatus);
    ADD_FAILURE() << "not killed at " << point;
}

class SchedulerCrash : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        ASSERT_TRUE(testing::gtkReady()) << "these tests need a display (xvfb-run)";
        server = scheduler_test::listenOnTestPort([](const LoopbackHttpServer::Request& request) {
            // The click was dispatched: the child dies before it can record anything more.
            if (killOnPost && child && request.method == "POST") ::kill(child, SIGKILL);
            return scheduler_test::serve(request);
        });
        ASSERT_NE(server, nullptr) << "127.0.0.1:18752 stayed in use";
    }
    // Runs the child on `folder` until it ends; its wait status.
    int runChild(const std::string& point, const std::filesystem::path& folder) {
        killOnPost = point == "post";
        const std::string self = std::filesystem::read_symlink("/proc/self/exe");
        const std::string filter = "--gtest_filter=SchedulerCrashChild.Run";
        std::vector<std::string> environment;
        for (char** e = environ; *e; ++e) environment.emplace_back(*e);
        environment.push_back("LOTMARK_CRASH_POINT=" + point);
        environment.push_back("LOTMARK_CRASH_FOLDER=" + folder.string());
        std::vector<char*> envp;
        for (auto& e : environment) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<char*> argv{const_cast<char*>(self.c_str()), const_cast<char*>(filter.c_str()), nullptr};
        GError* error = nullptr;
        if (!g_spawn_async(nullptr, argv.data(), envp.data(), G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &child,
                           &error)) {
            ADD_FAILURE() << "cannot start the child: " << (error ? error->message : "");
            g_clear_error(&error);
            return -1;
        }
        struct Exit {
            bool done = false;
            int status = -1;
        } exit;
        g_child_watch_add(
            child,
            [](GPid, gint status, gpointer data) {
                auto* exit = static_cast<Exit*>(data);
                exit->status = status;
                exit->done = true;
            },
            &exit);
        if (!runMainLoopUntil([&] { return exit.done; }, 90)) {
            ADD_FAILURE() << "the child did not end";
            ::kill(child, SIGKILL);  // the watch holds `exit`: wait for it
            runMainLoopUntil([&] { return exit.done; }, 10);
        }
        child = 0;
        killOnPost = false;
        return exit.status;
    }

    static bool killOnPost;
    std::unique_ptr<LoopbackHttpServer> server;
};
bool SchedulerCrash::killOnPost = false;

struct Expected {
    const char* point;
    RecordState state;    // after restart recovery
    bool held;            // reservation kept
    bool restartOutcome;  // "Restart after durable claim. Review outcome manually."
    bool clickSent;       // the click script may have reached the page
};

const Expected expectations[] = {
    {"engineStart", RecordState::expired, false, false, false},
    {"claim-before-rename", RecordState::expired, false, false, false},
    {"claim-after-rename", RecordState::unknown, true, true, false},
    {"liveClaimPersisted", RecordState::unknown, true, true, false},
    {"liveClickDispatchStarted", RecordState::unknown, true, true, false},
    {"post", RecordState::unknown, true, false, true},
    {"liveLocalInvocation", RecordState::unknown, true, true, true},
    {"between-resolution-writes", RecordState::unknown, true, true, true},
    {"engineEnd", RecordState::unknown, true, false, true},
};

TEST_P(SchedulerCrash, RestartClicksNothingAndRecoversTheRecord) {
    const std::string point = GetParam();
    const Expected* expected = nullptr;
    for (const auto& row : expectations)
        if (point == row.point) expected = &row;
    ASSERT_NE(expected, nullptr);
    // The child, killed at its point (or by this process when the POST arrives). A child
    // whose run a loaded machine made late exits on its own; the next try gets a fresh folder.
    std::unique_ptr<TempFolder> folder;
    int status = -1;
    for (int attempt = 0; attempt < 3; ++attempt) {
        folder = std::make_unique<TempFolder>();
        status = runChild(point, folder->path());
        if (!WIFEXITED(status) || WEXITSTATUS(status) != endedLateStatus) break;
        EXPECT_EQ(server->count("POST", "/bid"), 0u) << "a try that missed its window sent a bid";
        std::cout << "try " << attempt << " ended late" << std::endl;
    }
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;
    const std::size_t postsAfterKill = server->count("POST", "/bid");
    EXPECT_LE(postsAfterKill, 1u);
    if (!expected->clickSent) {
        EXPECT_EQ(postsAfterKill, 0u);
    }

    // A coordinator restarted on the folder, with a tab on the same page.
    MovableClock clock;
    Coordinated again(folder->path(), clock);
    again.openTab(false);
    const auto live = again.coordinator->liveRecords();
    ASSERT_EQ(live.size(), 1u);
    const AuctionRecord record = live[0];
    ASSERT_TRUE(record.deadline.has_value());
    runMainLoopUntil([&] { return clock.wallNow() >= *record.deadline + 2.0; }, 30);
    runMainLoopUntil([] { return false; }, 0.2);
    EXPECT_EQ(server->count("POST", "/bid"), postsAfterKill);
    const AuctionRecord after = *again.coordinator->record(record.id);
    EXPECT_EQ(after, record);  // nothing touched it after the recovery
    EXPECT_EQ(after.state, expected->state);
    EXPECT_EQ(after.reservation, expected->held ? 1500 : 0);
    if (expected->restartOutcome) {
        EXPECT_EQ(after.outcome, "Restart after durable claim. Review outcome manually.");
    }
    EXPECT_EQ(again.last("engineStart"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(EachPoint, SchedulerCrash,
                         ::testing::Values("engineStart", "claim-before-rename", "claim-after-rename",
                                           "liveClaimPersisted", "liveClickDispatchStarted", "post",
                                           "liveLocalInvocation", "between-resolution-writes", "engineEnd"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             for (auto& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

}  // namespace
}  // namespace lotmark
