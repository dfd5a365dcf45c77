// The poll policy: the host's record read only as far as the host knows it,
// and what the driver does with the policy on.
#include "driver/poll_policy.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Records shorter than ours, values out of range: each field read only when
// it lies wholly within `size`, and clamped to what it may mean.
TEST(PollPolicyRecord, ReadOnlyAsFarAsTheHostKnowsIt) {
    struct Case {
        VexolanPollPolicy record;
        bool rest;
        int32_t cap;
        bool holes;
    };
    const int32_t full = sizeof(VexolanPollPolicy);
    const std::vector<Case> cases = {
        {{full, 1, 3, 1}, true, 3, true},
        {{full, 0, 0, 0}, false, kVexolanDefaultRestCapPasses, false},
        {{full, 7, -5, -1}, true, kVexolanDefaultRestCapPasses, false},
        {{full, -1, 1 << 30, 2}, false, kVexolanMaxRestCapPasses, true},
        {{12, 1, 3, 1}, true, 3, false},  // learnHoles past the host's record
        {{11, 1, 3, 1}, true, kVexolanDefaultRestCapPasses, false},
        {{8, 1, 3, 1}, true, kVexolanDefaultRestCapPasses, false},
        {{4, 1, 3, 1}, false, kVexolanDefaultRestCapPasses, false},
        {{0, 1, 3, 1}, false, kVexolanDefaultRestCapPasses, false},
        {{-16, 1, 3, 1}, false, kVexolanDefaultRestCapPasses, false},
    };
    for (const Case& c : cases) {
        // The record sits at the end of a buffer of exactly `size` bytes
        // where the size is short, so a read past it would leave the
        // buffer (and AddressSanitizer would say so).
        const size_t bytes = c.record.size > 0 && c.record.size < full
                                 ? static_cast<size_t>(c.record.size)
                                 : sizeof(VexolanPollPolicy);
        std::vector<unsigned char> buffer(bytes);
        std::memcpy(buffer.data(), &c.record, bytes);
        const PollPolicy p =
            ReadPollPolicy(reinterpret_cast<const VexolanPollPolicy*>(buffer.data()));
        EXPECT_EQ(p.restStations, c.rest) << c.record.size;
        EXPECT_EQ(p.restCapPasses, c.cap) << c.record.size;
        EXPECT_EQ(p.learnHoles, c.holes) << c.record.size;
    }
    const PollPolicy off = ReadPollPolicy(nullptr);
    EXPECT_FALSE(off.active());
    EXPECT_EQ(off.restCapPasses, kVexolanDefaultRestCapPasses);
}

}  // namespace
