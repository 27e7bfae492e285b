// The timing lines of the preparation card: local time, the zone's abbreviation for that
// very instant, seconds only where asked.
#include "preparation/preparation_dates.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace lotmark {
namespace {

// Sets TZ for one test and puts the previous value back.
class ZoneScope {
public:
    explicit ZoneScope(const char* zone) {
        // Copied into a string at once, because the setenv below may invalidate the pointer that
        // getenv returned.
        if (const char* previous = std::getenv("TZ")) previous_ = previous;
        setenv("TZ", zone, 1);
    }
    ~ZoneScope() {
        // An unset TZ and an empty one are different states, so a variable that did not exist is
        // removed again instead of being set to "".
        if (previous_) {
            setenv("TZ", previous_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
    }

private:
    std::optional<std::string> previous_;
};

TEST(TimingDates, LinesFollowTheZoneAcrossDaylightSavingChanges) {
    struct Row {
        const char* name;
        const char* zone;
        double date;  // seconds since 2001
        bool seconds;
        const char* text;
    };
    // The rows sit on both sides of each change. From 794645970 to 794646030 is 60 seconds, yet
    // the clock goes from 01:59:30 to 03:00:30; one second after 01:59:59 EDT it shows 01:00:00
    // EST.
    const Row rows[] = {
        {"the second before spring forward", "America/New_York", 794645970.0, true, "Mar 8, 2026, 01:59:30 EST"},
        {"a minute after spring forward", "America/New_York", 794646030.0, true, "Mar 8, 2026, 03:00:30 EDT"},
        {"before it, to the minute", "America/New_York", 794645970.0, false, "Mar 8, 2026, 01:59 EST"},
        {"after it, to the minute", "America/New_York", 794646030.0, false, "Mar 8, 2026, 03:00 EDT"},
        {"the last summer second of fall back", "America/New_York", 815205599.0, true, "Nov 1, 2026, 01:59:59 EDT"},
        {"the repeated hour in winter time", "America/New_York", 815205600.0, true, "Nov 1, 2026, 01:00:00 EST"},
        {"a fraction never rounds up", "America/New_York", 815205599.999, true, "Nov 1, 2026, 01:59:59 EDT"},
        {"summer in Berlin", "Europe/Berlin", 804873909.0, true, "Jul 4, 2026, 18:05:09 CEST"},
        {"UTC", "UTC", 804873909.0, false, "Jul 4, 2026, 16:05 UTC"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Names the zone explicitly before TZ is changed; the second call passes no zone and must
        // give the same text.
        EXPECT_EQ(timingDateText(Date(row.date), row.seconds, row.zone), row.text);
        ZoneScope scope(row.zone);
        EXPECT_EQ(timingDateText(Date(row.date), row.seconds), row.text) << "the local zone from TZ";
    }
}

// The instant is the one from the Berlin row: 18:05:09 CEST is 16:05:09 UTC, and three hours less
// is 13:05:09.
TEST(TimingDates, AZoneWithoutALetterAbbreviationShowsWhatTheZoneDataGives) {
    // The zone data names this zone's offset as its abbreviation.
    EXPECT_EQ(timingDateText(Date(804873909.0), true, "America/Sao_Paulo"), "Jul 4, 2026, 13:05:09 -03");
}

TEST(TimingDates, ImpossibleDatesGiveNoTextInsteadOfFailing) {
    EXPECT_EQ(timingDateText(Date(1.0 / 0.0), true, "UTC"), "");
    // Finite, unlike the infinity above, but far beyond what a 64-bit count of seconds can hold.
    EXPECT_EQ(timingDateText(Date(1e300), true, "UTC"), "");
}

}  // namespace
}  // namespace lotmark
