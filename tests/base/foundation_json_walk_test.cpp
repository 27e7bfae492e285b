#include "base/json_scan.hpp"

#include <gtest/gtest.h>

#include <string>

namespace lotmark::json {
namespace {

// What a walk hands its visitor, as "<index><character>" in order, and how it ended.
template <typename Walker>
std::string walked(std::string_view text, Walker walker) {
    std::string seen;
    const Walk end = walker(text, [&](std::size_t i, char c) {
        seen += std::to_string(i) + c + ' ';
        return true;
    });
    return seen + (end == Walk::end ? "end" : end == Walk::endInString ? "in a string" : "stopped");
}

// The tokens outside strings, whatever strings hold: separators, quotes and runs of
// backslashes before a quote, which escape it only when the run is odd.
TEST(JsonWalk, StringsHideWhatTheyHoldAndEndAtTheirOwnQuote) {
    const auto structure = [](std::string_view text, auto&& visit) { return walkStructure(text, visit); };
    const auto tokens = [](std::string_view text, auto&& visit) { return walkTokens(text, visit); };
    const struct {
        const char* text;
        const char* structure;
        const char* tokens;
    } cases[] = {
        {R"(["a,]}",1])", "0[ 7, 9] end", R"(0[ 1" 6" 7, 9] end)"},
        {R"({"k":"v"})", "0{ 8} end", R"(0{ 1" 3" 4: 5" 7" 8} end)"},
        {R"(["a\"b",1])", "0[ 7, 9] end", R"(0[ 1" 6" 7, 9] end)"},
        {R"(["a\\",1])", "0[ 6, 8] end", R"(0[ 1" 5" 6, 8] end)"},
        {R"(["\\\"",1])", "0[ 7, 9] end", R"(0[ 1" 6" 7, 9] end)"},
        {R"(["\\\\",1])", "0[ 7, 9] end", R"(0[ 1" 6" 7, 9] end)"},
        {R"(["",""])", "0[ 3, 6] end", R"(0[ 1" 2" 3, 4" 5" 6] end)"},
        {R"(["abc)", "0[ in a string", R"(0[ 1" in a string)"},
        {R"(["abc\")", "0[ in a string", R"(0[ 1" in a string)"},
        {R"(["abc\)", "0[ in a string", R"(0[ 1" in a string)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(walked(c.text, structure), c.structure);
        EXPECT_EQ(walked(c.text, tokens), c.tokens);
    }
}

}  // namespace
}  // namespace lotmark::json
