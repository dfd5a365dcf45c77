// Screen reads and writes of PLC values: GetRegisterData out of the flat
// areas or the station buffers, SetRegisterData into queued write records or
// straight into the copy of PLC memory.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/station_buffers_support.h"
#include "tests/support/test_plc.h"
#include "tests/support/test_support.h"
#include "tests/support/vexolan_exposed.h"

namespace {

using namespace vexolan::framing;
using namespace vexolan::image;

using test_plc::Bytes;

// Differs from the zero a fresh ComInfo holds, so the queued-write test can see that the tag was
// taken from the settings into each record.
constexpr int kOrigin = 5;

class RegisterDataTest : public ::testing::Test {
  protected:
    // Run mode 2 makes SetRegisterData queue its writes; the image-only test switches to 0. The
    // driver gets a pointer to `info`, so a test can change a field later and the next call
    // follows it without another SetComInfo.
    void SetUp() override {
        info.blockSize = 16;
        info.stationNo = 1;
        info.runMode = 2;
        info.originTag = kOrigin;
        driver->SetComInfo(&info);
    }

    // `out` comes in by value, so a test can hand over a filled array and see which bytes the read
    // replaces. The expected result of 1 also covers an unknown area or a count of zero: those
    // succeed and write nothing.
    QByteArray Read(int area, const char* text, int count, int station = 0,
                    QByteArray out = QByteArray()) {
        EXPECT_EQ(driver->GetRegisterData(QString(), area, text, station, out, count), 1);
        return out;
    }

    // Host key 7, item 8 and the text "screen" are fixed so that they can be found again in the
    // queued records. In the queued mode every expected result equals the length of the write list
    // after the call; in run mode 0 it is 1.
    int Write(int area, const char* text, const QByteArray& data, int count, int station = 0) {
        return driver->SetRegisterData("screen", area, text, station, data, count, 7, 8);
    }

    // Fills one station buffer, or empties it when `value` is empty.
    void SetBuffer(int station, int area, int address, const QByteArray& value) {
        // The lookup creates a missing key, so clearing leaves a known buffer without a value,
        // which is a different state from a key nobody has used. Fill stores through the returned
        // element into the driver's own buffers.
        StationBuffers::Element e =
            driver->stationBuffers.FindStationBuffer(station, area, address);
        if (value.isEmpty())
            e.Clear();
        else
            e.Fill(static_cast<uint8_t>(value[0]),
                   value.size() > 1 ? static_cast<uint8_t>(value[1]) : uint8_t{0});
    }

    std::unique_ptr<VexolanExposed> driver = std::make_unique<VexolanExposed>();
    ComInfo info{};
};

// A bit address is "byte.bit": "2.3" is 2 * 8 + 3 = 19, so three bits cover 19 to 21 and the set
// bit 22 must stay out. A word address is a byte number: "200" is word 100. Each bit takes one
// byte of the result, each word two.
TEST_F(RegisterDataTest, SingleStationReadsBitsAsBytesAndWordsLowByteFirst) {
    driver->image.SetBit(0, 19, true);
    driver->image.SetBit(0, 21, true);
    driver->image.SetBit(0, 22, true);
    driver->image.Word(4, 100) = 0x1234;
    driver->image.Word(4, 101) = 0xABCD;
    EXPECT_EQ(Read(0, "2.3", 3), Bytes({1, 0, 1}));
    EXPECT_EQ(Read(4, "200", 2), Bytes({0x34, 0x12, 0xCD, 0xAB}));
    // The station argument plays no part in this mode.
    EXPECT_EQ(Read(4, "200", 2, 9), Bytes({0x34, 0x12, 0xCD, 0xAB}));
    // Reading the flat areas must not create station buffers as a side effect.
    EXPECT_EQ(driver->stationBuffers.size(), 0);
}

// The image holds 0x9999 at the same word, so a read that went to the wrong store would show it.
// Bits are kept a byte at a time under the address of their first bit: key 16 holds bits 16 to 23,
// and 0x28 has its bits 3 and 5 set, which are 19 and 21.
TEST_F(RegisterDataTest, MultiStationReadsTheBuffersOfTheGivenStation) {
    info.multiStation = 1;
    driver->image.Word(4, 100) = 0x9999;
    SetBuffer(2, 0, 16, Bytes({0x28}));  // bits 19 and 21
    SetBuffer(2, 0, 24, QByteArray());   // emptied by a short answer
    SetBuffer(2, 4, 100, Bytes({0x34, 0x12}));
    SetBuffer(2, 4, 101, QByteArray());  // emptied by a short answer
    const int known = driver->stationBuffers.size();

    // Six bits from 19 end at bit 24, so the read crosses from buffer 16 into the emptied buffer
    // 24, which must give zero.
    EXPECT_EQ(Read(0, "2.3", 6, 2), Bytes({1, 0, 1, 0, 0, 0}));
    EXPECT_EQ(Read(4, "200", 2, 2), Bytes({0x34, 0x12, 0x00, 0x00}));
    EXPECT_EQ(driver->stationBuffers.size(), known);

    // Keys nobody has touched read as zero and are created by the read.
    EXPECT_EQ(Read(4, "200", 2, 3), Bytes({0, 0, 0, 0}));
    // "1.7" is bit 15, and two bits from there touch the bytes at 8 and 16. With words 100 and 101
    // from the read before, that makes four new keys.
    EXPECT_EQ(Read(1, "1.7", 2, 3), Bytes({0, 0}));
    ASSERT_EQ(driver->stationBuffers.size(), known + 4);
    std::vector<station_buffers_support::Key> ofStation3;
    for (const auto& entry : station_buffers_support::Sorted(driver->stationBuffers))
        if (std::get<0>(entry.first) == 3) ofStation3.push_back(entry.first);
    EXPECT_EQ(ofStation3, (std::vector<station_buffers_support::Key>{
                              {3, 1, 8}, {3, 1, 16}, {3, 4, 100}, {3, 4, 101}}));
}

// "12" lacks the dot a bit address needs, and "-4" is negative. Both must be refused before the
// array is resized or a buffer is created, in either station mode.
TEST_F(RegisterDataTest, InvalidAddressLeavesTheArrayUntouched) {
    for (int multi : {0, 1}) {
        SCOPED_TRACE(multi);
        info.multiStation = multi;
        QByteArray out = "abc";
        EXPECT_EQ(driver->GetRegisterData(QString(), 1, "12", 1, out, 2), 0);
        EXPECT_EQ(driver->GetRegisterData(QString(), 4, "-4", 1, out, 2), 0);
        EXPECT_EQ(out, "abc");
        EXPECT_EQ(driver->stationBuffers.size(), 0);
    }
}

// Unlike a bad address, these calls still return 1, which Read checks. The array keeps its old
// content, so a caller cannot tell from the result that nothing was read.
TEST_F(RegisterDataTest, UnknownAreaOrNoCountWritesNothing) {
    for (int multi : {0, 1}) {
        SCOPED_TRACE(multi);
        info.multiStation = multi;
        EXPECT_EQ(Read(6, "8", 2, 1, "abc"), "abc");
        EXPECT_EQ(Read(-1, "8", 2, 1, "abc"), "abc");
        EXPECT_EQ(Read(4, "8", 0, 1, "abc"), "abc");
        EXPECT_EQ(Read(0, "1.0", -3, 1, "abc"), "abc");
        EXPECT_EQ(driver->stationBuffers.size(), 0);
    }
}

// Two words overwrite the first four bytes and leave the other six of the ten as they were. An
// empty array grows to the four bytes needed. Two bits replace just the "xy" of "xyzw".
TEST_F(RegisterDataTest, ArrayGrowsButIsNeverShortened) {
    driver->image.Word(4, 100) = 0x1234;
    const QByteArray ten = Bytes({9, 9, 9, 9, 5, 6, 7, 8, 9, 10});
    EXPECT_EQ(Read(4, "200", 2, 0, ten), Bytes({0x34, 0x12, 0, 0, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(Read(4, "200", 2), Bytes({0x34, 0x12, 0, 0}));
    EXPECT_EQ(Read(1, "0.0", 2, 0, "xyzw"), Bytes({0, 0, 'z', 'w'}));
}

TEST_F(RegisterDataTest, ElementsOutsideAnAreaReadAsZero) {
    // Word 65535 is the last of area 4; the words behind it belong to area 5.
    driver->image.Word(4, 65535) = 0x1234;
    // The neighbouring areas are filled with ones so that a read running over the end of its area
    // would bring them into the result.
    driver->image.Word(5, 0) = 0xFFFF;
    driver->image.Word(5, 1) = 0xFFFF;
    driver->image.SetBit(0, 65543, true);
    driver->image.bits[1][0] = 0xFF;
    EXPECT_EQ(Read(4, "131070", 3), Bytes({0x34, 0x12, 0, 0, 0, 0}));
    // "8192.6" is bit 65542, one before the last bit of the area. Of the four bits read, only the
    // second, 65543, is set; the two behind it lie outside and give zero.
    EXPECT_EQ(Read(0, "8192.6", 4), Bytes({0, 1, 0, 0}));

    info.multiStation = 1;
    SetBuffer(1, 4, 65535, Bytes({0x34, 0x12}));
    // 65536 is the key of the last byte of a bit area. Its top bit, 0x80, is bit 65536 + 7 =
    // 65543, the same bit as in the flat case above.
    SetBuffer(1, 0, 65536, Bytes({0x80}));
    EXPECT_EQ(Read(4, "131070", 3, 1), Bytes({0x34, 0x12, 0, 0, 0, 0}));
    EXPECT_EQ(Read(0, "8192.6", 4, 1), Bytes({0, 1, 0, 0}));
}

// The result is sized after the cut: 65536 words of two bytes, or 8193 bytes of eight bits with
// one result byte per bit. A count of INT_MAX must therefore never reach the allocation.
TEST_F(RegisterDataTest, CountBeyondAWholeAreaIsCutToIt) {
    for (int multi : {0, 1}) {
        SCOPED_TRACE(multi);
        info.multiStation = multi;
        EXPECT_EQ(Read(4, "0", 1000000, 1).size(), 2 * 65536);
        EXPECT_EQ(Read(1, "0.0", INT_MAX, 1).size(), 8 * 8193);
    }
}

TEST_F(RegisterDataTest, NothingWithoutSettings) {
    // This driver is never given a ComInfo, so it has neither a station mode nor a run mode to go
    // by; both calls must return 0 and change nothing.
    auto detached = std::make_unique<VexolanExposed>();
    QByteArray out = "abc";
    EXPECT_EQ(detached->GetRegisterData(QString(), 4, "0", 1, out, 1), 0);
    EXPECT_EQ(out, "abc");
    EXPECT_EQ(detached->SetRegisterData(QString(), 4, "0", 1, Bytes({1, 2}), 1, 0, 0), 0);
    EXPECT_TRUE(detached->writeList.isEmpty());
}

// The three fields in which the pieces of one write differ. The remaining fields are compared
// once, record by record, in the block size test.
struct Piece {
    int address;
    int count;
    QByteArray data;
};

std::vector<Piece> Pieces(const QList<VarRecord>& list) {
    std::vector<Piece> out;
    for (const VarRecord& r : list) out.push_back({r.address, r.count, r.data});
    return out;
}

// Has to stay in the namespace of Piece, because the comparison of two vectors finds it through
// the type of its arguments.
bool operator==(const Piece& a, const Piece& b) {
    return a.address == b.address && a.count == b.count && a.data == b.data;
}

// GoogleTest picks this up by name; without it a failed comparison would print the raw bytes of
// the struct.
void PrintTo(const Piece& p, std::ostream* os) {
    *os << "{" << p.address << ", " << p.count << ", " << p.data.toHex().toStdString() << "}";
}

// "20" is word 10. Five words at two per record make pieces at 10, 12 and 14, the last with the
// one word left over. Address text, host key and item stay those of the whole write in every
// piece.
TEST_F(RegisterDataTest, QueuedWordsGoInPiecesOfBlockSize) {
    info.frameFormat = 3;
    info.blockSize = 2;
    const QByteArray data = Bytes({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    EXPECT_EQ(Write(5, "20", data, 5), 3);
    // Every piece is the screen's write, cut to its words.
    const auto piece = [](int32_t address, int32_t count, QByteArray words) {
        VarRecord r = test_support::WriteRecord(1, 5, address, count, std::move(words));
        r.hostKey = 7;
        r.hostItem = 8;
        r.frameFormat = 3;
        r.originTag = kOrigin;
        r.hostText = "screen";
        r.addressText = "20";
        return r;
    };
    const VarRecord want[] = {piece(10, 2, Bytes({0, 1, 2, 3})), piece(12, 2, Bytes({4, 5, 6, 7})),
                              piece(14, 1, Bytes({8, 9}))};
    ASSERT_EQ(driver->writeList.size(), 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        test_support::ExpectSameRecord(driver->writeList[i], want[i]);
    }

    driver->writeList.clear();
    // A count equal to the block size must give one full record and no empty one after it.
    info.blockSize = 5;
    EXPECT_EQ(Write(4, "20", data, 5), 1);
    EXPECT_EQ(Pieces(driver->writeList), (std::vector<Piece>{{10, 5, data}}));

    // Data shorter than the count is padded with zero bytes.
    driver->writeList.clear();
    info.blockSize = 2;
    EXPECT_EQ(Write(4, "20", Bytes({1, 2, 3}), 3), 2);
    EXPECT_EQ(Pieces(driver->writeList),
              (std::vector<Piece>{{10, 2, Bytes({1, 2, 3, 0})}, {12, 1, Bytes({0, 0})}}));
}

// "0.5" is bit 5, so three bits make records for 5, 6 and 7; the third has no data byte and gets
// 0. In the second write "3.1" is bit 25, and its data byte 2 goes into the record as it is, not
// turned into 0 or 1.
TEST_F(RegisterDataTest, QueuedBitsGoOneRecordEach) {
    EXPECT_EQ(Write(1, "0.5", Bytes({1, 0}), 3), 3);
    EXPECT_EQ(Pieces(driver->writeList),
              (std::vector<Piece>{{5, 1, Bytes({1})}, {6, 1, Bytes({0})}, {7, 1, Bytes({0})}}));
    driver->writeList.clear();
    EXPECT_EQ(Write(2, "3.1", Bytes({2}), 1), 1);
    EXPECT_EQ(Pieces(driver->writeList), (std::vector<Piece>{{25, 1, Bytes({2})}}));
}

TEST_F(RegisterDataTest, QueuedRunModeRefusesAreasWithoutWrites) {
    driver->lastFailed = true;  // a refused write is not echoed either
    EXPECT_EQ(Write(0, "1.0", Bytes({1}), 1), 0);
    EXPECT_EQ(Write(3, "0", Bytes({1, 2}), 1), 0);
    EXPECT_EQ(Write(6, "0", Bytes({1, 2}), 1), 0);
    EXPECT_EQ(Write(-1, "0", Bytes({1, 2}), 1), 0);
    EXPECT_EQ(Write(1, "12", Bytes({1}), 1), 0);  // no "." in a bit address
    EXPECT_TRUE(driver->writeList.isEmpty());
    // "1.0" is bit 8. With lastFailed set, an accepted write would have shown here at once.
    EXPECT_FALSE(driver->image.Bit(0, 8));
    EXPECT_EQ(driver->image.Word(3, 0), 0);
}

// In single-station mode the argument 9 gives way to stationNo, which is 1; in multi-station mode
// the argument is used. The station is fixed in the record when it is queued, so the first entry
// keeps 1 after the switch.
TEST_F(RegisterDataTest, StationComesFromTheModeInForce) {
    Write(4, "0", Bytes({1, 0}), 1, 9);
    info.multiStation = 1;
    Write(4, "2", Bytes({1, 0}), 1, 9);
    ASSERT_EQ(driver->writeList.size(), 2);
    EXPECT_EQ(driver->writeList[0].station, 1);
    EXPECT_EQ(driver->writeList[1].station, 9);
}

// No queue is involved: the value goes into the store of the current station mode and the call
// returns 1, even for area 6, which does not exist. "1.2" sets bits 10 and 11, so a read from bit
// 9 gives 0, 1, 1, 0.
TEST_F(RegisterDataTest, ImageOnlyRunModeChangesTheImageAtOnce) {
    info.runMode = 0;
    EXPECT_EQ(Write(3, "20", Bytes({0x34, 0x12, 0xCD, 0xAB}), 2), 1);
    EXPECT_EQ(Write(0, "1.2", Bytes({1, 1}), 2), 1);
    EXPECT_EQ(Write(6, "0", Bytes({1, 1}), 1), 1);
    EXPECT_TRUE(driver->writeList.isEmpty());
    EXPECT_EQ(driver->image.Word(3, 10), 0x1234);
    EXPECT_EQ(driver->image.Word(3, 11), 0xABCD);
    EXPECT_EQ(Read(0, "1.1", 4), Bytes({0, 1, 1, 0}));

    info.multiStation = 1;
    EXPECT_EQ(Write(3, "20", Bytes({0x78, 0x56}), 1, 4), 1);
    EXPECT_EQ(Read(3, "20", 1, 4), Bytes({0x78, 0x56}));
    EXPECT_TRUE(driver->writeList.isEmpty());
}

// While the link works, the value stays in the queue and the read still gives the old zero. After
// a failure it is also echoed into the store in use. The second pair of writes uses other
// addresses, so its echo cannot be mistaken for the first pair.
TEST_F(RegisterDataTest, QueuedValueShowsAtOnceOnlyWhileTheLinkHasFailed) {
    for (int multi : {0, 1}) {
        SCOPED_TRACE(multi);
        info.multiStation = multi;
        driver->writeList.clear();
        driver->lastFailed = false;
        Write(4, "0", Bytes({0x11, 0x22}), 1, 1);
        Write(1, "0.1", Bytes({1}), 1, 1);
        EXPECT_EQ(Read(4, "0", 1, 1), Bytes({0, 0}));
        EXPECT_EQ(Read(1, "0.1", 1, 1), Bytes({0}));

        driver->lastFailed = true;
        Write(4, "2", Bytes({0x33, 0x44}), 1, 1);
        Write(1, "0.2", Bytes({1}), 1, 1);
        EXPECT_EQ(Read(4, "2", 1, 1), Bytes({0x33, 0x44}));
        EXPECT_EQ(Read(1, "0.2", 1, 1), Bytes({1}));
        EXPECT_EQ(driver->writeList.size(), 4);
    }
}

// The list holds at most 1024 entries. The result 1024 is the length of the list and does not mean
// that the write was queued; the echo happens all the same.
TEST_F(RegisterDataTest, FullWriteListDropsTheWriteButStillEchoes) {
    for (int i = 0; i < 1024; ++i) {
        VarRecord r;
        r.areaCode = 4;
        r.address = 1000 + i;
        r.count = 1;
        driver->AddListWriteVar(&r, 1);
    }
    driver->lastFailed = true;
    EXPECT_EQ(Write(4, "0", Bytes({0x11, 0x22}), 1), 1024);
    EXPECT_EQ(driver->writeList.size(), 1024);
    EXPECT_EQ(driver->image.Word(4, 0), 0x2211);
}

// Pieces of zero or fewer words could never use up the count, so such a write is refused as a
// whole.
TEST_F(RegisterDataTest, WordWritesNeedABlockSizeOfAtLeastOne) {
    for (int n : {0, -1}) {
        SCOPED_TRACE(n);
        info.blockSize = n;
        EXPECT_EQ(Write(4, "0", Bytes({1, 2}), 1), 0);
        EXPECT_TRUE(driver->writeList.isEmpty());
    }
    // Bits go one record each whatever the block size.
    EXPECT_EQ(Write(1, "0.0", Bytes({1}), 1), 1);
}

// lastFailed is set so that a write that slipped through would show in the image as well as in the
// queue.
TEST_F(RegisterDataTest, NoCountQueuesNothing) {
    driver->lastFailed = true;
    EXPECT_EQ(Write(4, "0", Bytes({1, 2}), 0), 0);
    EXPECT_EQ(Write(4, "0", Bytes({1, 2}), -2), 0);
    EXPECT_EQ(Write(1, "0.0", Bytes({1}), 0), 0);
    EXPECT_EQ(Write(1, "0.0", Bytes({1}), -1), 0);
    EXPECT_TRUE(driver->writeList.isEmpty());
    EXPECT_EQ(driver->image.Word(4, 0), 0);
    EXPECT_FALSE(driver->image.Bit(1, 0));
}

TEST_F(RegisterDataTest, QueuedCountBeyondAWholeAreaIsCutToIt) {
    driver->lastFailed = true;
    info.blockSize = 1000;
    driver->image.Word(4, 65535) = 0xFFFF;
    driver->image.Word(5, 0) = 0xFFFF;
    // The count is cut to 65536 words. At 1000 per record that is 65 full pieces and one of 536,
    // starting at 65000. Missing data counts as zero, so the echo clears word 65535 but must stop
    // before area 5.
    EXPECT_EQ(Write(4, "0", Bytes({0x11, 0x22}), INT_MAX), 66);
    ASSERT_EQ(driver->writeList.size(), 66);
    EXPECT_EQ(driver->writeList.last().address, 65000);
    EXPECT_EQ(driver->writeList.last().count, 536);
    EXPECT_EQ(driver->image.Word(4, 0), 0x2211);
    EXPECT_EQ(driver->image.Word(4, 65535), 0);
    EXPECT_EQ(driver->image.Word(5, 0), 0xFFFF);

    // 8 x 8193 bits, one record each: the queue stops at 1024 entries, the
    // echo reaches the last bit of the area.
    driver->writeList.clear();
    // The last byte of area 1 and the first of area 2 both start as ones: the first must be
    // cleared by the echo, the second must survive.
    driver->image.bits[1][8192] = 0xFF;
    driver->image.bits[2][0] = 0xFF;
    EXPECT_EQ(Write(1, "0.0", Bytes({1}), INT_MAX), 1024);
    EXPECT_TRUE(driver->image.Bit(1, 0));
    EXPECT_EQ(driver->image.bits[1][8192], 0);
    EXPECT_EQ(driver->image.bits[2][0], 0xFF);
}

}  // namespace
