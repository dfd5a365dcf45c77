// Request frames of both formats, byte for byte, and their check sums.
//
// The Modbus rows marked "pymodbus" were produced with Debian 12's
// python3-pymodbus 3.0 (ModbusRtuFramer.buildPacket of the matching request
// class); the CRCs of the other rows come from pymodbus.utilities.computeCRC.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "framing/checksums.h"
#include "framing/frame_layout.h"
#include "framing/modbus_frames.h"
#include "framing/private_frames.h"
#include "tests/support/reference_crc.h"
#include "tests/support/test_support.h"
#include "tests/support/vexolan_exposed.h"

namespace {

using namespace vexolan;
using namespace vexolan::framing;

using test_support::ExpectSameRecord;

// ModbusWriteFunctions: a Modbus write with both write functions on.
enum class Builder { ModbusRead, ModbusWrite, ModbusWriteFunctions, PrivateRead, PrivateWrite };

struct Fields {
    int32_t station, areaCode, address, count;
};

VarRecord Rec(Fields f, const QByteArray& data = QByteArray(), int32_t accessKind = -1) {
    VarRecord r;
    r.station = f.station;
    r.areaCode = f.areaCode;
    r.address = f.address;
    r.count = f.count;
    r.data = data;
    r.accessKind = accessKind >= 0 ? accessKind : (data.isEmpty() ? 0 : 1);
    r.hostKey = 0;
    r.hostItem = -1;
    r.status = 9;  // copied into the frame as it is, never computed
    r.hostText = QString("t");
    r.addressText = QString("a");
    return r;
}

QByteArray Hex(const char* hex) {
    return QByteArray::fromHex(hex);
}

// Words i = 0.. as the host holds them (low byte first) and as the Modbus
// frame sends them (high byte first).
QByteArray HostWords(int n) {
    QByteArray out;
    for (int i = 0; i < n; ++i) {
        out.append(static_cast<char>(i & 0xFF));
        out.append(static_cast<char>(0xA0 | (i >> 8)));
    }
    return out;
}
QByteArray WireWords(int n) {
    QByteArray out;
    for (int i = 0; i < n; ++i) {
        out.append(static_cast<char>(0xA0 | (i >> 8)));
        out.append(static_cast<char>(i & 0xFF));
    }
    return out;
}

// A long Modbus frame closed by the reference CRC over its first bytes, the
// CRC length being 16 bits wide.
QByteArray ModbusLong(const QByteArray& head, const QByteArray& body) {
    QByteArray out = head + body;
    const uint16_t crc = reference::Crc16(reinterpret_cast<const uint8_t*>(out.constData()),
                                          static_cast<uint16_t>(out.size()));
    out.append(static_cast<char>(crc & 0xFF));
    out.append(static_cast<char>(crc >> 8));
    return out;
}
QByteArray PrivateLong(const QByteArray& head, const QByteArray& data) {
    QByteArray out = head + data;
    out[0] = static_cast<char>((out.size() + 1) & 0xFF);
    unsigned sum = 0;
    for (char c : out) sum += static_cast<uint8_t>(c);
    out.append(static_cast<char>(sum & 0xFF));
    return out;
}
const QByteArray kPrivateWriteHead =
    Hex("00 00 01 00 01 00 04 00 00 00 05 00 01 00 00 00 00 00 00 00 00");

struct FrameCase {
    const char* name;
    Builder builder;
    VarRecord record;
    bool framed;
    QByteArray bytes;
    int32_t responseLength, dataOffset, dataLength;
};

std::vector<FrameCase> Cases() {
    const QByteArray none;
    return {
        // Modbus reads.
        {"word read 01 03 9C 41 00 0A BB 89 (pymodbus)", Builder::ModbusRead, Rec({1, 4, 0, 10}),
         true, Hex("01 03 9C 41 00 0A BB 89"), 25, 3, 20},
        {"bit read area 0 at 16 (pymodbus)", Builder::ModbusRead, Rec({1, 0, 16, 2}), true,
         Hex("01 02 27 21 00 10 23 78"), 7, 3, 2},
        {"polled 2 words at word 100 (pymodbus)", Builder::ModbusRead, Rec({1, 4, 100, 2}), true,
         Hex("01 03 9C A5 00 02 FA 78"), 9, 3, 4},
        {"coil read area 1 base 1 (pymodbus)", Builder::ModbusRead, Rec({7, 1, 8, 3}), true,
         Hex("07 01 00 09 00 18 EC 64"), 8, 3, 3},
        {"input read area 5 base 30017 (pymodbus)", Builder::ModbusRead, Rec({9, 5, 3, 2}), true,
         Hex("09 04 75 44 00 02 2A 9A"), 9, 3, 4},
        {"input read area 3 base 30001", Builder::ModbusRead, Rec({1, 3, 7, 1}), true,
         Hex("01 04 75 38 00 01 AA 0B"), 7, 3, 2},
        {"area 2 read at 0 is 10065 function 2", Builder::ModbusRead, Rec({1, 2, 0, 1}), true,
         Hex("01 02 27 51 00 08 22 A9"), 6, 3, 1},
        {"station 0 read expects no answer", Builder::ModbusRead, Rec({0, 4, 0, 10}), true,
         Hex("00 03 9C 41 00 0A BA 58"), 0, 0, 0},
        {"station 256 sends 00 yet expects an answer", Builder::ModbusRead, Rec({256, 4, 0, 1}),
         true, Hex("00 03 9C 41 00 01 FB 9F"), 7, 3, 2},
        {"wire address 40001 + 25535 wraps to 0", Builder::ModbusRead, Rec({1, 4, 25535, 1}), true,
         Hex("01 03 00 00 00 01 84 0A"), 7, 3, 2},
        {"wire address 10001 + 55535 wraps to 0", Builder::ModbusRead, Rec({1, 0, 55535, 1}), true,
         Hex("01 02 00 00 00 08 79 CC"), 6, 3, 1},
        {"negative address is taken modulo 65536", Builder::ModbusRead, Rec({1, 4, -1, 1}), true,
         Hex("01 03 9C 40 00 01 AB 8E"), 7, 3, 2},
        {"bit quantity 8192 x 8 keeps its low 16 bits", Builder::ModbusRead, Rec({1, 1, 0, 8192}),
         true, Hex("01 01 00 01 00 00 6D CA"), 8197, 3, 8192},
        {"read area code 6 has no frame", Builder::ModbusRead, Rec({1, 6, 0, 1}), false, none, 0, 0,
         0},
        {"read area code -1 has no frame", Builder::ModbusRead, Rec({1, -1, 0, 1}), false, none, 0,
         0, 0},

        // Modbus writes.
        {"single register write (pymodbus)", Builder::ModbusWrite, Rec({1, 4, 5, 1}, Hex("34 12")),
         true, Hex("01 06 9C 46 12 34 4B 38"), 8, 0, 0},
        {"coil write area 2 at 3 (pymodbus)", Builder::ModbusWrite, Rec({2, 2, 3, 1}, Hex("01")),
         true, Hex("02 05 00 44 FF 00 CC 1C"), 8, 0, 0},
        {"multiple register write area 5 (pymodbus)", Builder::ModbusWrite,
         Rec({1, 5, 0, 2}, Hex("01 00 CD AB")), true, Hex("01 10 9C 51 00 02 04 00 01 AB CD 21 3C"),
         8, 0, 0},
        {"area 2 coil write at 0 is 65 function 5", Builder::ModbusWrite,
         Rec({1, 2, 0, 1}, Hex("01")), true, Hex("01 05 00 41 FF 00 DC 2E"), 8, 0, 0},
        {"coil data byte FF turns the coil off", Builder::ModbusWrite, Rec({1, 1, 0, 1}, Hex("FF")),
         true, Hex("01 05 00 01 00 00 9C 0A"), 8, 0, 0},
        {"coil data byte 02 turns the coil off", Builder::ModbusWrite, Rec({1, 1, 0, 1}, Hex("02")),
         true, Hex("01 05 00 01 00 00 9C 0A"), 8, 0, 0},
        {"coil write with empty data is off", Builder::ModbusWrite, Rec({1, 1, 0, 1}, none, 1),
         true, Hex("01 05 00 01 00 00 9C 0A"), 8, 0, 0},
        {"station 0 write expects no answer", Builder::ModbusWrite, Rec({0, 4, 5, 1}, Hex("3412")),
         true, Hex("00 06 9C 46 12 34 4A E9"), 0, 0, 0},
        {"station 256 write expects 8 bytes", Builder::ModbusWrite,
         Rec({256, 4, 5, 1}, Hex("3412")), true, Hex("00 06 9C 46 12 34 4A E9"), 8, 0, 0},
        {"write wire address wraps to 0", Builder::ModbusWrite, Rec({1, 4, 25535, 1}, Hex("3412")),
         true, Hex("01 06 00 00 12 34 84 BD"), 8, 0, 0},
        {"count 0 is function 16 with no words", Builder::ModbusWrite,
         Rec({1, 4, 0, 0}, Hex("3412")), true, Hex("01 10 9C 41 00 00 00 CD 70"), 8, 0, 0},
        {"200 words: quantity 00 C8, byte count 0x90", Builder::ModbusWrite,
         Rec({1, 4, 0, 200}, HostWords(200)), true,
         ModbusLong(Hex("01 10 9C 41 00 C8 90"), WireWords(200)), 8, 0, 0},
        {"65536 words: quantity and byte count wrap, frame keeps its length", Builder::ModbusWrite,
         Rec({1, 4, 0, 65536}, HostWords(65536)), true,
         ModbusLong(Hex("01 10 9C 41 00 00 00"), WireWords(65536)), 8, 0, 0},
        {"uncovered single register value is 00 00", Builder::ModbusWrite,
         Rec({1, 4, 5, 1}, Hex("34")), true, Hex("01 06 9C 46 00 00 46 4F"), 8, 0, 0},
        {"unpaired last data byte leaves its word 00 00", Builder::ModbusWrite,
         Rec({1, 4, 0, 2}, Hex("01 00 CD")), true, Hex("01 10 9C 41 00 02 04 00 01 00 00 9E 95"), 8,
         0, 0},
        {"register write with empty data sends zeros", Builder::ModbusWrite,
         Rec({1, 4, 0, 2}, none, 1), true, Hex("01 10 9C 41 00 02 04 00 00 00 00 CF 55"), 8, 0, 0},
        {"negative word count has no frame", Builder::ModbusWrite, Rec({1, 4, 0, -1}, Hex("3412")),
         false, none, 0, 0, 0},
        {"more words than an area holds has no frame", Builder::ModbusWrite,
         Rec({1, 4, 0, 65537}, Hex("3412")), false, none, 0, 0, 0},
        {"write to area 0 has no frame", Builder::ModbusWrite, Rec({1, 0, 0, 1}, Hex("01")), false,
         none, 0, 0, 0},
        {"write to area 3 has no frame", Builder::ModbusWrite, Rec({1, 3, 0, 1}, Hex("3412")),
         false, none, 0, 0, 0},
        {"write to area 6 has no frame", Builder::ModbusWrite, Rec({1, 6, 0, 1}, Hex("3412")),
         false, none, 0, 0, 0},

        // Modbus writes with the write functions: functions 16 and 15 only.
        {"one word as function 16 (pymodbus)", Builder::ModbusWriteFunctions,
         Rec({1, 4, 5, 1}, Hex("34 12")), true, Hex("01 10 9C 46 00 01 02 12 34 F9 88"), 8, 0, 0},
        {"one word at wire address 0 as function 16 (pymodbus)", Builder::ModbusWriteFunctions,
         Rec({1, 4, 25535, 1}, Hex("34 12")), true, Hex("01 10 00 00 00 01 02 12 34 AB 27"), 8, 0,
         0},
        {"two words as function 16, as without the functions", Builder::ModbusWriteFunctions,
         Rec({1, 5, 0, 2}, Hex("01 00 CD AB")), true, Hex("01 10 9C 51 00 02 04 00 01 AB CD 21 3C"),
         8, 0, 0},
        {"9 coils as one function 15 (pymodbus)", Builder::ModbusWriteFunctions,
         Rec({1, 1, 2, 9}, Hex("01 00 01 01 01 01 01 01 01")), true,
         Hex("01 0F 00 03 00 09 02 FD 01 64 1F"), 8, 0, 0},
        {"one coil of area 2 as function 15 (pymodbus)", Builder::ModbusWriteFunctions,
         Rec({2, 2, 3, 1}, Hex("01")), true, Hex("02 0F 00 44 00 01 01 01 5F 4D"), 8, 0, 0},
        {"coil 0 on the wire as function 15 (pymodbus)", Builder::ModbusWriteFunctions,
         Rec({1, 1, 65535, 1}, Hex("01")), true, Hex("01 0F 00 00 00 01 01 01 EF 57"), 8, 0, 0},
        {"only the data byte 1 is on in function 15 (pymodbus)", Builder::ModbusWriteFunctions,
         Rec({1, 1, 0, 2}, Hex("FF 01")), true, Hex("01 0F 00 01 00 02 01 02 62 96"), 8, 0, 0},
        {"coils the data does not cover are off (pymodbus)", Builder::ModbusWriteFunctions,
         Rec({1, 1, 0, 3}, Hex("01")), true, Hex("01 0F 00 01 00 03 01 01 73 57"), 8, 0, 0},
        {"a coil count of 0 writes one coil (pymodbus)", Builder::ModbusWriteFunctions,
         Rec({1, 1, 0, 0}, Hex("01")), true, Hex("01 0F 00 01 00 01 01 01 D2 97"), 8, 0, 0},
        {"2000 coils: quantity 07 D0, byte count 0xFA", Builder::ModbusWriteFunctions,
         Rec({1, 1, 0, 2000}, QByteArray(2000, '\x01')), true,
         ModbusLong(Hex("01 0F 00 01 07 D0 FA"), QByteArray(250, '\xFF')), 8, 0, 0},
        {"more coils than a bit area holds have no frame", Builder::ModbusWriteFunctions,
         Rec({1, 1, 0, kVexolanBitAreaBits + 1}, Hex("01")), false, none, 0, 0, 0},
        {"write functions leave area 3 without a frame", Builder::ModbusWriteFunctions,
         Rec({1, 3, 0, 1}, Hex("3412")), false, none, 0, 0, 0},

        // Private reads.
        {"private word read", Builder::PrivateRead, Rec({1, 4, 100, 10}), true,
         Hex("16 00 00 00 01 00 04 00 00 00 64 00 0A 00 00 00 00 00 00 00 00 89"), 25, 3, 20},
        {"private bit read counts bytes", Builder::PrivateRead, Rec({1, 1, 8, 2}), true,
         Hex("16 00 00 00 01 00 01 00 00 00 08 00 02 00 00 00 00 00 00 00 00 22"), 7, 3, 2},
        {"private area code 7 expects a word answer", Builder::PrivateRead, Rec({1, 7, 2, 3}), true,
         Hex("16 00 00 00 01 00 07 00 00 00 02 00 03 00 00 00 00 00 00 00 00 23"), 11, 3, 6},
        {"private area code -1 is FF FF", Builder::PrivateRead, Rec({1, -1, 2, 3}), true,
         Hex("16 00 00 00 01 FF FF 00 00 00 02 00 03 00 00 00 00 00 00 00 00 1A"), 11, 3, 6},
        {"private station 0 expects no answer", Builder::PrivateRead, Rec({0, 4, 100, 10}), true,
         Hex("16 00 00 00 00 00 04 00 00 00 64 00 0A 00 00 00 00 00 00 00 00 88"), 0, 0, 0},

        // Private writes.
        {"private word write keeps low byte first", Builder::PrivateWrite,
         Rec({1, 4, 5, 1}, Hex("34 12")), true,
         Hex("18 00 01 00 01 00 04 00 00 00 05 00 01 00 00 00 00 00 00 00 00 34 12 6A"), 8, 0, 0},
        {"private write to area 3 with empty data is 22 bytes", Builder::PrivateWrite,
         Rec({1, 3, 4, 0}, none, 1), true,
         Hex("16 00 01 00 01 00 03 00 00 00 04 00 00 00 00 00 00 00 00 00 00 1F"), 8, 0, 0},
        {"233 data bytes: 255-byte frame, length byte FF", Builder::PrivateWrite,
         Rec({1, 4, 5, 1}, QByteArray(233, '\x5A')), true,
         PrivateLong(kPrivateWriteHead, QByteArray(233, '\x5A')), 8, 0, 0},
        {"234 data bytes: 256-byte frame, length byte 00", Builder::PrivateWrite,
         Rec({1, 4, 5, 1}, QByteArray(234, '\x5A')), true,
         PrivateLong(kPrivateWriteHead, QByteArray(234, '\x5A')), 8, 0, 0},
    };
}

// Records whose fields exceed their frame widths; built apart because they
// need more than the four common fields.
std::vector<FrameCase> WideFieldCases() {
    VarRecord wide = Rec({259, 0x10007, -2, 0x10002});
    wide.hostKey = 300;
    wide.accessKind = 257;
    wide.originTag = 258;
    wide.auxValue1 = -1;
    wide.auxValue2 = 0x01020304;
    VarRecord bitWrite = Rec({0, 0, 16, 1}, Hex("01"));
    bitWrite.hostKey = 5;
    bitWrite.originTag = 9;
    return {
        {"private fields cut to width, hostKey 300 is 2C", Builder::PrivateRead, wide, true,
         Hex("16 2C 01 02 03 00 07 FF FF FF FE 00 02 FF FF FF FF 01 02 03 04 52"), 131081, 3,
         131076},
        {"private write to area 0, station 0", Builder::PrivateWrite, bitWrite, true,
         Hex("17 05 01 09 00 00 00 00 00 00 10 00 01 00 00 00 00 00 00 00 00 01 38"), 0, 0, 0},
    };
}

std::optional<ComFrame> Frame(std::optional<framing::ModbusFrame> built) {
    if (!built) return std::nullopt;
    // The check names the function the frame carries.
    EXPECT_TRUE(built->check.function != nullptr &&
                static_cast<uint8_t>(built->check.function->code) ==
                    static_cast<uint8_t>(built->frame.bytes[1]));
    return built->frame;
}

constexpr framing::WriteFunctions kBothWriteFunctions{true, true};

std::optional<ComFrame> Build(Builder b, const VarRecord& r) {
    switch (b) {
        case Builder::ModbusRead:
            return Frame(framing::BuildModbusRead(r));
        case Builder::ModbusWrite:
            return Frame(framing::BuildModbusWrite(r));
        case Builder::ModbusWriteFunctions:
            return Frame(framing::BuildModbusWrite(r, {}, kBothWriteFunctions));
        case Builder::PrivateRead:
            return framing::BuildPrivateRead(r);
        case Builder::PrivateWrite:
            return framing::BuildPrivateWrite(r);
    }
    return std::nullopt;
}

void ExpectFrame(const ComFrame& frame, const FrameCase& c) {
    if (frame.bytes != c.bytes) {
        const int shown = 64;
        ADD_FAILURE() << "bytes differ (" << frame.bytes.size() << " vs " << c.bytes.size()
                      << ")\n  got  " << frame.bytes.left(shown).toHex(' ').toStdString()
                      << "\n  want " << c.bytes.left(shown).toHex(' ').toStdString() << "\n  tail "
                      << frame.bytes.right(4).toHex(' ').toStdString() << " vs "
                      << c.bytes.right(4).toHex(' ').toStdString();
    }
    EXPECT_EQ(frame.length, c.bytes.size());
    EXPECT_EQ(frame.responseLength, c.responseLength);
    EXPECT_EQ(frame.dataOffset, c.dataOffset);
    EXPECT_EQ(frame.dataLength, c.dataLength);
    // What the answer must repeat stays beside the frame: the host sees the
    // reserved integers as 0.
    EXPECT_EQ(frame.reserved[0] | frame.reserved[1] | frame.reserved[2], 0);
    ExpectSameRecord(frame.var, c.record);
}

std::vector<FrameCase> AllCases() {
    std::vector<FrameCase> all = Cases();
    for (FrameCase& c : WideFieldCases()) all.push_back(std::move(c));
    return all;
}

TEST(Frames, BuildersLayOutEachFrame) {
    for (const FrameCase& c : AllCases()) {
        SCOPED_TRACE(c.name);
        const std::optional<ComFrame> frame = Build(c.builder, c.record);
        EXPECT_EQ(frame.has_value(), c.framed);
        if (frame && c.framed) ExpectFrame(*frame, c);
    }
}

// The same frames as the host receives them: queued, then handed out by the
// scheduler, which also resets the frame counters of the transaction.
TEST(Frames, SchedulerHandsOutTheSameFrames) {
    for (const FrameCase& c : AllCases()) {
        SCOPED_TRACE(c.name);
        auto state = std::make_unique<VexolanExposed>();
        ComInfo info{};
        info.frameFormat =
            c.builder == Builder::PrivateRead || c.builder == Builder::PrivateWrite ? 1 : 0;
        info.frameCount = 7;
        info.framesDone = 5;
        state->SetComInfo(&info);
        if (c.builder == Builder::ModbusWriteFunctions) {
            const VexolanWriteFunctions functions{sizeof(VexolanWriteFunctions), 1, 1};
            state->SetWriteFunctions(&functions);
        }
        if (c.builder == Builder::ModbusWrite || c.builder == Builder::ModbusWriteFunctions ||
            c.builder == Builder::PrivateWrite)
            state->AddListWriteVar(&c.record, 1);
        else
            state->AddListReadVar(&c.record);
        const ComFrame* frame = state->ComCommunication();
        EXPECT_EQ(frame != nullptr, c.framed);
        if (frame != nullptr && !c.framed) continue;
        if (frame == nullptr) {
            EXPECT_EQ(info.frameCount, 7);
            EXPECT_EQ(info.framesDone, 5);
            continue;
        }
        ExpectFrame(*frame, c);
        EXPECT_EQ(state->frameQueue.size(), 1);
        EXPECT_EQ(info.frameCount, 1);
        EXPECT_EQ(info.framesDone, 0);
    }
}

TEST(Crc16Modbus, MatchesTheBitwiseFormOnRandomData) {
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<uint8_t> data(70000);
    for (uint8_t& b : data) b = static_cast<uint8_t>(byte(rng));
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 600; ++n) lengths.push_back(n);
    for (size_t n : {1023u, 1024u, 1025u, 4099u, 65534u, 65535u}) lengths.push_back(n);
    for (size_t n : lengths) {
        // Odd start offsets too, so that no alignment is assumed.
        for (size_t start : {0u, 1u, 3u, 7u}) {
            const uint16_t want = reference::Crc16(data.data() + start, n);
            ASSERT_EQ(crc16Modbus(data.data() + start, static_cast<uint16_t>(n)), want)
                << "length " << n << " from " << start;
        }
    }
}

TEST(Crc16Modbus, KnownValues) {
    const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(crc16Modbus(check, sizeof check), 0x4B37);
    EXPECT_EQ(crc16Modbus(check, 0), 0xFFFF);
    // The plain value; on the wire the low byte goes first (01 03 ... BB 89).
    const uint8_t request[] = {0x01, 0x03, 0x9C, 0x41, 0x00, 0x0A};
    EXPECT_EQ(crc16Modbus(request, sizeof request), 0x89BB);
}

TEST(Sum8, IsThePlainSumOfTheBytes) {
    const std::vector<uint8_t> bytes(300, 0xFF);
    EXPECT_EQ(sum8(bytes.data(), 0), 0);
    EXPECT_EQ(sum8(bytes.data(), 1), 0xFF);
    EXPECT_EQ(sum8(bytes.data(), 300), 300 * 0xFF);
}

}  // namespace
