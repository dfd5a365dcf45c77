// The write functions as the driver keeps them: the host's record read once.
#ifndef VEXOLAN_DRIVER_WRITE_FUNCTIONS_H
#define VEXOLAN_DRIVER_WRITE_FUNCTIONS_H

#include "framing/modbus_frames.h"
#include "vexolan/vexolan.h"

namespace vexolan {

// Reads the host's record as far as its `size`; fields past it, and a null
// record, read as off.
framing::WriteFunctions ReadWriteFunctions(const VexolanWriteFunctions* record);

}  // namespace vexolan

#endif  // VEXOLAN_DRIVER_WRITE_FUNCTIONS_H
