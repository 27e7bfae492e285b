/*
 * Turns date-time text into a Date by pure integer arithmetic until the last step, keeping no
 * state between calls. Both public functions go through parse, which differs only in whether a
 * fraction must be present or absent. It checks the separators, reads and range-checks the fields,
 * takes the fraction and zone in turn, then counts seconds from the day number. The first failed
 * check returns nullopt.
 */
#include "base/internet_date.hpp"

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
    return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

// Days from 1970-01-01 to the given proleptic Gregorian date (Howard Hinnant's algorithm),
// so the result never depends on the process's time zone or locale.
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    // January and February count as months of the year before, so a leap day is the last day of
    // its year.
    year -= month <= 2;
    // Division truncates toward zero, so negative years are shifted to round down: January of year
    // 0 becomes year -1, era -1, year 399 of that era.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
    // March gives 0 (the unsigned sum wraps back) and January 10, so 1 January is day 306.
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // For 1970-01-01: era 4 and day 135080 of it, 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

// "YYYY-MM-DDTHH:MM:SS", then a fraction of 1 to 9 digits when `withFraction` (and none
// otherwise), then "Z" or "+HH:MM" / "-HH:MM", and nothing after.
std::optional<Date> parse(std::string_view text, bool withFraction) {
    // Nineteen characters plus at least one for the zone; this keeps every fixed index below, up
    // to text[19], in range.
    if (text.size() < 20) return std::nullopt;
    if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':') return std::nullopt;
    const auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
    const auto hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    // The month is checked first because daysInMonth uses it as an array index.
    if (*month < 1 || *month > 12 || *day < 1 || *day > daysInMonth(*year, *month)) return std::nullopt;
    if (*hour > 23 || *minute > 59 || *second > 59) return std::nullopt;

    std::size_t at = 19;
    std::int64_t fractionDigits = 0, fractionScale = 1;
    if (withFraction) {
        if (text[at] != '.') return std::nullopt;
        ++at;
        // Stops after nine digits, when the scale reaches 1000000000; a tenth is left for the zone
        // check, which refuses it.
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && fractionScale <= 100000000) {
            fractionDigits = fractionDigits * 10 + (text[at] - '0');
            fractionScale *= 10;
            ++at;
        }
        if (fractionScale == 1) return std::nullopt;
    }

    std::int64_t offsetSeconds = 0;
    const std::string_view zone = text.substr(at);
    if (zone == "Z") {
    } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
        const auto offsetHours = digits(zone, 1, 2), offsetMinutes = digits(zone, 4, 2);
        if (!offsetHours || !offsetMinutes || *offsetHours > 23 || *offsetMinutes > 59) return std::nullopt;
        // Local time is ahead of UTC for "+", so the offset is subtracted below: 09:30 at +01:00
        // becomes 08:30 UTC.
        offsetSeconds = (*offsetHours * 3600 + *offsetMinutes * 60) * (zone[0] == '+' ? 1 : -1);
    } else {
        return std::nullopt;
    }

    const std::int64_t unixSeconds =
        daysFromCivil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day)) * 86400 + *hour * 3600 +
        *minute * 60 + *second - offsetSeconds;
    // Whole seconds first, exactly; the fraction is one correctly rounded division, so ".75" is exactly 0.75.
    return Date(static_cast<double>(unixSeconds - static_cast<std::int64_t>(Date::referenceToEpochSeconds)) +
                static_cast<double>(fractionDigits) / static_cast<double>(fractionScale));
}

}  // namespace

std::optional<Date> parseInternetDateTime(std::string_view text) { return parse(text, false); }

std::optional<Date> parseFractionalInternetDateTime(std::string_view text) { return parse(text, true); }

}  // namespace lotmark
