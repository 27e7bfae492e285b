/*
 * Formats a date for the card's timing lines with GLib. Both public overloads obtain a time zone,
 * pass it to format() and release it afterwards; format() only borrows it. A date that cannot be
 * shown gives an empty string, not an error.
 */
#include "preparation/preparation_dates.hpp"

#include <glib.h>

#include <cmath>

namespace lotmark {
namespace {

std::string format(Date date, bool showSeconds, GTimeZone* zone) {
    std::string text;
    const double epoch = date.epochSeconds();
    // Years 1 to 9999 are all a date line can show; beyond, there is nothing to format.
    if (!std::isfinite(epoch) || epoch < -62135596800.0 || epoch > 253402300799.0) return text;
    // Whole seconds, floored, so a line never shows a second that has not begun.
    const double whole = std::floor(epoch);
    // The value was floored, not truncated, which matters before 1970: -0.5 becomes -1 and shows
    // 23:59:59, where a plain cast would give 0 and show midnight.
    GDateTime* utc = g_date_time_new_from_unix_utc(static_cast<gint64>(whole));
    if (!utc) return text;
    // Null when the shift leaves years 1 to 9999, as for the last second of 9999 in a zone east of
    // UTC.
    GDateTime* local = g_date_time_to_timezone(utc, zone);
    g_date_time_unref(utc);
    if (!local) return text;
    gchar* formatted = g_date_time_format(local, showSeconds ? "%b %-d, %Y, %H:%M:%S" : "%b %-d, %Y, %H:%M");
    if (formatted) {
        text = formatted;
        g_free(formatted);
    }
    // The abbreviation belongs to `local`, so it is copied before `local` is released.
    const gchar* abbreviation = g_date_time_get_timezone_abbreviation(local);
    std::string suffix = abbreviation ? abbreviation : "";
    if (suffix.empty()) {
        const gchar* identifier = g_time_zone_get_identifier(zone);
        suffix = identifier ? identifier : "";
    }
    if (!suffix.empty()) text += " " + suffix;
    g_date_time_unref(local);
    return text;
}

}  // namespace

std::string timingDateText(Date date, bool showSeconds) {
    GTimeZone* zone = g_time_zone_new_local();
    std::string text = format(date, showSeconds, zone);
    g_time_zone_unref(zone);
    return text;
}

std::string timingDateText(Date date, bool showSeconds, const std::string& zone) {
    GTimeZone* named = g_time_zone_new_identifier(zone.c_str());
    if (!named) named = g_time_zone_new_utc();
    std::string text = format(date, showSeconds, named);
    g_time_zone_unref(named);
    return text;
}

}  // namespace lotmark
