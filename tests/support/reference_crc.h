// The tests' own CRC-16 of Modbus RTU (initial value 0xFFFF, reflected
// polynomial 0xA001, no final inversion), written apart from the driver's
// slicing-by-8 form so that a fault there cannot hide behind the same fault
// here. Every test, fuzz target and test PLC model closes and checks frames
// with this one. Needs no Qt: any byte container with data(), size() and
// push_back() will do.
#ifndef VEXOLAN_TESTS_SUPPORT_REFERENCE_CRC_H
#define VEXOLAN_TESTS_SUPPORT_REFERENCE_CRC_H

#include <array>
#include <cstddef>
#include <cstdint>

// The fuzz targets leave the checks' own work out of coverage feedback.
#if defined(__clang__) && __clang_major__ >= 13
#define REFERENCE_NO_COVERAGE __attribute__((no_sanitize("coverage")))
#else
#define REFERENCE_NO_COVERAGE
#endif

namespace reference {

// One table of 256 entries, each worked out bit by bit.
REFERENCE_NO_COVERAGE inline uint16_t Crc16(const uint8_t* bytes, size_t length) {
    static const std::array<uint16_t, 256> table = [] {
        std::array<uint16_t, 256> t{};
        for (unsigned i = 0; i < 256; ++i) {
            unsigned crc = i;
            for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
            t[i] = static_cast<uint16_t>(crc);
        }
        return t;
    }();
    unsigned crc = 0xFFFF;
    for (size_t i = 0; i < length; ++i) crc = (crc >> 8) ^ table[(crc ^ bytes[i]) & 0xFF];
    return static_cast<uint16_t>(crc);
}

template <typename Bytes>
uint16_t Crc16(const Bytes& bytes) {
    return Crc16(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<size_t>(bytes.size()));
}

// `bytes` closed with its CRC, low byte first as on the wire.
template <typename Bytes>
Bytes WithCrc(Bytes bytes) {
    const uint16_t crc = Crc16(bytes);
    using Byte = typename Bytes::value_type;
    bytes.push_back(static_cast<Byte>(crc & 0xFF));
    bytes.push_back(static_cast<Byte>(crc >> 8));
    return bytes;
}

// Whether the last two bytes of `length` bytes are the CRC of the rest.
REFERENCE_NO_COVERAGE inline bool EndsWithCrc(const uint8_t* bytes, size_t length) {
    if (length < 2) return false;
    const uint16_t crc = Crc16(bytes, length - 2);
    return bytes[length - 2] == (crc & 0xFF) && bytes[length - 1] == (crc >> 8);
}

}  // namespace reference

#endif  // VEXOLAN_TESTS_SUPPORT_REFERENCE_CRC_H
