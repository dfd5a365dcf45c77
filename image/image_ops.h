// Operations on the two stores of PLC memory (the flat RegisterImage and the
// per-station buffers). They work on the stores passed in; the state object
// holds imageMutex around them. Nothing outside an area is ever read or
// written: elements beyond an area's bounds are skipped one by one.
#ifndef VEXOLAN_IMAGE_IMAGE_OPS_H
#define VEXOLAN_IMAGE_IMAGE_OPS_H

#include <cstdint>

#include "image/element_cursor.h"
#include "vexolan/vexolan.h"

namespace vexolan::image {

// Copies a write record's data into memory before the PLC confirms it: a bit
// per data byte (only the byte 1 means on), a word per two data bytes (low
// byte first). Elements the data does not cover are left as they were, and
// in multi-station mode get no buffer.
void EchoIntoImage(const ImageStores& stores, const VarRecord& record);

// Copies the data bytes of an accepted answer, located by the head frame's
// dataOffset and dataLength, into memory: whole bytes for bit blocks, words
// high byte first on the wire. `size` is the number of answer bytes.
void DecodeIntoImage(const ImageStores& stores, const ComFrame& head, const uint8_t* bytes,
                     int size);

// Copies `count` elements starting at element `offset` into `out` (a bit as
// 0 or 1, a word low byte first), growing `out` but never shortening it.
// Elements outside the area read as 0.
void ReadFromImage(const ImageStores& stores, int32_t areaCode, int32_t station, int64_t offset,
                   int64_t count, QByteArray& out);

}  // namespace vexolan::image

#endif  // VEXOLAN_IMAGE_IMAGE_OPS_H
