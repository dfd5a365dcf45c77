#include "driver/vexolan_state.h"

int Vexolan::AddListWriteVar(const VarRecord* record, int mode) {
    QMutexLocker lock(&listMutex);
    if (record == nullptr) return 0;
    if (mode == kVexolanQueueDirect || writeList.size() < 2) {
        writeList.append(*record);
        return writeList.size();
    }
    // A waiting write to the same target takes the newer value in place; the
    // head is being sent and is never touched.
    for (int i = 1; i < writeList.size(); ++i) {
        VarRecord& waiting = writeList[i];
        if (waiting.station == record->station && waiting.areaCode == record->areaCode &&
            waiting.address == record->address && waiting.count == record->count) {
            waiting = *record;
            return writeList.size();
        }
    }
    if (writeList.size() < kVexolanQueueLimit) writeList.append(*record);
    return writeList.size();
}
