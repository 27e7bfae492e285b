/*
 * Runs typed amounts, item references and countdown times through the input rules and pins which
 * ones pass, what value comes out and which error a refusal carries. Two local wrappers turn a
 * refusal into an empty optional after checking its code, so accepted and refused input can be
 * compared in the same way. The countdown tests call the class directly, because there the kind of
 * error differs from row to row. A last test fixes the queue limits and the sentence about a full
 * queue.
 */
#include "base/errors.hpp"
#include "rules/auction_queue_limits.hpp"
#include "rules/countdown_entry.hpp"
#include "rules/manual_input.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace lotmark;

namespace {

// Maps a refusal to an empty optional so the tables can compare it. A wrong code is recorded as a
// failure but the table goes on; an exception of another type is not caught here and fails the
// test.
std::optional<std::int64_t> cents(const std::string& text) {
    try {
        return ManualInput::cents(text);
    } catch (const SafetyError& error) {
        EXPECT_EQ(error.code(), SafetyError::Code::invalidAmount) << text;
        return std::nullopt;
    }
}

std::optional<std::string> item(const std::string& text) {
    try {
        return ManualInput::item(text);
    } catch (const SafetyError& error) {
        EXPECT_EQ(error.code(), SafetyError::Code::invalidItem) << text;
        return std::nullopt;
    }
}

}  // namespace

// The result is whole cents: a single decimal counts as tenths, so 0.1 gives 10 and 12.5 gives
// 1250, while 12.05 gives 1205. Leading zeros do not change the value, and 1000.00 is the last
// amount accepted.
TEST(ManualInput, CentsAcceptsDollarsWithUpToTwoDecimalsWithinTheRange) {
    const struct {
        const char* text;
        std::int64_t expected;
    } accepted[] = {
        {"0.01", 1},        {"0.1", 10},         {"12.5", 1250},    {"12.05", 1205},     {"12", 1200}, {"1000", 100000},
        {"1000.0", 100000}, {"1000.00", 100000}, {"999.99", 99999}, {"0001000", 100000}, {"00.01", 1},
    };
    for (const auto& c : accepted) EXPECT_EQ(cents(c.text), c.expected) << c.text;
}

TEST(ManualInput, CentsRefusesEverythingElse) {
    // Nothing is trimmed, rounded or repaired: 0.001 is refused instead of becoming 0 or 1 cent,
    // and a blank on either side refuses the text. The twenty nines exceed what a 64-bit integer
    // holds, so they must not wrap round into the valid range.
    const char* refused[] = {
        // out of range, at both ends
        "0",
        "0.00",
        "0.0",
        "1000.01",
        "1001",
        "1000.1",
        "99999999999999999999",
        // three decimals, stray points
        "0.001",
        "12.345",
        "12.",
        ".5",
        ".",
        "1.2.3",
        "",
        // signs, blanks, separators, symbols
        "+5",
        "-5",
        " 5",
        "5 ",
        "1,000",
        "$5",
        "5\n",
        // non-ASCII digits and whitespace: full-width 5, Arabic-Indic 5, a no-break space
        "\xEF\xBC\x95",
        "\xD9\xA5",
        "5\xC2\xA0",
        "5\xCC\x81",
    };
    for (const char* text : refused) EXPECT_EQ(cents(text), std::nullopt) << text;
    // A huge input is refused like any other.
    EXPECT_EQ(cents(std::string(100000, '9')), std::nullopt);
}

// Both forms give back the bare twelve digits. In the practice URL a trailing slash or doubled
// slashes in the path make no difference.
TEST(ManualInput, ItemAcceptsTwelveDigitsOrAPracticeUrl) {
    EXPECT_EQ(item("123456789012"), "123456789012");
    EXPECT_EQ(item("lotmark-fixture://prepared/item/987654321098"), "987654321098");
    EXPECT_EQ(item("lotmark-fixture://prepared/item/987654321098/"), "987654321098");
    // Any twelve digits, not only the practice items.
    EXPECT_EQ(item("lotmark-fixture://prepared//item//000000000000"), "000000000000");

    // Scheme and host must match in lower case, and even an empty query after the question mark is
    // refused. The literal with the full-width digit is split in two because a hex escape takes in
    // as many hex digits as follow, so the ASCII digits after it would otherwise become part of
    // it.
    const char* refused[] = {
        "12345678901",
        "1234567890123",
        "12345 678901",
        " 123456789012",
        "123456789012 ",
        "",
        "\xEF\xBC\x91"
        "23456789012",          // a full-width first digit
        "12345678901\xCC\x81",  // eleven digits and a combining mark: not twelve ASCII digits
        "lotmark-fixture://prepared/item/987654321098?x=1",
        "lotmark-fixture://prepared/item/987654321098?",
        "lotmark-fixture://prepared/item/987654321098#top",
        "lotmark-fixture://other/item/987654321098",
        "lotmark-fixture://Prepared/item/987654321098",
        "LOTMARK-FIXTURE://prepared/item/987654321098",
        "lotmark-fixture://prepared/item/98765432109",
        "lotmark-fixture://prepared/item/987654321098/extra",
        "lotmark-fixture://prepared/items/987654321098",
        "lotmark-fixture://prepared/987654321098",
        "https://prepared/item/987654321098",
        "lotmark-fixture://prepared/item/lotmark-fixture:123456789012",
    };
    for (const char* text : refused) EXPECT_EQ(item(text), std::nullopt) << text;
}

TEST(CountdownEntry, ValidatesInOrderAndKeepsTheValues) {
    using Code = CountdownEntryError::Code;
    // Hours are checked first, then minutes, then seconds: 24:60:60 reports hours and 0:-1:60
    // reports minutes. An empty error column means the entry must be accepted.
    const struct {
        std::int64_t h, m;
        std::optional<std::int64_t> s;
        std::optional<Code> error;
    } cases[] = {
        {23, 59, 59, std::nullopt},
        {23, 59, std::nullopt, std::nullopt},
        {0, 0, std::nullopt, std::nullopt},
        {0, 0, 0, std::nullopt},
        {24, 0, std::nullopt, Code::hoursOutOfRange},
        {-1, 0, std::nullopt, Code::hoursOutOfRange},
        {24, 60, 60, Code::hoursOutOfRange},  // the first failure wins
        {INT64_MAX, INT64_MAX, INT64_MAX, Code::hoursOutOfRange},
        {0, 60, std::nullopt, Code::minutesOutOfRange},
        {0, -1, 60, Code::minutesOutOfRange},
        {0, 0, 60, Code::secondsOutOfRange},
        {0, 0, -1, Code::secondsOutOfRange},
    };
    for (const auto& c : cases) {
        // Blank seconds appear as -99 in the trace, a value no row uses, so they can be told from
        // an entered 0.
        SCOPED_TRACE(testing::Message() << c.h << ":" << c.m << ":" << c.s.value_or(-99));
        if (c.error) {
            try {
                CountdownEntry(c.h, c.m, c.s);
                ADD_FAILURE() << "accepted";
            } catch (const CountdownEntryError& error) {
                EXPECT_EQ(error.code(), *c.error);
            }
        } else {
            const CountdownEntry entry(c.h, c.m, c.s);
            EXPECT_EQ(entry.hours(), c.h);
            EXPECT_EQ(entry.minutes(), c.m);
            // Compares optionals, so blank seconds must stay blank and not turn into 0.
            EXPECT_EQ(entry.seconds(), c.s);
        }
    }
}

TEST(CountdownEntry, LeadIsTenSecondsWithSecondsAndSixtyWithout) {
    // The delay is the remaining time minus the lead, and must be above zero. For 0:01:00 that is
    // 60 - 10 = 50, but with blank seconds it is 60 - 60 = 0 and the call throws.
    const struct {
        std::int64_t h, m;
        std::optional<std::int64_t> s;
        std::int64_t remaining, lead;
        std::optional<std::int64_t> delay;  // absent: the threshold already passed
    } cases[] = {
        {0, 1, std::nullopt, 60, 60, std::nullopt},
        {0, 1, 0, 60, 10, 50},
        {0, 0, 11, 11, 10, 1},
        {0, 0, 10, 10, 10, std::nullopt},
        {0, 0, std::nullopt, 0, 60, std::nullopt},
        {0, 2, std::nullopt, 120, 60, 60},
        {23, 59, 59, 86399, 10, 86389},
        {1, 0, std::nullopt, 3600, 60, 3540},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.h << ":" << c.m << ":" << c.s.value_or(-99));
        const CountdownEntry entry(c.h, c.m, c.s);
        EXPECT_EQ(entry.enteredRemainingSeconds(), c.remaining);
        EXPECT_EQ(entry.finalActionOffsetSeconds(), c.lead);
        if (c.delay) {
            EXPECT_EQ(entry.delayAfterArmingSeconds(), *c.delay);
        } else {
            try {
                (void)entry.delayAfterArmingSeconds();
                ADD_FAILURE() << "no error";
            } catch (const CountdownEntryError& error) {
                EXPECT_EQ(error, CountdownEntryError::executionThresholdAlreadyPassed());
            }
        }
    }
    // Blank seconds differ from zero seconds.
    EXPECT_NE(CountdownEntry(0, 5, std::nullopt), CountdownEntry(0, 5, 0));
    EXPECT_EQ(CountdownEntry(0, 5, 0), CountdownEntry(0, 5, 0));
}

TEST(CountdownEntry, ErrorsCarryTheirSentences) {
    EXPECT_STREQ(CountdownEntryError::hoursOutOfRange().what(),
                 "Hours must be between 0 and 23; no days are accepted.");
    EXPECT_STREQ(CountdownEntryError::minutesOutOfRange().what(), "Minutes must be between 0 and 59.");
    EXPECT_STREQ(CountdownEntryError::secondsOutOfRange().what(), "Seconds must be blank or between 0 and 59.");
    EXPECT_STREQ(CountdownEntryError::countdownMustBeUnder24Hours().what(), "Countdown must be less than 24 hours.");
    EXPECT_STREQ(CountdownEntryError::executionThresholdAlreadyPassed().what(),
                 "The submission target is already passed. Synchronize with a longer remaining time.");
}

TEST(AuctionQueueLimits, ConstantsAndCapacityMessage) {
    EXPECT_EQ(AuctionQueueLimits::activeLimit, 10);
    EXPECT_EQ(AuctionQueueLimits::legacyStorageMaximum, 25);
    EXPECT_EQ(AuctionQueueLimits::initialExecutionConcurrency, 1);
    EXPECT_EQ(AuctionQueueLimits::capacityMessage(AuctionQueueLimits::activeLimit),
              "All 10 auction slots are in use. Close a browser tab or finish an auction to continue.");
}
