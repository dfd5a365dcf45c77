// A wait as ppoll takes it. Both tools wait on descriptors with a deadline
// in hand; a deadline already passed is a wait of none, never a negative
// time the kernel refuses.
#ifndef VEXOLAN_TOOLS_COMMON_POLL_WAIT_H
#define VEXOLAN_TOOLS_COMMON_POLL_WAIT_H

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace tools {

inline timespec PollWait(std::chrono::nanoseconds span) {
    const int64_t ns = std::max<int64_t>(span.count(), 0);
    return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

// A wait of more than a day is cut to one: every caller waits in a loop that
// reads the clock again, and that many microseconds would overflow as
// nanoseconds.
inline timespec PollWaitUs(int64_t us) {
    constexpr int64_t kDayUs = int64_t{86400} * 1000000;
    return PollWait(std::chrono::microseconds(std::clamp<int64_t>(us, 0, kDayUs)));
}

}  // namespace tools

#endif  // VEXOLAN_TOOLS_COMMON_POLL_WAIT_H
