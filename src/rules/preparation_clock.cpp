/*
 * Takes one sample of the process's clocks and converts it to and from JSON, using the same four
 * keys in both directions.
 */
#include "rules/preparation_clock.hpp"

namespace lotmark {

// The clocks are read one after another, so the values lie slightly apart and comparisons between
// samples need a tolerance.
PreparationClock PreparationClock::now(const Clock& clock) {
    PreparationClock sample;
    sample.wall = clock.wallNow();
    sample.continuous = clock.continuousNanoseconds();
    sample.awake = clock.awakeNanoseconds();
    sample.session = clock.bootSession();
    return sample;
}

json::OrderedJson PreparationClock::toJson() const {
    return json::Writer()
        .put("wall", wall)
        .put("continuous", continuous)
        .put("awake", awake)
        .putOptional("session", session)
        .take();
}

PreparationClock PreparationClock::fromJson(const json::Json& value) {
    const json::Reader reader(value);
    PreparationClock sample;
    sample.wall = reader.date("wall");
    sample.continuous = reader.unsignedInteger("continuous");
    sample.awake = reader.unsignedInteger("awake");
    sample.session = reader.optionalUuid("session");
    return sample;
}

}  // namespace lotmark
