#include "core/limits.h"
#include "varlists/address.h"
#include "varlists/list_ops.h"

namespace vexolan::lists {

namespace {

// What makes two one-shot reads the same request, held apart from the
// record so that the scan of a long queue compares against locals.
struct RequestKey {
    int32_t hostKey, hostItem, station, areaCode, address, count;

    explicit RequestKey(const VarRecord& r)
        : hostKey(r.hostKey),
          hostItem(r.hostItem),
          station(r.station),
          areaCode(r.areaCode),
          address(r.address),
          count(r.count) {}
    bool Names(const VarRecord& r) const {
        return r.hostKey == hostKey && r.hostItem == hostItem && r.station == station &&
               r.areaCode == areaCode && r.address == address && r.count == count;
    }
};

bool Waits(const QList<VarRecord>& onceReadList, const VarRecord& request) {
    const RequestKey key(request);
    for (const VarRecord& entry : onceReadList)
        if (key.Names(entry)) return true;
    return false;
}

// Piece j of the plan into the record.
void HoldPiece(VarRecord& record, const OnceReadPieces& plan, int64_t j) {
    record.address = Wrap32(plan.start + j * plan.pieceUnits * plan.step);
    record.count = Wrap32(j == plan.pieces - 1 ? plan.lastUnits : plan.pieceUnits);
}

}  // namespace

std::optional<OnceReadPieces> CutOnceRead(VarRecord& record, const ComInfo& settings) {
    const int32_t offset = ConvertPlcAddress(record.areaCode, record.addressText);
    if (offset < 0) return std::nullopt;
    OnceReadPieces plan;
    plan.pieceUnits = settings.blockSize;
    if (plan.pieceUnits < 1) return std::nullopt;
    // A negative length names no request; the caller's record stays as given.
    if (record.count < 0) return plan;

    record.auxValue1 = 0;
    record.auxValue2 = 0;
    if (settings.multiStation == 0) record.station = settings.stationNo;

    // Bit reads go out in whole bytes on a byte boundary; pieces step by 8
    // bits per unit there and by one word elsewhere.
    const int64_t units = VexolanOnceReadUnits(record.areaCode, offset, record.count);
    plan.start = offset;
    if (VexolanIsBitArea(record.areaCode)) {
        plan.start = offset & ~int64_t{7};
        plan.step = kBitsPerByte;
    } else if (!VexolanIsWordArea(record.areaCode)) {
        plan.start = record.address;
    }
    plan.pieces =
        VexolanOnceReadRequests(record.areaCode, offset, record.count, settings.blockSize);
    record.address = Wrap32(plan.start);
    record.count = Wrap32(units);

    const int64_t rest = units % plan.pieceUnits;
    plan.lastUnits = rest != 0 ? rest : plan.pieceUnits;
    return plan;
}

int QueueOnceRead(QList<VarRecord>& onceReadList, VarRecord& record, const OnceReadPieces& plan) {
    for (int64_t j = 0; j < plan.pieces; ++j) {
        HoldPiece(record, plan, j);
        if (onceReadList.size() >= kVexolanQueueLimit) {
            // Every further piece would be dropped: leave the record holding
            // the last request, as if each had been offered.
            HoldPiece(record, plan, plan.pieces - 1);
            break;
        }
        if (!Waits(onceReadList, record)) onceReadList.append(record);
    }
    return onceReadList.size();
}

bool SameVariableWaits(const QList<VarRecord>& onceReadList, const VarRecord& variable) {
    for (const VarRecord& entry : onceReadList)
        if (entry.hostKey == variable.hostKey && entry.hostItem == variable.hostItem) return true;
    return false;
}

}  // namespace vexolan::lists
