// The two trims: blanks only (space separators and tabs), or blanks and line breaks.
#include "base/text.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace lotmark;

TEST(Text, TrimsBlanksOrBlanksAndLineBreaks) {
    struct Case {
        std::string text;
        std::string blanks;          // trimWhitespace
        std::string blanksAndLines;  // trimWhitespaceAndNewlines
    };
    const Case cases[] = {
        {" 30 ", "30", "30"},
        {"\t5\t", "5", "5"},
        {"\u00A05\u3000", "5", "5"},
        {"\u20095\u202F", "5", "5"},
        {"5\n", "5\n", "5"},
        {"\r\n5", "\r\n5", "5"},
        {"5\u2028", "5\u2028", "5"},
        {"\u200B5", "\u200B5", "\u200B5"},  // a zero-width space is no blank
        {"  ", "", ""},
        {"1 2", "1 2", "1 2"},
        {"\xff 5 \xc3", "\xff 5 \xc3", "\xff 5 \xc3"},  // invalid UTF-8 at the ends stays
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(text::trimWhitespace(c.text), c.blanks);
        EXPECT_EQ(text::trimWhitespaceAndNewlines(c.text), c.blanksAndLines);
    }
}
