// The driver's copy of PLC memory in single-station mode: three bit areas
// and three word areas, indexed by area code and address.
#ifndef VEXOLAN_IMAGE_REGISTER_IMAGE_H
#define VEXOLAN_IMAGE_REGISTER_IMAGE_H

#include <cassert>
#include <cstdint>

#include "vexolan/vexolan.h"

namespace vexolan::image {

struct RegisterImage {
    uint8_t bits[3][kVexolanBitAreaBytes] = {};
    uint16_t words[3][kVexolanWordAreaWords] = {};

    // Bit n lives in byte n / 8 at bit n mod 8, least significant first,
    // the packing of a Modbus bit-read answer. Callers check InArea first.
    bool Bit(int32_t areaCode, int64_t n) const {
        assert(VexolanIsBitArea(areaCode) && VexolanInArea(areaCode, n));
        return (bits[areaCode][n >> 3] >> (n & 7)) & 1;
    }
    void SetBit(int32_t areaCode, int64_t n, bool on) {
        assert(VexolanIsBitArea(areaCode) && VexolanInArea(areaCode, n));
        uint8_t& byte = bits[areaCode][n >> 3];
        const auto mask = static_cast<uint8_t>(1u << (n & 7));
        byte = on ? static_cast<uint8_t>(byte | mask) : static_cast<uint8_t>(byte & ~mask);
    }
    uint16_t& Word(int32_t areaCode, int64_t n) {
        assert(VexolanIsWordArea(areaCode) && VexolanInArea(areaCode, n));
        return words[areaCode - 3][n];
    }
    uint16_t Word(int32_t areaCode, int64_t n) const {
        assert(VexolanIsWordArea(areaCode) && VexolanInArea(areaCode, n));
        return words[areaCode - 3][n];
    }
};

}  // namespace vexolan::image

#endif  // VEXOLAN_IMAGE_REGISTER_IMAGE_H
