/*
 * Turns clock readings into whole milliseconds since the Unix epoch, and those into UTC text with
 * three decimals of a second.
 */
#include "crash/timestamp.h"

#include <cstdio>
#include <ctime>

namespace crash {

std::int64_t to_unix_ms(Clock::time_point when) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
}

std::string rfc3339_from_unix_ms(std::int64_t unix_ms) {
    std::int64_t seconds = unix_ms / 1000;
    std::int64_t millis = unix_ms % 1000;
    // Division truncates towards zero, so times before 1970 need a borrow: -1 gives second 0 and
    // -1 ms, corrected to second -1 and 999 ms, which prints as 1969-12-31T23:59:59.999Z.
    if (millis < 0) {
        millis += 1000;
        seconds -= 1;
    }
    const auto as_time_t = static_cast<std::time_t>(seconds);
    std::tm parts{};
    gmtime_r(&as_time_t, &parts);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(millis));
    return text;
}

std::string rfc3339(Clock::time_point when) { return rfc3339_from_unix_ms(to_unix_ms(when)); }

}  // namespace crash
