#include "driver/vexolan_state.h"

namespace {

// Up to five transactions of one kind in a row while other work waits.
constexpr int32_t kBurstLimit = 4;

}  // namespace

Vexolan::Chosen Vexolan::ChooseAndBuild(ComInfo& ci) {
    readListRebuilt = false;
    const bool modbus = ci.frameFormat == kVexolanModbusRtu;
    if (!writeList.isEmpty() && writeBurst <= kBurstLimit) {
        listKind = kWriteList;
        if (modbus)
            BuildModbusWrite(writeList.first());
        else
            BuildPrivateWrite(writeList.first());
        ++writeBurst;
        return Chosen::Write;
    }
    if (!onceReadList.isEmpty() && onceBurst <= kBurstLimit) {
        listKind = kOnceReadList;
        if (modbus)
            BuildModbusRead(onceReadList.first());
        else
            BuildPrivateRead(onceReadList.first());
        ++onceBurst;
        return Chosen::OnceRead;
    }
    if (!readList.isEmpty()) {
        listKind = kReadList;
        if (modbus)
            BuildModbusRead(readList.first());
        else
            BuildPrivateRead(readList.first());
        writeBurst = 0;
        onceBurst = 0;
        return Chosen::CyclicRead;
    }
    writeBurst = 0;
    onceBurst = 0;
    ci.cycleDone = 1;
    return Chosen::None;
}

// The head block goes to the end of the cycle. Taking it off the front and
// appending it costs the same at any length; moving it in place shifts every
// block once the list's storage is full.
void Vexolan::RotateReadList() {
    readList.append(readList.takeFirst());
}

// A head record that has no request in the chosen format is finished at once
// without wire traffic, so that the work behind it is never stalled.
void Vexolan::FinishUnframed(Chosen chosen, const ComInfo& ci) {
    switch (chosen) {
        case Chosen::Write:
            writeList.removeFirst();
            break;
        case Chosen::OnceRead: {
            const VarRecord head = onceReadList.takeFirst();
            if (head.originTag == ci.originTag) ReportOnceRead(head, ci, kVexolanReadGivenUp);
            break;
        }
        case Chosen::CyclicRead:
            RotateReadList();
            break;
        case Chosen::None:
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
            const Chosen chosen = ChooseAndBuild(*ci);
            if (!frameQueue.isEmpty() || chosen == Chosen::None) break;
            FinishUnframed(chosen, *ci);
            if (reruns-- <= 0) break;
        }
        if (frameQueue.isEmpty()) return nullptr;
    }
    lock.unlock();
    return &frameQueue.first();
}
