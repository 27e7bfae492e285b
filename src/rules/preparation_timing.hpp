#pragma once

#include "base/clock.hpp"
#include "base/date.hpp"
#include "base/json_codec.hpp"
#include "rules/countdown_entry.hpp"
#include "rules/live_clock_sample.hpp"
#include "rules/preparation_clock.hpp"

#include <cstddef>
#include <exception>
#include <functional>

namespace lotmark {

// A refused timing, with its sentence as what().
class PreparationTimingError : public std::exception {
public:
    enum class Code { missing, inconsistent, clockChanged, expired };

    explicit PreparationTimingError(Code code) : code_(code) {}

    static PreparationTimingError missing() { return PreparationTimingError(Code::missing); }
    static PreparationTimingError inconsistent() { return PreparationTimingError(Code::inconsistent); }
    static PreparationTimingError clockChanged() { return PreparationTimingError(Code::clockChanged); }
    static PreparationTimingError expired() { return PreparationTimingError(Code::expired); }

    Code code() const { return code_; }
    const char* errorDescription() const noexcept;
    const char* what() const noexcept override { return errorDescription(); }

    bool operator==(const PreparationTimingError& other) const { return code_ == other.code_; }

private:
    Code code_;
};

// The synchronization of one entered countdown: the sample taken then, the estimated
// close of the listing and the target of the final action. Stored with the saved
// preview; never valid after a restart (the boot session and counters differ).
struct PreparationTiming {
    PreparationClock reference;
    Date estimatedClose;
    Date target;

    // Seconds elapsed since synchronization on the two counters.
    struct Elapsed {
        double continuous = 0;
        double awake = 0;
        bool operator==(const Elapsed&) const = default;
    };

    // The stored fields as they are (a decoded file); checkedElapsed judges them.
    PreparationTiming(PreparationClock reference, Date estimatedClose, Date target)
        : reference(std::move(reference)), estimatedClose(estimatedClose), target(target) {}

    // A fresh synchronization. Throws the countdown's own error unchanged, and
    // clockChanged when the sample has no boot session.
    PreparationTiming(const CountdownEntry& entry, const PreparationClock& at);

    // Re-verifies this timing against the countdown and a fresh sample. Throws the
    // countdown's error, then inconsistent, clockChanged or expired (first failure wins).
    Elapsed checkedElapsed(const CountdownEntry& entry, const PreparationClock& at) const;

    // Reads the continuous then the suspending instant of `clock`, then a fresh sample,
    // runs checkedElapsed and returns the synchronization moment on those two clocks.
    LiveClockSample authorizationSample(const CountdownEntry& entry, const Clock& clock) const;

    // {"reference", "estimatedClose", "target"}; fromJson throws json::DecodeError.
    json::OrderedJson toJson() const;
    static PreparationTiming fromJson(const json::Json& value);

    bool operator==(const PreparationTiming&) const = default;
};

}  // namespace lotmark

template <>
struct std::hash<lotmark::PreparationTimingError> {
    std::size_t operator()(const lotmark::PreparationTimingError& error) const noexcept {
        return std::hash<int>()(static_cast<int>(error.code()));
    }
};
