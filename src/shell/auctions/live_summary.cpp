/*
 * Turns a record, an awake flag and a moment into the summary's texts, keeping nothing between
 * calls. Both lines() overloads go through make(), where a null zone name selects the local zone,
 * and both dateText() overloads open a time zone, share format() and release the zone.
 */
#include "shell/auctions/live_summary.hpp"

#include "shell/auctions/workspace_model.hpp"

#include <glib.h>

#include <cmath>
#include <cstdint>

namespace lotmark {
namespace {

std::string format(Date date, GTimeZone* zone) {
    std::string text;
    const double epoch = date.epochSeconds();
    // GDateTime covers the years 1 to 9999. Checking first also keeps the cast below defined,
    // since converting a NaN or an oversized double to an integer is not.
    if (!std::isfinite(epoch) || epoch < -62135596800.0 || epoch > 253402300799.0) return text;
    // Floor rather than truncation keeps times before 1970 in their own second: -0.5 becomes -1,
    // not 0.
    GDateTime* utc = g_date_time_new_from_unix_utc(static_cast<gint64>(std::floor(epoch)));
    if (!utc) return text;
    GDateTime* local = g_date_time_to_timezone(utc, zone);
    g_date_time_unref(utc);
    // The shift can fail at the edge of the range, as when the last second of 9999 moves to a zone
    // east of UTC.
    if (!local) return text;
    if (gchar* formatted = g_date_time_format(local, "%b %-d, %Y, %H:%M:%S")) {
        text = formatted;
        g_free(formatted);
    }
    g_date_time_unref(local);
    return text;
}

std::string twoDigits(std::int64_t value) {
    std::string text = std::to_string(value);
    return value < 10 ? "0" + text : text;
}

LiveSummary::Lines make(const AuctionRecord& record, bool awake, Date now, const std::string* zone) {
    LiveSummary::Lines lines;
    lines.tag = std::string(record.state == RecordState::armed ? WorkspaceModel::armed : WorkspaceModel::executing);
    lines.idleSymbol = awake;
    if (record.deadline) {
        lines.timer = LiveSummary::timerText(*record.deadline, now);
        lines.estimated =
            std::string(LiveSummary::estimatedPrefix) +
            (zone ? LiveSummary::dateText(*record.deadline, *zone) : LiveSummary::dateText(*record.deadline));
    }
    lines.attempt = std::string(LiveSummary::attemptLine);
    return lines;
}

}  // namespace

LiveSummary::Lines LiveSummary::lines(const AuctionRecord& record, bool awake, Date now) {
    return make(record, awake, now, nullptr);
}

LiveSummary::Lines LiveSummary::lines(const AuctionRecord& record, bool awake, Date now, const std::string& zone) {
    return make(record, awake, now, &zone);
}

std::string LiveSummary::timerText(Date deadline, Date now) {
    const double distance = std::fabs(deadline - now);
    if (!std::isfinite(distance)) return "0:00";
    // The cap keeps the cast within 64 bits. A distance of 3725.9 gives 3725, split into 1, 2 and
    // 5 and shown as "1:02:05"; 125 gives "2:05", with the minutes unpadded.
    const auto total = static_cast<std::int64_t>(std::floor(std::min(distance, 9.0e15)));
    const std::int64_t hours = total / 3600;
    const std::int64_t minutes = (total / 60) % 60;
    const std::int64_t seconds = total % 60;
    if (hours > 0) return std::to_string(hours) + ":" + twoDigits(minutes) + ":" + twoDigits(seconds);
    return std::to_string(minutes) + ":" + twoDigits(seconds);
}

std::string LiveSummary::dateText(Date date) {
    GTimeZone* zone = g_time_zone_new_local();
    std::string text = format(date, zone);
    g_time_zone_unref(zone);
    return text;
}

std::string LiveSummary::dateText(Date date, const std::string& zone) {
    GTimeZone* named = g_time_zone_new_identifier(zone.c_str());
    // An unknown zone name yields null, and the date is then shown in UTC.
    if (!named) named = g_time_zone_new_utc();
    std::string text = format(date, named);
    g_time_zone_unref(named);
    return text;
}

}  // namespace lotmark
