// Decoding of accepted answers into the copy of PLC memory: where the data
// bytes land in the flat areas and in the station buffers, short answers,
// odd data lengths, and blocks that reach beyond an area.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/station_buffers_support.h"
#include "tests/support/test_plc.h"
#include "tests/support/test_support.h"
#include "tests/support/vexolan_exposed.h"

namespace {

using namespace vexolan::framing;

using test_support::operator<<;  // rows print by name

using test_plc::Bytes;
using test_plc::WithCrc;

constexpr uint8_t kBitFill = 0xEE;
constexpr uint16_t kWordFill = 0xEEEE;

class DecodeResponseTest : public ::testing::Test {
  protected:
    void SetUp() override { driver->SetComInfo(&info); }

    // Decodes `response` as the answer to a frame for the given block, the
    // way DataCom does: with that frame first in the queue and imageMutex held.
    void Decode(int area, int address, int station, int dataLength, const QByteArray& response,
                int dataOffset = 3) {
        ComFrame frame;
        frame.responseLength = response.size();
        frame.dataOffset = dataOffset;
        frame.dataLength = dataLength;
        frame.var.areaCode = area;
        frame.var.address = address;
        frame.var.station = station;
        driver->frameQueue.clear();
        // Decoding reads the frame's layout alone, not its answer check.
        driver->frameQueue.append(frame, AnswerCheck{});
        QMutexLocker lock(&driver->imageMutex);
        driver->DecodeResponse(reinterpret_cast<const uint8_t*>(response.constData()),
                               response.size());
    }

    // Every byte of the bit areas and every word of the word areas set to a
    // fill value, so that any element a decode touches shows.
    void FillImage() {
        for (auto& area : driver->image.bits)
            for (uint8_t& b : area) b = kBitFill;
        for (auto& area : driver->image.words)
            for (uint16_t& w : area) w = kWordFill;
    }

    // Elements that differ from the fill: "area:byte" for the bit areas (by
    // byte), "area:word" for the word areas.
    std::vector<std::string> Changed() const {
        std::vector<std::string> out;
        for (int a = 0; a < 3; ++a)
            for (int i = 0; i < kVexolanBitAreaBytes; ++i)
                if (driver->image.bits[a][i] != kBitFill)
                    out.push_back(std::to_string(a) + ":" + std::to_string(i));
        for (int a = 3; a < 6; ++a)
            for (int i = 0; i < kVexolanWordAreaWords; ++i)
                if (driver->image.Word(a, i) != kWordFill)
                    out.push_back(std::to_string(a) + ":" + std::to_string(i));
        return out;
    }

    // Buffer keys with their values as hex text, sorted by key.
    std::vector<std::string> Buffers() const {
        std::vector<std::string> out;
        for (const auto& [key, value] : station_buffers_support::Sorted(driver->stationBuffers))
            out.push_back(std::to_string(std::get<0>(key)) + "," +
                          std::to_string(std::get<1>(key)) + "," +
                          std::to_string(std::get<2>(key)) + "=" + value.toHex().toStdString());
        return out;
    }

    std::unique_ptr<VexolanExposed> driver = std::make_unique<VexolanExposed>();
    ComInfo info{};
};

const QByteArray kTwoWords = WithCrc(Bytes({0x01, 0x03, 0x04, 0x12, 0x34, 0xAB, 0xCD}));

TEST_F(DecodeResponseTest, WordsLandHighByteFirstInTheirOwnArea) {
    for (int area = 3; area <= 5; ++area) {
        SCOPED_TRACE(area);
        FillImage();
        Decode(area, 100, 1, 4, kTwoWords);
        EXPECT_EQ(Changed(), (std::vector<std::string>{std::to_string(area) + ":100",
                                                       std::to_string(area) + ":101"}));
        EXPECT_EQ(driver->image.Word(area, 100), 0x1234);
        EXPECT_EQ(driver->image.Word(area, 101), 0xABCD);
    }
    EXPECT_EQ(driver->stationBuffers.size(), 0);
}

TEST_F(DecodeResponseTest, BitBlockReplacesWholeBytes) {
    for (int area = 0; area <= 2; ++area) {
        SCOPED_TRACE(area);
        FillImage();
        Decode(area, 16, 1, 1, WithCrc(Bytes({0x01, 0x01, 0x01, 0xA5})));
        EXPECT_EQ(Changed(), (std::vector<std::string>{std::to_string(area) + ":2"}));
        EXPECT_EQ(driver->image.bits[area][2], 0xA5);
        for (int bit = 16; bit < 24; ++bit)
            EXPECT_EQ(driver->image.Bit(area, bit),
                      bit == 16 || bit == 18 || bit == 21 || bit == 23)
                << bit;
    }
}

TEST_F(DecodeResponseTest, MultiStationFillsBuffersLowByteFirst) {
    info.multiStation = 1;
    FillImage();
    Decode(4, 100, 3, 4, kTwoWords);
    Decode(1, 16, 3, 2, WithCrc(Bytes({0x03, 0x01, 0x02, 0xA5, 0x0F})));
    EXPECT_EQ(Buffers(),
              (std::vector<std::string>{"3,1,16=a5", "3,1,24=0f", "3,4,100=3412", "3,4,101=cdab"}));
    EXPECT_TRUE(Changed().empty());
}

TEST_F(DecodeResponseTest, ShortAnswerLeavesMissingWordsAlone) {
    const QByteArray five = kTwoWords.left(5);
    FillImage();
    Decode(4, 100, 3, 4, five);
    EXPECT_EQ(Changed(), (std::vector<std::string>{"4:100"}));
    EXPECT_EQ(driver->image.Word(4, 100), 0x1234);

    // In the buffers a missing word is emptied, which reads as zero.
    info.multiStation = 1;
    Decode(4, 100, 3, 4, kTwoWords);
    Decode(4, 100, 3, 4, five);
    EXPECT_EQ(Buffers(), (std::vector<std::string>{"3,4,100=3412", "3,4,101="}));
    Decode(1, 16, 3, 2, Bytes({0x03, 0x01, 0x02, 0xA5}));
    EXPECT_EQ(Buffers(),
              (std::vector<std::string>{"3,1,16=a5", "3,1,24=", "3,4,100=3412", "3,4,101="}));
}

// A whole answer across pages of station elements, some of which exist
// already (one read by a screen, one emptied by a short answer): every word
// is filled, and only the new keys count as new buffers.
TEST_F(DecodeResponseTest, MultiStationWholeAnswerAcrossPagesOverExistingBuffers) {
    info.multiStation = 1;
    QByteArray words;
    for (int i = 0; i < 10; ++i) words.append(static_cast<char>(0x10 + i)).append('\x00');
    QByteArray out;
    ASSERT_EQ(driver->GetRegisterData(QString(), 4, "204", 2, out, 1), 1);  // word 102
    // An answer that breaks off after word 106 leaves word 107 empty.
    Decode(4, 106, 2, 4, Bytes({0x02, 0x03, 0x04, 0x12, 0x34}));
    ASSERT_EQ(Buffers(), (std::vector<std::string>{"2,4,102=0000", "2,4,106=3412", "2,4,107="}));
    Decode(4, 99, 2, 20, WithCrc(Bytes({0x02, 0x03, 0x14}) + words));
    std::vector<std::string> expected;
    for (int i = 0; i < 10; ++i) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", 0x10 + i);
        expected.push_back("2,4," + std::to_string(99 + i) + "=00" + hex);
    }
    EXPECT_EQ(Buffers(), expected);
    EXPECT_EQ(driver->stationBuffers.size(), 10);
}

TEST_F(DecodeResponseTest, OddDataLengthDecodesWholeWordsOnly) {
    FillImage();
    Decode(4, 100, 1, 3, kTwoWords);
    EXPECT_EQ(Changed(), (std::vector<std::string>{"4:100"}));
    info.multiStation = 1;
    Decode(4, 100, 1, 3, kTwoWords);
    EXPECT_EQ(Buffers(), (std::vector<std::string>{"1,4,100=3412"}));
}

TEST_F(DecodeResponseTest, WriteAnswerChangesNothing) {
    const QByteArray echo = WithCrc(Bytes({0x01, 0x06, 0x9C, 0x46, 0x12, 0x34}));
    for (int multi : {0, 1}) {
        SCOPED_TRACE(multi);
        info.multiStation = multi;
        FillImage();
        for (int area = 0; area <= 5; ++area) Decode(area, 5, 1, 0, echo, 0);
        EXPECT_TRUE(Changed().empty());
        EXPECT_EQ(driver->stationBuffers.size(), 0);
    }
}

TEST_F(DecodeResponseTest, DataLengthRulesOverTheAnswersByteCount) {
    // The answer claims two data bytes, the frame expects four.
    const QByteArray claimsTwo = WithCrc(Bytes({0x01, 0x03, 0x02, 0x12, 0x34, 0xAB, 0xCD}));
    FillImage();
    Decode(4, 100, 1, 4, claimsTwo);
    EXPECT_EQ(driver->image.Word(4, 100), 0x1234);
    EXPECT_EQ(driver->image.Word(4, 101), 0xABCD);
}

TEST_F(DecodeResponseTest, UnknownAreaChangesNothing) {
    for (int multi : {0, 1}) {
        info.multiStation = multi;
        FillImage();
        Decode(6, 0, 1, 4, kTwoWords);
        Decode(-1, 0, 1, 4, kTwoWords);
        EXPECT_TRUE(Changed().empty());
        EXPECT_EQ(driver->stationBuffers.size(), 0);
    }
}

// Blocks whose addresses reach past an area (from any decimal address text,
// or records the host queues itself) are written only inside it.
struct BeyondCase {
    const char* name;
    int area;
    int address;
    int dataLength;
    std::vector<std::string> changed;  // single-station mode
    std::vector<int> bufferKeys;       // multi-station mode
};
class DecodeBeyondAreaTest : public DecodeResponseTest,
                             public ::testing::WithParamInterface<BeyondCase> {};

TEST_P(DecodeBeyondAreaTest, WritesOnlyInsideTheArea) {
    const BeyondCase& c = GetParam();
    const QByteArray answer =
        WithCrc(Bytes({0x01, 0x03, 0x06, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}));
    FillImage();
    Decode(c.area, c.address, 2, c.dataLength, answer);
    EXPECT_EQ(Changed(), c.changed);

    info.multiStation = 1;
    FillImage();
    Decode(c.area, c.address, 2, c.dataLength, answer);
    EXPECT_TRUE(Changed().empty());
    std::vector<int> keys;
    for (const auto& entry : station_buffers_support::Sorted(driver->stationBuffers))
        keys.push_back(std::get<2>(entry.first));
    EXPECT_EQ(keys, c.bufferKeys);
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, DecodeBeyondAreaTest,
    ::testing::Values(
        BeyondCase{"WordsPastTheEnd", 4, 65535, 6, {"4:65535"}, {65535}},
        BeyondCase{
            "WordsOfTheLastAreaPastTheEnd", 5, 65534, 6, {"5:65534", "5:65535"}, {65534, 65535}},
        BeyondCase{"WordsBeforeTheStart", 4, -1, 6, {"4:0", "4:1"}, {0, 1}},
        BeyondCase{"BitsPastTheEnd", 0, 8192 * 8, 3, {"0:8192"}, {65536}},
        BeyondCase{"BitsOfTheLastAreaPastTheEnd", 2, 8192 * 8, 3, {"2:8192"}, {65536}},
        BeyondCase{"BitsBeforeTheStart", 1, -16, 3, {"1:0"}, {0}}),
    test_support::RowName());

}  // namespace
