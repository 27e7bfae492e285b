/*
 * Exercises the platform layer against the machine it runs on: the clocks, the kernel's boot id
 * and the main loop are real, so the clock and timer tests take real time. Where a result depends
 * on input, the tests supply their own: boot id text goes straight to the parser, and the data
 * folder is resolved through lookup functions that take the place of the environment and the
 * password database.
 */
#include "platform/boot_session.hpp"
#include "platform/clocks.hpp"
#include "platform/data_directory.hpp"
#include "platform/main_loop.hpp"

#include <gtest/gtest.h>

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace lotmark;

TEST(Clocks, BootTimeMinusMonotonicIsStableAcrossASecond) {
    // Reads both clocks back to back, so the difference holds the time spent asleep plus the short
    // gap between the two reads.
    auto offset = [] {
        const auto awake = platform::awakeNanoseconds();
        const auto continuous = platform::continuousNanoseconds();
        return static_cast<double>(continuous - awake);
    };
    const double before = offset();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double after = offset();
    // The offsets are in nanoseconds, so 1e6 is one millisecond.
    EXPECT_LT(std::abs(after - before), 1e6);  // within a millisecond, unless the machine slept
    EXPECT_GE(platform::continuousNanoseconds(), platform::awakeNanoseconds());
}

TEST(Clocks, WallClockAdvancesWithTheMonotonicClock) {
    const Date w0 = platform::wallNow();
    const auto m0 = platform::awakeNanoseconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const double wall = platform::wallNow() - w0;
    const double mono = static_cast<double>(platform::awakeNanoseconds() - m0) / 1e9;
    // Both sides are in seconds, about 0.2 here. A step of the wall clock by more than 50 ms
    // during the pause would fail this.
    EXPECT_NEAR(wall, mono, 0.05);
}

TEST(BootSession, EqualsTheKernelsBootId) {
    std::ifstream in("/proc/sys/kernel/random/boot_id");
    std::string kernel;
    ASSERT_TRUE(std::getline(in, kernel));
    const auto id = platform::bootSessionId();
    ASSERT_TRUE(id);
    std::string ours = id->string();
    // The kernel writes the id in lower case and string() gives capitals, so the kernel's text is
    // raised before the comparison.
    std::transform(kernel.begin(), kernel.end(), kernel.begin(), ::toupper);
    EXPECT_EQ(ours, kernel);
    EXPECT_EQ(platform::bootSessionId(), id);  // read once, same value
}

TEST(BootSession, ParseTrimsAndRefuses) {
    const std::string id = "6f2c1a3e-8d1b-4c55-9a0e-1b2c3d4e5f60";
    EXPECT_TRUE(platform::parseBootId(id + "\n"));
    EXPECT_TRUE(platform::parseBootId(" " + id + "\r\n"));
    // The length is given because the literal starts with a NUL: without it the string would be
    // empty. The 8 bytes are the NUL and seven letters, and parsing ignores them.
    EXPECT_TRUE(platform::parseBootId(id + std::string("\0garbage", 8)));
    EXPECT_FALSE(platform::parseBootId(""));
    EXPECT_FALSE(platform::parseBootId("\n"));
    // Of these 96 characters the first 64 are 60 blanks and "6f2c", which is no whole id once
    // trimmed.
    EXPECT_FALSE(platform::parseBootId(std::string(60, ' ') + id));  // cut at 64 bytes
    EXPECT_FALSE(platform::parseBootId("not-a-uuid"));
}

TEST(DataDirectory, FollowsXdgDataHomeOrHome) {
    auto env = [](std::map<std::string, std::string> values) {
        // Captures the map by value, because the lookup is used after env() has returned and its
        // parameter is gone.
        return [values](const char* name) -> std::optional<std::string> {
            auto it = values.find(name);
            if (it == values.end()) return std::nullopt;
            return it->second;
        };
    };
    const std::string tail = "/com.corvanta.lotmark-next-dev/Quorvel4Queue";
    EXPECT_EQ(platform::dataDirectory(env({{"XDG_DATA_HOME", "/x/data"}, {"HOME", "/home/o"}})), "/x/data" + tail);
    // A relative XDG_DATA_HOME counts as unset, so HOME decides.
    EXPECT_EQ(platform::dataDirectory(env({{"XDG_DATA_HOME", "relative"}, {"HOME", "/home/o"}})),
              "/home/o/.local/share" + tail);
    EXPECT_EQ(platform::dataDirectory(env({{"HOME", "/home/o"}})), "/home/o/.local/share" + tail);
}

// The folder never depends on where the process starts: a relative or missing HOME falls back
// to the password database, and without any absolute home there is no data folder at all.
TEST(DataDirectory, AlwaysAbsoluteOrAnError) {
    using Values = std::map<std::string, std::string>;
    struct Row {
        const char* name;
        Values environment;
        // None means the database has no entry for the user; an empty string is an entry without a
        // home. Both end in the error when HOME does not help.
        std::optional<std::string> passwordHome;
        std::optional<std::string> expected;  // none: DataDirectoryError
    };
    const std::string tail = "/com.corvanta.lotmark-next-dev/Quorvel4Queue";
    const std::optional<std::string> none;
    const std::vector<Row> rows = {
        {"absolute XDG_DATA_HOME", {{"XDG_DATA_HOME", "/x/data"}, {"HOME", "rel"}}, none, "/x/data" + tail},
        {"empty XDG_DATA_HOME, absolute HOME",
         {{"XDG_DATA_HOME", ""}, {"HOME", "/home/o"}},
         "/pw",
         "/home/o/.local/share" + tail},
        {"relative HOME", {{"HOME", "relative/home"}}, "/var/lib/owner", "/var/lib/owner/.local/share" + tail},
        {"HOME of one dot", {{"HOME", "."}}, "/var/lib/owner", "/var/lib/owner/.local/share" + tail},
        {"empty HOME", {{"HOME", ""}}, "/var/lib/owner", "/var/lib/owner/.local/share" + tail},
        {"no HOME", {}, "/var/lib/owner", "/var/lib/owner/.local/share" + tail},
        {"relative XDG_DATA_HOME and HOME, no entry", {{"XDG_DATA_HOME", "d"}, {"HOME", "h"}}, none, none},
        {"no HOME, no entry", {}, none, none},
        {"no HOME, relative entry", {}, "home/owner", none},
        {"no HOME, empty entry", {}, "", none},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto environment = [&](const char* name) -> std::optional<std::string> {
            auto it = row.environment.find(name);
            if (it == row.environment.end()) return std::nullopt;
            return it->second;
        };
        auto passwordHome = [&] { return row.passwordHome; };
        if (row.expected) {
            EXPECT_EQ(platform::dataDirectory(environment, passwordHome), *row.expected);
        } else {
            EXPECT_THROW(platform::dataDirectory(environment, passwordHome), platform::DataDirectoryError);
        }
    }
    // This process: whatever its environment, an absolute folder.
    EXPECT_TRUE(platform::dataDirectory().is_absolute());
}

TEST(MainLoop, TimersFireCancelAndNeverOutliveTheirOwner) {
    int once = 0, repeated = 0, cancelled = 0;
    auto a = platform::Timer::after(0.01, [&] { ++once; });
    // The callback's result says whether to go on: 1 and 2 are below 3, the third call returns
    // false and ends the timer.
    auto b = platform::Timer::every(0.01, [&] { return ++repeated < 3; });
    {
        auto c = platform::Timer::after(0.01, [&] { ++cancelled; });
    }  // destroyed: must never fire
    auto d = platform::Timer::after(0.01, [&] { ++cancelled; });
    d.cancel();
    // Moved before the loop has turned, so the callback has to fire through the new owner, and
    // just once.
    auto moved = std::move(a);
    EXPECT_TRUE(platform::runMainLoopUntil([&] { return once == 1 && repeated == 3; }, 2.0));
    // Another 50 ms, five times the timers' delay, in which a cancelled, destroyed or finished
    // timer would still show itself in the counters.
    platform::runMainLoopUntil([] { return false; }, 0.05);
    EXPECT_EQ(once, 1);
    EXPECT_EQ(repeated, 3);
    EXPECT_EQ(cancelled, 0);
    EXPECT_FALSE(moved.active());
    EXPECT_FALSE(b.active());
    bool posted = false;
    // The join comes before the loop turns, so postToMain must return without waiting for its
    // callback to run.
    std::thread([&] { platform::postToMain([&] { posted = true; }); }).join();
    EXPECT_TRUE(platform::runMainLoopUntil([&] { return posted; }, 2.0));
}
