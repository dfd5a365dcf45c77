#include "varlists/list_ops.h"

namespace vexolan::lists {

namespace {

bool SameTarget(const VarRecord& a, const VarRecord& b) {
    return a.station == b.station && a.areaCode == b.areaCode && a.address == b.address &&
           a.count == b.count;
}

}  // namespace

int QueueWrite(QList<VarRecord>& writeList, const VarRecord& record, int mode) {
    if (mode == kVexolanQueueDirect || writeList.size() < 2) {
        writeList.append(record);
        return writeList.size();
    }
    // A waiting write to the same target takes the newer value in place; the
    // head is being sent and is never touched.
    for (int i = 1; i < writeList.size(); ++i) {
        if (SameTarget(writeList[i], record)) {
            writeList[i] = record;
            return writeList.size();
        }
    }
    if (writeList.size() < kVexolanQueueLimit) writeList.append(record);
    return writeList.size();
}

}  // namespace vexolan::lists
