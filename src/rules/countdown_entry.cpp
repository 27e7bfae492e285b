/*
 * Checks a countdown when it is constructed and works out how long to wait after arming. Each
 * refusal is thrown as a CountdownEntryError that carries its own sentence.
 */
#include "rules/countdown_entry.hpp"

namespace lotmark {

// Returns string literals, so the pointer outlives the error object.
const char* CountdownEntryError::errorDescription() const noexcept {
    switch (code_) {
    case Code::hoursOutOfRange: return "Hours must be between 0 and 23; no days are accepted.";
    case Code::minutesOutOfRange: return "Minutes must be between 0 and 59.";
    case Code::secondsOutOfRange: return "Seconds must be blank or between 0 and 59.";
    case Code::countdownMustBeUnder24Hours: return "Countdown must be less than 24 hours.";
    case Code::executionThresholdAlreadyPassed:
        return "The submission target is already passed. Synchronize with a longer remaining time.";
    }
    return "";
}

CountdownEntry::CountdownEntry(std::int64_t hours, std::int64_t minutes, std::optional<std::int64_t> seconds)
    : hours_(hours), minutes_(minutes), seconds_(seconds) {
    if (hours < 0 || hours > 23) throw CountdownEntryError::hoursOutOfRange();
    if (minutes < 0 || minutes > 59) throw CountdownEntryError::minutesOutOfRange();
    if (seconds && (*seconds < 0 || *seconds > 59)) throw CountdownEntryError::secondsOutOfRange();
    if (enteredRemainingSeconds() >= 86400) throw CountdownEntryError::countdownMustBeUnder24Hours();
}

// Two minutes with blank seconds give 120 - 60 = 60. One minute with blank seconds gives 0 and
// throws, while one minute with 0 seconds entered gives 60 - 10 = 50.
std::int64_t CountdownEntry::delayAfterArmingSeconds() const {
    const std::int64_t delay = enteredRemainingSeconds() - finalActionOffsetSeconds();
    if (delay < 1) throw CountdownEntryError::executionThresholdAlreadyPassed();
    return delay;
}

}  // namespace lotmark
