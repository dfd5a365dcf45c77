#include <algorithm>

#include "driver/vexolan_state.h"
#include "framing/checksums.h"
#include "varlists/wrap.h"

namespace {

// Result codes. Each failure kind owns a block of twelve codes; the position
// in the block is the hostKey of the variable when that is 0..11.
constexpr int kRetry = 0;
constexpr int kAccepted = 1;
constexpr int kAcceptedAlternate = 100;
constexpr int kBadCheck = 11;
constexpr int kNothingReceived = 41;
constexpr int kWrongLength = 71;
constexpr int kAlternateOffset = 100;

enum CheckResult { kBad = 0, kDecode = 1, kNothingToDecode = 2 };

int FailureCode(int base, int32_t hostKey) {
    return base + (hostKey >= 0 && hostKey <= 11 ? hostKey : 0);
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
    switch (frame.var.accessKind) {
        case 0:
            return kDecode;
        case 1:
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
    resultRecord.status = kAccepted;  // only the communication thread reads it
    ComInfo* ci = info();
    if (ci == nullptr || frameQueue.isEmpty()) return &resultRecord;

    const uint8_t* bytes =
        response != nullptr ? reinterpret_cast<const uint8_t*>(response->constData()) : nullptr;
    const int available = response != nullptr ? response->size() : 0;
    const ComFrame& head = frameQueue.first();
    const bool standard = head.var.originTag == ci->originTag;
    const int32_t hostKey = head.var.hostKey;
    const int offset = standard ? 0 : kAlternateOffset;

    int code;
    if (count == 0 && head.responseLength != 0) {
        code = FailureCode(kNothingReceived + offset, hostKey);
    } else if (count != head.responseLength && head.responseLength != -1) {
        code = FailureCode(kWrongLength + offset, hostKey);
    } else {
        const int check = CheckResponse(bytes, available, count);
        if (check == kBad) {
            code = FailureCode(kBadCheck + offset, hostKey);
        } else if (standard) {
            if (check == kDecode) {
                QMutexLocker lock(&imageMutex);
                DecodeResponse(bytes, count);
            }
            code = kAccepted;
        } else if (head.var.auxValue1 != -1) {
            code = kAcceptedAlternate;
        } else {
            {
                QMutexLocker lock(&imageMutex);
                DecodeResponse(bytes, count);
            }
            code = ci->framesDone == 1 ? kAcceptedAlternate : kAccepted;
        }
    }

    // The record of the frame, kept for the drop after a give-up when the
    // list it came from was emptied in the meantime.
    VarRecord givenUp;
    if (code == kAccepted || code == kAcceptedAlternate) {
        lastFailed.store(false);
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
            if (retry) resultRecord.status = kRetry;
        }
        if (retry) return &resultRecord;
        ci->retryCount = 0;
        givenUp = head.var;
        frameQueue.clear();
    }
    const bool gaveUp = lastFailed.load();

    QMutexLocker lock(&listMutex);
    // A transaction accepted on the standard path counts toward the end of
    // the polling cycle.
    if (!gaveUp && standard && ci->cycleDone == 0) {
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
        case kWriteList:
            if (!writeList.isEmpty()) {
                CopyIntoResult(resultRecord, writeList.first());
                writeList.removeFirst();
                finished = true;
            }
            break;
        case kOnceReadList:
            if (!onceReadList.isEmpty()) {
                VarRecord finishedHead = onceReadList.takeFirst();
                if (standard && !gaveUp) {
                    ReportOnceRead(finishedHead, *ci, 1);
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
        case kReadList:
            if (!readList.isEmpty()) {
                CopyIntoResult(resultRecord, readList.first());
                RotateReadList();
                finished = true;
            }
            break;
        default:
            break;
    }

    if (gaveUp) {
        if (ci->multiStation == 0) {
            onceReadList.clear();
            writeList.clear();
        } else {
            const int32_t station = finished ? resultRecord.station : givenUp.station;
            const auto ofStation = [station](const VarRecord& r) { return r.station == station; };
            onceReadList.erase(std::remove_if(onceReadList.begin(), onceReadList.end(), ofStation),
                               onceReadList.end());
            writeList.erase(std::remove_if(writeList.begin(), writeList.end(), ofStation),
                            writeList.end());
        }
        if (reportGiveUp) ReportOnceRead(finishedOnceRead, *ci, 2);
    }
    resultRecord.status = code;
    return &resultRecord;
}
