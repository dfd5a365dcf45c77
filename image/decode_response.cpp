#include <algorithm>

#include "core/limits.h"
#include "image/image_ops.h"

namespace vexolan::image {

void DecodeIntoImage(const ImageStores& stores, const ComFrame& head, const uint8_t* bytes,
                     int size) {
    const int32_t area = head.var.areaCode;
    const int64_t offset = head.dataOffset;
    const int64_t length = head.dataLength;
    if (length <= 0 || offset < 0 || VexolanAreaElements(area) == 0) return;

    // Data byte k of a bit block holds bits address + 8k .. address + 8k + 7;
    // data bytes 2k, 2k + 1 of a word block hold word address + k, high byte
    // first.
    const bool bits = VexolanIsBitArea(area);
    const int64_t stride = bits ? kBitsPerByte : 1;
    const int64_t width = bits ? 1 : 2;
    const int64_t address = head.var.address;
    // Only the elements that lie inside the area are walked.
    const int64_t first = address < 0 ? UnitsCovering(-address, stride) : 0;
    const int64_t room = VexolanAreaElements(area) - address;
    const int64_t end = room > 0 ? std::min(length / width, UnitsCovering(room, stride)) : 0;

    // The polling path: a whole answer is copied in one sweep, into the flat
    // image or a page of station elements at a time.
    const bool whole = first < end && offset + width * end <= size;
    if (whole && stores.multiStation) {
        StationBuffers::Cursor(stores.stationBuffers, head.var.station, area)
            .FillFromWire(static_cast<int32_t>(address + stride * first), end - first,
                          bytes + offset + width * first);
        return;
    }
    if (whole) {
        const uint8_t* from = bytes + offset + width * first;
        if (bits) {
            std::copy(from, from + (end - first), &stores.image.bits[area][(address >> 3) + first]);
        } else {
            for (int64_t k = 0; k < end - first; ++k)
                stores.image.Word(area, address + first + k) =
                    static_cast<uint16_t>((from[2 * k] << 8) | from[2 * k + 1]);
        }
        return;
    }
    ElementCursor cursor(stores, area, head.var.station);
    for (int64_t k = first; k < end; ++k) {
        const int64_t n = address + stride * k;
        const int64_t at = offset + width * k;
        // An answer that ends early leaves the rest not known.
        if (at + width > size) {
            cursor.Forget(n);
        } else if (bits) {
            cursor.WriteBitByte(n, bytes[at]);
        } else {
            cursor.WriteWord(n, static_cast<uint16_t>((bytes[at] << 8) | bytes[at + 1]));
        }
    }
}

}  // namespace vexolan::image
