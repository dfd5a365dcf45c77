// A cyclic block that read addresses the PLC does not have (it answered
// with an exception), split again into the pieces it was merged from. Each
// piece is learned on its own: good, or a bad address with its exception
// code once it drew the exception alone twice in a row. At the block's turn the pieces go out one
// run at a time: a good piece together with the good pieces behind it whose join (the gap to the
// piece before, or none when they touch) was read without an exception, and
// one join not known yet, on trial: an exception then cuts the block there
// for good; a piece not known yet alone, and a bad piece alone once every
// `restTurns` turns only.
// Pure bookkeeping: the caller builds and sends the frames and reports each
// outcome.
#ifndef VEXOLAN_VARLISTS_BLOCK_SPLIT_H
#define VEXOLAN_VARLISTS_BLOCK_SPLIT_H

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "varlists/cyclic_list.h"

namespace vexolan::lists {

// Pieces [begin, end) of a split block, polled as one request.
struct PieceRun {
    size_t begin;
    size_t end;
    size_t trial = 0;  // the piece whose gap before it is on trial; 0: none
};

class BlockSplit {
  public:
    enum class Verdict { Accepted, Exception, Failed };

    // `pieces` sorted by address, not empty; the block is at `slot` of the
    // cyclic list, of `areaCode` and `station`.
    BlockSplit(size_t slot, int32_t areaCode, int32_t station,
               const std::vector<BlockPiece>& pieces);

    size_t slot() const { return slot_; }
    void MoveSlot(size_t slot) { slot_ = slot; }
    int32_t areaCode() const { return areaCode_; }
    int32_t station() const { return station_; }
    size_t size() const { return pieces_.size(); }
    const BlockPiece& piece(size_t i) const {
        assert(i < size());
        return pieces_[i].span;
    }

    // The run to poll next in the block's turn, starting one when none is
    // under way (a bad piece's wait counts turns); nothing when the turn is
    // over, which ends it.
    std::optional<PieceRun> Next();
    // A shorter rest from now on: no bad piece sits out more than
    // `restTurns` turns.
    void LimitWaits(int32_t restTurns) {
        for (Entry& e : pieces_) e.wait = std::min(e.wait, restTurns);
    }
    // The block leaves the head before its turn is over.
    void EndTurn() { inTurn_ = false; }
    // Whether the turn has runs left after the last one reported.
    bool TurnGoesOn();

    // What the run's answer taught: an accepted run is good, and so is the
    // gap on trial; an exception marks the gap on trial as missing, or a
    // piece alone as bad (the second time in a row), or has several pieces
    // tried alone again; a run
    // that failed otherwise teaches nothing.
    void Learn(const PieceRun& run, Verdict verdict, int32_t exceptionCode, int32_t restTurns);

    // The exception code of a bad piece overlapping `count` elements at
    // `address`, else 0.
    int32_t BadCodeOver(int64_t address, int64_t count) const;
    // The turns piece i still sits out as a known bad address.
    int32_t Wait(size_t i) const {
        assert(i < size());
        return pieces_[i].wait;
    }

    // The span a run reads: bit runs widened to whole bytes, as every bit
    // block is. `first` and `count` in the block's own units (bit numbers
    // and bytes for the bit areas, words otherwise).
    struct Span {
        int32_t first;
        int32_t count;
    };
    Span SpanOf(const PieceRun& run) const;

  private:
    // RefusedOnce: drew the exception alone once, tried alone again.
    enum class State : uint8_t { Unknown, Good, RefusedOnce, Bad };
    enum class Gap : uint8_t { Unknown, Read, Missing };
    struct Entry {
        BlockPiece span;
        State state = State::Unknown;
        Gap gap = Gap::Unknown;  // the join to the piece before
        uint8_t code = 0;
        int32_t wait = 0;  // turns a bad piece still sits out
    };
    // The run that starts at piece i, or the first piece from i that goes
    // out in this turn.
    std::optional<PieceRun> RunFrom(size_t i) const;

    size_t slot_;
    int32_t areaCode_;
    int32_t station_;
    std::vector<Entry> pieces_;
    size_t cursor_ = 0;
    bool inTurn_ = false;
};

}  // namespace vexolan::lists

#endif  // VEXOLAN_VARLISTS_BLOCK_SPLIT_H
