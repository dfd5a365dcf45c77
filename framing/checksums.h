// Check sums of the two request formats.
#ifndef VEXOLAN_FRAMING_CHECKSUMS_H
#define VEXOLAN_FRAMING_CHECKSUMS_H

#include <cstddef>
#include <cstdint>

namespace vexolan::framing {

// CRC-16 of Modbus RTU: initial value 0xFFFF, reflected polynomial 0xA001,
// no final inversion. Returns the plain value; PutCrcLowFirst and
// CrcMatchesLowFirst (frame_layout.h) know the wire order, low byte first.
// Length 0 gives 0xFFFF.
uint16_t crc16Modbus(const uint8_t* bytes, uint16_t length);
// The same over any length, continuing from `crc`.
uint16_t Crc16ModbusUpdate(uint16_t crc, const uint8_t* bytes, size_t length);

// Additive check of the private format: the sum of the bytes; the frame
// keeps its low 8 bits.
int sum8(const uint8_t* bytes, uint16_t length);

}  // namespace vexolan::framing

#endif  // VEXOLAN_FRAMING_CHECKSUMS_H
