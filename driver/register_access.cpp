// The state object's side of the image: screen reads and writes of values,
// the echo of a write as its frame goes out, and the decoding of an accepted
// answer. imageMutex guards every touch of the stores.
#include <algorithm>
#include <cassert>

#include "core/limits.h"
#include "driver/mutex_held.h"
#include "driver/vexolan_state.h"
#include "image/image_ops.h"
#include "varlists/address.h"

using namespace vexolan;

namespace {

// Byte i of a screen write's data; bytes past its end are 0.
char DataByte(const QByteArray& data, int64_t i) {
    return i < data.size() ? data[static_cast<int>(i)] : '\0';
}

}  // namespace

void Vexolan::DecodeResponse(const uint8_t* bytes, int size) {
    assert(Held(imageMutex));
    const ComInfo* ci = info();
    if (frameQueue.isEmpty() || ci == nullptr) return;
    image::DecodeIntoImage({image, stationBuffers, ci->multiStation != 0}, frameQueue.first(),
                           bytes, size);
}

void Vexolan::EchoWrite(const VarRecord& record) {
    const ComInfo* ci = info();
    QMutexLocker lock(&imageMutex);
    image::EchoIntoImage({image, stationBuffers, ci != nullptr && ci->multiStation != 0}, record);
}

int Vexolan::GetRegisterData(const QString& /*hostText*/, int areaCode, const QString& addressText,
                             int station, QByteArray& out, int count) {
    const ComInfo* ci = info();
    if (ci == nullptr) return 0;
    const int32_t offset = lists::ConvertPlcAddress(areaCode, addressText);
    if (offset < 0) return 0;
    QMutexLocker lock(&imageMutex);
    image::ReadFromImage({image, stationBuffers, ci->multiStation != 0}, areaCode, station, offset,
                         count, out);
    return 1;
}

// While the link works a Modbus write goes into the image as its frame goes
// out. After a failed answer a screen write goes in at once as it is
// queued (in either format), and a Modbus frame built while the link still
// fails does not echo it again; a write the host queued itself then goes in
// only if its frame is built once the link works again. A private-format
// write goes in as its frame goes out, whatever the link.
bool Vexolan::EchoesAt(EchoMoment moment, bool modbus) const {
    const bool failed = lastFailed.load();
    switch (moment) {
        case EchoMoment::Queued:
            return failed;
        case EchoMoment::Framed:
            return !modbus || !failed;
    }
    return false;
}

// Queues one write record, echoed now when EchoesAt says so.
int Vexolan::QueueScreenWrite(const VarRecord& record) {
    const int queued = AddListWriteVar(&record, kVexolanQueueNormal);
    if (EchoesAt(EchoMoment::Queued, record.frameFormat == kVexolanModbusRtu)) EchoWrite(record);
    return queued;
}

// One record per bit, or with function 15 pieces of `perRecord` bits; no
// call writes more bits than an area holds.
int Vexolan::QueueBitWrites(VarRecord& record, int32_t offset, const QByteArray& data, int count,
                            int64_t perRecord) {
    int result = 0;
    const int64_t bits = std::min<int64_t>(count, kVexolanBitAreaBits);
    for (int64_t first = 0; first < bits; first += perRecord) {
        const int64_t pieceBits = std::min(perRecord, bits - first);
        QByteArray pieceData(static_cast<int>(pieceBits), '\0');
        for (int64_t i = 0; i < pieceBits; ++i)
            pieceData[static_cast<int>(i)] = DataByte(data, first + i);
        record.address = Wrap32(offset + first);
        record.count = static_cast<int32_t>(pieceBits);
        record.data = pieceData;
        result = QueueScreenWrite(record);
    }
    return result;
}

// Pieces of at most blockSize words; no call writes more words than an area
// holds.
int Vexolan::QueueWordWrites(VarRecord& record, int32_t offset, const QByteArray& data, int count,
                             int64_t blockSize) {
    int result = 0;
    const int64_t words = std::min<int64_t>(count, kVexolanWordAreaWords);
    for (int64_t first = 0; first < words; first += blockSize) {
        const int64_t pieceWords = std::min(blockSize, words - first);
        QByteArray pieceData(static_cast<int>(2 * pieceWords), '\0');
        for (int64_t b = 0; b < 2 * pieceWords; ++b)
            pieceData[static_cast<int>(b)] = DataByte(data, 2 * first + b);
        record.address = Wrap32(offset + first);
        record.count = static_cast<int32_t>(pieceWords);
        record.data = pieceData;
        result = QueueScreenWrite(record);
    }
    return result;
}

int Vexolan::SetRegisterData(const QString& hostText, int areaCode, const QString& addressText,
                             int station, const QByteArray& data, int count, int hostKey,
                             int hostItem) {
    const ComInfo* ci = info();
    if (ci == nullptr) return 0;
    const int32_t offset = lists::ConvertPlcAddress(areaCode, addressText);
    if (offset < 0) return 0;

    VarRecord record;
    record.hostKey = hostKey;
    record.hostItem = hostItem;
    record.accessKind = kVexolanWrite;
    record.frameFormat = ci->frameFormat;
    record.originTag = ci->originTag;
    record.hostText = hostText;
    record.addressText = addressText;
    record.areaCode = areaCode;
    record.station = ci->multiStation != 0 ? station : ci->stationNo;

    if (ci->runMode != kVexolanWritesToPlc) {
        record.address = offset;
        record.count = count;
        record.data = data;
        EchoWrite(record);
        return 1;
    }
    if (areaCode == kVexolanCoils || areaCode == kVexolanUpperBits) {
        // Function 15 carries the coils of a record, up to a request's
        // bytes of bits; the private format and function 5 take one each.
        const bool pieces = WriteFunctionsNow().coilsAs15 && ci->frameFormat == kVexolanModbusRtu;
        if (pieces && ci->blockSize < 1) return 0;
        return QueueBitWrites(record, offset, data, count, pieces ? 8 * int64_t{ci->blockSize} : 1);
    }
    if (areaCode == kVexolanHoldingRegisters || areaCode == kVexolanUpperRegisters) {
        const int64_t blockSize = ci->blockSize;
        if (blockSize < 1) return 0;
        return QueueWordWrites(record, offset, data, count, blockSize);
    }
    return 0;
}
