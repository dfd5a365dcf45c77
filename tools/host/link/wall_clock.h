// The host's two clocks: the monotonic one that times waits, exchanges and
// ages, and wall-clock time for people, which every event and trace line
// carries, so a run's output can be laid beside a PLC's own log or a line
// analyser's.
#ifndef VEXOLAN_HOST_WALL_CLOCK_H
#define VEXOLAN_HOST_WALL_CLOCK_H

#include <cstdint>
#include <string>

namespace host {

// Microseconds on the monotonic clock.
int64_t NowUs();
// Milliseconds since the Unix epoch.
int64_t WallMs();
// ISO 8601 in UTC with milliseconds: "2026-12-30T08:14:22.123Z".
std::string IsoTime(int64_t wallMs);

}  // namespace host

#endif  // VEXOLAN_HOST_WALL_CLOCK_H
