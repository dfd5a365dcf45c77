// Modbus RTU request frames: a record in, one ComFrame out (or none when
// the record has no request in this format), with the answer check the
// driver keeps beside it. Pure functions.
#ifndef VEXOLAN_FRAMING_MODBUS_FRAMES_H
#define VEXOLAN_FRAMING_MODBUS_FRAMES_H

#include <optional>

#include "framing/modbus_functions.h"
#include "vexolan/vexolan.h"

namespace vexolan::framing {

// Function and reference base of an area's reads or writes, from the
// host header's kVexolanAreaWire; none for an area that has no such request
// (areas 0 and 3 cannot be written).
struct AreaMapping {
    ModbusFunction function;
    uint32_t base;
};
std::optional<AreaMapping> ReadMapping(int32_t areaCode);
std::optional<AreaMapping> WriteMapping(int32_t areaCode);

// A request and what its answer must repeat.
struct ModbusFrame {
    ComFrame frame;
    AnswerCheck check;
};

// Every builder may be handed `storage`, a byte buffer to build the frame's
// bytes in (the bytes of the frame before, on the polling path); it is used
// when the caller holds it alone, and its contents do not matter.

// Read of areas 0..2 (count in bytes, 8 bits each) or 3..5 (count in words).
std::optional<ModbusFrame> BuildModbusRead(const VarRecord& record, QByteArray storage = {});
// The functions a write goes as beyond the area's own (VexolanWriteFunctions).
// All off: the frames are those of a driver without them.
struct WriteFunctions {
    bool registersAs16 = false;  // one word as function 16 rather than 6
    bool coilsAs15 = false;      // a coil record as one function 15 of its count
};

// Write of a coil (areas 1, 2) or of registers (areas 4, 5): function 6 for
// a count of 1, 16 otherwise (the quantity and byte count fields keep the
// low bits of larger counts). A word that `data` does not cover with two
// bytes goes out as 00 00. A negative count, or one above the 65536 words of
// a whole area, has no frame. With `functions`: one word as function 16;
// coils as function 15 of `count` coils (at least 1), packed eight to a
// byte from the lowest bit, each on where its data byte is 1; a count above
// the bits of a whole area has no frame.
std::optional<ModbusFrame> BuildModbusWrite(const VarRecord& record, QByteArray storage = {},
                                            WriteFunctions functions = {});

// BuildModbusRead over a frame the caller holds, the polling path: every
// field is written, the frame's own byte buffer reused when the frame holds
// it alone. `record` may be frame.var itself. Nothing, and `frame`
// untouched, when the record has no read in this format.
std::optional<AnswerCheck> BuildModbusReadInto(const VarRecord& record, ComFrame& frame);

}  // namespace vexolan::framing

#endif  // VEXOLAN_FRAMING_MODBUS_FRAMES_H
