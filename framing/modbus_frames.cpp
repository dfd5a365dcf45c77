#include "framing/modbus_frames.h"

#include <algorithm>
#include <utility>

#include "framing/checksums.h"
#include "framing/frame_layout.h"

namespace vexolan::framing {

namespace {

// The quantity field carries the low 16 bits of the count. A write of more
// words than a whole area holds names nothing real and would make a frame of
// any size a record field asks for: it has no frame.
constexpr int64_t kMaxFrameWords = kVexolanWordAreaWords;

// Station, function and the reference number, cut to 16 bits.
QByteArray StartFrame(const VarRecord& record, const AreaMapping& map, int frameLength,
                      QByteArray storage) {
    QByteArray out = ReuseBytes(std::move(storage), frameLength);
    AppendByte(out, static_cast<uint32_t>(record.station));
    AppendByte(out, static_cast<uint32_t>(map.function));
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
    p[1] = static_cast<uint8_t>(map.function);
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

// The frame and the check of its function's answer.
ModbusFrame Framed(QByteArray bytes, const VarRecord& record, ModbusFunction function) {
    const FunctionRow& row = Function(function);
    return {CompleteFrame(std::move(bytes), ExpectedAnswer(row, record.count), record), {&row}};
}

// A bit read asks for count bytes' worth of bits.
uint32_t ReadQuantity(const VarRecord& record, const FunctionRow& row) {
    const auto count = static_cast<uint32_t>(record.count);
    return row.element == Element::Bits ? count << 3 : count;
}

ModbusFrame ReadFrame(const VarRecord& record, const AreaMapping& map, QByteArray storage) {
    const uint32_t quantity = ReadQuantity(record, Function(map.function));
    return Framed(EightByteFrame(record, map, quantity, std::move(storage)), record, map.function);
}

ModbusFrame CoilWriteFrame(const VarRecord& record, const AreaMapping& map, QByteArray storage) {
    // Only the data byte 1 turns the coil on: FF 00; anything else is 00 00.
    const bool on = !record.data.isEmpty() && record.data[0] == 1;
    return Framed(EightByteFrame(record, map, on ? 0xFF00 : 0, std::move(storage)), record,
                  map.function);
}

// Function 15: the record's coils, eight to a data byte from the lowest
// bit, each on where its data byte is 1, as function 5 reads it.
std::optional<ModbusFrame> CoilsWriteFrame(const VarRecord& record, AreaMapping map,
                                           QByteArray storage) {
    const int64_t coils = std::max<int64_t>(record.count, 1);
    if (coils > kVexolanBitAreaBits) return std::nullopt;
    map.function = kVexolanWriteMultipleCoils;
    const int64_t bytes = (coils + 7) / 8;
    QByteArray out = StartFrame(record, map, static_cast<int>(9 + bytes), std::move(storage));
    AppendBigEndian16(out, static_cast<uint32_t>(coils));  // quantity, low 16 bits
    AppendByte(out, static_cast<uint32_t>(bytes));         // byte count, modulo 256
    const QByteArray& data = record.data;
    for (int64_t b = 0; b < bytes; ++b) {
        uint32_t packed = 0;
        for (int64_t i = 8 * b; i < std::min(coils, 8 * b + 8); ++i) {
            if (i < data.size() && data[static_cast<int>(i)] == 1) packed |= 1U << (i - 8 * b);
        }
        AppendByte(out, packed);
    }
    AppendCrcLowFirst(out, crc16Modbus(Bytes(out), static_cast<uint16_t>(out.size())));
    return Framed(std::move(out), record, map.function);
}

std::optional<ModbusFrame> RegisterWriteFrame(const VarRecord& record, AreaMapping map,
                                              QByteArray storage, bool oneWordAs16) {
    const int64_t words = record.count;
    if (words < 0 || words > kMaxFrameWords) return std::nullopt;
    // Words travel high byte first; the record holds them low byte first.
    if (words == 1 && !oneWordAs16) {
        map.function = kVexolanWriteSingleRegister;
        const QByteArray& data = record.data;
        const uint32_t value = data.size() >= 2 ? (uint32_t{static_cast<uint8_t>(data[1])} << 8) |
                                                      static_cast<uint8_t>(data[0])
                                                : 0;
        return Framed(EightByteFrame(record, map, value, std::move(storage)), record, map.function);
    }
    QByteArray out = StartFrame(record, map, static_cast<int>(9 + 2 * words), std::move(storage));
    AppendBigEndian16(out, static_cast<uint32_t>(words));  // quantity, low 16 bits
    AppendByte(out, static_cast<uint32_t>(2 * words));     // byte count, modulo 256
    for (int64_t i = 0; i < words; ++i) AppendWord(out, record.data, i);
    // The check covers the frame length taken modulo 65536, like the
    // 16-bit length the CRC routine accepts.
    AppendCrcLowFirst(out, crc16Modbus(Bytes(out), static_cast<uint16_t>(out.size())));
    return Framed(std::move(out), record, map.function);
}

}  // namespace

std::optional<AreaMapping> ReadMapping(int32_t areaCode) {
    const VexolanAreaWire wire = VexolanAreaWireOf(areaCode);
    if (wire.readFunction == kVexolanNoFunction) return std::nullopt;
    return AreaMapping{wire.readFunction, static_cast<uint32_t>(wire.readBase)};
}

std::optional<AreaMapping> WriteMapping(int32_t areaCode) {
    const VexolanAreaWire wire = VexolanAreaWireOf(areaCode);
    if (wire.writeFunction == kVexolanNoFunction) return std::nullopt;
    return AreaMapping{wire.writeFunction, static_cast<uint32_t>(wire.writeBase)};
}

std::optional<AnswerCheck> BuildModbusReadInto(const VarRecord& record, ComFrame& frame) {
    const std::optional<AreaMapping> map = ReadMapping(record.areaCode);
    if (!map) return std::nullopt;
    const FunctionRow& row = Function(map->function);
    PutEightByteFrame(frame.bytes, record, *map, ReadQuantity(record, row));
    FillFrame(frame, ExpectedAnswer(row, record.count), record);
    return AnswerCheck{&row};
}

std::optional<ModbusFrame> BuildModbusRead(const VarRecord& record, QByteArray storage) {
    const std::optional<AreaMapping> map = ReadMapping(record.areaCode);
    if (!map) return std::nullopt;
    return ReadFrame(record, *map, std::move(storage));
}

std::optional<ModbusFrame> BuildModbusWrite(const VarRecord& record, QByteArray storage,
                                            WriteFunctions functions) {
    const std::optional<AreaMapping> map = WriteMapping(record.areaCode);
    if (!map) return std::nullopt;
    switch (map->function) {
        case kVexolanWriteSingleCoil:
            if (functions.coilsAs15) return CoilsWriteFrame(record, *map, std::move(storage));
            return CoilWriteFrame(record, *map, std::move(storage));
        case kVexolanWriteMultipleRegisters:
            return RegisterWriteFrame(record, *map, std::move(storage), functions.registersAs16);
        case kVexolanReadCoils:
        case kVexolanReadDiscreteInputs:
        case kVexolanReadHoldingRegisters:
        case kVexolanReadInputRegisters:
        case kVexolanWriteSingleRegister:  // chosen by RegisterWriteFrame for one word
        case kVexolanWriteMultipleCoils:   // chosen for coils with the write functions
        case kVexolanNoFunction:
            break;
    }
    return std::nullopt;
}

}  // namespace vexolan::framing
