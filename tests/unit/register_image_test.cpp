// The local echo of writes into the two stores of PLC memory, and the
// find-or-create lookup of the per-station buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <tuple>
#include <vector>

#include "tests/support/station_buffers_support.h"
#include "tests/support/test_support.h"
#include "tests/support/vexolan_exposed.h"

namespace {

using namespace vexolan::image;

// A write whose data is given in hex.
VarRecord Write(int32_t station, int32_t area, int32_t address, int32_t count, const char* hex) {
    // `hex` holds the data bytes in record order, so "3412" is the word 0x1234. Its length need
    // not match `count`; several cases depend on the mismatch.
    return test_support::WriteRecord(station, area, address, count, QByteArray::fromHex(hex));
}

class EchoTest : public ::testing::Test {
  protected:
    // Has to be called again whenever a test replaces `state_`, because a new driver has no
    // settings yet. It changes the mode alone and leaves both stores as they are.
    void UseMultiStation(bool on) {
        info_.multiStation = on ? 1 : 0;
        state_->SetComInfo(&info_);
    }
    // The raw memory the host-visible image lives in, including the bytes
    // around each area, so that a stray write anywhere shows.
    std::vector<uint8_t> Snapshot() const {
        // The image comes first and flashValues follows, so an offset from BitByteAt or WordAt is
        // also an index into this copy.
        std::vector<uint8_t> out(sizeof(RegisterImage) + sizeof state_->flashValues);
        std::memcpy(out.data(), &state_->image, sizeof(RegisterImage));
        std::memcpy(out.data() + sizeof(RegisterImage), state_->flashValues,
                    sizeof state_->flashValues);
        return out;
    }
    // The bit areas 0 to 2 lie one after another, each kVexolanBitAreaBytes long. The area is not
    // checked here, so a case may name real areas only.
    static size_t BitByteAt(int area, int64_t byte) {
        return offsetof(RegisterImage, bits) + static_cast<size_t>(area) * kVexolanBitAreaBytes +
               static_cast<size_t>(byte);
    }
    // Word areas start at code 3 and take two bytes per word. Word 5 of area 4 lies (65536 + 5) *
    // 2 = 131082 bytes behind the start of `words`. The result is the offset of the low byte.
    static size_t WordAt(int area, int64_t word) {
        return offsetof(RegisterImage, words) +
               (static_cast<size_t>(area - 3) * kVexolanWordAreaWords + static_cast<size_t>(word)) *
                   2;
    }

    std::unique_ptr<VexolanExposed> state_ = std::make_unique<VexolanExposed>();
    ComInfo info_{};
};

// One changed spot of the image: a raw byte of a bit area, or a word.
struct Change {
    int area;
    int64_t index;  // byte index in a bit area, word index in a word area
    uint16_t value;
};

// `after` lists differences from the state `before` has set up. A spot that must keep its `before`
// value is left out of `after`, and the comparison of the whole memory then checks it.
struct SingleStationCase {
    const char* name;
    VarRecord record;
    std::vector<Change> before;  // set up ahead of the echo
    std::vector<Change> after;   // every spot the echo must leave different
};

TEST_F(EchoTest, SingleStationTouchesExactlyTheCoveredElements) {
    const int64_t lastBit = kVexolanBitAreaBits - 1;     // 65543
    const int64_t lastWord = kVexolanWordAreaWords - 1;  // 65535
    // A data byte of 1 sets a bit; 0, 2 and 255 clear it. In "bits cross a byte boundary" bits 6
    // and 7 give 0xC0, bit 8 stays 0 and bit 9 gives 0x02. Elements without data keep their value:
    // 0xF0 with two set bits becomes 0xF3, and a word with one byte left stays 0xBEEF.
    // SetRegisterData, in contrast, pads missing data with zeros before it queues.
    const SingleStationCase cases[] = {
        {"data byte 1 sets a bit", Write(1, 1, 9, 1, "01"), {}, {{1, 1, 0x02}}},
        {"data byte 2 clears a set bit", Write(1, 1, 9, 1, "02"), {{1, 1, 0xFF}}, {{1, 1, 0xFD}}},
        {"data byte 255 clears a set bit", Write(1, 0, 0, 1, "ff"), {{0, 0, 0x01}}, {{0, 0, 0}}},
        {"bit 13 is bit 5 of byte 1", Write(1, 2, 13, 1, "01"), {}, {{2, 1, 0x20}}},
        {"bits cross a byte boundary",
         Write(1, 0, 6, 4, "01010001"),
         {},
         {{0, 0, 0xC0}, {0, 1, 0x02}}},
        {"bit data shorter than count", Write(1, 0, 0, 8, "0101"), {{0, 0, 0xF0}}, {{0, 0, 0xF3}}},
        {"bit count 0", Write(1, 0, 0, 0, "01"), {}, {}},
        {"bit count negative", Write(1, 0, 0, -5, "01"), {}, {}},
        {"word low byte first", Write(1, 4, 5, 1, "3412"), {}, {{4, 5, 0x1234}}},
        {"three words five bytes leaves the third",
         Write(1, 3, 10, 3, "0102030405"),
         {{3, 12, 0xBEEF}},
         {{3, 10, 0x0201}, {3, 11, 0x0403}}},
        {"word data longer than count", Write(1, 5, 0, 1, "aabbccdd"), {}, {{5, 0, 0xBBAA}}},
        {"area code 6", Write(1, 6, 0, 1, "0101"), {}, {}},
        {"area code -1", Write(1, -1, 0, 1, "0101"), {}, {}},
        // Elements outside an area are skipped one by one; the ones inside
        // still take their values.
        {"last bit of an area and the one past it",
         Write(1, 0, static_cast<int32_t>(lastBit), 2, "0101"),
         {},
         {{0, kVexolanBitAreaBytes - 1, 0x80}}},
        {"bit address past the area",
         Write(1, 1, static_cast<int32_t>(kVexolanBitAreaBits), 3, "010101"),
         {},
         {}},
        {"negative bit address", Write(1, 1, -1, 2, "0101"), {}, {{1, 0, 0x01}}},
        {"last word of an area and the ones past it",
         Write(1, 5, static_cast<int32_t>(lastWord), 3, "341278569a00"),
         {},
         {{5, lastWord, 0x1234}}},
        {"word address past area 3", Write(1, 3, 65536, 1, "ffff"), {}, {}},
        {"negative word address", Write(1, 4, -2, 3, "111122223333"), {}, {{4, 0, 0x3333}}},
        {"huge address", Write(1, 3, 0x7FFFFFFF, 2, "ffffffff"), {}, {}},
    };
    for (const SingleStationCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new driver for each case, so that nothing written by one case can hide an error in the
        // next.
        state_ = std::make_unique<VexolanExposed>();
        UseMultiStation(false);
        // Writes a change straight into raw memory rather than through SetBit or Word, so the
        // expected bytes do not depend on the accessors. Words go low byte first.
        auto place = [](std::vector<uint8_t>& mem, const Change& ch) {
            if (ch.area <= 2) {
                mem[BitByteAt(ch.area, ch.index)] = static_cast<uint8_t>(ch.value);
            } else {
                mem[WordAt(ch.area, ch.index)] = static_cast<uint8_t>(ch.value & 0xFF);
                mem[WordAt(ch.area, ch.index) + 1] = static_cast<uint8_t>(ch.value >> 8);
            }
        };
        // The order matters: `before` is placed and copied into the driver first, and only then is
        // `after` added. From there on `mem` is the expected result. Copied any earlier, the
        // driver would already hold the answer.
        std::vector<uint8_t> mem = Snapshot();
        for (const Change& ch : c.before) place(mem, ch);
        std::memcpy(&state_->image, mem.data(), sizeof(RegisterImage));
        for (const Change& ch : c.after) place(mem, ch);

        state_->EchoWrite(c.record);

        const std::vector<uint8_t> got = Snapshot();
        ASSERT_EQ(got.size(), mem.size());
        // Stops at the first byte that differs, since one wrong write could otherwise report
        // thousands of them. The break leaves this loop alone; the remaining cases still run.
        for (size_t i = 0; i < got.size(); ++i) {
            if (got[i] != mem[i]) {
                ADD_FAILURE() << "image byte " << i << " is " << int(got[i]) << ", expected "
                              << int(mem[i]);
                break;
            }
        }
        EXPECT_EQ(state_->stationBuffers.size(), 0);
    }
}

using station_buffers_support::Key;

// Sorted by key, so the comparisons do not depend on the order in which the buffers are stored.
std::vector<std::pair<Key, QByteArray>> Buffers(VexolanExposed& state) {
    return station_buffers_support::Sorted(state.stationBuffers);
}

// `buffers` must name each buffer that exists afterwards, including those that hold zero; one
// created by mistake makes the lists differ.
struct MultiStationCase {
    const char* name;
    std::vector<VarRecord> writes;
    std::vector<std::pair<Key, QByteArray>> buffers;  // every buffer, sorted by key
};

QByteArray Hex(const char* hex) {
    return QByteArray::fromHex(hex);
}

TEST_F(EchoTest, MultiStationBuffersByKey) {
    // A bit's buffer key is its address rounded down to a multiple of 8: bit 13 goes to key 8 as
    // its bit 5, 0x20. Switching a bit off also creates the buffer, with value 0. In "a later bit
    // keeps the earlier ones" bits 1 and 4 give 0x12, and clearing bit 1 leaves 0x10.
    const MultiStationCase cases[] = {
        {"bit 13 of station 2 becomes the byte 0x20 at 8",
         {Write(2, 1, 13, 1, "01")},
         {{{2, 1, 8}, Hex("20")}}},
        {"bit with data byte 2 is off", {Write(2, 1, 13, 1, "02")}, {{{2, 1, 8}, Hex("00")}}},
        {"two bits of one byte share a buffer",
         {Write(3, 0, 8, 2, "0101")},
         {{{3, 0, 8}, Hex("03")}}},
        {"bits across a byte boundary",
         {Write(3, 2, 7, 2, "0101")},
         {{{3, 2, 0}, Hex("80")}, {{3, 2, 8}, Hex("01")}}},
        {"a later bit keeps the earlier ones",
         {Write(3, 0, 1, 1, "01"), Write(3, 0, 4, 1, "01"), Write(3, 0, 1, 1, "00")},
         {{{3, 0, 0}, Hex("10")}}},
        {"stations are kept apart",
         {Write(1, 4, 0, 1, "0100"), Write(2, 4, 0, 1, "0200")},
         {{{1, 4, 0}, Hex("0100")}, {{2, 4, 0}, Hex("0200")}}},
        {"word 0x34 0x12 stays low byte first",
         {Write(5, 4, 7, 1, "3412")},
         {{{5, 4, 7}, Hex("3412")}}},
        {"unpaired last byte gets no buffer",
         {Write(5, 3, 0, 3, "0102030405")},
         {{{5, 3, 0}, Hex("0102")}, {{5, 3, 1}, Hex("0304")}}},
        {"area code 6", {Write(1, 6, 0, 1, "0101")}, {}},
        {"area code -1", {Write(1, -1, 0, 1, "0101")}, {}},
        {"count 0", {Write(1, 4, 0, 0, "0101"), Write(1, 1, 0, 0, "01")}, {}},
        // A huge count with short data must not create a buffer per element.
        {"huge bit count, three data bytes",
         {Write(1, 1, 0, 0x7FFFFFFF, "010001")},
         {{{1, 1, 0}, Hex("05")}}},
        {"huge word count, four data bytes",
         {Write(1, 5, 0, 0x7FFFFFFF, "11223344")},
         {{{1, 5, 0}, Hex("1122")}, {{1, 5, 1}, Hex("3344")}}},
    };
    for (const MultiStationCase& c : cases) {
        SCOPED_TRACE(c.name);
        state_ = std::make_unique<VexolanExposed>();
        UseMultiStation(true);
        // The writes of a case share one driver, so later ones meet the buffers the earlier ones
        // have left.
        for (const VarRecord& w : c.writes) state_->EchoWrite(w);
        EXPECT_EQ(Buffers(*state_), c.buffers);
        // The flat image is not the store in this mode.
        const auto zero = std::make_unique<RegisterImage>();
        EXPECT_TRUE(test_support::SameImage(state_->image, *zero));
    }
}

// Cleared is not the same as new: a new buffer holds zero and would become 0x02 here. A cleared
// one has no value for the other seven bits of its byte, so a single bit does not fill it.
TEST_F(EchoTest, MultiStationBitLeavesAnEmptyBufferEmpty) {
    UseMultiStation(true);
    state_->stationBuffers.FindStationBuffer(4, 1, 16).Clear();
    state_->EchoWrite(Write(4, 1, 17, 1, "01"));
    EXPECT_EQ(Buffers(*state_), (std::vector<std::pair<Key, QByteArray>>{{{4, 1, 16}, {}}}));
}

// Ties the two sides together: EchoWrite and GetRegisterData must arrive at the same key, station
// 2, area 4, word 5, and agree on the byte order.
TEST_F(EchoTest, MultiStationWordReadsBackThroughTheHostRead) {
    UseMultiStation(true);
    state_->EchoWrite(Write(2, 4, 5, 1, "3412"));
    QByteArray out;
    // Word areas take a byte number as address text: word 5 is "10".
    EXPECT_EQ(state_->GetRegisterData(QString(), 4, QString("10"), 2, out, 1), 1);
    EXPECT_EQ(out, Hex("3412"));
}

// Station, area and word are the same in both writes, so a mode switch that copied or cleared a
// store would show in one of the two values.
TEST_F(EchoTest, SwitchingModesKeepsTheOtherStore) {
    UseMultiStation(false);
    state_->EchoWrite(Write(1, 4, 3, 1, "3412"));
    UseMultiStation(true);
    state_->EchoWrite(Write(1, 4, 3, 1, "7856"));
    EXPECT_EQ(state_->image.Word(4, 3), 0x1234);
    EXPECT_EQ(Buffers(*state_),
              (std::vector<std::pair<Key, QByteArray>>{{{1, 4, 3}, Hex("7856")}}));
}

TEST(FindStationBuffer, FindsOrCreatesByTheWholeKey) {
    StationBuffers buffers;
    StationBuffers::Element first = buffers.FindStationBuffer(1, 4, 10);
    // A new buffer holds zero, not nothing.
    EXPECT_FALSE(first.IsEmpty());
    EXPECT_EQ(first.Byte(0), 0);
    EXPECT_EQ(first.Byte(1), 0);
    // The element refers to the stored buffer: what Fill writes here is seen by the next lookup of
    // the key.
    first.Fill(0x34, 0x12);
    EXPECT_EQ(buffers.FindStationBuffer(1, 4, 10).Byte(1), 0x12);
    EXPECT_EQ(buffers.size(), 1);
    // Keys that share fields, or hold the same numbers in another order, are
    // different keys.
    const Key others[] = {{4, 1, 10}, {1, 1, 4}, {1, 4, 11}, {2, 4, 10}, {1, 3, 10}, {1, 5, 10}};
    for (const auto& [s, a, addr] : others) {
        SCOPED_TRACE(testing::Message() << s << "," << a << "," << addr);
        const StationBuffers::Element e = buffers.FindStationBuffer(s, a, addr);
        EXPECT_FALSE(e.IsEmpty());
        EXPECT_EQ(e.Byte(0), 0);
    }
    // The first key and the six others. The lookups that follow find an existing key and must
    // leave the number alone.
    EXPECT_EQ(buffers.size(), 7);
    EXPECT_EQ(buffers.FindStationBuffer(1, 4, 10).Byte(0), 0x34);
    EXPECT_EQ(buffers.size(), 7);
    // A bit byte has no second byte, also in the last slot of its page.
    StationBuffers::Element bits = buffers.FindStationBuffer(1, 1, 56);
    bits.Fill(0xFF, 0xFF);
    EXPECT_EQ(bits.Byte(0), 0xFF);
    EXPECT_EQ(bits.Byte(1), 0);
}

// The lookup still returns an element that can be used, but Fill on it has no effect and no buffer
// is created. 65536 is one past the last word, and 65544 = 8 * 8193 is the first bit behind a bit
// area.
TEST(FindStationBuffer, KeysOutsideEveryAreaHoldNothing) {
    StationBuffers buffers;
    const Key outside[] = {{1, -1, 0},    {1, 6, 0},  {1, 10, 4},    {1, 4, -1},
                           {1, 4, 65536}, {1, 0, -8}, {1, 2, 65544}, {1, 4, INT32_MIN}};
    for (const auto& [s, a, addr] : outside) {
        SCOPED_TRACE(testing::Message() << s << "," << a << "," << addr);
        StationBuffers::Element e = buffers.FindStationBuffer(s, a, addr);
        e.Fill(0x55, 0x55);
        EXPECT_TRUE(buffers.FindStationBuffer(s, a, addr).IsEmpty());
    }
    EXPECT_EQ(buffers.size(), 0);
    // The last element of each kind of area is inside.
    buffers.FindStationBuffer(1, 2, 65536).Fill(0x80);
    buffers.FindStationBuffer(1, 5, 65535).Fill(1, 2);
    EXPECT_EQ(station_buffers_support::Sorted(buffers),
              (std::vector<std::pair<Key, QByteArray>>{{{1, 2, 65536}, QByteArray("\x80")},
                                                       {{1, 5, 65535}, QByteArray("\x01\x02")}}));
}

// Makes 5 stations * 6 areas * 4 starts * 40 steps = 4800 keys, negative and very large station
// numbers among them. The keys must all differ, or the count checked after filling would be too
// low.
TEST(FindStationBuffer, KeepsEveryValueAcrossThousandsOfKeys) {
    StationBuffers buffers;
    std::vector<Key> keys;
    for (int32_t station : {0, 1, 255, -7, INT32_MAX})
        for (int32_t area = 0; area <= 5; ++area)
            for (int32_t address : {0, 1000, 3, 65000})
                for (int32_t step = 0; step < 40; ++step) {
                    // Bit areas: byte-aligned keys, and the odd phase of a
                    // block that starts inside a byte.
                    const int32_t a = area <= 2 ? (address & ~7) + 8 * step + (address == 3 ? 3 : 0)
                                                : (address == 3 ? 30000 : address) + step;
                    // In bit areas, start 3 gives 3, 11, 19 and so on, between the aligned keys 0,
                    // 8, 16. In word areas it would run into the keys from start 0, so 30000 takes
                    // its place.
                    keys.push_back(Key{station, area, a});
                }
    // Multiplying by the odd number 7 makes any 256 keys in a row get different values, so a value
    // stored under a nearby key shows up.
    const auto valueOf = [](size_t i) { return static_cast<uint8_t>(i * 7 + 1); };
    for (size_t i = 0; i < keys.size(); ++i) {
        const auto [s, a, addr] = keys[i];
        buffers.FindStationBuffer(s, a, addr).Fill(valueOf(i), valueOf(i + 1));
    }
    ASSERT_EQ(buffers.size(), static_cast<int>(keys.size()));
    // Reads in the opposite order to the writes. The decrement sits in the condition because `i`
    // is unsigned and could not go below zero to end the loop.
    for (size_t i = keys.size(); i-- > 0;) {
        const auto [s, a, addr] = keys[i];
        const StationBuffers::Element e = buffers.FindStationBuffer(s, a, addr);
        ASSERT_EQ(e.Byte(0), valueOf(i)) << i;
        if (a >= 3) {
            ASSERT_EQ(e.Byte(1), valueOf(i + 1)) << i;
        }
    }
    ASSERT_EQ(buffers.size(), static_cast<int>(keys.size()));
    std::vector<Key> seen;
    for (const auto& entry : station_buffers_support::Sorted(buffers)) seen.push_back(entry.first);
    // Must come after the read-back: a key's value follows from its position in `keys`, and
    // sorting loses that position.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(seen, keys);
}

}  // namespace
