#pragma once

#include "base/date.hpp"

#include <string>

namespace lotmark {

// The value of one timing line of the preparation card: the date in the local time zone
// (TZ honoured) as "Mar 8, 2026, 01:59:30" (month name from LC_TIME, 24-hour clock),
// without the seconds when `showSeconds` is false, then a space and the zone's
// abbreviation for that instant, or the zone's identifier when it has none.
std::string timingDateText(Date date, bool showSeconds);

// The same in the zone named `zone` (an identifier such as "America/New_York"); an
// identifier the system does not know reads as UTC.
std::string timingDateText(Date date, bool showSeconds, const std::string& zone);

}  // namespace lotmark
