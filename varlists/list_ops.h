// Operations on the driver's request lists: the write queue, the one-shot
// read queue and the cyclic read list. Each works on the list passed in and
// takes its settings from the ComInfo passed in; the state object holds
// listMutex around every call that touches a list. Records are kept by
// value: a caller's record is copied, never kept.
#ifndef VEXOLAN_VARLISTS_LIST_OPS_H
#define VEXOLAN_VARLISTS_LIST_OPS_H

#include <QtCore/QList>
#include <cstdint>
#include <optional>

#include "varlists/cyclic_list.h"
#include "vexolan/vexolan.h"

namespace vexolan::lists {

// Queues a write. Mode kVexolanQueueDirect, or a queue of fewer than two
// entries, appends. Otherwise a waiting write to the same station, area,
// address and count (never the head, which is being sent) takes the new
// record in place, and the queue stops growing at kVexolanQueueLimit.
// Returns the queue's length.
int QueueWrite(QList<VarRecord>& writeList, const VarRecord& record, int mode);

// How a one-shot read is cut into requests of at most blockSize units
// (bytes of eight bits for the bit areas, words otherwise).
struct OnceReadPieces {
    int64_t start = 0;       // first element of the first piece
    int64_t step = 1;        // elements per unit: 8 for bit areas, else 1
    int64_t pieceUnits = 1;  // units of every piece but the last
    int64_t pieces = 0;      // 0: nothing to queue
    int64_t lastUnits = 0;
};

// Plans the normal path of a one-shot read: converts the address text and
// sets the record's station (single-station mode), auxValue1 and auxValue2
// (0) and address and count (the whole read). No list is touched. Returns
// nothing for an invalid address or a blockSize below 1; a negative count
// plans no piece and leaves the record as given.
std::optional<OnceReadPieces> CutOnceRead(VarRecord& record, const ComInfo& settings);

// Queues each planned piece unless the same request (hostKey, hostItem,
// station, area, address, count) waits; stops once the queue holds
// kVexolanQueueLimit entries. The record is left holding the last piece, as
// if every piece had been offered. Returns the queue's length.
int QueueOnceRead(QList<VarRecord>& onceReadList, VarRecord& record, const OnceReadPieces& plan);

// Whether a waiting entry reads the same variable (hostKey, hostItem).
bool SameVariableWaits(const QList<VarRecord>& onceReadList, const VarRecord& variable);

// Appends the host's screen variables to the cyclic read list as merged
// block reads, per area in single-station mode and per (area, station) group
// in multi-station mode. Variables with a length below 1 or an invalid
// address are skipped; a blockSize below 1 appends nothing. Returns the
// list's length in multi-station mode, 0 in single-station mode. With
// `keepPieces` each block also keeps the pieces it was merged from.
int AppendReadBlocks(CyclicList& readList, const QList<HostVar*>& vars, const ComInfo& settings,
                     bool keepPieces = false);

// Drops the entries of `station` from a queue (all entries when
// `allStations`).
void DropQueued(QList<VarRecord>& queue, bool allStations, int32_t station);

// Drops the waiting one-shot reads of the same variable (hostKey, hostItem).
void DropSameVariable(QList<VarRecord>& onceReadList, const VarRecord& variable);

}  // namespace vexolan::lists

#endif  // VEXOLAN_VARLISTS_LIST_OPS_H
