/*
 * Computes the Modbus CRC from tables built at compile time, and a plain byte sum. The CRC can be
 * carried from one call to the next, since the running value is both argument and result.
 */
#include "framing/checksums.h"

#include <array>
#include <cstring>

namespace vexolan::framing {

namespace {

constexpr uint16_t kPolynomial = 0xA001;

using Table = std::array<std::array<uint16_t, 256>, 8>;

// Slicing-by-8: table k advances the CRC over a byte followed by k zero
// bytes, so eight bytes cost eight look-ups and no per-bit work.
constexpr Table MakeTables() {
    Table t{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned crc = i;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ kPolynomial : crc >> 1;
        t[0][i] = static_cast<uint16_t>(crc);
    }
    // Table k is table k - 1 pushed through one more zero byte, so the tables must be filled in
    // rising k.
    for (unsigned k = 1; k < 8; ++k)
        for (unsigned i = 0; i < 256; ++i)
            t[k][i] = static_cast<uint16_t>((t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF]);
    return t;
}

constexpr Table kTables = MakeTables();

}  // namespace

uint16_t Crc16ModbusUpdate(uint16_t crc, const uint8_t* bytes, size_t length) {
    const auto& t = kTables;
    while (length >= 8) {
        // The CRC is 16 bits wide, so it mixes into the first two bytes only. Byte 0 has seven
        // bytes after it in the block and so takes table 7.
        const unsigned b0 = bytes[0] ^ (crc & 0xFF);
        const unsigned b1 = bytes[1] ^ (crc >> 8);
        crc = static_cast<uint16_t>(t[7][b0] ^ t[6][b1] ^ t[5][bytes[2]] ^ t[4][bytes[3]] ^
                                    t[3][bytes[4]] ^ t[2][bytes[5]] ^ t[1][bytes[6]] ^
                                    t[0][bytes[7]]);
        bytes += 8;
        length -= 8;
    }
    while (length-- > 0) crc = static_cast<uint16_t>((crc >> 8) ^ t[0][(crc ^ *bytes++) & 0xFF]);
    return crc;
}

uint16_t crc16Modbus(const uint8_t* bytes, uint16_t length) {
    return Crc16ModbusUpdate(0xFFFF, bytes, length);
}

int sum8(const uint8_t* bytes, uint16_t length) {
    // Cannot overflow: 65535 bytes of 255 add up to 16711425.
    int sum = 0;
    for (uint16_t i = 0; i < length; ++i) sum += bytes[i];
    return sum;
}

}  // namespace vexolan::framing
