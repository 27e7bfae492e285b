/*
 * Parses a strict, fixed-width internet timestamp into a Date, or answers nullopt when the text
 * breaks a rule. The parser checks length and separators first, then digits, then calendar ranges,
 * since each step relies on the one before it. The valid fields become a day count and then UTC
 * seconds, using integers until the last conversion.
 */
#include "core/internet_date.hpp"

#include <cstdint>

namespace lotmark {

namespace {

// Reads exactly `count` ASCII digits at `at`.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
    if (at + count > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The index needs a month from 1 to 12; the parser checks that before it calls here.
    return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

// Days from 1970-01-01 to the given proleptic Gregorian date (Howard Hinnant's algorithm),
// so the result never depends on the process's time zone or locale.
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    // January and February count as the end of the previous year, which puts the leap day last.
    year -= month <= 2;
    // Division truncates toward zero, so negative years are shifted to round down: year -1 gives
    // era -1 and yearOfEra 399.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
    // Days since 1 March: for 1 December, month 12 becomes 9, and (153 * 9 + 2) / 5 gives 275.
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

}  // namespace

std::optional<Date> parseInternetDateTime(std::string_view text) {
    // 2026-12-01T00:00:00Z or 2026-12-01T00:00:00+02:00
    if (text.size() != 20 && text.size() != 25) return std::nullopt;
    // The length check above keeps these fixed positions inside the text.
    if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':')
        return std::nullopt;
    const auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
    const auto hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    if (*month < 1 || *month > 12 || *day < 1 || *day > daysInMonth(*year, *month)) return std::nullopt;
    // A leap second written as 60 is refused.
    if (*hour > 23 || *minute > 59 || *second > 59) return std::nullopt;

    std::int64_t offsetSeconds = 0;
    if (text.size() == 20) {
        if (text[19] != 'Z') return std::nullopt;
    } else {
        const char sign = text[19];
        if ((sign != '+' && sign != '-') || text[22] != ':') return std::nullopt;
        const auto offsetHours = digits(text, 20, 2), offsetMinutes = digits(text, 23, 2);
        if (!offsetHours || !offsetMinutes || *offsetHours > 23 || *offsetMinutes > 59) return std::nullopt;
        // Local time is ahead of UTC for a plus sign, so the offset is subtracted below:
        // 00:00:00+02:00 gives 7200 and lands on 22:00 UTC the day before.
        offsetSeconds = (*offsetHours * 3600 + *offsetMinutes * 60) * (sign == '+' ? 1 : -1);
    }

    const std::int64_t unixSeconds =
        daysFromCivil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day)) * 86400 + *hour * 3600 +
        *minute * 60 + *second - offsetSeconds;
    // Whole seconds, so the conversion to the reference date is exact.
    return Date(static_cast<double>(unixSeconds - static_cast<std::int64_t>(Date::referenceToEpochSeconds)));
}

}  // namespace lotmark
