// Values stored into 32-bit record and frame fields wrap to their width;
// working values are computed exactly in 64 bits first.
#ifndef VEXOLAN_VARLISTS_WRAP_H
#define VEXOLAN_VARLISTS_WRAP_H

#include <cstdint>

constexpr int32_t Wrap32(int64_t value) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
}

#endif  // VEXOLAN_VARLISTS_WRAP_H
