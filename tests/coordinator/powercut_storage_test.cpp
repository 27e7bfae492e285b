// Power cuts at every point of a workload that touches every stored file. The real ledger,
// previews and audit log run while every file operation they issue is recorded; then each
// state a cut could leave on disk at each point is built in a fresh folder and opened with
// the real start-up:
//   - data that was synced is there; data that was not is gone, whole, or a prefix;
//   - a file or folder created, renamed or removed is so on disk only once its folder was
//     synced, else made or not, each on its own.
// Every state must open, hold every change acknowledged before the cut (and nothing but the
// change in flight besides), leave nothing armed and no stray temporary file.
#include "base/file_io.hpp"
#include "base/json_codec.hpp"
#include "browser/browser_profile.hpp"
#include "coordinator/audit_log.hpp"
#include "coordinator/prototype_test_probe.hpp"
#include "coordinator/support/coordinator_harness.hpp"
#include "support/ledger_support.hpp"

#include "support/record_state_printer.hpp"
#include "support/scoped_write_fault.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace lotmark {
namespace {

namespace fs = std::filesystem;
using Kind = fileio::FileOperation::Kind;
using ledger_test::LiveGrants;

// A cut leaves at most this many states of one point; beyond it they are sampled, seeded by the point.
constexpr std::uint64_t statesPerPoint = 96;

std::string contentOf(const fs::path& path) { return fileio::readFileIfPresent(path).value_or("<absent>"); }

// ---- the disk as a cut sees it ----

struct Entry {
    bool folder = false;
    int inode = -1;  // a file's data
};

struct Inode {
    std::string synced;
    std::string unsynced;
};

// A change to a folder's entries that is not durable until the folder is synced.
struct Pending {
    Kind kind;
    fs::path path;
    fs::path to;
    Entry entry;
};

class Disk {
public:
    // A tree that is all on disk already.
    void adopt(const fs::path& root) {
        for (const auto& item : fs::recursive_directory_iterator(root)) {
            const fs::path relative = item.path().lexically_relative(root);
            Entry entry;
            if (item.is_directory()) {
                entry.folder = true;
            } else {
                entry.inode = static_cast<int>(inodes.size());
                inodes.push_back({contentOf(item.path()), ""});
            }
            live[relative] = durable[relative] = entry;
        }
    }

    void apply(const fileio::FileOperation& operation, const fs::path& root) {
        // The root's own name is the empty path, the parent of its entries.
        const auto relative = [&](const fs::path& p) {
            const fs::path r = p.lexically_relative(root);
            return r == "." ? fs::path() : r;
        };
        const fs::path path = relative(operation.path);
        const fs::path to = operation.to.empty() ? fs::path() : relative(operation.to);
        switch (operation.kind) {
        case Kind::createFolder:
            live[path] = Entry{true, -1};
            pending[path.parent_path()].push_back({Kind::createFolder, path, {}, live[path]});
            break;
        case Kind::createFile:
            live[path] = Entry{false, static_cast<int>(inodes.size())};
            inodes.push_back({});
            pending[path.parent_path()].push_back({Kind::createFile, path, {}, live[path]});
            break;
        case Kind::write: inodes.at(live.at(path).inode).unsynced += operation.bytes; break;
        case Kind::syncFile: {
            Inode& inode = inodes.at(live.at(path).inode);
            inode.synced += inode.unsynced;
            inode.unsynced.clear();
            break;
        }
        case Kind::rename: {
            const Entry entry = live.at(path);
            live.erase(path);
            live[to] = entry;
            pending[to.parent_path()].push_back({Kind::rename, path, to, entry});
            break;
        }
        case Kind::remove:
            pending[path.parent_path()].push_back({Kind::remove, path, {}, live.at(path)});
            live.erase(path);
            break;
        case Kind::syncFolder:
            for (const auto& change : pending[path]) commit(durable, change);
            pending.erase(path);
            break;
        }
    }

    static void commit(std::map<fs::path, Entry>& entries, const Pending& change) {
        switch (change.kind) {
        case Kind::rename:
            entries.erase(change.path);
            entries[change.to] = change.entry;
            break;
        case Kind::remove: entries.erase(change.path); break;
        default: entries[change.path] = change.entry; break;
        }
    }

    std::vector<Inode> inodes;
    std::map<fs::path, Entry> live;
    std::map<fs::path, Entry> durable;
    std::map<fs::path, std::vector<Pending>> pending;  // by folder
};

// One state a cut can leave: which pending changes were made, and how much of each
// file's unsynced data survived (0 none, 1 all, 2 the first half).
struct Cut {
    std::vector<bool> made;
    std::map<int, int> kept;
};

// Every cut of `disk`, or a deterministic sample of them.
std::vector<Cut> cutsOf(const Disk& disk, std::uint32_t seed, bool& sampled) {
    std::vector<const Pending*> changes;
    for (const auto& [folder, list] : disk.pending)
        for (const auto& change : list) changes.push_back(&change);
    std::vector<int> unsynced;
    std::vector<bool> seen(disk.inodes.size());
    const auto consider = [&](const Entry& entry) {
        if (entry.folder || seen[entry.inode] || disk.inodes[entry.inode].unsynced.empty()) return;
        seen[entry.inode] = true;
        unsynced.push_back(entry.inode);
    };
    for (const auto& [path, entry] : disk.durable) consider(entry);
    for (const auto* change : changes) consider(change->entry);

    std::uint64_t total = 1;
    for (std::size_t i = 0; i < changes.size() + unsynced.size() && total <= statesPerPoint; ++i)
        total *= i < changes.size() ? 2 : 3;
    const auto decode = [&](std::function<int(int radix)> digit) {
        Cut cut;
        for (std::size_t i = 0; i < changes.size(); ++i) cut.made.push_back(digit(2) == 1);
        for (int inode : unsynced) cut.kept[inode] = digit(3);
        return cut;
    };
    std::vector<Cut> cuts;
    sampled = total > statesPerPoint;
    if (!sampled) {
        for (std::uint64_t n = 0; n < total; ++n) {
            std::uint64_t rest = n;
            cuts.push_back(decode([&](int radix) {
                const int d = static_cast<int>(rest % radix);
                rest /= radix;
                return d;
            }));
        }
    } else {
        std::mt19937 random(seed);
        for (std::uint64_t n = 0; n < statesPerPoint; ++n)
            cuts.push_back(decode([&](int radix) { return static_cast<int>(random() % radix); }));
    }
    return cuts;
}

// Lays the state `cut` of `disk` out under `root`.
void build(const Disk& disk, const Cut& cut, const fs::path& root) {
    std::map<fs::path, Entry> entries = disk.durable;
    std::size_t i = 0;
    for (const auto& [folder, list] : disk.pending)
        for (const auto& change : list)
            if (cut.made[i++]) Disk::commit(entries, change);
    fs::create_directories(root);
    for (const auto& [path, entry] : entries) {
        // Reachable only through folders that are there.
        bool reachable = true;
        for (fs::path up = path.parent_path(); !up.empty(); up = up.parent_path())
            if (auto found = entries.find(up); found == entries.end() || !found->second.folder) reachable = false;
        if (!reachable) continue;
        if (entry.folder) {
            fs::create_directory(root / path);
            continue;
        }
        const Inode& inode = disk.inodes[entry.inode];
        std::string bytes = inode.synced;
        if (auto kept = cut.kept.find(entry.inode); kept != cut.kept.end())
            bytes += kept->second == 1   ? inode.unsynced
                     : kept->second == 2 ? inode.unsynced.substr(0, inode.unsynced.size() / 2)
                                         : "";
        std::ofstream(root / path, std::ios::binary) << bytes;
    }
}

// ---- the workload ----

// What the workload had been told was done once `operations` had been issued.
struct Acknowledged {
    std::size_t operations = 0;
    std::string queue;
    std::string previews;
    std::size_t events = 0;
    std::map<std::string, std::string> history;
    std::string profile;  // the browser profile's identifier file
};

AuctionRecord practice(int n) {
    char item[24];
    std::snprintf(item, sizeof item, "123456789%03d", n);
    return AuctionRecord(*Uuid::parse(ledger_test::uuidText(1, n)), item, *Uuid::parse(ledger_test::uuidText(2, n)),
                         std::string("lotmark-fixture://prepared/item/") + item, "doc", "confirm", 1500);
}

class PowerCut : public ::testing::Test {
protected:
    // The data folder below the harness's folder; a fresh run creates the whole chain.
    fs::path dataFolder() const {
        return harness.folder.path() / "data" / "com.corvanta.lotmark-next-dev" / "Quorvel4Queue";
    }

    Acknowledged acknowledged() {
        Acknowledged now;
        {
            std::lock_guard lock(mutex);
            now.operations = operations.size();
        }
        now.queue = contentOf(dataFolder() / "queue.json");
        now.previews = contentOf(dataFolder() / Prototype::previewsFileName);
        const std::string events = contentOf(dataFolder() / Prototype::eventsFileName);
        now.events = events == "<absent>" ? 0 : audit::parseLog(events).size();
        now.profile = contentOf(dataFolder() / "BrowserSession" / BrowserProfile::identifierFileName);
        if (fs::is_directory(dataFolder() / "History"))
            for (const auto& file : fs::directory_iterator(dataFolder() / "History"))
                now.history[file.path().filename().string()] = contentOf(file.path());
        return now;
    }

    // Runs the workload with every file operation recorded; the steps acknowledge in turn.
    void record(int firstGrant) {
        std::optional<testing::ScopedFileOperationObserver> observer;
        observer.emplace([this](const fileio::FileOperation& operation) {
            const auto relative = operation.path.lexically_relative(harness.folder.path());
            if (relative.empty() || *relative.begin() == "..") return;
            std::lock_guard lock(mutex);
            operations.push_back(operation);
        });
        steps.push_back(acknowledged());
        std::shared_ptr<Prototype> coordinator;
        const auto step = [&](const std::function<void()>& change) {
            change();
            Prototype::TestProbe::waitForAuditWrites(*coordinator);
            steps.push_back(acknowledged());
        };
        step([&] { coordinator = Prototype::create(dataFolder(), harness.environment); });
        // The first manual tab creates the browser profile: its folder and identifier file.
        step([&] { ASSERT_TRUE(coordinator->addObservation()); });
        QueueLedger& ledger = coordinator->ledger();
        const Date sync(810000000.0);
        const auto g1 = grants.grant(firstGrant, sync), g2 = grants.grant(firstGrant + 1, sync),
                   g3 = grants.grant(firstGrant + 2, sync);
        const auto listing = *Url::parse("https://www.ebay.com/itm/123456789012");
        std::optional<AuctionRecord> r1, r2;
        step([&] { ledger.setCap(20000); });
        step([&] { r1 = grants.admit(ledger, g1); });
        step([&] { coordinator->log("liveAdmissionAccepted", json::Json{{"record", r1->id.string()}}); });
        step([&] { coordinator->savePreviews({AuctionPreview("123456789012", listing)}); });
        step([&] { grants.claimAtTarget(ledger, *r1); });
        step([&] { coordinator->log("claimPersisted", json::Json{{"record", r1->id.string()}}); });
        step([&] { ledger.resolveLive(r1->id, std::nullopt, true, {}, g1.target + 1.0, std::nullopt); });
        step([&] { r2 = grants.admit(ledger, g2); });
        step([&] { ledger.interruptLive(r2->id, RecordState::interrupted); });
        step([&] { ledger.registerRecord(practice(firstGrant)); });
        step([&] { ledger.remove(practice(firstGrant).id); });
        step([&] { coordinator->savePreviews({}); });
        step([&] { ledger.setCap(15000); });
        step([&] { coordinator->log("engineEnd", json::Json{{"item", "123456789012"}}); });
        // Left pending at the end: one claimed, one armed.
        step([&] { r1 = grants.admit(ledger, g3); });
        step([&] { grants.claimAtTarget(ledger, *r1); });
        step([&] { grants.admit(ledger, grants.grant(firstGrant + 3, sync, CountdownEntry(0, 7, std::nullopt))); });
        observer.reset();
        finalEvents = audit::parseLog(contentOf(dataFolder() / Prototype::eventsFileName));
    }

    // Opens every state of every point; returns how many were opened.
    std::size_t cutEverywhere(Disk disk) {
        const fs::path scratch = harness.folder.path() / "cut";
        const fs::path data = dataFolder().lexically_relative(harness.folder.path());
        std::size_t opened = 0;
        std::size_t step = 0;
        for (std::size_t point = 0; point <= operations.size(); ++point) {
            if (point > 0) disk.apply(operations[point - 1], harness.folder.path());
            while (step + 1 < steps.size() && steps[step + 1].operations <= point) ++step;
            const Acknowledged& before = steps[step];
            const Acknowledged& after = steps[std::min(step + 1, steps.size() - 1)];
            std::size_t index = 0;
            bool sampled = false;
            const std::vector<Cut> cuts = cutsOf(disk, static_cast<std::uint32_t>(point), sampled);
            sampledPoints += sampled;
            for (const Cut& cut : cuts) {
                SCOPED_TRACE("cut before operation " + std::to_string(point) + " (step " + std::to_string(step) +
                             "), state " + std::to_string(index++));
                fs::remove_all(scratch);
                build(disk, cut, scratch);
                check(scratch / data, before, after);
                ++opened;
                if (HasFailure()) return opened;
            }
        }
        return opened;
    }

    void check(const fs::path& folder, const Acknowledged& before, const Acknowledged& after) {
        const std::string queue = contentOf(folder / "queue.json");
        EXPECT_TRUE(queue == before.queue || queue == after.queue) << queue;
        const std::string previews = contentOf(folder / Prototype::previewsFileName);
        EXPECT_TRUE(previews == before.previews || previews == after.previews) << previews;
        const std::string events = contentOf(folder / Prototype::eventsFileName);
        if (before.events > 0 || events != "<absent>") {
            std::vector<json::Json> loaded;
            EXPECT_NO_THROW(loaded = audit::parseLog(events)) << events;
            EXPECT_GE(loaded.size(), before.events);
            EXPECT_LE(loaded.size(), after.events);
            for (std::size_t i = 0; i < loaded.size() && i < finalEvents.size(); ++i)
                EXPECT_EQ(loaded[i], finalEvents[i]);
        }
        for (const auto& [name, bytes] : before.history) EXPECT_EQ(contentOf(folder / "History" / name), bytes) << name;

        std::shared_ptr<Prototype> coordinator;
        try {
            coordinator = Prototype::create(folder, harness.environment);
        } catch (const std::exception& error) {
            ADD_FAILURE() << "start-up refused: " << error.what();
            return;
        }
        EXPECT_FALSE(coordinator->previewStorageUnavailable());
        // The browser profile opens, and once it had been created it is the same one: its
        // sign-in session stays.
        try {
            const BrowserProfile profile(folder / "BrowserSession", harness.environment.sessionOpener);
            if (before.profile != "<absent>") {
                EXPECT_EQ(profile.identifier().string(),
                          json::Reader(json::parse(before.profile)).string("identifier"));
            }
        } catch (const std::exception& error) {
            ADD_FAILURE() << "the browser profile did not open: " << error.what();
        }
        for (const auto& stored : coordinator->ledger().snapshot().records)
            EXPECT_NE(stored.state, RecordState::armed) << stored.item;
        for (const fs::path& where : {folder, folder / "History"}) {
            if (!fs::is_directory(where)) continue;
            for (const auto& file : fs::directory_iterator(where))
                EXPECT_FALSE(file.path().extension() == ".tmp") << file.path();
        }
    }

    testing::CoordinatorHarness harness;
    LiveGrants grants;
    std::mutex mutex;
    std::vector<fileio::FileOperation> operations;
    std::vector<Acknowledged> steps;
    std::vector<json::Json> finalEvents;
    std::size_t sampledPoints = 0;
};

TEST_F(PowerCut, FreshFolderKeepsEveryAcknowledgedChange) {
    Disk disk;
    record(1);
    const std::size_t opened = cutEverywhere(disk);
    std::printf("fresh folder: %zu file operations, %zu crash states opened, %zu points sampled\n", operations.size(),
                opened, sampledPoints);
    RecordProperty("crashStates", static_cast<int>(opened));
}

TEST_F(PowerCut, ExistingFolderKeepsEveryAcknowledgedChange) {
    // A folder an earlier run left: records, events and previews, all on disk.
    {
        auto coordinator = Prototype::create(dataFolder(), harness.environment);
        grants.admit(coordinator->ledger(), grants.grant(20, Date(810000000.0)));
        coordinator->log("engineStart");
        coordinator->savePreviews(
            {AuctionPreview("123456789099", *Url::parse("https://www.ebay.com/itm/123456789099"))});
        Prototype::TestProbe::waitForAuditWrites(*coordinator);
    }
    Disk disk;
    disk.adopt(harness.folder.path());
    record(1);
    const std::size_t opened = cutEverywhere(disk);
    std::printf("existing folder: %zu file operations, %zu crash states opened, %zu points sampled\n",
                operations.size(), opened, sampledPoints);
    RecordProperty("crashStates", static_cast<int>(opened));
}

}  // namespace
}  // namespace lotmark
