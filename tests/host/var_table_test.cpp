// A variable's quality from the answers and give-ups of the blocks that
// cover it, with the driver's GetRegisterData stood in for.
#include "drive/var_table.h"

#include <gtest/gtest.h>

#include "drive/driver_library.h"

namespace {

using host::Quality;

uint16_t g_value = 0;

// Every word reads as g_value, low byte first as the driver gives it.
int FakeGetRegisterData(const QString&, int, const QString&, int, QByteArray& out, int count) {
    out.clear();
    for (int i = 0; i < count; ++i) {
        out.append(static_cast<char>(g_value & 0xFF));
        out.append(static_cast<char>(g_value >> 8));
    }
    return 1;
}

host::ScreenVar Var(const char* name, int area, int offset, int count, int station = 1) {
    host::ScreenVar v;
    v.name = QString::fromLatin1(name);
    v.area = area;
    v.offset = offset;
    v.addressText = area <= 2 ? QStringLiteral("%1.%2").arg(offset / 8).arg(offset % 8)
                              : QString::number(2 * offset);
    v.count = count;
    v.station = station;
    return v;
}

VarRecord Block(int area, int address, int count, int station = 1) {
    VarRecord b;
    b.areaCode = area;
    b.address = address;
    b.count = count;
    b.station = station;
    return b;
}

class VarTableTest : public ::testing::Test {
  protected:
    VarTableTest() { driver_.GetRegisterData = &FakeGetRegisterData; }
    host::DriverLibrary driver_;
};

TEST_F(VarTableTest, GoodOnlyOnceEveryCoveringBlockHasAnswered) {
    // 40 words cut into blocks of 32 and 8 words.
    host::VarTable table({Var("long", 4, 0, 40)}, false);
    g_value = 7;
    table.BlockAnswered(Block(4, 0, 32), driver_, 1000);
    EXPECT_EQ(table.State(0).quality, Quality::NeverRead);
    table.BlockAnswered(Block(4, 32, 8), driver_, 2000);
    const host::VarState s = table.State(0);
    EXPECT_EQ(s.quality, Quality::Good);
    EXPECT_EQ(s.lastGoodUs, 1000) << "the age runs from the older block's answer";
    EXPECT_EQ(s.raw, std::vector<uint16_t>(40, 7));
}

TEST_F(VarTableTest, StaleFromAGiveUpUntilTheNextGoodAnswer) {
    host::VarTable table({Var("a", 4, 0, 2), Var("b", 4, 2, 1), Var("far", 4, 100, 1)}, false);
    g_value = 1;
    table.BlockAnswered(Block(4, 0, 3), driver_, 10);
    table.BlockAnswered(Block(4, 100, 1), driver_, 10);
    table.BlockGivenUp(Block(4, 0, 3));
    EXPECT_EQ(table.State(0).quality, Quality::Stale);
    EXPECT_EQ(table.State(1).quality, Quality::Stale);
    EXPECT_EQ(table.State(2).quality, Quality::Good) << "another block's give-up";
    EXPECT_EQ(table.State(0).raw, (std::vector<uint16_t>{1, 1})) << "the last value stays";
    table.BlockGivenUp(Block(4, 0, 3));
    EXPECT_EQ(table.State(1).giveups, 2u) << "each give-up of a covering block counts";
    EXPECT_EQ(table.State(2).giveups, 0u);
    g_value = 2;
    table.BlockAnswered(Block(4, 0, 3), driver_, 20);
    EXPECT_EQ(table.State(0).quality, Quality::Good);
    EXPECT_EQ(table.State(0).lastGoodUs, 20);
    EXPECT_EQ(table.State(0).raw, (std::vector<uint16_t>{2, 2}));
}

TEST_F(VarTableTest, AGiveUpBeforeAnyAnswerLeavesItNeverRead) {
    host::VarTable table({Var("v", 4, 0, 1)}, false);
    table.BlockGivenUp(Block(4, 0, 1));
    EXPECT_EQ(table.State(0).quality, Quality::NeverRead);
    EXPECT_TRUE(table.State(0).raw.empty());
}

TEST_F(VarTableTest, BitBlocksCountBytesAndStationsAreApartInMultiStationMode) {
    // Bits 9..10 of station 2 lie in the one-byte block at bit 8.
    host::VarTable table({Var("bits", 1, 9, 2, 2), Var("other", 1, 9, 2, 3)}, true);
    table.BlockAnswered(Block(1, 8, 1, 2), driver_, 5);
    EXPECT_EQ(table.State(0).quality, Quality::Good);
    EXPECT_EQ(table.State(1).quality, Quality::NeverRead) << "station 3's block never answered";
}

// A merged block the driver gave up and then split into its variables: each
// element goes by the block that covered it last, so the pieces' answers
// make their variables good although the merged block stays given up; the
// piece the PLC refuses is a bad address and shows no value.
TEST_F(VarTableTest, PiecesOfASplitBlockGoByTheirOwnOutcomes) {
    host::VarTable table({Var("low", 4, 0, 4), Var("hole", 4, 10, 2), Var("high", 4, 20, 4)},
                         false);
    g_value = 5;
    table.BlockAnswered(Block(4, 0, 24), driver_, 10);
    const auto lacks = [](const host::ScreenVar& v) { return v.offset == 10 ? 2 : 0; };
    const auto learnsNothing = [](const host::ScreenVar&) { return 0; };
    table.BlockGivenUp(Block(4, 0, 24), learnsNothing);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(table.State(i).quality, Quality::Stale) << i;

    table.BlockAnswered(Block(4, 0, 4), driver_, 20);
    table.BlockGivenUp(Block(4, 10, 2), lacks);
    table.BlockAnswered(Block(4, 20, 4), driver_, 30);
    EXPECT_EQ(table.State(0).quality, Quality::Good);
    EXPECT_EQ(table.State(2).quality, Quality::Good);
    EXPECT_EQ(table.State(2).lastGoodUs, 30);
    const host::VarState hole = table.State(1);
    EXPECT_EQ(hole.quality, Quality::BadAddress);
    EXPECT_EQ(hole.badAddress, 2);
    EXPECT_TRUE(hole.raw.empty()) << "a bad address has no value to show";

    // A later give-up of a piece makes only its variable stale again; an
    // answer for the bad piece (the PLC's map changed) makes it good.
    table.BlockGivenUp(Block(4, 20, 4));
    EXPECT_EQ(table.State(2).quality, Quality::Stale);
    EXPECT_EQ(table.State(0).quality, Quality::Good);
    table.BlockAnswered(Block(4, 10, 2), driver_, 40);
    EXPECT_EQ(table.State(1).quality, Quality::Good);
    EXPECT_EQ(table.State(1).raw, (std::vector<uint16_t>{5, 5}));
}

// A resting station's blocks are not polled: every variable of it is stale
// from the rest's start, also those whose own block was never given up, and
// each is good again only once its block has answered after the rest.
TEST_F(VarTableTest, ARestMakesTheStationsVariablesStaleUntilAnsweredAgain) {
    host::VarTable table({Var("a", 4, 0, 1, 1), Var("b", 4, 0, 1, 4), Var("c", 3, 0, 1, 4)}, true);
    table.BlockAnswered(Block(4, 0, 1, 1), driver_, 10);
    table.BlockAnswered(Block(4, 0, 1, 4), driver_, 10);
    table.BlockAnswered(Block(3, 0, 1, 4), driver_, 10);
    table.BlockGivenUp(Block(4, 0, 1, 4));
    table.SetResting(4, true);
    EXPECT_FALSE(table.State(0).resting);
    EXPECT_EQ(table.State(0).quality, Quality::Good) << "another station";
    for (size_t i : {size_t{1}, size_t{2}}) {
        EXPECT_TRUE(table.State(i).resting);
        EXPECT_EQ(table.State(i).quality, Quality::Stale) << i;
    }
    table.BlockAnswered(Block(4, 0, 1, 4), driver_, 20);  // the probe
    table.SetResting(4, false);
    EXPECT_FALSE(table.State(1).resting);
    EXPECT_EQ(table.State(1).quality, Quality::Good);
    EXPECT_EQ(table.State(2).quality, Quality::Stale) << "its block has not answered since";
    table.BlockAnswered(Block(3, 0, 1, 4), driver_, 30);
    EXPECT_EQ(table.State(2).quality, Quality::Good);
}

TEST_F(VarTableTest, ChangedSinceGivesOnlyRowsThatChanged) {
    host::VarTable table({Var("a", 4, 0, 1), Var("b", 4, 1, 1)}, false);
    std::vector<std::pair<size_t, host::VarState>> rows;
    uint64_t seen = table.ChangedSince(0, &rows);
    EXPECT_EQ(rows.size(), 2u);
    rows.clear();
    EXPECT_EQ(table.ChangedSince(seen, &rows), seen);
    EXPECT_TRUE(rows.empty()) << "nothing answered: nothing new";

    g_value = 3;
    table.BlockAnswered(Block(4, 0, 2), driver_, 1);
    seen = table.ChangedSince(seen, &rows);
    EXPECT_EQ(rows.size(), 2u);
    rows.clear();
    table.BlockAnswered(Block(4, 0, 2), driver_, 2);  // same values, same quality
    table.ChangedSince(seen, &rows);
    EXPECT_TRUE(rows.empty());
}

}  // namespace
