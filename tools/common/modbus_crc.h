// The Modbus RTU check as both tools compute it: CRC-16 with initial value
// 0xFFFF, reflected polynomial 0xA001 and no final inversion, sent low byte
// first. The tools keep this copy apart from the library's own, so that a
// fault in the driver's check shows on the bench instead of being repeated
// by the peer that should catch it.
#ifndef VEXOLAN_TOOLS_COMMON_MODBUS_CRC_H
#define VEXOLAN_TOOLS_COMMON_MODBUS_CRC_H

#include <cstddef>
#include <cstdint>

namespace tools {

inline uint16_t ModbusCrc16(const uint8_t* data, size_t n) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < n; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) != 0 ? static_cast<uint16_t>((crc >> 1) ^ 0xA001)
                                 : static_cast<uint16_t>(crc >> 1);
        }
    }
    return crc;
}

// Whether the last two of `n` bytes are the CRC of the bytes before them,
// low byte first.
inline bool ModbusCrcClosesFrame(const uint8_t* frame, size_t n) {
    if (n < 2) return false;
    const uint16_t crc = ModbusCrc16(frame, n - 2);
    return frame[n - 2] == (crc & 0xFF) && frame[n - 1] == (crc >> 8);
}

}  // namespace tools

#endif  // VEXOLAN_TOOLS_COMMON_MODBUS_CRC_H
