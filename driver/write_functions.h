// The write functions as the driver keeps them: the host's record read once.
#ifndef VEXOLAN_DRIVER_WRITE_FUNCTIONS_H
#define VEXOLAN_DRIVER_WRITE_FUNCTIONS_H

#include <cstdint>

#include "framing/modbus_frames.h"
#include "vexolan/vexolan.h"

namespace vexolan {

// Reads the host's record as far as its `size`; fields past it, and a null
// record, read as off.
framing::WriteFunctions ReadWriteFunctions(const VexolanWriteFunctions* record);

// The functions as bits of one word and back.
constexpr uint32_t PackWriteFunctions(framing::WriteFunctions f) {
    return (f.registersAs16 ? 1U : 0U) | (f.coilsAs15 ? 2U : 0U);
}
constexpr framing::WriteFunctions UnpackWriteFunctions(uint32_t bits) {
    return {(bits & 1U) != 0, (bits & 2U) != 0};
}

}  // namespace vexolan

#endif  // VEXOLAN_DRIVER_WRITE_FUNCTIONS_H
