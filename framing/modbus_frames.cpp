#include "framing/modbus_frames.h"

#include <utility>

#include "framing/checksums.h"
#include "framing/frame_layout.h"

namespace framing {

namespace {

constexpr uint8_t kWriteSingleCoil = 5;
constexpr uint8_t kWriteSingleRegister = 6;
constexpr uint8_t kWriteMultipleRegisters = 16;
// The quantity field carries the low 16 bits of the count. A write of more
// words than a whole area holds names nothing real and would make a frame of
// any size a record field asks for: it has no frame.
constexpr int64_t kMaxFrameWords = kVexolanWordAreaWords;

// Station, function and the reference number, cut to 16 bits.
QByteArray StartFrame(const VarRecord& record, const AreaMapping& map, int frameLength,
                      QByteArray storage) {
    QByteArray out = ReuseBytes(std::move(storage), frameLength);
    AppendByte(out, static_cast<uint32_t>(record.station));
    AppendByte(out, map.function);
    AppendBigEndian16(out, map.base + static_cast<uint32_t>(record.address));
    return out;
}

// Word i as it goes on the wire, high byte first. A word the data does not
// cover with both of its bytes goes out as 00 00.
void AppendWord(QByteArray& out, const QByteArray& data, int64_t i) {
    if (2 * i + 1 < data.size()) {
        out.append(data[static_cast<int>(2 * i + 1)]);
        out.append(data[static_cast<int>(2 * i)]);
    } else {
        AppendBigEndian16(out, 0);
    }
}

// Reads, coil writes and single register writes are all 8 bytes: station,
// function, reference number, one 16-bit field and the CRC. They are the
// polling path, so they are written straight into a buffer of their size.
void PutEightByteFrame(QByteArray& out, const VarRecord& record, const AreaMapping& map,
                       uint32_t field) {
    // Written over whole: only a shared or too small buffer is made anew, and
    // the last frame's own eight bytes are taken as they are.
    if (out.size() != 8 || !out.isDetached()) out.resize(8);
    auto* p = reinterpret_cast<uint8_t*>(out.data());
    const uint32_t reference = map.base + static_cast<uint32_t>(record.address);
    p[0] = static_cast<uint8_t>(record.station);
    p[1] = map.function;
    PutBigEndian16(p + 2, reference);
    PutBigEndian16(p + 4, field);
    PutCrcLowFirst(p + 6, crc16Modbus(p, 6));
}

QByteArray EightByteFrame(const VarRecord& record, const AreaMapping& map, uint32_t field,
                          QByteArray storage) {
    QByteArray out = std::move(storage);
    PutEightByteFrame(out, record, map, field);
    return out;
}

ComFrame ReadFrame(const VarRecord& record, uint32_t quantity, const ExpectedResponse& expected,
                   QByteArray storage) {
    return CompleteFrame(
        EightByteFrame(record, *ReadMapping(record.areaCode), quantity, std::move(storage)),
        expected, record, kAnswerModbusRead);
}

}  // namespace

std::optional<AreaMapping> ReadMapping(int32_t areaCode) {
    switch (areaCode) {
        case kVexolanInputBits:
            return AreaMapping{2, 10001};
        case kVexolanCoils:
            return AreaMapping{1, 1};
        case kVexolanUpperBits:
            return AreaMapping{2, 10065};
        case kVexolanInputRegisters:
            return AreaMapping{4, 30001};
        case kVexolanHoldingRegisters:
            return AreaMapping{3, 40001};
        case kVexolanUpperRegisters:
            return AreaMapping{4, 30017};
        default:
            return std::nullopt;
    }
}

std::optional<AreaMapping> WriteMapping(int32_t areaCode) {
    switch (areaCode) {
        case kVexolanCoils:
            return AreaMapping{kWriteSingleCoil, 1};
        case kVexolanUpperBits:
            return AreaMapping{kWriteSingleCoil, 65};
        case kVexolanHoldingRegisters:
            return AreaMapping{kWriteMultipleRegisters, 40001};
        case kVexolanUpperRegisters:
            return AreaMapping{kWriteMultipleRegisters, 40017};
        default:
            return std::nullopt;
    }
}

ComFrame BuildBitReadFrame(const VarRecord& record, QByteArray storage) {
    // The request asks for count bytes' worth of bits.
    return ReadFrame(record, static_cast<uint32_t>(record.count) << 3,
                     BitReadResponse(record.count), std::move(storage));
}

ComFrame BuildWordReadFrame(const VarRecord& record, QByteArray storage) {
    return ReadFrame(record, static_cast<uint32_t>(record.count), WordReadResponse(record.count),
                     std::move(storage));
}

ComFrame BuildCoilWriteFrame(const VarRecord& record, QByteArray storage) {
    // Only the data byte 1 turns the coil on: FF 00; anything else is 00 00.
    const bool on = !record.data.isEmpty() && record.data[0] == 1;
    return CompleteFrame(
        EightByteFrame(record, *WriteMapping(record.areaCode), on ? 0xFF00 : 0, std::move(storage)),
        kWriteResponse, record, kAnswerModbusWrite);
}

std::optional<ComFrame> BuildRegisterWriteFrame(const VarRecord& record, QByteArray storage) {
    const int64_t words = record.count;
    if (words < 0 || words > kMaxFrameWords) return std::nullopt;
    AreaMapping map = *WriteMapping(record.areaCode);
    // Words travel high byte first; the record holds them low byte first.
    if (words == 1) {
        map.function = kWriteSingleRegister;
        const QByteArray& data = record.data;
        const uint32_t value = data.size() >= 2 ? (uint32_t{static_cast<uint8_t>(data[1])} << 8) |
                                                      static_cast<uint8_t>(data[0])
                                                : 0;
        return CompleteFrame(EightByteFrame(record, map, value, std::move(storage)), kWriteResponse,
                             record, kAnswerModbusWrite);
    }
    QByteArray out = StartFrame(record, map, static_cast<int>(9 + 2 * words), std::move(storage));
    AppendBigEndian16(out, static_cast<uint32_t>(words));  // quantity, low 16 bits
    AppendByte(out, static_cast<uint32_t>(2 * words));     // byte count, modulo 256
    for (int64_t i = 0; i < words; ++i) AppendWord(out, record.data, i);
    // The check covers the frame length taken modulo 65536, like the
    // 16-bit length the CRC routine accepts.
    AppendCrcLowFirst(out, crc16Modbus(Bytes(out), static_cast<uint16_t>(out.size())));
    return CompleteFrame(std::move(out), kWriteResponse, record, kAnswerModbusWrite);
}

bool BuildModbusReadInto(const VarRecord& record, ComFrame& frame) {
    const std::optional<AreaMapping> map = ReadMapping(record.areaCode);
    if (!map) return false;
    // A bit read asks for count bytes' worth of bits.
    const bool bits = VexolanIsBitArea(record.areaCode);
    const auto count = static_cast<uint32_t>(record.count);
    PutEightByteFrame(frame.bytes, record, *map, bits ? count << 3 : count);
    FillFrame(frame, bits ? BitReadResponse(record.count) : WordReadResponse(record.count), record,
              kAnswerModbusRead);
    return true;
}

std::optional<ComFrame> BuildModbusRead(const VarRecord& record, QByteArray storage) {
    if (VexolanIsBitArea(record.areaCode)) return BuildBitReadFrame(record, std::move(storage));
    if (VexolanIsWordArea(record.areaCode)) return BuildWordReadFrame(record, std::move(storage));
    return std::nullopt;
}

std::optional<ComFrame> BuildModbusWrite(const VarRecord& record, QByteArray storage) {
    switch (record.areaCode) {
        case kVexolanCoils:
        case kVexolanUpperBits:
            return BuildCoilWriteFrame(record, std::move(storage));
        case kVexolanHoldingRegisters:
        case kVexolanUpperRegisters:
            return BuildRegisterWriteFrame(record, std::move(storage));
        default:
            return std::nullopt;
    }
}

}  // namespace framing
