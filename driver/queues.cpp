// The queueing entry points: each takes listMutex around the list operation
// of varlists/ on the list it names.
#include "driver/vexolan_state.h"
#include "varlists/list_ops.h"

using namespace vexolan;

int Vexolan::AddListWriteVar(const VarRecord* record, int mode) {
    QMutexLocker lock(&listMutex);
    if (record == nullptr) return 0;
    return lists::QueueWrite(writeList, *record, mode);
}

int Vexolan::AddListOnceReadVar(VarRecord* record, int mode) {
    if (record == nullptr) return 0;
    if (mode == kVexolanQueueDirect) {
        QMutexLocker lock(&listMutex);
        onceReadList.append(*record);
        return onceReadList.size();
    }
    const ComInfo* ci = info();
    if (ci == nullptr) return 0;
    const std::optional<lists::OnceReadPieces> plan = lists::CutOnceRead(*record, *ci);
    if (!plan) return 0;
    QMutexLocker lock(&listMutex);
    return lists::QueueOnceRead(onceReadList, *record, *plan);
}

int Vexolan::AddListReadVar(const VarRecord* record) {
    if (record == nullptr) return 0;
    QMutexLocker lock(&listMutex);
    const size_t slot = readList.append(*record);
    // The blocks behind the new one moved one slot up; so do their splits.
    for (lists::BlockSplit& split : splits)
        if (split.slot() >= slot) split.MoveSlot(split.slot() + 1);
    return readList.size();
}

int Vexolan::ReCreatReadVarList(const QList<HostVar*>& vars) {
    ComInfo* ci = info();
    if (ci == nullptr) return 0;
    QMutexLocker lock(&listMutex);
    readList.clear();
    readListRebuilt = true;
    // What was learned of the old blocks' pieces is not known of the new.
    ForgetSplits();
    passSteps = 0;
    if (vars.isEmpty() || ci->blockSize < 1) {
        readList.ShrinkToFit();
        return 0;
    }
    // A new list starts a new polling cycle.
    cycleIndex = 0;
    ci->cycleDone = 0;
    const int blocks = lists::AppendReadBlocks(readList, vars, *ci, pollPolicy.learnHoles);
    // A list shorter than the last one keeps no room it will not use.
    readList.ShrinkToFit();
    return blocks;
}

// A rebuild of the read list makes new blocks: what was learned of the
// old ones' pieces no longer applies.
void Vexolan::ForgetSplits() {
    splits.clear();
    ++splitsGeneration;
}
