#include <algorithm>

#include "image/image_ops.h"

namespace vexolan::image {

void EchoIntoImage(const ImageStores& stores, const VarRecord& record) {
    const int32_t area = record.areaCode;
    if (VexolanAreaElements(area) == 0) return;
    const QByteArray& data = record.data;
    const auto byteAt = [&data](int64_t i) {
        return static_cast<uint8_t>(data[static_cast<int>(i)]);
    };
    // One data byte per bit, two per word; elements the data does not cover
    // are left as they were, and an unpaired last byte is ignored.
    const bool bits = VexolanIsBitArea(area);
    const int64_t width = bits ? 1 : 2;
    const int64_t elements = std::min<int64_t>(record.count, data.size() / width);

    ElementCursor cursor(stores, area, record.station);
    for (int64_t k = 0; k < elements; ++k) {
        const int64_t n = int64_t{record.address} + k;
        if (!VexolanInArea(area, n)) continue;
        if (bits)
            cursor.WriteBit(n, byteAt(k) == 1);  // only the byte 1 means on
        else
            cursor.WriteWord(n, static_cast<uint16_t>(byteAt(2 * k) | (byteAt(2 * k + 1) << 8)));
    }
}

}  // namespace vexolan::image
