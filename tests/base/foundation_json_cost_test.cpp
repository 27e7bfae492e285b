// The JSON cost counter against the heap a parse really takes (the allocation meter): for each
// shape a stored file can take, the parse's peak never exceeds what was counted, and what was
// counted stays close enough that a check built on it does not refuse what fits.
#include "base/json_cost.hpp"
#include "support/allocation_meter.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace lotmark {
namespace {

using testing::AllocationPeakScope;

// `count` copies of `item` in an array.
std::string arrayOf(const std::string& item, std::size_t count) {
    std::string text = "[";
    text.reserve(count * (item.size() + 1) + 2);
    for (std::size_t i = 0; i < count; ++i) (text += i ? "," : "") += item;
    return text + "]";
}

std::string nested(const std::string& open, const std::string& inner, const std::string& close, int levels) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += open;
    text += inner;
    for (int i = 0; i < levels; ++i) text += close;
    return text;
}

std::string wideObject(std::size_t keys, std::size_t keyLength) {
    std::string text = "{";
    for (std::size_t i = 0; i < keys; ++i) {
        std::string key = std::to_string(i);
        key.insert(0, keyLength > key.size() ? keyLength - key.size() : 0, 'k');
        (text += i ? ",\"" : "\"") += key + "\":0";
    }
    return text + "}";
}

// Just past a doubling of the lexer's buffers, where they hold most room for their token.
constexpr std::size_t longLength = (std::size_t(1) << 22) + 1;

struct Shape {
    const char* name;
    std::string text;
};

std::vector<Shape> shapes() {
    std::string escaped, unicode;
    for (std::size_t i = 0; i < longLength / 2; ++i) escaped += "\\n";
    for (std::size_t i = 0; i < longLength / 6; ++i) unicode += "\\u00e9";
    return {
        {"a long string", "\"" + std::string(longLength, 'x') + "\""},
        {"a long string just below a doubling", "\"" + std::string((std::size_t(1) << 22) - 3, 'x') + "\""},
        {"a long string of escapes", "\"" + escaped + "\""},
        {"a long string of unicode escapes", "\"" + unicode + "\""},
        {"a long string in a record", "{\"id\":1,\"outcome\":\"" + std::string(longLength, 'x') + "\",\"z\":[]}"},
        {"a long key", "{\"" + std::string(longLength, 'k') + "\":0}"},
        {"many short strings", arrayOf("\"abc\"", 200000)},
        {"many strings past the short form", arrayOf("\"" + std::string(40, 's') + "\"", 50000)},
        {"many empty arrays", arrayOf("[]", 300000)},
        {"many one-element arrays", arrayOf("[0]", 200000)},
        {"many empty objects", arrayOf("{}", 300000)},
        {"many one-member objects", arrayOf("{\"a\":0}", 100000)},
        {"objects of a few members", arrayOf(R"({"a":1,"b":"two","c":[3],"d":{"e":null}})", 20000)},
        {"one wide object", wideObject(100000, 4)},
        {"one wide object of long keys", wideObject(30000, 40)},
        {"arrays nested to the deepest", arrayOf(nested("[", "0", "]", 255), 2000)},
        {"objects nested to the deepest", arrayOf(nested("{\"a\":", "0", "}", 255), 1000)},
        {"zeros", arrayOf("0", 500000)},
        {"doubles", arrayOf("1.5e300", 200000)},
        {"a long number", "[0." + std::string(longLength, '0') + "1]"},
        {"literals", arrayOf("true,false,null", 100000)},
        {"one number", "12"},
        {"an empty array", "[]"},
    };
}

// The parse of each shape peaks at or below its count, and not far below it.
TEST(JsonCost, EachShapesParsePeaksWithinItsCount) {
    for (const Shape& shape : shapes()) {
        SCOPED_TRACE(shape.name);
        const json::TextCost counted = json::countCost(shape.text);
        std::size_t measured = 0;
        {
            AllocationPeakScope span;
            json::Json value = json::parse(shape.text);
            measured = span.peakAbove();
            json::dismantle(value);
        }
        const double ratio = static_cast<double>(measured) / static_cast<double>(counted.parse());
        std::printf("%-40s %9zu bytes  measured %11zu  counted %11llu  ratio %.2f\n", shape.name, shape.text.size(),
                    measured, static_cast<unsigned long long>(counted.parse()), ratio);
        EXPECT_LE(measured, counted.parse());
        // A parse of a few bytes costs its fixed parts.
        EXPECT_LE(counted.parse(), 3 * measured + 4096);
    }
}

}  // namespace
}  // namespace lotmark
