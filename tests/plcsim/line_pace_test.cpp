// The paced line of the simulated PLC: a request read in one piece is
// complete only when its last character would have come in, characters
// queue behind what the line still carries, and a reply occupies the line.
#include "line_pace.h"

#include <gtest/gtest.h>

namespace {

using plcsim::LinePace;
using Clock = LinePace::Clock;
using std::chrono::microseconds;
using std::chrono::nanoseconds;

// 11 bits at 19200 baud.
constexpr nanoseconds kChar19200{572916};

TEST(LinePace, RequestCompletesWhenItsLastCharacterWouldHaveArrived) {
    struct Read {
        int atUs;          // when the bytes were read, from the start
        size_t n;          // how many
        long long doneNs;  // when the last of them is in, from the start
    };
    struct Case {
        const char* name;
        std::vector<Read> reads;
    };
    const long long c = kChar19200.count();
    const Case cases[] = {
        {"an 8-byte request read at once", {{0, 8, 8 * c}}},
        {"the rest of a frame read while the first part is still on the line",
         {{0, 4, 4 * c}, {1000, 4, 8 * c}}},
        {"a second read after the line fell idle starts afresh",
         {{0, 8, 8 * c}, {10000, 2, 10000000 + 2 * c}}},
        {"bytes read one by one as they really arrive", {{0, 1, c}, {600, 1, 600000 + c}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        LinePace pace(19200);
        const Clock::time_point start{};
        for (const Read& r : k.reads) {
            const Clock::time_point done = pace.Arrived(start + microseconds(r.atUs), r.n);
            EXPECT_EQ((done - start).count(), r.doneNs);
        }
    }
}

TEST(LinePace, ReplyWaitsForTheLineAndHoldsIt) {
    LinePace pace(19200);
    const Clock::time_point t0{};
    // A reply cannot start before the request's characters are in.
    pace.Arrived(t0, 8);
    EXPECT_EQ(pace.StartReply(t0 + microseconds(100), 5), t0 + 8 * kChar19200);
    EXPECT_EQ(pace.ByteLeaves(0), t0 + 9 * kChar19200);
    EXPECT_EQ(pace.ByteLeaves(4), t0 + 13 * kChar19200);
    // What the master sends meanwhile queues behind the reply.
    EXPECT_EQ(pace.Arrived(t0 + microseconds(200), 1), t0 + 14 * kChar19200);
}

TEST(LinePace, UnpacedLineTakesEverythingAtOnce) {
    LinePace pace(0);
    const Clock::time_point now = Clock::now();
    EXPECT_FALSE(pace.paced());
    EXPECT_EQ(pace.Arrived(now, 100), now);
}

}  // namespace
