// The tool switches the driver's poll policy as its options say, and loads a
// library older than the policy all the same, saying that it has none.
#include <gtest/gtest.h>

#include <string>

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
