// Private-link request frames: length byte, a fixed header carrying the
// record's fields as they are (no area map), the write data, and an additive
// check byte. Pure functions.
#ifndef VEXOLAN_FRAMING_PRIVATE_FRAMES_H
#define VEXOLAN_FRAMING_PRIVATE_FRAMES_H

#include "vexolan/vexolan.h"

namespace vexolan::framing {

// Both may be handed `storage`, a byte buffer to build the frame's bytes in
// (used when the caller holds it alone; its contents do not matter).

// 22 bytes; any area code (a code other than 0..2 expects a word answer).
ComFrame BuildPrivateRead(const VarRecord& record, QByteArray storage = {});
// 22 + n bytes, the record's data unchanged (words stay low byte first).
ComFrame BuildPrivateWrite(const VarRecord& record, QByteArray storage = {});

}  // namespace vexolan::framing

#endif  // VEXOLAN_FRAMING_PRIVATE_FRAMES_H
