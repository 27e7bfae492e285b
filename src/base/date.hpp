#pragma once

#include <compare>

namespace lotmark {

// A moment as seconds since 2001-01-01 00:00:00 UTC, stored as a double.
// Every stored date uses this form and the timing rules compare dates exactly,
// so dates must be computed the same way everywhere: a base date plus seconds.
struct Date {
    static constexpr double referenceToEpochSeconds = 978307200.0;

    double secondsSinceReference = 0;

    constexpr Date() = default;
    constexpr explicit Date(double seconds) : secondsSinceReference(seconds) {}

    // The current wall-clock time (CLOCK_REALTIME).
    static Date now();
    // A moment far before any real date; used where "never" must still compare.
    static constexpr Date distantPast() { return Date(-63114076800.0); }
    static constexpr Date fromEpochSeconds(double epoch) { return Date(epoch - referenceToEpochSeconds); }
    static constexpr Date fromEpochMilliseconds(double epochMs) { return fromEpochSeconds(epochMs / 1000.0); }

    constexpr double epochSeconds() const { return secondsSinceReference + referenceToEpochSeconds; }
    constexpr double epochMilliseconds() const { return epochSeconds() * 1000.0; }

    constexpr Date operator+(double seconds) const { return Date(secondsSinceReference + seconds); }
    constexpr Date operator-(double seconds) const { return Date(secondsSinceReference - seconds); }
    constexpr double operator-(Date other) const { return secondsSinceReference - other.secondsSinceReference; }
    constexpr auto operator<=>(const Date&) const = default;
};

}  // namespace lotmark
