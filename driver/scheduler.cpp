#include <cassert>

#include "driver/mutex_held.h"
#include "driver/vexolan_state.h"

using namespace vexolan;

namespace {

// While other work waits, at most five transactions of one kind go out in a
// row: a burst counter is checked before it counts the transaction.
constexpr int32_t kBurstTransactions = 5;

bool BurstLeft(int32_t burst) {
    return burst < kBurstTransactions;
}

}  // namespace

ListKind Vexolan::ChooseAndBuild(ComInfo& ci) {
    assert(Held(listMutex) && frameQueue.isEmpty());
    readListRebuilt = false;
    const bool modbus = ci.frameFormat == kVexolanModbusRtu;
    policyFlight = PolicyFlight();
    if (!writeList.isEmpty() && BurstLeft(writeBurst)) {
        listKind = ListKind::Write;
        if (pollPolicy.active()) NoteProbe(writeList.first(), ci);
        if (modbus)
            BuildModbusWrite(writeList.first());
        else
            BuildPrivateWrite(writeList.first());
        ++writeBurst;
        return ListKind::Write;
    }
    if (!onceReadList.isEmpty() && BurstLeft(onceBurst)) {
        listKind = ListKind::OnceRead;
        if (pollPolicy.active()) NoteProbe(onceReadList.first(), ci);
        if (modbus)
            BuildModbusRead(onceReadList.first());
        else
            BuildPrivateRead(onceReadList.first());
        ++onceBurst;
        return ListKind::OnceRead;
    }
    // Under the poll policy every block may be resting: then nothing is sent.
    if (!readList.isEmpty() && (!pollPolicy.active() || BuildPolicyRead(ci, modbus))) {
        listKind = ListKind::Read;
        if (!pollPolicy.active()) {
            if (modbus)
                BuildCyclicModbusRead();
            else
                BuildPrivateRead(readList.first());
        }
        writeBurst = 0;
        onceBurst = 0;
        return ListKind::Read;
    }
    writeBurst = 0;
    onceBurst = 0;
    ci.cycleDone = 1;
    return ListKind::None;
}

// A head record that has no request in the chosen format is finished at once
// without wire traffic, so that the work behind it is never stalled.
void Vexolan::FinishUnframed(ListKind chosen, const ComInfo& ci) {
    assert(Held(listMutex));
    switch (chosen) {
        case ListKind::Write:
            writeList.removeFirst();
            break;
        case ListKind::OnceRead: {
            const VarRecord head = onceReadList.takeFirst();
            if (head.originTag == ci.originTag) ReportOnceRead(head, ci, kVexolanReadGivenUp);
            break;
        }
        case ListKind::Read:
            RotateReadList();
            break;
        case ListKind::None:
            break;
    }
}

ComFrame* Vexolan::ComCommunication() {
    ComInfo* ci = info();
    if (ci == nullptr) return nullptr;
    QMutexLocker lock(&listMutex);
    if (frameQueue.isEmpty()) {
        int reruns = writeList.size() + onceReadList.size() + readList.size();
        for (;;) {
            const ListKind chosen = ChooseAndBuild(*ci);
            if (!frameQueue.isEmpty() || chosen == ListKind::None) break;
            FinishUnframed(chosen, *ci);
            if (reruns-- <= 0) break;
        }
        if (frameQueue.isEmpty()) return nullptr;
    }
    lock.unlock();
    return &frameQueue.first();
}
