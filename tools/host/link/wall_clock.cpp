/*
 * Reads the monotonic and the real-time clock as whole counts and formats wall time as UTC text.
 */
#include "link/wall_clock.h"

#include <time.h>

#include <cstdio>

namespace host {

int64_t NowUs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1000000 + ts.tv_nsec / 1000;
}

int64_t WallMs() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

std::string IsoTime(int64_t wallMs) {
    // Splits the count in two: 1500 gives second 1 and, from the remainder below, 500 ms, printed
    // as 1970-01-01T00:00:01.500Z.
    const time_t seconds = static_cast<time_t>(wallMs / 1000);
    tm utc{};
    gmtime_r(&seconds, &utc);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(wallMs % 1000));
    return buf;
}

}  // namespace host
