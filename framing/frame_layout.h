// Byte-level helpers shared by the frame builders, and the completion of a
// ComFrame with the shape of its expected answer.
#ifndef VEXOLAN_FRAMING_FRAME_LAYOUT_H
#define VEXOLAN_FRAMING_FRAME_LAYOUT_H

#include <QtCore/QByteArray>
#include <cstdint>

#include "vexolan/vexolan.h"

namespace vexolan::framing {

// Multi-byte fields go on the wire high byte first; values are cut to the
// field's width.
inline void AppendByte(QByteArray& out, uint32_t value) {
    out.append(static_cast<char>(value & 0xFF));
}
inline void AppendBigEndian16(QByteArray& out, uint32_t value) {
    AppendByte(out, value >> 8);
    AppendByte(out, value);
}
inline void AppendBigEndian32(QByteArray& out, uint32_t value) {
    AppendBigEndian16(out, value >> 16);
    AppendBigEndian16(out, value);
}
inline void PutBigEndian16(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value >> 8);
    at[1] = static_cast<uint8_t>(value);
}
// The Modbus CRC is the one field that goes low byte first, in requests and
// answers alike. These two are the only places that know it.
inline void PutCrcLowFirst(uint8_t* at, uint16_t crc) {
    at[0] = static_cast<uint8_t>(crc);
    at[1] = static_cast<uint8_t>(crc >> 8);
}
inline bool CrcMatchesLowFirst(const uint8_t* at, uint16_t crc) {
    return at[0] == static_cast<uint8_t>(crc) && at[1] == static_cast<uint8_t>(crc >> 8);
}
inline void AppendCrcLowFirst(QByteArray& out, uint16_t crc) {
    uint8_t wire[2];
    PutCrcLowFirst(wire, crc);
    out.append(reinterpret_cast<const char*>(wire), 2);
}
// An empty byte buffer with room for `capacity` bytes, made in `storage`
// when that buffer is the caller's alone and large enough: a builder handed
// the bytes of the frame before writes over them without allocating.
inline QByteArray ReuseBytes(QByteArray storage, int capacity) {
    storage.reserve(capacity);  // a reserved buffer keeps its memory when emptied
    storage.resize(0);
    return storage;
}
inline const uint8_t* Bytes(const QByteArray& a) {
    return reinterpret_cast<const uint8_t*>(a.constData());
}

// Where the data of the expected answer lies; all zero for a broadcast.
struct ExpectedResponse {
    int64_t responseLength;
    int64_t dataOffset;
    int64_t dataLength;
};
constexpr ExpectedResponse BitReadResponse(int32_t count) {
    return {int64_t{count} + 5, 3, count};
}
constexpr ExpectedResponse WordReadResponse(int32_t count) {
    return {2 * int64_t{count} + 5, 3, 2 * int64_t{count}};
}
constexpr ExpectedResponse kWriteResponse{8, 0, 0};

// Fills the frame fields every builder fills alike; the reserved integers
// are the host's to see as 0. Only a station field of exactly 0 is a
// broadcast, whatever its low 8 bits on the wire.
ComFrame CompleteFrame(QByteArray bytes, const ExpectedResponse& expected, const VarRecord& record);
// The same over a frame whose bytes are in place: every other field is
// written. `record` may be frame.var itself.
void FillFrame(ComFrame& frame, const ExpectedResponse& expected, const VarRecord& record);

}  // namespace vexolan::framing

#endif  // VEXOLAN_FRAMING_FRAME_LAYOUT_H
