// The audit log: what log() adds, when the file is written, and that no single bad
// value or failed write loses or blocks events.
#include "base/errors.hpp"
#include "base/file_io.hpp"
#include "base/json_codec.hpp"
#include "coordinator/audit_log.hpp"
#include "coordinator/audit_log_reader.hpp"
#include "coordinator/prototype_test_probe.hpp"
#include "coordinator/support/coordinator_harness.hpp"
#include "support/scoped_write_fault.hpp"

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>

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
        Prototype::TestProbe::waitForAuditWrites(*coordinator);
        fault.reset();
    }

    // Logs and waits for the writer, whose failure notice arrives on the loop's next turn.
    void log(const std::string& name, Json fields = Json::object()) {
        coordinator->log(name, std::move(fields));
        settle();
    }
    void settle() {
        Prototype::TestProbe::waitForAuditWrites(*coordinator);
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

// While a live execution's quiet lives nothing reaches the file, a flush asked for included;
// its end writes everything held, in order, with nothing more logged.
TEST_F(CoordinatorAudit, EventsLoggedInAQuietReachTheFileAtItsEnd) {
    log("before");
    const std::string before = harness.read("events.json");
    Prototype::TestProbe::setLiveAuditQuiet(*coordinator, true);
    log("engineStart");
    log("liveClaimPersisted");
    coordinator->flushAudit();
    settle();
    EXPECT_EQ(harness.read("events.json"), before);
    EXPECT_EQ(renames, 1);

    Prototype::TestProbe::setLiveAuditQuiet(*coordinator, false);
    settle();
    ASSERT_EQ(file().size(), 3u);
    EXPECT_EQ(file()[2]["event"], "liveClaimPersisted");
    EXPECT_EQ(renames, 2);
    log("engineEnd");
    EXPECT_EQ(file().size(), 4u);
    EXPECT_EQ(file()[3]["event"], "engineEnd");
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
            Prototype::TestProbe::waitForAuditWrites(*coordinator);
        }
        auto reopened = harness.open();
        ASSERT_EQ(reopened->events().size(), 1u);
        const Json event = reopened->events()[0];
        const Json* field = &event["deep"];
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
    Prototype::TestProbe::waitForAuditWrites(*coordinator);

    const Json written = json::parse(harness.read("events.json"));
    ASSERT_EQ(written.size(), 2u);
    // Equal apart from key order and whitespace.
    EXPECT_EQ(nlohmann::json::parse(written[0].dump()), nlohmann::json::parse(loaded)[0]);
    EXPECT_EQ(written[0]["big"].get<std::int64_t>(), 9007199254740993);
    // The written file is one that start-up accepts.
    coordinator.reset();
    EXPECT_EQ(harness.open()->events().size(), 2u);
}

// Values of every form the writer prints: escapes, control characters, non-ASCII text and
// keys, integers at both ends of 64 bits, doubles whole, tiny, huge and negative zero,
// nested and empty containers. Most events are as plain as a browser's.
Json variedEvent(int n) {
    Json fields = {{"record", "9A1B2C3D-4E5F-4A6B-8C7D-0E1F2A3B4C5D"}, {"n", n}, {"ms", n * 0.37}};
    if (n % 100 == 0) {
        fields["text"] = "quote \" backslash \\ tab \t line \n \x01\x1f\x7f slash / \xC3\xA9 \xF0\x9F\x98\x80";
        fields["\xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87"] = "a key that is not ASCII";
        fields["Upper"] = true;
        fields["big"] = std::numeric_limits<std::uint64_t>::max() - static_cast<std::uint64_t>(n);
        fields["low"] = std::numeric_limits<std::int64_t>::min() + n;
        fields["whole"] = static_cast<double>(n);
        fields["zero"] = -0.0;
        fields["tiny"] = 4.9406564584124654e-324 * (n % 7 + 1);
        fields["huge"] = 1.7976931348623157e308 / (n + 1);
        fields["nested"] = {{"b", {1, "x", nullptr, false, Json::array()}}, {"a", Json::object()}};
    }
    return fields;
}

// A log the app wrote is read back as it stands: start-up and one more event leave the
// file as it was, with the new event appended, byte for byte.
TEST(CoordinatorAuditFile, ALargeLogRoundTripsByteForByte) {
    constexpr int count = 100000;
    CoordinatorHarness harness;
    std::vector<Json> samples;
    {
        auto coordinator = harness.open();
        Prototype::TestProbe::setLiveAuditQuiet(*coordinator, true);
        for (int n = 0; n < count; ++n) coordinator->log(n % 2 ? "navigationCommitted" : "engineStart", variedEvent(n));
        Prototype::TestProbe::setLiveAuditQuiet(*coordinator, false);
        coordinator->flushAudit();
        Prototype::TestProbe::waitForAuditWrites(*coordinator);
        for (int n : {0, 1, 4200, count - 1}) samples.push_back(coordinator->events()[n]);
    }
    const std::string written = harness.read("events.json");
    ASSERT_GT(written.size(), 3u);

    auto reopened = harness.open();
    ASSERT_EQ(reopened->events().size(), static_cast<std::size_t>(count));
    std::size_t sample = 0;
    for (int n : {0, 1, 4200, count - 1}) EXPECT_EQ(reopened->events()[n], samples[sample++]) << n;
    reopened->log("next", Json{{"after", 1}});
    Prototype::TestProbe::waitForAuditWrites(*reopened);

    const std::string again = harness.read("events.json");
    const std::string next = audit::serializeEvent(reopened->events().back());
    EXPECT_EQ(reopened->events().text(count), next);
    ASSERT_EQ(again.size(), written.size() + 2 + next.size());
    EXPECT_TRUE(again.compare(0, written.size() - 3, written, 0, written.size() - 3) == 0)
        << "the loaded events were not written back as they were";
    EXPECT_EQ(again.substr(written.size() - 3), ",\n" + next + "\n]\n");
}

// Events that are not in the writer's form, each between two that are: what the strict
// reader reads as it stands, and what it refuses.
struct ForeignEvent {
    const char* name;
    std::string event;
    bool refused = false;
};

std::vector<ForeignEvent> foreignEvents() {
    const auto pretty = [](const std::string& member) { return "  {\n    " + member + "\n  }"; };
    return {
        {"an integer written -0", pretty("\"a\": -0")},
        {"a double with a trailing zero", pretty("\"a\": 1.50")},
        {"an exponent the printer does not use", pretty("\"a\": 1E2")},
        {"an integer beyond 64 bits", pretty("\"a\": 18446744073709551616")},
        {"an escaped letter", pretty("\"a\": \"\\u0041\"")},
        {"an escaped slash", pretty("\"a\": \"\\/\"")},
        {"an upper-case escape", pretty("\"a\": \"\\u001F\"")},
        {"a line break as \\u000a", pretty("\"a\": \"\\u000a\"")},
        {"an escaped surrogate pair", pretty("\"a\": \"\\ud83d\\ude00\"")},
        {"keys out of order", "  {\n    \"b\": 1,\n    \"a\": 2\n  }"},
        {"compact", "  {\"a\":[1,{}]}"},
        {"tabs and CRLF", "\t{\r\n\t\"a\": true\r\n}"},
        {"an empty object with a space", "  { }"},
        {"a raw control character", pretty("\"a\": \"\t\""), true},
        {"invalid UTF-8", pretty("\"a\": \"\xff\""), true},
        {"a number beyond a double", pretty("\"a\": 1e400"), true},
        {"a missing comma", pretty("\"a\": 1\n    \"b\": 2"), true},
        {"nested 257 deep", pretty("\"a\": " + std::string(255, '[') + std::string(255, ']')), true},
    };
}

const std::string plainEvent = audit::serializeEvent(Json{{"event", "kept"}, {"wall", 1.5}});

// A log of `event` between two events in the writer's form.
std::string between(const std::string& event) {
    return "[\n" + plainEvent + ",\n" + event + ",\n" + plainEvent + "\n]\n";
}

// Start-up keeps an event as it stands only when it is exactly what the writer makes of its
// value; anything else is read by the strict reader and written in the writer's form. What
// the strict reader refuses, start-up refuses with the strict reader's own words.
TEST(CoordinatorAuditFile, EventsNotInTheWritersFormAreReadStrictlyAndWrittenInIt) {
    const std::string& plain = plainEvent;
    for (const ForeignEvent& c : foreignEvents()) {
        SCOPED_TRACE(c.name);
        CoordinatorHarness harness;
        const std::string text = between(c.event);
        harness.write("events.json", text);
        // The strict reader's verdict on the whole file.
        std::optional<std::vector<Json>> strict;
        std::string refusal;
        try {
            strict = audit::parseLog(text);
        } catch (const json::DecodeError& error) {
            refusal = "cannot decode " + harness.path("events.json").string() + ": " + error.what();
        }
        ASSERT_EQ(!strict, c.refused) << refusal;
        if (c.refused) {
            try {
                harness.open();
                ADD_FAILURE() << "opened";
            } catch (const json::DecodeError& error) {
                EXPECT_EQ(error.what(), refusal);
            }
            EXPECT_EQ(harness.read("events.json"), text);
            continue;
        }
        auto coordinator = harness.open();
        ASSERT_EQ(coordinator->events().size(), 3u);
        EXPECT_EQ(coordinator->events()[1], (*strict)[1]);
        coordinator->log("next");
        Prototype::TestProbe::waitForAuditWrites(*coordinator);
        EXPECT_EQ(harness.read("events.json"), audit::joinLog({plain, audit::serializeEvent((*strict)[1]), plain,
                                                               std::string(coordinator->events().text(3))}));
    }
}

// A long log is read in runs side by side. Whatever stands in one of its later runs, an
// event the strict reader reads or refuses, or one that tells History of a click, the
// result is the strict reader's.
TEST(CoordinatorAuditFile, ALongLogReadInRunsGivesWhatTheStrictReaderGives) {
    constexpr std::size_t count = 80000, odd = 60000, told = 77777;  // about 3.4 MB
    std::vector<std::string> texts(count, plainEvent);
    const audit::RecordKey key{*Uuid::parse("6A6A6A6A-0000-4000-8000-000000000001"),
                               Uuid::parse("4A4A4A4A-0000-4000-8000-000000000001")};
    texts[told] = audit::serializeEvent(Json{{"event", "liveClickInvocationEvidence"},
                                             {"recordID", key.record.string()},
                                             {"authorizationID", key.authorization->string()},
                                             {"didInvoke", true}});
    std::vector<ForeignEvent> cases = foreignEvents();
    cases.insert(cases.begin(), ForeignEvent{"every event in the writer's form", plainEvent});
    for (const ForeignEvent& c : cases) {
        SCOPED_TRACE(c.name);
        texts[odd] = c.event;
        CoordinatorHarness harness;
        harness.write("events.json", audit::joinLog(texts));
        const auto bytes = [&] { return *fileio::readBytesIfPresent(harness.path("events.json"), audit::fileReading); };
        std::optional<std::vector<Json>> strict;
        std::string refusal;
        try {
            strict = audit::parseLog(bytes().view());
        } catch (const json::DecodeError& error) {
            refusal = error.what();
        }
        ASSERT_EQ(!strict, c.refused) << refusal;
        audit::Log log;
        if (c.refused) {
            try {
                log.load(bytes());
                ADD_FAILURE() << "read";
            } catch (const json::DecodeError& error) {
                EXPECT_EQ(error.what(), refusal);
            }
            continue;
        }
        log.load(bytes());
        ASSERT_EQ(log.size(), count);
        for (std::size_t i : {std::size_t(0), odd - 1, odd, odd + 1, told, count - 1})
            EXPECT_EQ(log.text(i), audit::serializeEvent((*strict)[i])) << i;
        EXPECT_TRUE(log.facts().of(key).invocationEvidence);
    }
}

// What start-up read of events.json ahead of the lock stands only for the bytes the file
// still holds under it: a log rewritten since (by a copy that held the lock meanwhile) is
// read again, and a log damaged since is refused.
TEST(CoordinatorAuditFile, AReadingAheadIsTakenOnlyForTheBytesTheLogStillHolds) {
    const std::string first = audit::joinLog({plainEvent});
    const std::string later = audit::joinLog({plainEvent, audit::serializeEvent(Json{{"event", "later"}})});
    const struct {
        const char* name;
        std::optional<std::string> after;  // none: removed
        std::size_t events;                // 0 with `after`: refused
    } cases[] = {
        {"unchanged", first, 1}, {"rewritten", later, 2}, {"removed", std::nullopt, 0}, {"damaged", "[1]", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CoordinatorHarness harness;
        harness.write("events.json", first);
        Prototype::Preread early = Prototype::Preread::read(harness.folder.path());
        ASSERT_TRUE(early.events);
        std::filesystem::remove(harness.path("events.json"));
        if (c.after) harness.write("events.json", *c.after);
        if (c.after && c.events == 0) {
            EXPECT_THROW(Prototype::create(harness.folder.path(), harness.environment, std::move(early)),
                         SafetyError);
            continue;
        }
        auto coordinator = Prototype::create(harness.folder.path(), harness.environment, std::move(early));
        EXPECT_EQ(coordinator->events().size(), c.events);
    }
}

// The verdict on a log the fast reader does not take comes from a pass that keeps no
// values; it is the strict reader's, word for word, the refusal's kind included.
TEST(CoordinatorAuditFile, TheVerdictWithoutValuesIsTheStrictReaders) {
    const auto verdict = [](const std::function<void()>& read) -> std::string {
        try {
            read();
            return "accepted";
        } catch (const json::DecodeError& error) {
            const auto& at = error.breaksAt;
            return std::string("decode: ") + error.what() +
                   (at ? " at " + std::to_string(at->line) + ":" + std::to_string(at->column) + " " + at->found : "");
        } catch (const SafetyError& refusal) {
            return "refusal " + std::to_string(refusal.number());
        }
    };
    const std::string valid = between(plainEvent);
    std::vector<std::pair<std::string, std::string>> texts;
    for (const ForeignEvent& c : foreignEvents()) texts.emplace_back(c.name, between(c.event));
    const std::pair<const char*, std::string> more[] = {
        {"torn in its last event", valid.substr(0, valid.size() - 20)},
        {"torn after its last event", valid.substr(0, valid.size() - 3)},
        {"led by a byte-order mark", "\xEF\xBB\xBF" + valid},
        {"a byte-order mark after a space", " \xEF\xBB\xBF" + valid},
        {"a byte-order mark only", "\xEF\xBB\xBF"},
        {"empty", ""},
        {"a bare number", "12"},
        {"an object", "{\"a\": [1]}"},
        {"an array holding a number", "[\n" + plainEvent + ",\n  7\n]\n"},
        {"an array holding an array", "[[]]"},
        {"an array holding an object holding an array", "[{\"a\": [1, [2]]}]"},
        {"an array holding a string, then a syntax error", "[\"a\", }]"},
        {"trailing text", valid + "x"},
        {"a NUL byte", std::string("[{\"a\": 1}]\0", 11)},
        {"a NUL byte after good events", valid.substr(0, valid.size() - 3) + std::string(",\0]", 3)},
        {"nested too deep after good events", "[\n" + plainEvent + ",\n  " + std::string(300, '[')},
        {"an error on the line of the comma before it", "[\n" + plainEvent + ", {\"a\": tru}\n]\n"},
        {"an error on the line of the bracket before it", "\n\n  [ {\"a\": 1,}]"},
        {"an error lines after the bracket", "[\n\n  {\n\"a\": [1,\n 2,,]}]"},
        {"torn and led by a byte-order mark", "\xEF\xBB\xBF" + valid.substr(0, valid.size() - 20)},
        {"a byte-order mark, then an error on its line", "\xEF\xBB\xBF[{\"a\": nul}]"},
        {"an empty array, then text", "[ ] x"},
        {"a key twice, not in the writer's layout", between("  {\"a\": 1, \"b\": {\"a\": 2}, \"a\": 3}")},
    };
    for (const auto& [name, text] : more) texts.emplace_back(name, text);
    for (const auto& [name, text] : texts) {
        SCOPED_TRACE(name);
        const std::string strict = verdict([&] { audit::parseLog(text); });
        EXPECT_EQ(verdict([&] { audit::checkLog(text); }), strict);
        // Resumed where the fast reader gave up.
        audit::Unread known;
        if (!audit::readWrittenForm(text, &known)) {
            EXPECT_EQ(verdict([&] { audit::checkLog(text, known); }), strict);
        }
        // Start-up's verdict, through whichever reader takes the text.
        CoordinatorHarness harness;
        harness.write("events.json", text);
        EXPECT_EQ(verdict([&] {
                      try {
                          harness.open();
                      } catch (const json::FileDecodeError& error) {
                          json::DecodeError detail(error.detail);
                          detail.breaksAt = error.breaksAt;
                          throw detail;
                      }
                  }),
                  strict);
    }
}

// An object that holds a key twice is damage wherever it stands: start-up refuses the log and
// leaves it as it was, never keeping one of the values. The same key in different objects is
// no repeat.
TEST(CoordinatorAuditFile, AnObjectHoldingAKeyTwiceIsRefused) {
    const auto pretty = [](const std::string& members) { return "  {\n    " + members + "\n  }"; };
    const struct {
        const char* name;
        std::string event;
        const char* key;  // none: opens
    } cases[] = {
        {"an event's key twice in the writer's layout", pretty("\"event\": \"kept\",\n    \"event\": \"other\""),
         "event"},
        {"a key twice with others between", "  {\"a\": 1, \"b\": 2, \"a\": 1}", "a"},
        {"a key twice in a nested object", pretty("\"n\": [{\"x\": {\"y\": 1, \"y\": 2}}]"), "y"},
        {"the same key once escaped", "  {\"a\": 1, \"\\u0061\": 2}", "a"},
        {"the same key in sibling objects", "  {\"a\": {\"x\": 1}, \"b\": {\"x\": 2}, \"c\": [{\"x\": 3}]}", nullptr},
        {"a nested object with its parent's key", "  {\"a\": {\"a\": {\"a\": 1}}, \"b\": 2}", nullptr},
    };
    // Among a few events and late in a log long enough to be read in runs side by side.
    std::vector<std::string> many(60000, plainEvent);
    for (const auto& c : cases) {
        for (const bool longLog : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (longLog ? ", in a long log" : ""));
            many[50000] = c.event;
            const std::string text = longLog ? audit::joinLog(many) : between(c.event);
            CoordinatorHarness harness;
            harness.write("events.json", text);
            if (!c.key) {
                EXPECT_EQ(harness.open()->events().size(), longLog ? many.size() : 3u);
                continue;
            }
            const std::string words = std::string("the key \"") + c.key + "\" appears twice in one object";
            try {
                harness.open();
                ADD_FAILURE() << "opened";
            } catch (const json::FileDecodeError& error) {
                EXPECT_EQ(error.file, harness.path("events.json").string());
                EXPECT_EQ(error.detail, words);
            }
            EXPECT_EQ(harness.read("events.json"), text);
        }
    }
}

// The files the app writes and lets grow have no fixed bound: each opens at any size the
// memory the system can give holds, and only one too large for it is refused, before it is
// read, with a sentence naming it and its size, the file left as it was.
TEST(CoordinatorAuditFile, TheStoredFilesOpenAtAnySizeTheMemoryHolds) {
    std::string queue;
    {
        CoordinatorHarness first;
        first.open()->ledger().setCap(54321);
        queue = first.read("queue.json");
    }
    std::string otherForm = queue;
    otherForm.resize(4000, ' ');  // "4.0 kB", and no longer the ledger's own form
    std::vector<std::string> events(2000, plainEvent);
    const struct {
        const char* name;
        const char* form;
        std::string text;
        double peak;
    } files[] = {{"queue.json", "as the ledger writes it", queue, fileio::decodedJsonReading.peak},
                 {"queue.json", "in another form", otherForm, fileio::wholeJsonReading.peak},
                 {"events.json", "as the log writes it", audit::joinLog(events), audit::fileReading.peak}};
    for (const auto& file : files) {
        for (const bool enough : {true, false}) {
            SCOPED_TRACE(std::string(file.name) + " " + file.form + (enough ? ", memory enough" : ", a byte too little"));
            CoordinatorHarness harness;
            harness.write(file.name, file.text);
            const auto needed = static_cast<std::uint64_t>(std::ceil(static_cast<double>(file.text.size()) * file.peak));
            testing::ScopedAvailableMemory memory([&] { return enough ? needed : needed - 1; });
            if (enough) {
                auto coordinator = harness.open();
                if (file.name == std::string("events.json")) EXPECT_EQ(coordinator->events().size(), events.size());
                else EXPECT_EQ(coordinator->ledger().snapshot().capCents, 54321);
                continue;
            }
            const std::filesystem::path path = harness.path(file.name);
            try {
                harness.open();
                ADD_FAILURE() << "opened";
            } catch (const std::exception& error) {
                char size[32];
                if (file.text.size() < 1000)
                    std::snprintf(size, sizeof size, "%zu bytes", file.text.size());
                else
                    std::snprintf(size, sizeof size, "%.1f kB", static_cast<double>(file.text.size()) / 1000);
                // The start-up alert shows the error's sentence as it stands.
                EXPECT_EQ(errorSentence(error), std::string(file.name) + " (" + path.string() + ") is " + size +
                                                    ", more than this computer\u2019s memory can hold to open it.");
            }
            EXPECT_EQ(harness.read(file.name), file.text);
        }
    }
}

// A log led by a byte-order mark is read by the fast reader, each event kept as it stands.
TEST(CoordinatorAuditFile, AByteOrderMarkIsReadByTheFastReader) {
    const std::string valid = between(plainEvent);
    const std::string text = "\xEF\xBB\xBF" + valid;
    const auto written = audit::readWrittenForm(text);
    ASSERT_TRUE(written.has_value());
    ASSERT_EQ(written->events.size(), 3u);
    EXPECT_TRUE(written->serialized.empty());
    for (std::string_view event : written->events) EXPECT_EQ(event, plainEvent);

    CoordinatorHarness harness;
    harness.write("events.json", text);
    auto coordinator = harness.open();
    ASSERT_EQ(coordinator->events().size(), 3u);
    coordinator->log("next");
    Prototype::TestProbe::waitForAuditWrites(*coordinator);
    EXPECT_EQ(harness.read("events.json"),
              audit::joinLog({plainEvent, plainEvent, plainEvent, std::string(coordinator->events().text(3))}));
}

// How long a rewrite is taken to last, which the log's quiet begins ahead of: before one has
// been timed, the log's size at a slow disk's rate, so the first quiet after a start is not
// late for a long log; afterwards the size at the rate the last rewrite wrote, so a log that
// grew since is not taken to write as fast as it did.
TEST(CoordinatorAuditFile, ARewriteIsTakenToLastAsLongAsTheLogsSizeNeeds) {
    CoordinatorHarness harness;
    audit::Texts texts;
    const std::string event = audit::serializeEvent(Json{{"event", "navigationCommitted"}, {"pad", std::string(500, 'x')}});
    const auto grow = [&](int count) {
        for (int n = 0; n < count; ++n) texts.append(event);
    };
    std::atomic<double> now = 0;
    const testing::ScopedWriteFault slow([&](fileio::WriteStep step, const std::filesystem::path&) {
        if (step == fileio::WriteStep::syncFolder) now = now + 2.0;
        return 0;
    });
    audit::Writer writer(harness.path("events.json"), texts, nullptr);
    writer.setClockForTesting([&] { return now.load(); });
    grow(2000);
    const double bytes = static_cast<double>(texts.bytes());
    EXPECT_GT(bytes, 1e6);
    EXPECT_DOUBLE_EQ(writer.rewriteSeconds(), bytes / audit::Writer::assumedBytesPerSecond);

    writer.flush();
    writer.waitIdle();
    ASSERT_EQ(std::filesystem::file_size(harness.path("events.json")), texts.bytes());
    EXPECT_DOUBLE_EQ(writer.rewriteSeconds(), 2.0);
    grow(2000);
    EXPECT_NEAR(writer.rewriteSeconds(), 2.0 * static_cast<double>(texts.bytes()) / bytes, 1e-9);
    EXPECT_GT(writer.rewriteSeconds(), 3.9);
}

// A quiet that begins while a rewrite is under way gives it up: the file stays as it was,
// nothing is reported as failed, and once the quiet ends one write puts everything on disk.
TEST(CoordinatorAuditFile, ARewriteGivenUpForAQuietIsWrittenAfterIt) {
    CoordinatorHarness harness;
    audit::Texts texts;
    std::mutex mutex;
    std::condition_variable changed;
    bool writing = false, go = false;
    std::atomic<int> renames = 0;
    const testing::ScopedWriteFault hold([&](fileio::WriteStep step, const std::filesystem::path&) {
        if (step == fileio::WriteStep::rename) ++renames;
        if (step != fileio::WriteStep::write) return 0;
        std::unique_lock lock(mutex);
        writing = true;
        changed.notify_all();
        changed.wait(lock, [&] { return go; });
        return 0;
    });
    std::atomic<int> failures = 0;
    audit::Writer writer(harness.path("events.json"), texts, [&](const std::string&) { ++failures; });
    texts.append(audit::serializeEvent(Json{{"event", "first"}}));
    writer.flush();
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return writing; });
    }
    audit::Writer::Quiet quiet = writer.quiet();
    texts.append(audit::serializeEvent(Json{{"event", "inTheQuiet"}}));
    writer.flush();
    {
        std::lock_guard lock(mutex);
        go = true;
    }
    changed.notify_all();
    writer.waitIdle();
    EXPECT_FALSE(std::filesystem::exists(harness.path("events.json")));
    EXPECT_EQ(renames, 0);
    EXPECT_EQ(failures, 0);

    quiet.end();
    writer.waitIdle();
    EXPECT_EQ(renames, 1);
    const Json written = json::parse(harness.read("events.json"));
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[1]["event"], "inTheQuiet");
    EXPECT_EQ(failures, 0);
}

TEST(CoordinatorAuditFile, DestructionFlushesBufferedEvents) {
    CoordinatorHarness harness;
    {
        auto coordinator = harness.open();
        Prototype::TestProbe::setLiveAuditQuiet(*coordinator, true);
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
