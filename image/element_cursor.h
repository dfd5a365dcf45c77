// Element access to PLC memory in either store: the flat RegisterImage in
// single-station mode, or the buffers of one station in multi-station mode.
// Decode, echo and the screens' reads each walk a block element by element
// through one cursor, so each is one loop whatever the store.
//
// Every address passed in must lie inside the cursor's area
// (VexolanInArea); the flat image is never checked. One cursor at a time
// (see StationBuffers::Cursor); the caller holds imageMutex.
#ifndef VEXOLAN_IMAGE_ELEMENT_CURSOR_H
#define VEXOLAN_IMAGE_ELEMENT_CURSOR_H

#include <cassert>
#include <cstdint>

#include "image/register_image.h"
#include "image/station_buffers.h"

namespace vexolan::image {

struct ImageStores {
    RegisterImage& image;
    StationBuffers& stationBuffers;
    bool multiStation;
};

class ElementCursor {
  public:
    ElementCursor(const ImageStores& stores, int32_t areaCode, int32_t station)
        : stores_(stores), buffers_(stores.stationBuffers, station, areaCode), area_(areaCode) {}

    // Bit `n` of a bit area. A station element holds the eight bits from
    // its byte-aligned address; one not known (empty) reads as 0.
    bool ReadBit(int64_t n) {
        assert(VexolanInArea(area_, n));
        if (!stores_.multiStation) return stores_.image.Bit(area_, n);
        return ((Element(n & ~int64_t{7}).Byte(0) >> (n & 7)) & 1) != 0;
    }

    // Sets or clears bit `n`. A station byte that is not known (its last
    // answer ended early) is left alone: it waits for the next good answer
    // rather than taking one bit.
    void WriteBit(int64_t n, bool on) {
        assert(VexolanInArea(area_, n));
        if (!stores_.multiStation) {
            stores_.image.SetBit(area_, n, on);
            return;
        }
        StationBuffers::Element byte = Element(n & ~int64_t{7});
        if (byte.IsEmpty()) return;
        const auto mask = static_cast<uint8_t>(1u << (n & 7));
        const uint8_t first = byte.Byte(0);
        byte.Fill(static_cast<uint8_t>(on ? (first | mask) : (first & ~mask)));
    }

    // The eight bits of a bit-area byte at once, keyed by the bit address of
    // its first bit: the flat image stores byte n / 8, the station buffers
    // the element of key `n` itself.
    void WriteBitByte(int64_t n, uint8_t byte) {
        assert(VexolanIsBitArea(area_) && VexolanInArea(area_, n));
        if (!stores_.multiStation)
            stores_.image.bits[area_][n >> 3] = byte;
        else
            Element(n).Fill(byte);
    }

    // Word `n` of a word area; a station word that is not known reads as 0.
    uint16_t ReadWord(int64_t n) {
        assert(VexolanInArea(area_, n));
        if (!stores_.multiStation) return stores_.image.Word(area_, n);
        const StationBuffers::Element word = Element(n);
        return static_cast<uint16_t>(word.Byte(0) | (word.Byte(1) << 8));
    }

    // Station buffers hold a word low byte first, as the host does.
    void WriteWord(int64_t n, uint16_t word) {
        assert(VexolanInArea(area_, n));
        if (!stores_.multiStation)
            stores_.image.Word(area_, n) = word;
        else
            Element(n).Fill(static_cast<uint8_t>(word & 0xFF), static_cast<uint8_t>(word >> 8));
    }

    // Marks the element under `n` (a word, or the byte keyed by `n`) as not
    // known, so that it reads as 0 until a good answer fills it. The flat
    // image has no such mark and keeps its value.
    void Forget(int64_t n) {
        assert(VexolanInArea(area_, n));
        if (stores_.multiStation) Element(n).Clear();
    }

  private:
    StationBuffers::Element Element(int64_t address) {
        return buffers_.At(static_cast<int32_t>(address));
    }

    const ImageStores& stores_;
    StationBuffers::Cursor buffers_;
    int32_t area_;
};

}  // namespace vexolan::image

#endif  // VEXOLAN_IMAGE_ELEMENT_CURSOR_H
