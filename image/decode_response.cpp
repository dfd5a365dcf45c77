#include "image/image_ops.h"

void DecodeIntoImage(const ImageStores& stores, const ComFrame& head, const uint8_t* bytes,
                     int size) {
    const int32_t area = head.var.areaCode;
    const int64_t o = head.dataOffset;
    const int64_t length = head.dataLength;
    const int64_t a = head.var.address;
    const int32_t station = head.var.station;
    const auto have = [&](int64_t i) { return i >= 0 && i < size; };
    if (length <= 0 || o < 0) return;

    if (VexolanIsBitArea(area)) {
        // Byte j of the data holds bits a + 8j .. a + 8j + 7.
        StationBuffers::Cursor buffers(stores.stationBuffers, station, area);
        const int64_t firstByte = a >> 3;  // floor: a negative block start stays outside
        for (int64_t j = 0; j < length; ++j) {
            if (!stores.multiStation) {
                if (!have(o + j)) break;
                const int64_t byte = firstByte + j;
                if (byte >= 0 && byte < kVexolanBitAreaBytes)
                    stores.image.bits[area][byte] = bytes[o + j];
                continue;
            }
            const int64_t key = a + 8 * j;
            if (key >= kVexolanBitAreaBits) break;
            if (key < 0) continue;
            StationBuffers::Element value = buffers.At(static_cast<int32_t>(key));
            // A missing byte leaves the buffer empty, which reads as zero.
            if (have(o + j))
                value.Fill(bytes[o + j]);
            else
                value.Clear();
        }
    } else if (VexolanIsWordArea(area)) {
        const int64_t words = length / 2;
        StationBuffers::Cursor buffers(stores.stationBuffers, station, area);
        for (int64_t k = 0; k < words; ++k) {
            const int64_t w = a + k;
            const bool present = have(o + 2 * k + 1);
            if (!stores.multiStation) {
                if (!present) break;
                if (VexolanInArea(area, w))
                    stores.image.Word(area, w) =
                        static_cast<uint16_t>((bytes[o + 2 * k] << 8) | bytes[o + 2 * k + 1]);
                continue;
            }
            if (w >= kVexolanWordAreaWords) break;
            if (w < 0) continue;
            StationBuffers::Element value = buffers.At(static_cast<int32_t>(w));
            // Station buffers hold the word low byte first, as the host does.
            if (present)
                value.Fill(bytes[o + 2 * k + 1], bytes[o + 2 * k]);
            else
                value.Clear();
        }
    }
}
