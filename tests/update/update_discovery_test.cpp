/*
 * Runs UpdateDiscovery against a real temporary directory while the fixture stands in for network,
 * clock and sleep. A test seeds state files, builds the object with make(), queues answers and
 * drives check() or the automatic loop, then compares the visible update, the message and the
 * files on disk. The signed envelope and the trusted generation are linked: a cached envelope is
 * shown again only if its date is not behind the stored generation. Since the fetcher, clock and
 * sleeper refer back to the fixture, an UpdateDiscovery must not be used after the fixture is
 * gone.
 */
#include "update/update_discovery.hpp"
#include "base/file_io.hpp"
#include "base/json_codec.hpp"
#include "platform/main_loop.hpp"

#include "support/scoped_write_fault.hpp"
#include "support/update_catalog_signer.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>

using namespace lotmark;
using namespace lotmark::testing;
using json::Json;
namespace fs = std::filesystem;

namespace {

// A fixed present, in seconds since the reference date, so age limits can be tested to the second.
// The cached generation lies 172800 seconds before it, at 799827200.
const Date kNow(800000000.0);
const Date kCachedGeneration = kNow - 2 * 86400.0;

struct TempDir {
    fs::path path;
    TempDir() {
        // mkdtemp overwrites the six X characters in place, so the pattern must be a writable
        // string that still ends in them.
        std::string pattern = (fs::temp_directory_path() / "lotmark-update-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

struct Release {
    std::string version;
    std::string build;
    std::string minimum = "5.10";
};

// Starts from a valid catalog and replaces just the release's version, build and minimum system,
// so a row that changes one more field is refused for that field alone. The minimum travels under
// the key minimumMacOS even though the expected messages speak of Linux.
Json catalogOffering(Date generated, const Release& release) {
    Json catalog = validCatalog(generated);
    catalog["apps"][0]["release"]["version"] = release.version;
    catalog["apps"][0]["release"]["buildNumber"] = release.build;
    catalog["apps"][0]["release"]["minimumMacOS"] = release.minimum;
    return catalog;
}

CatalogResult answer(int status, std::string body = "") { return CatalogAnswer{std::move(body), status}; }
// A transport error reaches the completion as an exception pointer in place of an answer, so no
// exception is thrown through the fetcher itself.
CatalogResult transportError() { return std::make_exception_ptr(CatalogFetchError("connection refused")); }

std::optional<std::string> version(const std::optional<VerifiedUpdate>& update) {
    return update ? std::optional(update->version) : std::nullopt;
}

// Holds the state that the injected functions read and write. Tests change clock, answers and
// holdAnswers after make(), and the object sees the new values because the lambdas capture the
// fixture by pointer. The key pair is new for each test, so an envelope passes only if it was
// signed with this fixture's key.
class Discovery : public ::testing::Test {
public:
    TempDir dir;
    TestKeyPair key = TestKeyPair::generate();
    Date clock = kNow;
    std::deque<CatalogResult> answers;
    bool holdAnswers = false;
    std::vector<FetchCompletion> held;
    int fetches = 0;
    std::vector<double> sleeps;
    std::function<void()> wake;

    // The default system 6.1.0 satisfies the default minimum of 5.10 but not the 15.0 used by the
    // rows that need a newer system. The installed release is 7.11.0, build 71100.
    std::unique_ptr<UpdateDiscovery> make(std::string os = "6.1.0") {
        return std::make_unique<UpdateDiscovery>(
            dir.path, "7.11.0", 71100, std::move(os),
            [this](FetchCompletion completion) {
                ++fetches;
                // A held completion is run by the test itself, which lets it look at the object in
                // the middle of a check or destroy it first.
                if (holdAnswers) return held.push_back(std::move(completion));
                // With the queue empty the fetch ends in a transport error, so an unplanned fetch
                // still completes and is still counted.
                CatalogResult result = answers.empty() ? transportError() : answers.front();
                if (!answers.empty()) answers.pop_front();
                // Delivery goes through the main loop, so the completion never runs inside the
                // call that started the fetch. The result is copied into the task because the
                // local is gone by then.
                platform::postToMain([completion = std::move(completion), result] { completion(result); });
            },
            [k = key.publicKey](const std::string& envelope, Date now, std::optional<Date> lastTrusted) {
                return VerifiedUpdate::verify(envelope, now, lastTrusted, k);
            },
            [this] { return clock; },
            [this](double seconds, std::function<void()> next) {
                sleeps.push_back(seconds);
                // The next pass is only stored, and the returned timer is default constructed, so
                // no time passes by itself. A test moves the clock and then calls wake().
                wake = std::move(next);
                return platform::Timer();
            });
    }

    // Runs the main loop until the check reports its end, for at most 10 seconds. The assertion
    // leaves only this helper, so after a timeout the calling test carries on with its own
    // expectations.
    void runCheck(UpdateDiscovery& discovery, bool force = true) {
        bool ended = false;
        discovery.check(force, [&] { ended = true; });
        ASSERT_TRUE(platform::runMainLoopUntil([&] { return ended; }, 10));
        EXPECT_FALSE(discovery.isChecking());
    }

    std::string envelope(Date generated, const Release& release) {
        return signedEnvelope(key, catalogOffering(generated, release));
    }

    fs::path file(const char* name) const { return dir.path / name; }
    std::optional<std::string> read(const char* name) const {
        try {
            // A missing file gives nullopt, while a path that cannot be read, such as a directory,
            // gives a marker text. Comparisons before and after can then tell the two apart
            // without a throw.
            return fileio::readFileIfPresent(file(name));
        } catch (...) {
            return "<unreadable>";
        }
    }
    void put(const char* name, const std::string& bytes) const { fileio::atomicWrite(file(name), bytes); }
    // Dates are stored as a bare JSON number of seconds since the reference date, the form that
    // readDate() parses back.
    void putDate(const char* name, Date date) const { put(name, json::dump(Json(date.secondsSinceReference))); }
    std::optional<Date> readDate(const char* name) const {
        const auto text = read(name);
        return text ? std::optional(json::asDate(json::parse(*text))) : std::nullopt;
    }

    // A cache as a previous successful check left it.
    void cache(const Release& release, Date generated = kCachedGeneration) {
        put(UpdateDiscovery::envelopeFileName, envelope(generated, release));
        putDate(UpdateDiscovery::trustedGenerationFileName, generated);
    }
};

// Build 71200 is above the installed 71100 and so is offered. Build 71100 equals it, which yields
// the latest-version message and no update.
const Release kCachedNewer{"7.12.0", "71200"};
const Release kCachedCurrent{"7.11.0", "71100"};

}  // namespace

// Restoring happens inside the constructor, so results are checked straight after make() with no
// main loop run. A cache that cannot be used leaves no update and an empty message, not an error.
TEST_F(Discovery, RestoreAtConstruction) {
    struct Row {
        const char* name;
        std::function<void(Discovery&)> setup;
        std::optional<std::string> available;
        std::string message;
    };
    const std::vector<Row> rows = {
        {"no state files", [](Discovery&) {}, std::nullopt, ""},
        {"cached newer release", [](Discovery& t) { t.cache(kCachedNewer); }, "7.12.0", ""},
        {"cached current release", [](Discovery& t) { t.cache(kCachedCurrent); }, std::nullopt,
         UpdateDiscovery::latestMessage},
        {"cached release needing a newer system",
         [](Discovery& t) {
             t.cache({"7.12.0", "71200", "15.0"});
         },
         std::nullopt, "The latest release requires Linux 15.0."},
        {"cache older than 30 days", [](Discovery& t) { t.cache(kCachedNewer, kNow - 2592000.5); }, std::nullopt, ""},
        {"generation newer than the cache (its envelope write failed)",
         [](Discovery& t) {
             t.cache(kCachedNewer);
             // One millisecond is enough: the envelope is dated 799827200 and the stored
             // generation says 799827200.001, so the envelope counts as older than what was
             // already trusted.
             t.putDate(UpdateDiscovery::trustedGenerationFileName, kCachedGeneration + 0.001);
         },
         std::nullopt, ""},
        {"unreadable envelope",
         [](Discovery& t) {
             t.cache(kCachedNewer);
             fs::remove(t.file(UpdateDiscovery::envelopeFileName));
             // A directory under the file's name makes the read fail with an error, which is a
             // different path from the file being absent.
             fs::create_directory(t.file(UpdateDiscovery::envelopeFileName));
         },
         std::nullopt, ""},
        {"unreadable generation counts as absent",
         [](Discovery& t) {
             t.cache(kCachedNewer);
             fs::remove(t.file(UpdateDiscovery::trustedGenerationFileName));
             fs::create_directory(t.file(UpdateDiscovery::trustedGenerationFileName));
         },
         "7.12.0", ""},
        {"undecodable generation counts as absent",
         [](Discovery& t) {
             t.cache(kCachedNewer);
             // Valid JSON of the wrong type: it parses, but a string is no date. The envelope is
             // then verified with no earlier generation to compare against.
             t.put(UpdateDiscovery::trustedGenerationFileName, "\"yesterday\"");
         },
         "7.12.0", ""},
        // A key written twice is damage, never read as its last value (which here verifies).
        {"a key twice in the cached envelope",
         [](Discovery& t) {
             t.cache(kCachedNewer);
             const std::string envelope = *t.read(UpdateDiscovery::envelopeFileName);
             // Dropping the opening brace with substr(1) and putting a new start in front gives
             // two "catalog" keys, the empty one first and the genuine one last.
             t.put(UpdateDiscovery::envelopeFileName, R"({"catalog":"{}",)" + envelope.substr(1));
         },
         std::nullopt, ""},
        {"a key twice in the signed catalog",
         [](Discovery& t) {
             t.cache(kCachedNewer);
             const std::string catalog = json::dump(catalogOffering(kCachedGeneration, kCachedNewer));
             // The duplicate is put into the catalog text before the envelope is made from it, so
             // the signature covers the damaged text and cannot be the reason for refusal.
             t.put(UpdateDiscovery::envelopeFileName,
                   json::dump(envelopeJson(t.key, R"({"apps":[],)" + catalog.substr(1))));
         },
         std::nullopt, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Rows share one directory, so leftovers of the previous row must go before the next
        // setup.
        for (const auto& entry : fs::directory_iterator(dir.path)) fs::remove_all(entry.path());
        row.setup(*this);
        const auto before = read(UpdateDiscovery::trustedGenerationFileName);
        const auto envelopeBefore = read(UpdateDiscovery::envelopeFileName);
        auto discovery = make();
        EXPECT_EQ(version(discovery->availableUpdate()), row.available);
        EXPECT_EQ(discovery->message(), row.message);
        // Restoring from the cache does not count as an attempt, so it cannot delay the first
        // automatic check.
        EXPECT_FALSE(discovery->lastAttempt());
        EXPECT_EQ(read(UpdateDiscovery::trustedGenerationFileName), before);  // restoring writes nothing
        EXPECT_EQ(read(UpdateDiscovery::envelopeFileName), envelopeBefore);
        EXPECT_FALSE(read(UpdateDiscovery::lastAttemptFileName));
    }
}

TEST_F(Discovery, LastAttemptFile) {
    putDate(UpdateDiscovery::lastAttemptFileName, kNow - 10.125);
    EXPECT_EQ(make()->lastAttempt(), kNow - 10.125);
    put(UpdateDiscovery::lastAttemptFileName, "[1]");
    EXPECT_FALSE(make()->lastAttempt());
}

// Each answer from each of two starting points: a cached release on show, or none (the cache
// says the installed build is current). Both caches carry the trusted generation kCachedGeneration.
TEST_F(Discovery, OutcomeOfEachAnswer) {
    enum class Kind { success, paused, failure };
    struct Row {
        const char* name;
        std::function<std::string(Discovery&)> body;  // served with `status`
        int status;
        Kind kind;
        std::optional<std::string> available;  // after a success
        std::string message;                   // after a success
    };
    // One minute old: later than the cached generation and not in the future, so rows using it are
    // never refused for their date.
    const Date fresh = kNow - 60.0;
    const std::vector<Row> rows = {
        {"newer release",
         [=](Discovery& t) {
             return t.envelope(fresh, {"7.13.0", "71300"});
         },
         200, Kind::success, "7.13.0", ""},
        {"same release", [=](Discovery& t) { return t.envelope(fresh, kCachedCurrent); }, 200, Kind::success,
         std::nullopt, UpdateDiscovery::latestMessage},
        {"newer release needing a newer system",
         [=](Discovery& t) {
             return t.envelope(fresh, {"7.13.0", "71300", "15.0"});
         },
         200, Kind::success, std::nullopt, "The latest release requires Linux 15.0."},
        {"older release needing a newer system",
         [=](Discovery& t) {
             // Build 70000 is below the installed 71100, yet the system requirement is reported.
             // The minimum system therefore takes precedence over the build comparison.
             return t.envelope(fresh, {"7.0.0", "70000", "15.0"});
         },
         200, Kind::success, std::nullopt, "The latest release requires Linux 15.0."},
        {"paused", [](Discovery&) { return std::string(); }, 410, Kind::paused, {}, ""},
        {"service unavailable", [](Discovery&) { return std::string("busy"); }, 503, Kind::failure, {}, ""},
        {"redirect", [](Discovery&) { return std::string(); }, 302, Kind::failure, {}, ""},
        {"forged",
         [=](Discovery&) {
             // Signed with a newly generated key, so the envelope is well formed but does not
             // match the public key given to the verifier.
             return signedEnvelope(TestKeyPair::generate(), catalogOffering(fresh, {"7.13.0", "71300"}));
         },
         200,
         Kind::failure,
         {},
         ""},
        {"truncated",
         [=](Discovery& t) {
             std::string e = t.envelope(fresh, {"7.13.0", "71300"});
             return e.substr(0, e.size() - 10);
         },
         200,
         Kind::failure,
         {},
         ""},
        {"oversized",
         [=](Discovery& t) {
             // JSON permits trailing spaces, so the padding leaves the content intact and only the
             // size can fail it. The spaces alone come to 512 KiB plus one byte.
             return t.envelope(fresh, {"7.13.0", "71300"}) + std::string(524289, ' ');
         },
         200,
         Kind::failure,
         {},
         ""},
        {"replayed older generation",
         [](Discovery& t) {
             // A millisecond before the trusted generation. Both starting caches store that
             // generation, so the answer is refused whether or not a release is on show.
             return t.envelope(kCachedGeneration - 0.001, {"7.13.0", "71300"});
         },
         200,
         Kind::failure,
         {},
         ""},
        {"future-dated",
         [](Discovery& t) {
             // One second more than five minutes ahead of the clock.
             return t.envelope(kNow + 301.0, {"7.13.0", "71300"});
         },
         200,
         Kind::failure,
         {},
         ""},
        {"wrong app",
         [=](Discovery& t) {
             Json catalog = catalogOffering(fresh, {"7.13.0", "71300"});
             catalog["apps"][0]["bundleId"] = "com.corvanta.other";
             return signedEnvelope(t.key, catalog);
         },
         200,
         Kind::failure,
         {},
         ""},
        {"wrong artifact URL",
         [=](Discovery& t) {
             Json catalog = catalogOffering(fresh, {"7.13.0", "71300"});
             catalog["apps"][0]["release"]["artifact"]["url"] = "https://elsewhere.invalid/x.zip";
             return signedEnvelope(t.key, catalog);
         },
         200,
         Kind::failure,
         {},
         ""},
    };
    for (const Row& row : rows) {
        for (const bool showing : {true, false}) {
            SCOPED_TRACE(std::string(row.name) + (showing ? ", release on show" : ", none on show"));
            for (const auto& entry : fs::directory_iterator(dir.path)) fs::remove_all(entry.path());
            cache(showing ? kCachedNewer : kCachedCurrent);
            const auto cachedEnvelope = read(UpdateDiscovery::envelopeFileName);
            const std::optional<std::string> before = showing ? std::optional<std::string>("7.12.0") : std::nullopt;

            auto discovery = make();
            ASSERT_EQ(version(discovery->availableUpdate()), before);
            // Built once per run and kept, because a success must leave exactly these bytes in the
            // envelope file.
            const std::string body = row.body(*this);
            answers = {answer(row.status, body)};
            runCheck(*discovery);

            // The attempt is recorded for all outcomes, so a failing or paused service also counts
            // towards the daily limit.
            EXPECT_EQ(readDate(UpdateDiscovery::lastAttemptFileName), kNow);
            switch (row.kind) {
            case Kind::success:
                EXPECT_EQ(version(discovery->availableUpdate()), row.available);
                EXPECT_EQ(discovery->message(), row.message);
                // After a success the generation on disk is the catalog's own date, kNow - 60, and
                // not the time of the check.
                EXPECT_EQ(readDate(UpdateDiscovery::trustedGenerationFileName), fresh);
                EXPECT_EQ(read(UpdateDiscovery::envelopeFileName), body);
                break;
            case Kind::paused:
            case Kind::failure:
                EXPECT_EQ(version(discovery->availableUpdate()), before);
                // A pause has one message for both starting points. A failure says that the
                // refresh failed if a release is still on show, and that the check failed if there
                // is none.
                EXPECT_EQ(discovery->message(), row.kind == Kind::paused ? UpdateDiscovery::pausedMessage
                                                : showing                ? UpdateDiscovery::refreshFailedMessage
                                                                         : UpdateDiscovery::checkFailedMessage);
                EXPECT_EQ(readDate(UpdateDiscovery::trustedGenerationFileName), kCachedGeneration);
                EXPECT_EQ(read(UpdateDiscovery::envelopeFileName), cachedEnvelope);
                break;
            }
            // The next start restores exactly what this check left on show.
            EXPECT_EQ(version(make()->availableUpdate()), version(discovery->availableUpdate()));
        }
    }
}

// Starts with an empty directory, so nothing is on show and the plain check-failed message is
// expected.
TEST_F(Discovery, TransportErrorIsAFailure) {
    auto discovery = make();
    answers = {transportError()};
    runCheck(*discovery);
    EXPECT_EQ(discovery->message(), UpdateDiscovery::checkFailedMessage);
    EXPECT_EQ(readDate(UpdateDiscovery::lastAttemptFileName), kNow);
}

// Fails one state file at a time to pin the write order: generation first, then envelope. A break
// between the two can lose the cached offer but cannot let an older catalog back in.
TEST_F(Discovery, WriteFailures) {
    const std::string body = envelope(kNow - 60.0, {"7.13.0", "71300"});
    std::optional<ScopedWriteFault> fault;
    auto failWritesOf = [&fault](std::string name) {
        // The name is captured by value because the handler outlives this call. Failing the rename
        // step leaves the target file as it was, and emplace drops the previous fault, so only one
        // file fails at a time.
        fault.emplace([name](fileio::WriteStep step, const fs::path& target) {
            return step == fileio::WriteStep::rename && target.filename() == name ? EIO : 0;
        });
    };

    // The last attempt is best effort: the check goes on.
    failWritesOf(UpdateDiscovery::lastAttemptFileName);
    {
        auto discovery = make();
        answers = {answer(200, body)};
        runCheck(*discovery);
        EXPECT_EQ(version(discovery->availableUpdate()), "7.13.0");
        EXPECT_FALSE(read(UpdateDiscovery::lastAttemptFileName));
        // The time is kept in memory although its file could not be written, so this running
        // object still knows when it last checked.
        EXPECT_EQ(discovery->lastAttempt(), kNow);
    }

    // The generation cannot be written: a failure, and neither file moves.
    for (const auto& entry : fs::directory_iterator(dir.path)) fs::remove_all(entry.path());
    cache(kCachedNewer);
    const auto cachedEnvelope = read(UpdateDiscovery::envelopeFileName);
    // Set only after cache() has run, since put() writes the same file and would hit the fault
    // too.
    failWritesOf(UpdateDiscovery::trustedGenerationFileName);
    {
        auto discovery = make();
        answers = {answer(200, body)};
        runCheck(*discovery);
        EXPECT_EQ(version(discovery->availableUpdate()), "7.12.0");
        EXPECT_EQ(discovery->message(), UpdateDiscovery::refreshFailedMessage);
        EXPECT_EQ(readDate(UpdateDiscovery::trustedGenerationFileName), kCachedGeneration);
        EXPECT_EQ(read(UpdateDiscovery::envelopeFileName), cachedEnvelope);
    }

    // The envelope cannot be written after the generation was: a failure, and the older
    // cache no longer restores at the next start.
    failWritesOf(UpdateDiscovery::envelopeFileName);
    {
        auto discovery = make();
        answers = {answer(200, body)};
        runCheck(*discovery);
        EXPECT_EQ(discovery->message(), UpdateDiscovery::refreshFailedMessage);
        // The generation has moved to kNow - 60 while the envelope on disk is still dated two days
        // back. That gap makes the restart below show nothing.
        EXPECT_EQ(readDate(UpdateDiscovery::trustedGenerationFileName), kNow - 60.0);
        EXPECT_EQ(read(UpdateDiscovery::envelopeFileName), cachedEnvelope);
    }
    fault.reset();
    auto restarted = make();
    EXPECT_FALSE(restarted->availableUpdate());
    EXPECT_EQ(restarted->message(), "");
}

// Change signals are counted as well: one when a check starts and one when it ends, with none for
// the refused second call.
TEST_F(Discovery, OneCheckAtATime) {
    auto discovery = make();
    int changes = 0;
    discovery->changed().connect([&] { ++changes; });
    holdAnswers = true;
    bool firstEnded = false;
    discovery->check(true, [&] { firstEnded = true; });
    EXPECT_TRUE(discovery->isChecking());
    EXPECT_EQ(changes, 1);

    // A manual check during a running one returns at once and changes nothing.
    bool secondEnded = false;
    clock = kNow + 5.0;
    discovery->check(true, [&] { secondEnded = true; });
    EXPECT_TRUE(secondEnded);
    EXPECT_EQ(fetches, 1);
    // The refused call came at kNow + 5, but the last attempt keeps the start time of the running
    // check.
    EXPECT_EQ(discovery->lastAttempt(), kNow);

    // Calling the held completion directly finishes the check within the call, so the results can
    // be tested without running the main loop.
    held.front()(answer(410));
    EXPECT_TRUE(firstEnded);
    EXPECT_FALSE(discovery->isChecking());
    EXPECT_EQ(discovery->message(), UpdateDiscovery::pausedMessage);
    EXPECT_EQ(changes, 2);
}

TEST_F(Discovery, DailyScheduleWithHourlyLoop) {
    const std::string body = envelope(kNow - 60.0, kCachedCurrent);
    // One answer for each expected fetch: the first launch, the pass at 24 hours and the manual
    // check.
    answers = {answer(200, body), answer(200, body), answer(200, body)};
    auto discovery = make();
    discovery->startAutomaticChecks();
    discovery->startAutomaticChecks();  // started once only
    EXPECT_EQ(fetches, 0);              // the first pass waits for the main loop
    // A pass asks for its next sleep only when its work is done, including a check if one was due.
    // A new entry in sleeps therefore marks the end of the pass.
    ASSERT_TRUE(platform::runMainLoopUntil([&] { return sleeps.size() == 1; }, 10));
    EXPECT_EQ(fetches, 1);  // first launch: checks at once
    EXPECT_EQ(sleeps.front(), 3600.0);
    EXPECT_EQ(discovery->message(), UpdateDiscovery::latestMessage);

    struct Pass {
        double sinceFirst;
        int fetchesAfter;
    };
    // The limit is inclusive: 86399 seconds after the first check is too early and 86400 is due.
    // The last pass, at 90000, is only 3600 seconds after the second check, so the count stays at
    // 2.
    for (const Pass pass : {Pass{3600.0, 1}, Pass{86399.0, 1}, Pass{86400.0, 2}, Pass{86400.0 + 3600.0, 2}}) {
        SCOPED_TRACE(pass.sinceFirst);
        clock = kNow + pass.sinceFirst;
        const std::size_t sleptBefore = sleeps.size();
        wake();
        ASSERT_TRUE(platform::runMainLoopUntil([&] { return sleeps.size() == sleptBefore + 1; }, 10));
        EXPECT_EQ(fetches, pass.fetchesAfter);
    }
    EXPECT_EQ(discovery->lastAttempt(), kNow + 86400.0);

    // A manual check inside the 24 hours runs and moves the last attempt.
    clock = kNow + 86400.0 + 7200.0;
    runCheck(*discovery);
    EXPECT_EQ(fetches, 3);
    EXPECT_EQ(readDate(UpdateDiscovery::lastAttemptFileName), clock);

    // Once the object is gone, a pending wake does nothing.
    discovery.reset();
    // Ten days on, a live object would be due for a check, so an unchanged count shows that the
    // wake had no effect.
    clock = clock + 10 * 86400.0;
    wake();
    // The condition is never true, so the loop runs for its full 0.05 seconds and any work posted
    // by the wake gets its chance to run.
    platform::runMainLoopUntil([] { return false; }, 0.05);
    EXPECT_EQ(fetches, 3);
}

// A stored time ahead of the clock puts off automatic checks until 24 hours after that time. At
// first the elapsed time is -1000 seconds, then 86399, and both are below the limit.
TEST_F(Discovery, LastAttemptInTheFuture) {
    putDate(UpdateDiscovery::lastAttemptFileName, kNow + 1000.0);  // the clock was set back
    answers = {answer(410), answer(410)};
    auto discovery = make();
    discovery->startAutomaticChecks();
    ASSERT_TRUE(platform::runMainLoopUntil([&] { return sleeps.size() == 1; }, 10));
    clock = kNow + 1000.0 + 86399.0;
    wake();
    ASSERT_TRUE(platform::runMainLoopUntil([&] { return sleeps.size() == 2; }, 10));
    EXPECT_EQ(fetches, 0);

    clock = kNow + 50.0;
    runCheck(*discovery);  // manual checks still run, and replace the stored time
    EXPECT_EQ(fetches, 1);
    // The stored time moves backwards, from kNow + 1000 to kNow + 50, so later automatic checks
    // count from the corrected clock.
    EXPECT_EQ(readDate(UpdateDiscovery::lastAttemptFileName), kNow + 50.0);
}

// The completion outlives the object and must not touch it. The caller is still told that the
// check ended, but the valid newer release in the answer is not stored.
TEST_F(Discovery, DestroyedDuringACheck) {
    holdAnswers = true;
    auto discovery = make();
    bool ended = false;
    discovery->check(true, [&] { ended = true; });
    discovery.reset();
    held.front()(answer(200, envelope(kNow - 60.0, {"7.13.0", "71300"})));
    EXPECT_TRUE(ended);
    EXPECT_FALSE(read(UpdateDiscovery::envelopeFileName));
}

// Text that is not entirely a whole number within 64 bits falls back to 71100, as does missing
// text. A sign and leading zeros are accepted, but a leading space, a lone sign or a trailing
// letter is not. The last case is 2^63, one above the largest signed 64-bit value.
TEST(UpdateDiscoveryBuild, CurrentBuildFromBundleText) {
    const std::pair<std::optional<std::string>, std::int64_t> cases[] = {
        {"71200", 71200},      {"+5", 5},   {"-5", -5},   {"007", 7},    {"712a", 71100},
        {std::nullopt, 71100}, {"", 71100}, {"+", 71100}, {" 5", 71100}, {"9223372036854775808", 71100},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(UpdateDiscovery::currentBuildFrom(text), expected) << text.value_or("(none)");
}
