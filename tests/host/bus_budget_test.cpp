// The bus-time budget of a pass: what each station's blocks take of the
// line, retries and time-outs included, and what a resting station saves.
#include "drive/bus_budget.h"

#include <gtest/gtest.h>

namespace {

using host::PassAccount;

// 1 ms a character keeps the sums readable.
host::LineTiming Timing() {
    host::LineTiming t;
    t.charUs = 1000;
    t.timeoutUs = 200000;
    t.lateGuardUs = 200000;
    t.silenceUs = 4000;
    t.turnaroundUs = 4000;
    return t;
}

TEST(BusBudget, AnAttemptCostsItsFramesOrItsTimeOutAndGuard) {
    const host::LineTiming t = Timing();
    struct Case {
        const char* name;
        int expected, answer;
        bool answered;
        int64_t us;
    };
    const Case cases[] = {
        {"answered", 13, 13, true, 4000 + 8000 + 4000 + 13000},
        {"exception answer", 13, 5, true, 4000 + 8000 + 4000 + 5000},
        // The guard takes in the silence before the next request.
        {"silent", 13, 0, false, 4000 + 8000 + 200000 + 196000},
        {"broadcast", 0, 0, false, 4000 + 8000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(host::AttemptCostUs(t, 8, c.expected, c.answer, c.answered), c.us) << c.name;
    }
    EXPECT_EQ(host::SilentBlockCostUs(t, 8, 2), 3 * (4000 + 8000 + 200000 + 196000));
}

TEST(BusBudget, SharesOfAPassAndWhatARestSaves) {
    const host::LineTiming t = Timing();
    PassAccount account(t, 2);
    const int64_t silent = host::SilentBlockCostUs(t, 8, 2);
    // First pass: station 1 answers, station 4 is silent on both blocks.
    ASSERT_TRUE(account.Block({1, 4, 0, 4}, 8, 100000, 0));
    ASSERT_TRUE(account.Block({4, 4, 0, 4}, 8, silent, silent));
    ASSERT_TRUE(account.Block({4, 3, 0, 4}, 8, silent, silent));
    EXPECT_FALSE(account.Block({1, 4, 0, 4}, 8, 100000, 0)) << "the next pass has begun";
    host::BusBudget first = account.Close([](int) { return 0; });
    EXPECT_EQ(first.predictedUs, 100000 + 2 * silent);
    EXPECT_EQ(first.failingUs, 2 * silent);
    ASSERT_EQ(first.stations.size(), 2u);
    EXPECT_EQ(first.stations[1].station, 4);
    EXPECT_EQ(first.stations[1].blocks, 2);
    EXPECT_EQ(first.stations[1].sharePermille, 2 * silent * 1000 / first.predictedUs);
    EXPECT_EQ(first.savedUs, 0);

    // Second pass: station 4 rests, its blocks left out.
    ASSERT_TRUE(account.Block({1, 4, 0, 4}, 8, 100000, 0));
    host::BusBudget resting = account.Close([](int station) { return station == 4 ? 3 : 0; });
    EXPECT_EQ(resting.predictedUs, 100000);
    EXPECT_EQ(resting.savedUs, 2 * silent);
    ASSERT_EQ(resting.stations.size(), 2u);
    EXPECT_EQ(resting.stations[0].sharePermille, 1000);
    EXPECT_EQ(resting.stations[1].blocks, 0);
    EXPECT_EQ(resting.stations[1].restPasses, 3);
    EXPECT_EQ(resting.stations[1].savedUs, 2 * silent);
}

TEST(BusBudget, ScanPeriodTextSaysByHowMuch) {
    EXPECT_EQ(host::ScanPeriodText(2468000, 500000),
              "the predicted pass over the cyclic blocks, 2468.00 ms, is longer than "
              "--scan-period 500.00 ms by 1968.00 ms");
}

}  // namespace
