#include <algorithm>

#include "image/image_ops.h"

namespace {

void GrowTo(QByteArray& out, int64_t size) {
    if (out.size() < size) out.resize(static_cast<int>(size));
}

}  // namespace

void ReadFromImage(const ImageStores& stores, int32_t areaCode, int32_t station, int64_t offset,
                   int64_t count, QByteArray& out) {
    // More elements than a whole area holds can never be read back.
    count = std::min<int64_t>(count, VexolanAreaElements(areaCode));
    if (count <= 0) return;
    if (VexolanIsBitArea(areaCode)) {
        GrowTo(out, count);
        StationBuffers::Cursor buffers(stores.stationBuffers, station, areaCode);
        char* d = out.data();
        for (int64_t i = 0; i < count; ++i) {
            const int64_t n = offset + i;
            bool on = false;
            if (VexolanInArea(areaCode, n)) {
                if (!stores.multiStation) {
                    on = stores.image.Bit(areaCode, n);
                } else {
                    const StationBuffers::Element value =
                        buffers.At(static_cast<int32_t>(n & ~int64_t{7}));
                    on = ((value.Byte(0) >> (n & 7)) & 1) != 0;
                }
            }
            d[i] = on ? 1 : 0;
        }
    } else {
        GrowTo(out, 2 * count);
        StationBuffers::Cursor buffers(stores.stationBuffers, station, areaCode);
        char* d = out.data();
        for (int64_t k = 0; k < count; ++k) {
            const int64_t w = offset + k;
            uint8_t low = 0, high = 0;
            if (VexolanInArea(areaCode, w)) {
                if (!stores.multiStation) {
                    const uint16_t word = stores.image.Word(areaCode, w);
                    low = static_cast<uint8_t>(word & 0xFF);
                    high = static_cast<uint8_t>(word >> 8);
                } else {
                    const StationBuffers::Element value = buffers.At(static_cast<int32_t>(w));
                    low = value.Byte(0);
                    high = value.Byte(1);
                }
            }
            d[2 * k] = static_cast<char>(low);
            d[2 * k + 1] = static_cast<char>(high);
        }
    }
}
