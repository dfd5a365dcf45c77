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
        int near = -1;
        char* d = out.data();
        for (int64_t i = 0; i < count; ++i) {
            const int64_t n = offset + i;
            bool on = false;
            if (VexolanInArea(areaCode, n)) {
                if (!stores.multiStation) {
                    on = stores.image.Bit(areaCode, n);
                } else {
                    const int index = stores.stationBuffers.FindStationBuffer(
                        station, areaCode, static_cast<int32_t>(n & ~int64_t{7}), near);
                    near = index;
                    const QByteArray& value = stores.stationBuffers[index].value;
                    on = !value.isEmpty() && ((static_cast<uint8_t>(value[0]) >> (n & 7)) & 1);
                }
            }
            d[i] = on ? 1 : 0;
        }
    } else {
        GrowTo(out, 2 * count);
        int near = -1;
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
                    const int index = stores.stationBuffers.FindStationBuffer(
                        station, areaCode, static_cast<int32_t>(w), near);
                    near = index;
                    const QByteArray& value = stores.stationBuffers[index].value;
                    if (value.size() >= 2) {
                        low = static_cast<uint8_t>(value[0]);
                        high = static_cast<uint8_t>(value[1]);
                    }
                }
            }
            d[2 * k] = static_cast<char>(low);
            d[2 * k + 1] = static_cast<char>(high);
        }
    }
}
