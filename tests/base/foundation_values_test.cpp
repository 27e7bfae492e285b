/*
 * Exercises the value types and the JSON layer from outside: dates, UUIDs, error sentences, number
 * text, then typed reads and writes, and lastly the limits that parsing and dumping enforce. Most
 * tests run a table of inputs through one function and name the failing row by a trace or a
 * streamed message. The JSON tests go both ways, building with a Writer, dumping to text, parsing
 * it and reading fields through a Reader. Refusals are expected as DecodeError on the reading side
 * and EncodeError on the writing side. For repeated keys and broken text, one helper runs the same
 * input through three ways of reading, so that they cannot drift apart.
 */
#include "base/date.hpp"
#include "base/errors.hpp"
#include "base/json_codec.hpp"
#include "base/json_scan.hpp"
#include "base/numbers.hpp"
#include "base/uuid.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <new>
#include <functional>
#include <limits>
#include <set>
#include <stdexcept>

using namespace lotmark;
using json::Json;

TEST(Date, EpochConversionsAndArithmetic) {
    // A Date counts seconds from its own zero, which stands 978307200 seconds after the Unix
    // epoch; the conversions add or subtract that offset.
    EXPECT_EQ(Date(0).epochSeconds(), 978307200.0);
    EXPECT_EQ(Date::fromEpochSeconds(978307200.0), Date(0));
    // 978307201500 ms is 978307201.5 s, and taking off the offset leaves 1.5, so the half second
    // must survive the division.
    EXPECT_EQ(Date::fromEpochMilliseconds(978307201500.0), Date(1.5));
    EXPECT_EQ(Date(-10).epochMilliseconds(), 978307190000.0);
    const Date base(700000000.123456);
    // Exact equality holds here because doubles near 700000000 are spaced 2^-23 apart: adding 30
    // is a whole number of those steps, so nothing is rounded.
    EXPECT_EQ((base + 30.0) - base, 30.0);
    EXPECT_LT(Date::distantPast(), Date(-1e9));
    // now() is the wall clock in this representation (within a generous minute of 2026).
    EXPECT_GT(Date::now().epochSeconds(), 1.7e9);
}

TEST(Uuid, ParsesEitherCaseAndWritesUpperCase) {
    const auto lower = Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    const auto upper = Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    ASSERT_TRUE(lower && upper);
    EXPECT_EQ(*lower, *upper);
    EXPECT_EQ(lower->string(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
}

TEST(Uuid, RefusesMalformedText) {
    // The last entry has the full 36 characters, a leading space making up for a missing digit, so
    // a check of length alone would let it through.
    for (const char* bad : {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5",
                            "E621E1F8-C36C-495A-93FC-0C247A3E6E5FF", "G621E1F8-C36C-495A-93FC-0C247A3E6E5F",
                            "E621E1F8_C36C-495A-93FC-0C247A3E6E5F", "{E621E1F8-C36C-495A-93FC-0C247A3E6E5}",
                            " E621E1F8-C36C-495A-93FC-0C247A3E6E5"}) {
        EXPECT_FALSE(Uuid::parse(bad)) << bad;
    }
}

TEST(Uuid, RandomIsVersion4AndDistinct) {
    std::set<Uuid> seen;
    for (int i = 0; i < 100; ++i) {
        const Uuid id = Uuid::random();
        // Index 14 opens the third group (8 + 1 + 4 + 1) and holds the version digit.
        EXPECT_EQ(id.string()[14], '4');
        // Index 19 opens the fourth group. Its top two bits are the variant, binary 10, which
        // leaves only 8, 9, A or B as the digit.
        EXPECT_NE(std::string("89AB").find(id.string()[19]), std::string::npos);
        EXPECT_EQ(Uuid::parse(id.string()), id);
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 100u);
}

TEST(Errors, SentencesAreShownUnchanged) {
    // The number is part of the text a user may see, so renumbering the codes changes the sentence
    // and fails here.
    EXPECT_STREQ(SafetyError::storageFailure().what(),
                 "The operation couldn\u2019t be completed. (SafetyError error 4.)");
    EXPECT_STREQ(SafetyError::invalidItem().what(), "The operation couldn\u2019t be completed. (SafetyError error 0.)");
    EXPECT_EQ(SafetyError::invalidAmount(), SafetyError(SafetyError::Code::invalidAmount));
    EXPECT_STREQ(QueueError::rejected("This local queue is already open.").what(), "This local queue is already open.");
}

// What a view shows for a caught error: each SafetyError case a sentence of its own, never the
// numbered text; every other error its own text.
TEST(Errors, EachSafetyErrorCaseHasItsOwnPlainSentence) {
    // Collects the sentences so that two cases sharing one show up as a set smaller than five.
    std::set<std::string> seen;
    for (const auto code :
         {SafetyError::Code::invalidItem, SafetyError::Code::invalidAmount, SafetyError::Code::occupied,
          SafetyError::Code::notArmed, SafetyError::Code::storageFailure}) {
        const SafetyError error(code);
        const std::string shown = errorSentence(error);
        SCOPED_TRACE(error.what());
        EXPECT_EQ(shown, error.sentence());
        EXPECT_EQ(shown.find("SafetyError"), std::string::npos);
        // The fragment stops before the apostrophe, so it matches the generic sentence whether
        // that is written with a straight or a curly one.
        EXPECT_EQ(shown.find("couldn"), std::string::npos);
        EXPECT_EQ(shown.back(), '.');
        seen.insert(shown);
    }
    EXPECT_EQ(seen.size(), 5u);
    EXPECT_EQ(errorSentence(QueueError::rejected("Auction not found.")), "Auction not found.");
    EXPECT_EQ(errorSentence(std::runtime_error("queue.json: not JSON")), "queue.json: not JSON");
    // Running out of memory is the exception to showing an error's own text, since the standard
    // leaves what bad_alloc says to the implementation.
    EXPECT_EQ(errorSentence(std::bad_alloc()),
              "There was not enough memory to finish this. Close other programs and try again.");
}

TEST(Numbers, FormatsWithoutLocale) {
    // Where the locale is missing, setlocale returns null and changes nothing, so the checks still
    // run but prove less.
    std::setlocale(LC_ALL, "de_DE.UTF-8");  // where installed, a comma locale must not leak in
    EXPECT_EQ(numbers::formatDouble(0.1), "0.1");
    EXPECT_EQ(numbers::formatDouble(700000000.123456), "700000000.123456");
    EXPECT_EQ(numbers::formatFixed(12.5, 2), "12.50");
    struct Case {
        std::int64_t cents;
        const char* text;
    };
    // Minus five cents has a whole part of 0, which carries no sign, so the minus must be written
    // separately. INT64_MIN has no positive counterpart in 64 bits, so formatting cannot simply
    // negate the amount first.
    for (auto [cents, text] : {Case{0, "0.00"}, Case{1, "0.01"}, Case{1234, "12.34"}, Case{100000, "1000.00"},
                               Case{-5, "-0.05"}, Case{INT64_MIN, "-92233720368547758.08"}})
        EXPECT_EQ(numbers::formatCents(cents), text);
    // The locale belongs to the whole process, so it is put back for the tests that follow. The
    // checks above are EXPECTs, which do not return early and skip this.
    std::setlocale(LC_ALL, "C");
}

TEST(Numbers, ParsesWholeTextOnly) {
    EXPECT_EQ(numbers::parseInteger("-42"), -42);
    EXPECT_EQ(numbers::parseInteger("9223372036854775807"), INT64_MAX);
    // 9223372036854775808 is INT64_MAX + 1: all digits, yet out of range, and it must come back
    // empty, not wrapped or clamped.
    for (const char* bad : {"", " 1", "1 ", "+1", "1.0", "9223372036854775808", "0x10", "1e3"})
        EXPECT_FALSE(numbers::parseInteger(bad)) << bad;
    EXPECT_EQ(numbers::parseDouble("2.5"), 2.5);
    // Only finite values count as numbers: 1e400 is well formed but exceeds the range of a double,
    // and so is refused like the spelled-out inf and nan.
    for (const char* bad : {"", "2,5", "inf", "nan", "1e400", " 2"}) EXPECT_FALSE(numbers::parseDouble(bad)) << bad;
}

TEST(JsonCodec, IntegersAreStrict) {
    struct Case {
        const char* text;
        bool accepted;
        std::int64_t value;
    };
    // A whole number written with a fraction, such as 250.0, is accepted. The values just outside
    // the range matter most: -9223372036854775809 as a double rounds to exactly -2^63, so a check
    // on the converted double alone would take it for INT64_MIN. 18446744073709551615 fits an
    // unsigned 64-bit integer and would turn into -1 if merely cast.
    const Case cases[] = {
        {"42", true, 42},
        {"-7", true, -7},
        {"250.0", true, 250},
        {"9223372036854775807", true, INT64_MAX},
        {"-9223372036854775808", true, INT64_MIN},
        {"1.5", false, 0},
        {"true", false, 0},
        {"\"3\"", false, 0},
        {"null", false, 0},
        {"9223372036854775808", false, 0},
        {"-9223372036854775809", false, 0},
        {"-9223372036854776832", false, 0},  // the last token that still rounds to -2^63
        {"18446744073709551615", false, 0},
        {"9.3e18", false, 0},
    };
    for (const auto& c : cases) {
        const Json object = json::parse(std::string("{\"n\":") + c.text + "}");
        const json::Reader reader(object);
        if (c.accepted) {
            EXPECT_EQ(reader.integer("n"), c.value) << c.text;
        } else {
            EXPECT_THROW(reader.integer("n"), json::DecodeError) << c.text;
        }
    }
}

TEST(JsonCodec, TypedFieldsRequiredAndOptional) {
    // The value of "c" is the largest unsigned 64-bit integer, beyond what a signed read could
    // hold. "extra" is never asked for, and its presence must not disturb the other reads.
    const Json object = json::parse(
        R"({"s":"x","b":true,"d":-3.25,"u":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","n":null,"a":["p","q"],"c":18446744073709551615,"extra":{}})");
    const json::Reader r(object);
    EXPECT_EQ(r.string("s"), "x");
    EXPECT_TRUE(r.boolean("b"));
    EXPECT_EQ(r.date("d"), Date(-3.25));
    EXPECT_EQ(r.uuid("u").string(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(r.stringArray("a"), (std::vector<std::string>{"p", "q"}));
    EXPECT_EQ(r.unsignedInteger("c"), UINT64_MAX);
    EXPECT_FALSE(r.optionalString("n"));  // null is absent
    EXPECT_FALSE(r.optionalString("missing"));
    EXPECT_THROW(r.string("n"), json::DecodeError);  // required null fails
    EXPECT_THROW(r.string("missing"), json::DecodeError);
    EXPECT_THROW(r.boolean("s"), json::DecodeError);
    EXPECT_THROW(r.string("b"), json::DecodeError);
    EXPECT_THROW(r.date("s"), json::DecodeError);
    // "x" is a string, so the type is right here and it is the UUID parse that has to fail.
    EXPECT_THROW(r.uuid("s"), json::DecodeError);
    EXPECT_THROW(r.optionalBoolean("d"), json::DecodeError);  // present with the wrong type still fails
    EXPECT_THROW(r.unsignedInteger("d"), json::DecodeError);
    // The Reader's constructor itself refuses a value that is not an object, before any field is
    // asked for.
    EXPECT_THROW(json::Reader(json::parse("[1]")), json::DecodeError);
}

TEST(JsonCodec, DatesRoundTripBitExactly) {
    for (double t : {700000000.123456, 0.0, -1.0e-9, 1.0 / 3.0, 789012345.678901234, -978307200.5}) {
        json::Writer w;
        w.put("t", Date(t));
        const std::string text = json::dump(w.take());
        // The parsed value is a temporary that lives until the end of this statement, so the date
        // has to be read out within it.
        const Date back = json::Reader(json::parse(text)).date("t");
        // Compares bytes, not values, so even a change of sign on a zero would count as a
        // difference. The written digits must therefore identify the exact double, as with 1.0 /
        // 3.0, which no short decimal equals.
        EXPECT_EQ(std::memcmp(&back.secondsSinceReference, &t, sizeof t), 0) << text;
    }
}

TEST(JsonCodec, WriterKeepsOrderAndLeavesOutAbsentOptionals) {
    json::Writer w;
    // "z" goes in before "a" to show that insertion order is kept and keys are not sorted. "gone"
    // has no value and leaves no key, not even a null, while "here" holds false and must still be
    // written.
    w.put("z", 1)
        .put("a", "text")
        .putOptional("gone", std::optional<int>())
        .putOptional("here", std::optional<bool>(false));
    w.put("id", *Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"));
    EXPECT_EQ(json::dump(w.take()), R"({"z":1,"a":"text","here":false,"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"})");
}

TEST(JsonCodec, RefusesWhatCannotBeReadBack) {
    EXPECT_THROW(json::Writer().put("x", std::nan("")), json::EncodeError);
    // Setting the field directly bypasses the Writer's own check, so dump() has to catch the
    // infinity itself; the JSON library would otherwise write it as null.
    Json raw = Json::object();
    raw["x"] = std::numeric_limits<double>::infinity();
    EXPECT_THROW(json::dump(raw), json::EncodeError);
    raw = Json::object();
    // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is not a continuation byte, so the string is
    // not valid UTF-8.
    raw["s"] = std::string("\xC3\x28");
    EXPECT_THROW(json::dump(raw), json::EncodeError);
    for (const char* bad : {"", "{", "{\"a\":1}x", "\"\xC3\x28\"", "[1e400]", "{'a':1}", "\"\\ud800\""})
        EXPECT_THROW(json::parse(bad), json::DecodeError) << bad;
    // A raw NUL byte is never JSON, wherever it stands; escaped inside a string it is a character.
    using namespace std::string_literals;
    // The s suffix keeps each literal's full length; as plain C strings they would end at the NUL,
    // and "{}" would parse. A failure prints the size because the NUL makes the text hard to show.
    for (const std::string& bad : {"{}\0"s, "{\"a\":1}\0garbage"s, "\0{}"s, "[\"a\0b\"]"s, "{\"a\":\0}"s})
        EXPECT_THROW(json::parse(bad), json::DecodeError) << bad.size();
    EXPECT_EQ(json::asString(json::parse(R"("a\u0000b")")), "a\0b"s);
}

TEST(JsonCodec, PrettySortedForTheAuditLog) {
    json::Writer w;
    w.put("wall", 1.5).put("event", "x").put("appActive", true);
    EXPECT_EQ(json::dumpPrettySorted(Json::array({w.take()})),
              "[\n  {\n    \"appActive\": true,\n    \"event\": \"x\",\n    \"wall\": 1.5\n  }\n]");
}

// Nothing that walks a value recurses without bound: the reader refuses what nests deeper
// than 256 levels anywhere in the text, and the writer what nests deeper in memory.
TEST(JsonCodec, NestingIsBoundedAt256Levels) {
    // Builds `depth` arrays one inside the other, the innermost empty, so the nesting is exactly
    // `depth`.
    const auto arrays = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    std::string objects;
    for (int i = 0; i < 257; ++i) objects += "{\"a\":";
    objects += "1" + std::string(257, '}');
    struct Case {
        const char* name;
        std::string text;
        bool accepted;
    };
    // The ignored key puts its arrays one level further down, at 258, which shows that the limit
    // covers the whole text and not just the fields read. The string case is only one level deep:
    // its brackets are content, and the escaped quote between them does not end it. In the last
    // case a plain running count would reach -2 after the stray closers and then peak at 255,
    // seemingly within the limit.
    const Case cases[] = {
        {"256 arrays", arrays(256), true},
        {"257 arrays", arrays(257), false},
        {"100,000 arrays", arrays(100000), false},
        {"257 objects", objects, false},
        {"deep under an ignored key", "{\"capCents\":1,\"ignored\":" + arrays(257) + "}", false},
        {"brackets inside a string", "[\"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"]", true},
        {"unbalanced closers do not hide depth", "[]]]" + arrays(257), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.accepted)
            EXPECT_NO_THROW(json::parse(c.text));
        else
            EXPECT_THROW(json::parse(c.text), json::DecodeError);
    }

    // Starts one level deep and wraps 255 times, giving 256, the deepest value that may still be
    // written. Each wrap moves the value in, so the growing tree is not copied every time.
    Json deep = Json::array();
    for (int depth = 1; depth < 256; ++depth) deep = Json::array({std::move(deep)});
    EXPECT_EQ(json::dump(deep), arrays(256));
    deep = Json::array({std::move(deep)});
    EXPECT_THROW(json::dump(deep), json::EncodeError);
    // The object adds a level on top of 257, and the sorted writer must enforce the same limit as
    // dump().
    EXPECT_THROW(json::dumpPrettySorted(Json::object({{"k", deep}})), json::EncodeError);
}

namespace {

// Takes every token and keeps none.
class Ignoring final : public nlohmann::json_sax<Json> {
public:
    // Returning true from a handler tells the parser to go on, so a scan with this visitor ends
    // early only on a refusal of the text itself.
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    // Returning false ends the parse at the first error.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

// The DecodeError a read throws, or none.
std::optional<json::DecodeError> refusal(const std::function<void()>& read) {
    // Only a DecodeError counts as a refusal; any other exception passes through and fails the
    // calling test.
    try {
        read();
    } catch (const json::DecodeError& error) {
        return error;
    }
    return std::nullopt;
}

// Each way of reading `text`: parse(), scan() over it, and scan() resumed after an opening
// "[" (the text then stands as an array's element).
std::vector<std::optional<json::DecodeError>> refusals(const std::string& text) {
    Ignoring ignoring;
    // The order is fixed, and callers rely on it: index 0 is parse(), 1 is the plain scan and 2
    // the resumed one. One visitor serves both scans because it keeps no state between them.
    return {refusal([&] { json::parse(text); }), refusal([&] { json::scan(text, ignoring); }),
            refusal([&] { json::scan("[", text + "]", ignoring); })};
}

}  // namespace

// A key written twice would read with one of its values dropped: every reading refuses it, at
// any depth, in plain words naming the key, and the same key in two objects is no repeat.
TEST(JsonCodec, AKeyWrittenTwiceInOneObjectIsRefused) {
    struct Case {
        const char* text;
        const char* key;  // the repeated key as the refusal quotes it; null: accepted
    };
    const Case cases[] = {
        {R"({"capCents":10000,"records":[{"cents":500}],"records":[]})", R"("records")"},
        {R"({"a":{"b":1,"c":2,"b":3}})", R"("b")"},
        {R"([{"x":1},{"y":[{"z":1,"z":1}]}])", R"("z")"},
        {R"({"a":1,"\u0061":2})", R"("a")"},
        {R"({"q\"":1,"q\u0022":2})", R"("q\"")"},
        {R"({"":1,"":2})", R"("")"},
        // Past the few keys an object's keys are first compared in turn.
        {R"({"k0":0,"k1":1,"k2":2,"k3":3,"k4":4,"k5":5,"k6":6,"k7":7,"k8":8,"k9":9,"k10":10,"k11":11,)"
         R"("k12":12,"k13":13,"k14":14,"k15":15,"k16":16,"k17":17,"k3":3})",
         R"("k3")"},
        {R"({"a":{"a":{"a":1}},"b":[{"a":1},{"a":2}]})", nullptr},
        {R"([{"a":1,"b":{"a":2}},{"a":3}])", nullptr},
        {R"({"a":1,"A":2,"a ":3,"\u00e9":4,"e\u0301":5})", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        for (const auto& error : refusals(c.text)) {
            // A null key marks a text that all three readings must accept.
            if (!c.key) {
                EXPECT_FALSE(error) << error->what();
                continue;
            }
            ASSERT_TRUE(error);
            EXPECT_EQ(error->what(), "the key " + std::string(c.key) + " appears twice in one object");
            // The text is well-formed JSON that breaks a rule, so the error carries no position.
            EXPECT_FALSE(error->breaksAt);
        }
    }
}

// Where a text stops being JSON, counted by every reading alike: the line and column of the
// character the reader stopped at (a line break counts on its own line), that character, and
// nothing at the end of the text.
TEST(JsonCodec, ATextThatIsNotJsonSaysWhereItBreaks) {
    struct Case {
        std::string text;
        json::TextBreak at;
    };
    // Lines and columns start at 1. In the second case the text is 13 characters long, so its end
    // is reported as column 14 with nothing found. A number out of range is reported where it
    // starts and quoted whole, and a byte that is not valid UTF-8 is shown as the replacement
    // character.
    const Case cases[] = {
        {"g", {1, 1, "g"}},
        {R"({"capCents": )", {1, 14, ""}},
        {R"({"capCents": tru})", {1, 17, "}"}},
        {"[1,\n 2,\n x]", {3, 2, "x"}},
        {"[\"abc\ndef\"]", {1, 6, "\n"}},
        {"[1e400]", {1, 2, "1e400"}},
        {"{\"a\":\"\xC3\x28\"}", {1, 8, "("}},
        {"[1]\n\u00e9", {2, 1, "\u00e9"}},
        {"[\"x\", \xFF]", {1, 7, "\uFFFD"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto errors = refusals(c.text);
        // The first two readings see the same text, so both position and message must agree; the
        // resumed one is checked separately below.
        for (std::size_t i = 0; i < 2; ++i) {
            ASSERT_TRUE(errors[i] && errors[i]->breaksAt);
            EXPECT_EQ(*errors[i]->breaksAt, c.at) << i;
            EXPECT_STREQ(errors[i]->what(), errors[0]->what());
        }
        // Resumed, the text stands one byte further along its first line.
        ASSERT_TRUE(errors[2] && errors[2]->breaksAt);
        json::TextBreak resumed = c.at;
        if (resumed.line == 1) ++resumed.column;
        if (c.at.found.empty()) resumed.found = "]";  // the closing bracket added after it
        EXPECT_EQ(*errors[2]->breaksAt, resumed);
    }
    // A rule broken is said in words, with no place.
    EXPECT_FALSE(json::DecodeError("x").breaksAt);
    // The explicit length of 3 keeps the NUL in the string; without it the text would be just
    // "{}", which is accepted.
    const auto nul = refusal([] { json::parse(std::string("{}\0", 3)); });
    ASSERT_TRUE(nul);
    EXPECT_FALSE(nul->breaksAt);
}
