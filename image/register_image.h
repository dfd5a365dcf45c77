// The driver's copy of PLC memory in single-station mode: three bit areas
// and three word areas, indexed by area code and address.
#ifndef VEXOLAN_IMAGE_REGISTER_IMAGE_H
#define VEXOLAN_IMAGE_REGISTER_IMAGE_H

#include <cstdint>

// A bit area holds one byte more than the 8192 that 65536 bits need.
constexpr int kBitAreaBytes = 8193;
constexpr int64_t kBitAreaBits = int64_t{kBitAreaBytes} * 8;
constexpr int64_t kWordAreaWords = 65536;

constexpr bool IsBitArea(int32_t areaCode) {
    return areaCode >= 0 && areaCode <= 2;
}
constexpr bool IsWordArea(int32_t areaCode) {
    return areaCode >= 3 && areaCode <= 5;
}

// Number of elements an area holds (bits or words); 0 for codes that select
// no area.
constexpr int64_t AreaElements(int32_t areaCode) {
    return IsBitArea(areaCode) ? kBitAreaBits : IsWordArea(areaCode) ? kWordAreaWords : 0;
}

// Whether element `index` (bit or word number, computed exactly) lies inside
// the area.
constexpr bool InArea(int32_t areaCode, int64_t index) {
    return index >= 0 && index < AreaElements(areaCode);
}

struct RegisterImage {
    uint8_t bits[3][kBitAreaBytes] = {};
    uint16_t words[3][kWordAreaWords] = {};

    // Bit n lives in byte n / 8 at bit n mod 8, least significant first,
    // the packing of a Modbus bit-read answer. Callers check InArea first.
    bool Bit(int32_t areaCode, int64_t n) const { return (bits[areaCode][n >> 3] >> (n & 7)) & 1; }
    void SetBit(int32_t areaCode, int64_t n, bool on) {
        uint8_t& byte = bits[areaCode][n >> 3];
        const auto mask = static_cast<uint8_t>(1u << (n & 7));
        byte = on ? static_cast<uint8_t>(byte | mask) : static_cast<uint8_t>(byte & ~mask);
    }
    uint16_t& Word(int32_t areaCode, int64_t n) { return words[areaCode - 3][n]; }
    uint16_t Word(int32_t areaCode, int64_t n) const { return words[areaCode - 3][n]; }
};

#endif  // VEXOLAN_IMAGE_REGISTER_IMAGE_H
