#include <algorithm>

#include "image/image_ops.h"

namespace vexolan::image {

void ReadFromImage(const ImageStores& stores, int32_t areaCode, int32_t station, int64_t offset,
                   int64_t count, QByteArray& out) {
    // More elements than a whole area holds can never be read back.
    count = std::min<int64_t>(count, VexolanAreaElements(areaCode));
    if (count <= 0) return;
    // A bit goes out as one byte 0 or 1, a word as two bytes, low byte first.
    const bool bits = VexolanIsBitArea(areaCode);
    const int64_t width = bits ? 1 : 2;
    if (out.size() < width * count) out.resize(static_cast<int>(width * count));
    char* d = out.data();

    ElementCursor cursor(stores, areaCode, station);
    for (int64_t k = 0; k < count; ++k) {
        const int64_t n = offset + k;
        const bool inside = VexolanInArea(areaCode, n);
        if (bits) {
            d[k] = inside && cursor.ReadBit(n) ? 1 : 0;
        } else {
            const uint16_t word = inside ? cursor.ReadWord(n) : 0;
            d[2 * k] = static_cast<char>(word & 0xFF);
            d[2 * k + 1] = static_cast<char>(word >> 8);
        }
    }
}

}  // namespace vexolan::image
