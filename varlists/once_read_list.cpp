#include "driver/vexolan_state.h"
#include "image/register_image.h"
#include "varlists/address.h"
#include "varlists/wrap.h"

namespace {

bool SameRequest(const VarRecord& a, const VarRecord& b) {
    return a.hostKey == b.hostKey && a.hostItem == b.hostItem && a.station == b.station &&
           a.areaCode == b.areaCode && a.address == b.address && a.count == b.count;
}

}  // namespace

int Vexolan::AddListOnceReadVar(VarRecord* record, int mode) {
    if (record == nullptr) return 0;
    if (mode == kVexolanQueueDirect) {
        QMutexLocker lock(&listMutex);
        onceReadList.append(*record);
        return onceReadList.size();
    }
    const ComInfo* ci = info();
    if (ci == nullptr) return 0;
    const int32_t offset = ConvertPlcAddress(record->areaCode, record->addressText);
    if (offset < 0) return 0;
    const int64_t n = ci->blockSize;
    if (n < 1) return 0;
    if (record->count < 0) {
        // A negative length names no request; the caller's record stays as given.
        QMutexLocker lock(&listMutex);
        return onceReadList.size();
    }

    record->auxValue1 = 0;
    record->auxValue2 = 0;
    if (ci->multiStation == 0) record->station = ci->stationNo;

    // Bit reads go out in whole bytes on a byte boundary; pieces step by 8
    // bits per unit there and by one word elsewhere.
    int64_t start = offset;
    int64_t units = record->count;
    int64_t step = 1;
    if (VexolanIsBitArea(record->areaCode)) {
        start = offset & ~int64_t{7};
        const int64_t bits = int64_t{offset % 8} + record->count;
        units = bits / 8 + (bits % 8 != 0 ? 1 : 0);
        step = 8;
    } else if (!VexolanIsWordArea(record->areaCode)) {
        start = record->address;
    }
    record->address = Wrap32(start);
    record->count = Wrap32(units);

    int64_t pieces = units / n;
    const int64_t rest = units % n;
    if (rest != 0) ++pieces;
    const int64_t lastUnits = rest != 0 ? rest : n;

    QMutexLocker lock(&listMutex);
    for (int64_t j = 0; j < pieces; ++j) {
        record->address = Wrap32(start + j * n * step);
        record->count = Wrap32(j == pieces - 1 ? lastUnits : n);
        if (onceReadList.size() >= kVexolanQueueLimit) {
            // Every further piece would be dropped: leave the record holding
            // the last request, as if each had been offered.
            record->address = Wrap32(start + (pieces - 1) * n * step);
            record->count = Wrap32(lastUnits);
            break;
        }
        bool waiting = false;
        for (const VarRecord& entry : onceReadList) {
            if (SameRequest(entry, *record)) {
                waiting = true;
                break;
            }
        }
        if (!waiting) onceReadList.append(*record);
    }
    return onceReadList.size();
}
