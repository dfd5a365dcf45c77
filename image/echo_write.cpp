#include <algorithm>

#include "image/image_ops.h"

void EchoIntoImage(const ImageStores& stores, const VarRecord& record) {
    const int32_t area = record.areaCode;
    const QByteArray& d = record.data;
    const auto byteAt = [&d](int64_t i) { return static_cast<uint8_t>(d[static_cast<int>(i)]); };
    const int64_t a = record.address;
    if (VexolanIsBitArea(area)) {
        // One data byte per bit: elements past the data are not touched.
        const int64_t n = std::min<int64_t>(record.count, d.size());
        StationBuffers::Cursor buffers(stores.stationBuffers, record.station, area);
        for (int64_t i = 0; i < n; ++i) {
            const int64_t b = a + i;
            if (!VexolanInArea(area, b)) continue;
            const bool on = byteAt(i) == 1;
            if (!stores.multiStation) {
                stores.image.SetBit(area, b, on);
                continue;
            }
            StationBuffers::Element value = buffers.At(static_cast<int32_t>(b & ~int64_t{7}));
            // An empty value marks a byte whose last answer ended early; it
            // waits for the next good answer rather than taking one bit.
            if (value.IsEmpty()) continue;
            const auto mask = static_cast<uint8_t>(1u << (b & 7));
            const uint8_t first = value.Byte(0);
            value.Fill(static_cast<uint8_t>(on ? (first | mask) : (first & ~mask)));
        }
    } else if (VexolanIsWordArea(area)) {
        // Two data bytes per word; an unpaired last byte is ignored.
        const int64_t n = std::min<int64_t>(record.count, d.size() / 2);
        StationBuffers::Cursor buffers(stores.stationBuffers, record.station, area);
        for (int64_t k = 0; k < n; ++k) {
            const int64_t w = a + k;
            if (!VexolanInArea(area, w)) continue;
            if (!stores.multiStation) {
                stores.image.Word(area, w) =
                    static_cast<uint16_t>(byteAt(2 * k) | (byteAt(2 * k + 1) << 8));
                continue;
            }
            buffers.At(static_cast<int32_t>(w)).Fill(byteAt(2 * k), byteAt(2 * k + 1));
        }
    }
}
