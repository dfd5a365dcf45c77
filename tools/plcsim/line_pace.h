// A serial line at a set speed, for a simulated PLC on a pty or a socket
// where bytes otherwise arrive all at once: a chunk that is read in one go
// still came in one character after another, and the line carries one
// character at a time in either direction.
#pragma once

#include <chrono>
#include <cstddef>

namespace plcsim {

class LinePace {
  public:
    using Clock = std::chrono::steady_clock;

    // 11 bits a character (start, 8 data, parity, stop); `baud` 0 paces nothing.
    explicit LinePace(int baud);

    bool paced() const { return charTime_ > Clock::duration::zero(); }
    Clock::duration charTime() const { return charTime_; }

    // `n` bytes were read at `now`: when the last of them would have come
    // in. They started no earlier than the line was free.
    Clock::time_point Arrived(Clock::time_point now, size_t n);

    // A reply starts going out at `now`: when byte `i` of it would have
    // left. Call with the reply's length first to mark the line busy.
    Clock::time_point StartReply(Clock::time_point now, size_t n);
    Clock::time_point ByteLeaves(size_t i) const;

  private:
    Clock::duration charTime_{};
    Clock::time_point busyUntil_{};
    Clock::time_point replyStart_{};
};

}  // namespace plcsim
