// Shared by every subsystem of the library: how exact working values go into
// the 32-bit fields of records and frames. A leaf: it includes nothing of
// the library.
#ifndef VEXOLAN_CORE_LIMITS_H
#define VEXOLAN_CORE_LIMITS_H

#include <cstdint>

namespace vexolan {

// Values stored into 32-bit record and frame fields wrap to their width;
// working values are computed exactly in 64 bits first.
constexpr int32_t Wrap32(int64_t value) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
}

// Number of whole units of `unit` elements that `elements` elements touch
// (a division rounded up; exact in 64 bits).
constexpr int64_t UnitsCovering(int64_t elements, int64_t unit) {
    return elements / unit + (elements % unit != 0 ? 1 : 0);
}

// A bit area is read and queued in whole bytes of eight bits.
constexpr int64_t kBitsPerByte = 8;

}  // namespace vexolan

#endif  // VEXOLAN_CORE_LIMITS_H
