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

}  // namespace
}  // namespace host
