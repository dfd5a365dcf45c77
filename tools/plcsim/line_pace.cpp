/*
 * Works out when bytes would have passed on a line of a given speed. Both directions push the same
 * busyUntil_, so they take turns.
 */
#include "line_pace.h"

#include <algorithm>

namespace plcsim {

LinePace::LinePace(int baud) {
    // At 9600 baud a character takes 1,145,833 ns.
    if (baud > 0) charTime_ = std::chrono::nanoseconds(11'000'000'000LL / baud);
}

LinePace::Clock::time_point LinePace::Arrived(Clock::time_point now, size_t n) {
    if (!paced()) return now;
    const Clock::time_point start = std::max(now, busyUntil_);
    busyUntil_ = start + charTime_ * static_cast<long long>(n);
    return busyUntil_;
}

LinePace::Clock::time_point LinePace::StartReply(Clock::time_point now, size_t n) {
    replyStart_ = std::max(now, busyUntil_);
    busyUntil_ = replyStart_ + charTime_ * static_cast<long long>(n);
    return replyStart_;
}

LinePace::Clock::time_point LinePace::ByteLeaves(size_t i) const {
    // i + 1, as a byte has left only after its own character time.
    return replyStart_ + charTime_ * static_cast<long long>(i + 1);
}

}  // namespace plcsim
