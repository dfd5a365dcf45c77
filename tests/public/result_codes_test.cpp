// The names a host uses to take a result code apart, checked over the whole
// range of codes rather than a few samples.
#include <gtest/gtest.h>

#include <set>

#include "vexolan/vexolan.h"

namespace {

constexpr VexolanGiveUp kCauses[] = {
    kVexolanGiveUpBadCheck,
    kVexolanGiveUpNothingReceived,
    kVexolanGiveUpWrongLength,
    kVexolanGiveUpAlternateBadCheck,
    kVexolanGiveUpAlternateNothingReceived,
    kVexolanGiveUpAlternateWrongLength,
};

TEST(ResultCodes, EveryGiveUpCodeComesApartIntoItsCauseAndKey) {
    std::set<int32_t> codes;
    for (const VexolanGiveUp cause : kCauses) {
        for (int32_t hostKey = -2; hostKey <= 14; ++hostKey) {
            SCOPED_TRACE(testing::Message() << "cause " << cause << " hostKey " << hostKey);
            const int32_t code = VexolanGiveUpCode(cause, hostKey);
            const int32_t k = hostKey >= 0 && hostKey <= 11 ? hostKey : 0;
            EXPECT_EQ(code, cause + k);
            EXPECT_TRUE(VexolanIsGivenUp(code));
            EXPECT_FALSE(VexolanIsAccepted(code));
            EXPECT_EQ(VexolanGiveUpCause(code), cause);
            EXPECT_EQ(VexolanGiveUpKey(code), k);
            EXPECT_EQ(VexolanGiveUpIsAlternate(code), cause >= 111);
            codes.insert(code);
        }
    }
    EXPECT_EQ(codes.size(), 6u * 12u);
    // Nothing outside the six families counts as given up.
    for (int32_t status = -5; status < 300; ++status)
        EXPECT_EQ(VexolanIsGivenUp(status), codes.count(status) == 1) << status;
}

TEST(ResultCodes, AlternateCausesLieOneHundredAboveTheStandardOnes) {
    EXPECT_EQ(VexolanAlternateCause(kVexolanGiveUpBadCheck), kVexolanGiveUpAlternateBadCheck);
    EXPECT_EQ(VexolanAlternateCause(kVexolanGiveUpNothingReceived),
              kVexolanGiveUpAlternateNothingReceived);
    EXPECT_EQ(VexolanAlternateCause(kVexolanGiveUpWrongLength), kVexolanGiveUpAlternateWrongLength);
    EXPECT_TRUE(VexolanIsAccepted(kVexolanAccepted));
    EXPECT_TRUE(VexolanIsAccepted(kVexolanAcceptedAlternate));
    EXPECT_FALSE(VexolanIsAccepted(kVexolanRetry));
    EXPECT_FALSE(VexolanIsGivenUp(kVexolanRetry));
}

TEST(AreaCodes, ShapesOfTheSixAreas) {
    for (int32_t area = -1; area <= 6; ++area) {
        SCOPED_TRACE(area);
        const bool bits = area >= 0 && area <= 2;
        const bool words = area >= 3 && area <= 5;
        EXPECT_EQ(VexolanIsBitArea(area), bits);
        EXPECT_EQ(VexolanIsWordArea(area), words);
        EXPECT_EQ(VexolanAreaElements(area), bits ? 65544 : words ? 65536 : 0);
        EXPECT_FALSE(VexolanInArea(area, -1));
        EXPECT_EQ(VexolanInArea(area, 0), bits || words);
        EXPECT_EQ(VexolanInArea(area, 65535), bits || words);
        EXPECT_EQ(VexolanInArea(area, 65536), bits);
        EXPECT_FALSE(VexolanInArea(area, 65544));
    }
}

}  // namespace
