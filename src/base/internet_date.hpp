#pragma once

#include "base/date.hpp"

#include <optional>
#include <string_view>

namespace lotmark {

// Reads an internet date-time of the strict form "YYYY-MM-DDTHH:MM:SS" followed by "Z"
// or an offset "+HH:MM" / "-HH:MM". No fraction, no lower-case "t" or "z", no leap
// second, no offset without its colon: anything else is refused, since a refused date
// only ever blocks what depends on it.
std::optional<Date> parseInternetDateTime(std::string_view text);

// The same form with a fraction of a second of 1 to 9 digits, which must be there:
// "2026-12-01T09:30:00.250Z" or "...:00.25+01:00".
std::optional<Date> parseFractionalInternetDateTime(std::string_view text);

}  // namespace lotmark
