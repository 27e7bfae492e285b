#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>

namespace lotmark {

// A refused countdown, with its sentence as what().
class CountdownEntryError : public std::exception {
public:
    enum class Code {
        hoursOutOfRange,
        minutesOutOfRange,
        secondsOutOfRange,
        countdownMustBeUnder24Hours,
        executionThresholdAlreadyPassed,
    };

    explicit CountdownEntryError(Code code) : code_(code) {}

    static CountdownEntryError hoursOutOfRange() { return CountdownEntryError(Code::hoursOutOfRange); }
    static CountdownEntryError minutesOutOfRange() { return CountdownEntryError(Code::minutesOutOfRange); }
    static CountdownEntryError secondsOutOfRange() { return CountdownEntryError(Code::secondsOutOfRange); }
    static CountdownEntryError countdownMustBeUnder24Hours() {
        return CountdownEntryError(Code::countdownMustBeUnder24Hours);
    }
    static CountdownEntryError executionThresholdAlreadyPassed() {
        return CountdownEntryError(Code::executionThresholdAlreadyPassed);
    }

    Code code() const { return code_; }
    // The sentence shown to the owner.
    const char* errorDescription() const noexcept;
    const char* what() const noexcept override { return errorDescription(); }

    bool operator==(const CountdownEntryError& other) const { return code_ == other.code_; }

private:
    Code code_;
};

// The countdown the owner read on the listing: hours 0-23, minutes 0-59, optional
// seconds 0-59, in total under 24 hours. Only the validating constructor makes one.
class CountdownEntry {
public:
    // Checks hours, minutes, seconds and the total in that order and throws the first
    // failure as a CountdownEntryError.
    CountdownEntry(std::int64_t hours, std::int64_t minutes, std::optional<std::int64_t> seconds);

    std::int64_t hours() const { return hours_; }
    std::int64_t minutes() const { return minutes_; }
    // Absent when the owner left the seconds blank (which differs from 0).
    std::optional<std::int64_t> seconds() const { return seconds_; }

    std::int64_t enteredRemainingSeconds() const { return hours_ * 3600 + minutes_ * 60 + seconds_.value_or(0); }
    // A countdown read to the minute acts a minute early, one read to the second ten seconds early.
    std::int64_t finalActionOffsetSeconds() const { return seconds_ ? 10 : 60; }
    // The remaining seconds less the lead; at least 1, else throws executionThresholdAlreadyPassed.
    std::int64_t delayAfterArmingSeconds() const;

    bool operator==(const CountdownEntry&) const = default;

private:
    std::int64_t hours_;
    std::int64_t minutes_;
    std::optional<std::int64_t> seconds_;
};

}  // namespace lotmark

template <>
struct std::hash<lotmark::CountdownEntryError> {
    std::size_t operator()(const lotmark::CountdownEntryError& error) const noexcept {
        return std::hash<int>()(static_cast<int>(error.code()));
    }
};
