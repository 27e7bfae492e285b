#include "ledger/queue_ledger.hpp"
#include "support/ledger_support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <iostream>
#include <random>

namespace lotmark {
namespace {

using namespace ledger_test;

std::int64_t nextCap(std::int64_t cap) { return cap >= 99999 ? 1000 : cap + 1; }

// The child opens the ledger and changes the cap in a loop, reporting each cap after
// its save returned. It never ends by itself.
[[noreturn]] void saveForever(const std::filesystem::path& url, int report) {
    try {
        QueueLedger ledger(url, Date(storedSync + 1000));
        std::int64_t cap = ledger.snapshot().capCents;
        for (;;) {
            cap = nextCap(cap);
            ledger.setCap(cap);
            if (::write(report, &cap, sizeof cap) != sizeof cap) ::_exit(3);
        }
    } catch (...) {
        ::_exit(2);
    }
}

// SIGKILL at random moments while a child saves a 25-record ledger in a loop: after
// every kill the ledger opens, holding the state before or after the interrupted save,
// never anything else.
TEST(LedgerKill, KilledWhileSavingAlwaysReopensToTheStateBeforeOrAfter) {
    TempDir dir;
    writeFile(dir.queue(), readFile(ledgerFixture("valid-25-armed.json")));
    QueueSnapshot expected;
    {
        QueueLedger ledger(dir.queue(), Date(storedSync + 1000));
        expected = ledger.snapshot();
    }
    ASSERT_EQ(expected.records.size(), 25u);

    std::mt19937 random(20261215);
    // A save takes a few milliseconds here: wait for 0 to 3 finished saves (0 kills the
    // child while it opens, which rewrites the file too), then up to 15 ms more.
    std::uniform_int_distribution<int> savesBeforeKill(0, 3);
    std::uniform_int_distribution<int> delayMicroseconds(0, 15000);
    constexpr int rounds = 200;
    int roundsWithSaves = 0;
    std::int64_t cap = expected.capCents;
    for (int round = 0; round < rounds; ++round) {
        int report[2];
        ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(report[0]);
            saveForever(dir.queue(), report[1]);
        }
        ::close(report[1]);
        std::int64_t acknowledged = cap;
        std::int64_t value = 0;
        int saves = 0;
        for (int wanted = savesBeforeKill(random); saves < wanted; ++saves) {
            if (::read(report[0], &value, sizeof value) != sizeof value) break;
            acknowledged = value;
        }
        ::usleep(static_cast<useconds_t>(delayMicroseconds(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself, status " << status;
        while (::read(report[0], &value, sizeof value) == sizeof value) {
            acknowledged = value;
            ++saves;
        }
        ::close(report[0]);
        if (saves > 0) ++roundsWithSaves;

        QueueLedger ledger(dir.queue(), Date(storedSync + 1000));
        const QueueSnapshot after = ledger.snapshot();
        ASSERT_TRUE(after.capCents == acknowledged || after.capCents == nextCap(acknowledged))
            << "round " << round << ": cap " << after.capCents << " after acknowledged " << acknowledged;
        ASSERT_EQ(after.records, expected.records) << "round " << round;
        cap = after.capCents;
    }
    std::cout << "[ledger] " << rounds << " kills, " << roundsWithSaves << " of them after at least one save\n";
}

}  // namespace
}  // namespace lotmark
