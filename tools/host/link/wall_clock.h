// The host's two clocks: the monotonic one that times waits, exchanges and
// ages, and wall-clock time for people, which every event and trace line
// carries, so a run's output can be laid beside a PLC's own log or a line
// analyser's.
#ifndef VEXOLAN_HOST_WALL_CLOCK_H
#define VEXOLAN_HOST_WALL_CLOCK_H

#include <time.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace host {

// Inline, so that the browser view's own library has the same clocks
// without linking the rest of the link.

// Microseconds on the monotonic clock.
inline int64_t NowUs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1000000 + ts.tv_nsec / 1000;
}

// Milliseconds on the monotonic clock.
inline int64_t NowMs() {
    return NowUs() / 1000;
}

// Milliseconds since the Unix epoch.
inline int64_t WallMs() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

// ISO 8601 in UTC with milliseconds: "2026-12-30T08:14:22.123Z".
inline std::string IsoTime(int64_t wallMs) {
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

#endif  // VEXOLAN_HOST_WALL_CLOCK_H
