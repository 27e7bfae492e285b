#pragma once

#include "base/clock.hpp"
#include "base/date.hpp"
#include "base/json_codec.hpp"
#include "base/uuid.hpp"

#include <cstdint>
#include <optional>

namespace lotmark {

// One sample of the wall clock, both counters and the boot session.
struct PreparationClock {
    Date wall;
    // Nanoseconds of the clock that counts through sleep.
    std::uint64_t continuous = 0;
    // Nanoseconds of the clock that stops during sleep.
    std::uint64_t awake = 0;
    // Absent when the boot session could not be read.
    std::optional<Uuid> session;

    // Reads wall, continuous, awake and the boot session, in that order.
    static PreparationClock now(const Clock& clock);

    // {"wall", "continuous", "awake", "session"?}; throws json::DecodeError.
    json::OrderedJson toJson() const;
    static PreparationClock fromJson(const json::Json& value);

    bool operator==(const PreparationClock&) const = default;
};

}  // namespace lotmark
