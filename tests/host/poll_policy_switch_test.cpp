// The tool switches the driver's poll policy as its options say, and loads a
// library older than the policy all the same, saying that it has none.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drive/driver_library.h"
#include "drive/poll_policy.h"
#include "input/options.h"

namespace host {
namespace {

bool Has(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

TEST(PollPolicySwitch, TheBannerSaysWhatTheDriverWillDo) {
    DriverLibrary driver;
    std::string error;
    ASSERT_TRUE(driver.Load(VEXOLAN_LIBRARY_PATH, &error)) << error;
    ASSERT_TRUE(driver.HasPollPolicy());
    Options o;
    EXPECT_TRUE(
        Has(SwitchPollPolicy(o, driver), "poll policy on: a station that does not answer rests"));
    o.noRest = true;
    const std::string holesOnly = SwitchPollPolicy(o, driver);
    EXPECT_TRUE(Has(holesOnly, "(--no-rest)")) << holesOnly;
    EXPECT_TRUE(Has(holesOnly, "addresses the PLC does not have are learned")) << holesOnly;
    o.noHoleLearning = true;
    EXPECT_TRUE(Has(SwitchPollPolicy(o, driver), "poll policy off"));
    driver.VexolanSetPollPolicy(nullptr);
}

TEST(PollPolicySwitch, AnOlderLibraryLoadsWithoutThePolicy) {
    DriverLibrary driver;
    std::string error;
    ASSERT_TRUE(driver.Load(VEXOLAN_OLDER_LIBRARY_PATH, &error)) << error;
    EXPECT_FALSE(driver.HasPollPolicy());
    EXPECT_EQ(driver.VexolanSetPollPolicy, nullptr);
    EXPECT_NE(driver.ReCreatReadVarList, nullptr);
    const std::string banner = SwitchPollPolicy(Options(), driver);
    EXPECT_TRUE(Has(banner, "not in this driver library")) << banner;
}

// The cap follows the mean of a second's passes without a failing attempt
// (nor the pass after one), a quarter of each new mean at a time, and
// reaches the driver only when it grows by an eighth or falls by a quarter
// (a lower cap cuts the rests under way short); a fixed cap, or no rests,
// leaves it alone.
TEST(PollPolicySwitch, TheRestCapFollowsTheBus) {
    DriverLibrary driver;
    std::string error;
    ASSERT_TRUE(driver.Load(VEXOLAN_LIBRARY_PATH, &error)) << error;
    const int64_t probe = 400000;
    // `n` passes of `passUs`, `failingUs` of each without an answer.
    const auto passes = [&](ProbePacing& p, int n, int64_t passUs, int64_t failingUs, int resting) {
        int cap = 0;
        for (int i = 0; i < n; ++i) cap = p.PassEnded(passUs, failingUs, probe, resting);
        return cap;
    };
    Options o;
    ProbePacing pacing(o, driver);
    EXPECT_EQ(pacing.cap(), kVexolanDefaultRestCapPasses) << "before a pass is measured";
    // A 75 ms pass and 400 ms probes, 10 %: 48 passes, once a second of
    // passes is in.
    EXPECT_EQ(passes(pacing, 13, 75000, 0, 1), kVexolanDefaultRestCapPasses);
    EXPECT_EQ(passes(pacing, 1, 75000, 0, 1), 48);
    // A pass with a probe says nothing of the stations that answer, nor the
    // next, which the late guard after the probe spills into.
    for (int i = 0; i < 20; ++i) {
        pacing.PassEnded(75000 + probe, probe, probe, 1);
        pacing.PassEnded(75000 + 200000, 0, probe, 1);
    }
    EXPECT_EQ(pacing.cap(), 48);
    // One stalled pass among the others moves the mean of its second little.
    EXPECT_EQ(passes(pacing, 1, 150000, 0, 1), 48);
    EXPECT_EQ(passes(pacing, 20, 75000, 0, 1), 48);
    EXPECT_NEAR(passes(pacing, 1, 75000, 0, 2), 96, 2) << "a second station rests";
    const int two = pacing.cap();
    EXPECT_EQ(passes(pacing, 1, 0, 0, 2), two) << "nothing measured";
    // Passes four times as long want a quarter of the passes (24): the cap
    // comes down in steps of a quarter, and stops within a quarter of it.
    passes(pacing, 200, 300000, 0, 2);
    EXPECT_GE(pacing.cap(), 24);
    EXPECT_LE(pacing.cap(), 24 * 4 / 3);
    // Every block rests, the loop waiting 10 ms on each empty call: a cap
    // that keeps probing within the share of that pace, never one raised
    // by it; the next measured pass sets it again.
    const int capNow = pacing.cap();
    EXPECT_EQ(pacing.Idle(10000, probe, 2), capNow);
    // Every pass with a failing attempt: after 16 in a row the passes are
    // taken less those attempts.
    ProbePacing failing(o, driver);
    EXPECT_EQ(passes(failing, 16, 75000 + probe, probe, 1), kVexolanDefaultRestCapPasses);
    EXPECT_EQ(passes(failing, 14, 75000 + probe, probe, 1), 48);
    // Modbus TCP: 0.2 ms passes, 4096 of them a mean.
    ProbePacing fast(o, driver);
    EXPECT_EQ(passes(fast, 4096, 200, 0, 1), 18000);
    EXPECT_EQ(fast.Idle(10000, probe, 1), 360) << "all resting: 10 ms a pass";
    EXPECT_EQ(passes(fast, 4096, 200, 0, 1), 18000) << "a station answers again";

    o.probeSharePct = 50;
    ProbePacing half(o, driver);
    EXPECT_EQ(passes(half, 10, 100000, 0, 1), 4) << "half the bus: 400 ms probes every 4 passes";
    o.restCap = 20;
    ProbePacing fixed(o, driver);
    EXPECT_EQ(passes(fixed, 20, 75000, 0, 1), 20);
    o.restCap = 0;
    o.noRest = true;
    ProbePacing noRests(o, driver);
    EXPECT_EQ(passes(noRests, 20, 75000, 0, 1), kVexolanDefaultRestCapPasses);
    driver.VexolanSetPollPolicy(nullptr);
}

// The tool's account of a give-up follows the driver's: what the driver
// keeps queued still comes back finished, so the tool must not call it
// dropped; what it drops never does.
TEST(PollPolicySwitch, AGiveUpKeepsTheQueuedWorkWhereTheDriverKeepsIt) {
    struct Case {
        const char* name;
        bool resting;
        bool holes;
        GiveUpSeen giveUp;
        bool keeps;
    };
    const int silent = VexolanGiveUpCode(kVexolanGiveUpNothingReceived, 0);
    const int silentAlternate = VexolanGiveUpCode(kVexolanGiveUpAlternateNothingReceived, 0);
    const int exceptionCode = VexolanGiveUpCode(kVexolanGiveUpWrongLength, 0);
    const int garbled = VexolanGiveUpCode(kVexolanGiveUpBadCheck, 0);
    const Case cases[] = {
        {"write refused", true, true, {false, exceptionCode, 2, false}, true},
        {"write refused, rests alone", true, false, {false, exceptionCode, 2, false}, true},
        {"read draws busy, holes alone", false, true, {false, exceptionCode, 6, false}, true},
        {"write refused, policy off", false, false, {false, exceptionCode, 2, false}, false},
        {"write unanswered", true, true, {false, silent, -1, false}, false},
        {"write garbled", true, true, {false, garbled, -1, false}, false},
        {"write to a resting station", true, false, {false, silent, -1, true}, true},
        {"block starts a rest", true, false, {true, silent, -1, false}, true},
        {"block starts a rest, alternate path",
         true,
         false,
         {true, silentAlternate, -1, false},
         true},
        {"block unanswered, rests off", false, true, {true, silent, -1, false}, false},
        {"block refused, learning", false, true, {true, exceptionCode, 2, false}, true},
        {"block refused 4, learning", true, true, {true, exceptionCode, 4, false}, false},
        {"block refused, not learning", true, false, {true, exceptionCode, 2, false}, false},
        {"block garbled", true, true, {true, garbled, -1, false}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GiveUpKeepsQueued(c.resting, c.holes, c.giveUp), c.keeps) << c.name;
}

}  // namespace
}  // namespace host
