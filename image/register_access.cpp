/*
 * Serves the host's reads and writes of PLC elements, addressed by area and address text. A read
 * takes imageMutex and copies from the flat image or the station's buffers, with no exchange with
 * the PLC. A write becomes one or more VarRecords, which go to EchoWrite alone or to the write
 * list, depending on runMode. Both directions return 0 when there is no ComInfo or the address
 * text converts to a negative number.
 */
#include <algorithm>

#include "driver/vexolan_state.h"
#include "image/image_ops.h"
#include "varlists/address.h"
#include "varlists/wrap.h"

namespace {

void GrowTo(QByteArray& out, int64_t size) {
    // A longer buffer keeps its size, so bytes past the copied elements stay as the caller left
    // them.
    if (out.size() < size) out.resize(static_cast<int>(size));
}

}  // namespace

void ReadFromImage(const ImageStores& stores, int32_t areaCode, int32_t station, int64_t offset,
                   int64_t count, QByteArray& out) {
    // More elements than a whole area holds can never be read back.
    count = std::min<int64_t>(count, VexolanAreaElements(areaCode));
    // A count of zero or less leaves `out` untouched.
    if (count <= 0) return;
    if (VexolanIsBitArea(areaCode)) {
        GrowTo(out, count);
        // Carries the index found last into the next lookup; -1 means none yet. Eight neighbouring
        // bits share one buffer, so the same index often serves again.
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
                    // Bit 13, for example, is bit 5 of the buffer keyed by address 8. An empty
                    // value reads as 0.
                    on = !value.isEmpty() && ((static_cast<uint8_t>(value[0]) >> (n & 7)) & 1);
                }
            }
            d[i] = on ? 1 : 0;
        }
    } else {
        GrowTo(out, 2 * count);
        int near = -1;
        // Taken only after GrowTo, since a resize may move the bytes.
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
            // The word 0x1234 goes out as 0x34, then 0x12.
            d[2 * k] = static_cast<char>(low);
            d[2 * k + 1] = static_cast<char>(high);
        }
    }
}

int Vexolan::GetRegisterData(const QString& /*hostText*/, int areaCode, const QString& addressText,
                             int station, QByteArray& out, int count) {
    const ComInfo* ci = info();
    if (ci == nullptr) return 0;
    const int32_t offset = ConvertPlcAddress(areaCode, addressText);
    if (offset < 0) return 0;
    QMutexLocker lock(&imageMutex);
    ReadFromImage({image, stationBuffers, ci->multiStation != 0}, areaCode, station, offset, count,
                  out);
    // 1 says that the address was usable, not that the elements lay inside the area; those outside
    // were filled with 0.
    return 1;
}

int Vexolan::SetRegisterData(const QString& hostText, int areaCode, const QString& addressText,
                             int station, const QByteArray& data, int count, int hostKey,
                             int hostItem) {
    const ComInfo* ci = info();
    if (ci == nullptr) return 0;
    const int32_t p = ConvertPlcAddress(areaCode, addressText);
    if (p < 0) return 0;

    VarRecord record;
    record.hostKey = hostKey;
    record.hostItem = hostItem;
    record.accessKind = kVexolanWrite;
    record.frameFormat = ci->frameFormat;
    record.originTag = ci->originTag;
    record.hostText = hostText;
    record.addressText = addressText;
    record.areaCode = areaCode;
    // With a single station the caller's `station` is ignored.
    record.station = ci->multiStation != 0 ? station : ci->stationNo;

    // In the other run modes the whole block goes to EchoWrite as one record and nothing is
    // queued.
    if (ci->runMode != kVexolanWritesToPlc) {
        record.address = p;
        record.count = count;
        record.data = data;
        EchoWrite(record);
        return 1;
    }

    const auto byteAt = [&data](int64_t i) {
        // Data shorter than `count` is padded with zeros, so a queued record carries all the bytes
        // its count promises.
        return i < data.size() ? data[static_cast<int>(i)] : '\0';
    };
    // Queue one record, and while the link has failed show the value at once:
    // the frame builder will not echo it then.
    const auto queue = [this](const VarRecord& r) {
        const int queued = AddListWriteVar(&r, 0);
        if (lastFailed.load()) EchoWrite(r);
        return queued;
    };
    // Ends up as the answer for the last record queued, and stays 0 if `count` is zero or less.
    int result = 0;
    if (areaCode == kVexolanCoils || areaCode == kVexolanUpperBits) {
        // One record per bit; no call writes more bits than an area holds.
        const int64_t bits = std::min<int64_t>(count, kVexolanBitAreaBits);
        for (int64_t i = 0; i < bits; ++i) {
            record.address = Wrap32(p + i);
            record.count = 1;
            record.data = QByteArray(1, byteAt(i));
            result = queue(record);
        }
        return result;
    }
    if (areaCode == kVexolanHoldingRegisters || areaCode == kVexolanUpperRegisters) {
        const int64_t n = ci->blockSize;
        // A step of zero would keep the loop below from ever advancing.
        if (n < 1) return 0;
        const int64_t words = std::min<int64_t>(count, kVexolanWordAreaWords);
        for (int64_t first = 0; first < words; first += n) {
            // With blockSize 16, 40 words become pieces of 16, 16 and 8 at p, p + 16 and p + 32,
            // whose data start at bytes 0, 32 and 64.
            const int64_t pieceWords = std::min(n, words - first);
            QByteArray pieceData(static_cast<int>(2 * pieceWords), '\0');
            for (int64_t b = 0; b < 2 * pieceWords; ++b)
                pieceData[static_cast<int>(b)] = byteAt(2 * first + b);
            record.address = Wrap32(p + first);
            record.count = static_cast<int32_t>(pieceWords);
            record.data = pieceData;
            result = queue(record);
        }
        return result;
    }
    // Other areas are not queued for writing.
    return 0;
}
