// DataCom: the answer to the frame under way is checked, judged on the
// standard or the alternate path, and then either the frame stays for a
// retry or the transaction ends: its record leaves its list, and after a
// give-up the queued work of its station is dropped.
#include <optional>
#include <utility>

#include "core/limits.h"
#include "driver/vexolan_state.h"
#include "framing/answer_match.h"
#include "framing/checksums.h"
#include "framing/frame_layout.h"
#include "varlists/list_ops.h"

using namespace vexolan;

namespace {

// The cause on the path the frame's record takes.
VexolanGiveUp OnPath(VexolanGiveUp cause, bool standard) {
    return standard ? cause : VexolanAlternateCause(cause);
}

// Every field but the data, which the result record never carries.
void CopyIntoResult(VarRecord& result, const VarRecord& head) {
    result = head;
    result.data = QByteArray();
}

// The same from the frame's own copy of the record, which is not needed
// after: its texts move over without being counted again.
void MoveIntoResult(VarRecord& result, VarRecord& served) {
    result = std::move(served);
    result.data = QByteArray();
}

}  // namespace

Check Vexolan::CheckResponse(const uint8_t* bytes, int available, int count) const {
    const ComFrame& frame = frameQueue.first();
    if (frame.var.station == 0 && count == 0) return Check::NothingToDecode;  // broadcast
    if (count < 2 || available < count) return Check::Bad;
    const auto checked = static_cast<size_t>(count) - 2;
    if (!framing::CrcMatchesLowFirst(bytes + checked,
                                     framing::Crc16ModbusUpdate(0xFFFF, bytes, checked)))
        return Check::Bad;
    // A sound answer to another request (a late one) is no answer to this one.
    if (!framing::AnswerMatchesRequest(frame, frameQueue.firstCheck(), bytes, count))
        return Check::Bad;
    switch (frame.var.accessKind) {
        case kVexolanRead:
            return Check::Decode;
        case kVexolanWrite:
            return Check::NothingToDecode;
        default:
            return Check::Bad;
    }
}

// The standard path accepts a good answer with 1 and decodes its data; the
// alternate path accepts it with 100 and decodes only for a record whose
// auxValue1 asks for it (a decoded alternate answer gives 1 unless a frame
// of the transaction was already answered).
Outcome Vexolan::Validate(const ComFrame& head, const uint8_t* bytes, int available, int count,
                          const ComInfo& ci) const {
    const bool standard = head.var.originTag == ci.originTag;
    const auto giveUp = [&](VexolanGiveUp cause) {
        return Outcome{VexolanGiveUpCode(OnPath(cause, standard), head.var.hostKey), false,
                       standard};
    };
    if (count == 0 && head.responseLength != kVexolanNoResponse)
        return giveUp(kVexolanGiveUpNothingReceived);
    if (count != head.responseLength && head.responseLength != kVexolanAnyResponseLength)
        return giveUp(kVexolanGiveUpWrongLength);
    const Check check = CheckResponse(bytes, available, count);
    if (check == Check::Bad) return giveUp(kVexolanGiveUpBadCheck);
    if (standard) return {kVexolanAccepted, check == Check::Decode, standard};
    if (head.var.auxValue1 != kVexolanDecodeOnAlternate)
        return {kVexolanAcceptedAlternate, false, standard};
    return {ci.framesDone == 1 ? kVexolanAcceptedAlternate : kVexolanAccepted, true, standard};
}

void Vexolan::StoreStatus(int32_t code) {
    QMutexLocker lock(&listMutex);
    resultRecord.status = code;
}

void Vexolan::ReportOnceRead(const VarRecord& head, const ComInfo& ci, int outcome) {
    // A later piece of the same variable still waits: that one reports.
    if (lists::SameVariableWaits(onceReadList, head)) return;
    if (VexolanCallback cb = callback.load())
        cb(ci.callbackTag, head.hostKey, head.hostItem, outcome);
}

// A failed answer: the frame stays for a retry while failed answers in a row
// stay within retryLimit. Any failure, even one that will be retried,
// restarts the polling cycle. Returns whether the frame is retried.
bool Vexolan::KeepForRetry(const Outcome& outcome, ComInfo& ci) {
    lastFailed.store(true);
    ci.retryCount = Wrap32(int64_t{ci.retryCount} + 1);
    QMutexLocker lock(&listMutex);
    // Under the poll policy some transactions are asked once: another try
    // would cost the same or is not worth it (TryOnce).
    const bool retry =
        ci.retryCount <= ci.retryLimit && !(pollPolicy.active() && TryOnce(outcome, ci));
    cycleIndex = 0;
    ci.cycleDone = 0;
    if (retry) resultRecord.status = kVexolanRetry;
    return retry;
}

VarRecord* Vexolan::DataCom(const QByteArray* response, int count) {
    if (frameQueue.isEmpty()) {
        StoreStatus(kVexolanAccepted);
        return &resultRecord;
    }
    ComInfo* ci = info();
    if (ci == nullptr) {
        // Without settings nothing can be judged: the frame stays and goes
        // out again once the settings are back.
        StoreStatus(kVexolanRetry);
        return &resultRecord;
    }
    const uint8_t* bytes = response != nullptr ? framing::Bytes(*response) : nullptr;
    const int available = response != nullptr ? response->size() : 0;
    const Outcome outcome = Validate(frameQueue.first(), bytes, available, count, *ci);
    answerException = bytes != nullptr && available >= count
                          ? framing::ModbusExceptionCode(frameQueue.first(),
                                                         frameQueue.firstCheck(), bytes, count)
                          : 0;
    if (outcome.decode) {
        QMutexLocker lock(&imageMutex);
        DecodeResponse(bytes, count);
    }

    // The record the frame served: the block a cyclic transaction names when
    // the list was rebuilt under it, and the key of the drop after a give-up
    // when the list it came from was emptied in the meantime.
    VarRecord served;
    if (VexolanIsAccepted(outcome.code)) {
        lastFailed.store(false);
        // Failures count per frame: only failed answers in a row give up.
        ci->retryCount = 0;
        served = std::move(frameQueue.first().var);
        frameQueue.removeFirst();
        ci->framesDone = Wrap32(int64_t{ci->framesDone} + 1);
        if (ci->framesDone < ci->frameCount) {
            StoreStatus(outcome.code);
            return &resultRecord;
        }
    } else {
        if (KeepForRetry(outcome, *ci)) return &resultRecord;
        ci->retryCount = 0;
        served = std::move(frameQueue.first().var);
        frameQueue.clear();
    }
    FinishTransaction(outcome, served, *ci);
    return &resultRecord;
}

// The transaction ends: the polling cycle counts it, its record leaves its
// list, a given-up transaction drops the queued work of its station, and the
// result record takes the record's fields and the code.
void Vexolan::FinishTransaction(const Outcome& outcome, VarRecord& served, ComInfo& ci) {
    const bool gaveUp = !VexolanIsAccepted(outcome.code);
    QMutexLocker lock(&listMutex);
    // A block of a list rebuilt since its frame was built is no longer the
    // list's head: the rebuilt list starts its cycle at its own head.
    const bool staleBlock = listKind == ListKind::Read && readListRebuilt;
    // A transaction accepted on the standard path counts toward the end of
    // the polling cycle.
    if (!gaveUp && outcome.standard && !staleBlock && ci.cycleDone == 0) {
        ++cycleIndex;
        if (cycleIndex > readList.size()) {
            cycleIndex = 0;
            ci.cycleDone = 1;
        }
    }
    const PolicyVerdict policy = pollPolicy.active()
                                     ? LearnFromTransaction(outcome, served, staleBlock, ci)
                                     : PolicyVerdict();
    std::optional<VarRecord> onceReadGivenUp;
    const int32_t servedStation = served.station;
    const bool finished =
        TakeFinished(outcome, served, staleBlock || policy.keepHead, ci, onceReadGivenUp);
    if (policy.restAfter) RestAfter(resultRecord, ci);
    if (gaveUp) {
        if (!policy.keepQueued) {
            DropAfterGiveUp(finished ? resultRecord.station : servedStation, ci);
        } else if (onceReadGivenUp) {
            // The other pieces of the read cannot make it whole: the read
            // ends here, reported once.
            lists::DropSameVariable(onceReadList, *onceReadGivenUp);
        }
        // Reported after the drop: the pieces that would have reported for
        // it may be dropped with the rest.
        if (onceReadGivenUp) ReportOnceRead(*onceReadGivenUp, ci, kVexolanReadGivenUp);
    }
    resultRecord.status = outcome.code;
}

// The head of the transaction's list leaves it (a cyclic block moves to the
// end, unless `keepHead`: a block rebuilt away, or one whose turn goes on) and the result record
// takes its fields; a cyclic block's come from `served`, the frame's copy of it. A finished
// one-shot read on the standard path is reported now, or, when given up, handed back in
// `onceReadGivenUp`. Returns whether a record finished.
bool Vexolan::TakeFinished(const Outcome& outcome, VarRecord& served, bool keepHead,
                           const ComInfo& ci, std::optional<VarRecord>& onceReadGivenUp) {
    switch (listKind) {
        case ListKind::Write:
            if (writeList.isEmpty()) return false;
            CopyIntoResult(resultRecord, writeList.first());
            writeList.removeFirst();
            return true;
        case ListKind::OnceRead: {
            if (onceReadList.isEmpty()) return false;
            VarRecord head = onceReadList.takeFirst();
            if (outcome.standard && VexolanIsAccepted(outcome.code))
                ReportOnceRead(head, ci, kVexolanReadDone);
            else if (outcome.standard)
                onceReadGivenUp = head;
            CopyIntoResult(resultRecord, head);
            return true;
        }
        case ListKind::Read:
            // Nothing but a rebuild changes the head under a cyclic frame, so
            // the frame's copy is the head's record.
            if (!keepHead) {
                if (readList.isEmpty()) return false;
                RotateReadList();
            }
            MoveIntoResult(resultRecord, served);
            return true;
        case ListKind::None:
            break;
    }
    return false;
}

// A give-up drops the queued writes and one-shot reads: all of them in
// single-station mode, those of `station` in multi-station mode. The cyclic
// list is never dropped.
void Vexolan::DropAfterGiveUp(int32_t station, const ComInfo& ci) {
    const bool allStations = ci.multiStation == 0;
    lists::DropQueued(onceReadList, allStations, station);
    lists::DropQueued(writeList, allStations, station);
}
