#include <algorithm>

#include "core/limits.h"
#include "driver/vexolan_state.h"
#include "framing/answer_match.h"
#include "framing/checksums.h"

namespace {

enum CheckResult { kBad = 0, kDecode = 1, kNothingToDecode = 2 };

// The cause on the path the frame's record takes.
VexolanGiveUp OnPath(VexolanGiveUp cause, bool standard) {
    return standard ? cause : VexolanAlternateCause(cause);
}

bool SameVariable(const VarRecord& a, const VarRecord& b) {
    return a.hostKey == b.hostKey && a.hostItem == b.hostItem;
}

// Every field but the data, which the result record never carries.
void CopyIntoResult(VarRecord& result, const VarRecord& head) {
    result = head;
    result.data = QByteArray();
}

}  // namespace

int Vexolan::CheckResponse(const uint8_t* bytes, int available, int count) const {
    const ComFrame& frame = frameQueue.first();
    if (frame.var.station == 0 && count == 0) return kNothingToDecode;  // broadcast
    if (count < 2 || available < count) return kBad;
    const uint16_t crc = Crc16ModbusUpdate(0xFFFF, bytes, static_cast<size_t>(count) - 2);
    if (bytes[count - 2] != (crc & 0xFF) || bytes[count - 1] != (crc >> 8)) return kBad;
    // A sound answer to another request (a late one) is no answer to this one.
    if (!framing::AnswerMatchesRequest(frame, bytes, count)) return kBad;
    switch (frame.var.accessKind) {
        case kVexolanRead:
            return kDecode;
        case kVexolanWrite:
            return kNothingToDecode;
        default:
            return kBad;
    }
}

void Vexolan::StoreStatus(int code) {
    QMutexLocker lock(&listMutex);
    resultRecord.status = code;
}

void Vexolan::ReportOnceRead(const VarRecord& head, const ComInfo& ci, int outcome) {
    // A later piece of the same variable still waits: that one reports.
    for (const VarRecord& entry : onceReadList)
        if (SameVariable(entry, head)) return;
    if (VexolanCallback cb = callback.load())
        cb(ci.callbackTag, head.hostKey, head.hostItem, outcome);
}

VarRecord* Vexolan::DataCom(const QByteArray* response, int count) {
    resultRecord.status = kVexolanAccepted;  // only the communication thread reads it
    if (frameQueue.isEmpty()) return &resultRecord;
    ComInfo* ci = info();
    if (ci == nullptr) {
        // Without settings nothing can be judged: the frame stays and goes
        // out again once the settings are back.
        StoreStatus(kVexolanRetry);
        return &resultRecord;
    }

    const uint8_t* bytes =
        response != nullptr ? reinterpret_cast<const uint8_t*>(response->constData()) : nullptr;
    const int available = response != nullptr ? response->size() : 0;
    const ComFrame& head = frameQueue.first();
    const bool standard = head.var.originTag == ci->originTag;
    const int32_t hostKey = head.var.hostKey;

    int code;
    if (count == 0 && head.responseLength != 0) {
        code = VexolanGiveUpCode(OnPath(kVexolanGiveUpNothingReceived, standard), hostKey);
    } else if (count != head.responseLength && head.responseLength != kVexolanAnyResponseLength) {
        code = VexolanGiveUpCode(OnPath(kVexolanGiveUpWrongLength, standard), hostKey);
    } else {
        const int check = CheckResponse(bytes, available, count);
        if (check == kBad) {
            code = VexolanGiveUpCode(OnPath(kVexolanGiveUpBadCheck, standard), hostKey);
        } else if (standard) {
            if (check == kDecode) {
                QMutexLocker lock(&imageMutex);
                DecodeResponse(bytes, count);
            }
            code = kVexolanAccepted;
        } else if (head.var.auxValue1 != kVexolanDecodeOnAlternate) {
            code = kVexolanAcceptedAlternate;
        } else {
            {
                QMutexLocker lock(&imageMutex);
                DecodeResponse(bytes, count);
            }
            code = ci->framesDone == 1 ? kVexolanAcceptedAlternate : kVexolanAccepted;
        }
    }

    // The record the frame served: the block a cyclic transaction names when
    // the list was rebuilt under it, and the key of the drop after a give-up
    // when the list it came from was emptied in the meantime.
    VarRecord served;
    if (VexolanIsAccepted(code)) {
        lastFailed.store(false);
        // Failures count per frame: only failed answers in a row give up.
        ci->retryCount = 0;
        served = std::move(frameQueue.first().var);
        frameQueue.removeFirst();
        ci->framesDone = Wrap32(int64_t{ci->framesDone} + 1);
        if (ci->framesDone < ci->frameCount) {
            StoreStatus(code);
            return &resultRecord;
        }
    } else {
        lastFailed.store(true);
        ci->retryCount = Wrap32(int64_t{ci->retryCount} + 1);
        const bool retry = ci->retryCount <= ci->retryLimit;
        {
            // Any failed answer, even one that will be retried, restarts the cycle.
            QMutexLocker lock(&listMutex);
            cycleIndex = 0;
            ci->cycleDone = 0;
            if (retry) resultRecord.status = kVexolanRetry;
        }
        if (retry) return &resultRecord;
        ci->retryCount = 0;
        served = std::move(frameQueue.first().var);
        frameQueue.clear();
    }
    const bool gaveUp = lastFailed.load();

    QMutexLocker lock(&listMutex);
    // A block of a list rebuilt since its frame was built is no longer the
    // list's head: the rebuilt list starts its cycle at its own head.
    const bool staleBlock = listKind == ListKind::Read && readListRebuilt;
    // A transaction accepted on the standard path counts toward the end of
    // the polling cycle.
    if (!gaveUp && standard && !staleBlock && ci->cycleDone == 0) {
        ++cycleIndex;
        if (cycleIndex > readList.size()) {
            cycleIndex = 0;
            ci->cycleDone = 1;
        }
    }
    bool finished = false;
    bool reportGiveUp = false;
    VarRecord finishedOnceRead;
    switch (listKind) {
        case ListKind::Write:
            if (!writeList.isEmpty()) {
                CopyIntoResult(resultRecord, writeList.first());
                writeList.removeFirst();
                finished = true;
            }
            break;
        case ListKind::OnceRead:
            if (!onceReadList.isEmpty()) {
                VarRecord finishedHead = onceReadList.takeFirst();
                if (standard && !gaveUp) {
                    ReportOnceRead(finishedHead, *ci, kVexolanReadDone);
                } else if (standard) {
                    // Reported after the drop: the pieces that would have
                    // reported for it may be dropped with the rest.
                    reportGiveUp = true;
                    finishedOnceRead = finishedHead;
                }
                CopyIntoResult(resultRecord, finishedHead);
                finished = true;
            }
            break;
        case ListKind::Read:
            if (staleBlock) {
                CopyIntoResult(resultRecord, served);
                finished = true;
            } else if (!readList.isEmpty()) {
                CopyIntoResult(resultRecord, readList.first());
                RotateReadList();
                finished = true;
            }
            break;
        case ListKind::None:
            break;
    }

    if (gaveUp) {
        if (ci->multiStation == 0) {
            onceReadList.clear();
            writeList.clear();
        } else {
            const int32_t station = finished ? resultRecord.station : served.station;
            const auto ofStation = [station](const VarRecord& r) { return r.station == station; };
            onceReadList.erase(std::remove_if(onceReadList.begin(), onceReadList.end(), ofStation),
                               onceReadList.end());
            writeList.erase(std::remove_if(writeList.begin(), writeList.end(), ofStation),
                            writeList.end());
        }
        if (reportGiveUp) ReportOnceRead(finishedOnceRead, *ci, kVexolanReadGivenUp);
    }
    resultRecord.status = code;
    return &resultRecord;
}
