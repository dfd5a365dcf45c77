#include "varlists/block_split.h"

#include <algorithm>
#include <cassert>
#include <utility>

#include "core/limits.h"

namespace vexolan::lists {

BlockSplit::BlockSplit(size_t slot, int32_t areaCode, int32_t station,
                       const std::vector<BlockPiece>& pieces)
    : slot_(slot), areaCode_(areaCode), station_(station) {
    assert(!pieces.empty());
    assert(std::is_sorted(
        pieces.begin(), pieces.end(),
        [](const BlockPiece& a, const BlockPiece& b) { return a.address < b.address; }));
    pieces_.reserve(pieces.size());
    for (const BlockPiece& p : pieces) pieces_.push_back(Entry{p});
}

std::optional<PieceRun> BlockSplit::RunFrom(size_t i) const {
    while (i < pieces_.size() && pieces_[i].state == State::Bad && pieces_[i].wait > 0) ++i;
    if (i >= pieces_.size()) return std::nullopt;
    PieceRun run{i, i + 1};
    if (pieces_[i].state != State::Good) return run;
    // Even pieces that touch are joined on trial first: a PLC may refuse a
    // request for its length alone (exception 3), not for an address.
    while (run.end < pieces_.size() && pieces_[run.end].state == State::Good) {
        const Entry& next = pieces_[run.end];
        if (next.gap != Gap::Read) {
            if (next.gap == Gap::Missing || run.trial != 0) break;
            run.trial = run.end;
        }
        ++run.end;
    }
    return run;
}

std::optional<PieceRun> BlockSplit::Next() {
    if (!inTurn_) {
        inTurn_ = true;
        cursor_ = 0;
        for (Entry& e : pieces_)
            if (e.state == State::Bad && e.wait > 0) --e.wait;
    }
    std::optional<PieceRun> run = RunFrom(cursor_);
    if (!run) inTurn_ = false;
    return run;
}

bool BlockSplit::TurnGoesOn() {
    if (inTurn_ && RunFrom(cursor_)) return true;
    inTurn_ = false;
    return false;
}

void BlockSplit::Learn(const PieceRun& run, Verdict verdict, int32_t exceptionCode,
                       int32_t restTurns) {
    const size_t end = std::min(run.end, pieces_.size());
    cursor_ = std::max(cursor_, end);
    if (verdict == Verdict::Failed || run.begin >= end) return;
    const bool trial = run.trial > run.begin && run.trial < end;
    if (verdict == Verdict::Exception && trial) {
        // Each side was read without it: the gap holds the missing address
        // (or the two together ask for more than the PLC serves at once).
        pieces_[run.trial].gap = Gap::Missing;
        return;
    }
    for (size_t i = run.begin; i < end; ++i) {
        Entry& e = pieces_[i];
        if (verdict == Verdict::Accepted) {
            e.state = State::Good;
            e.code = 0;
            e.wait = 0;
            if (i > run.begin) e.gap = Gap::Read;
        } else if (end - run.begin == 1) {
            // One refusal may be the PLC's memory changing for a moment: only
            // the second in a row, alone, makes a bad address.
            e.code = static_cast<uint8_t>(exceptionCode);
            if (e.state == State::RefusedOnce || e.state == State::Bad) {
                e.state = State::Bad;
                e.wait = restTurns;
            } else {
                e.state = State::RefusedOnce;
            }
        } else {
            e.state = State::Unknown;
            // The first piece's join is to the piece before the run, which
            // this request did not read: what was learnt of it stands.
            if (i > run.begin) e.gap = Gap::Unknown;
        }
    }
}

int32_t BlockSplit::BadCodeOver(int64_t address, int64_t count) const {
    for (const Entry& e : pieces_) {
        if (e.state != State::Bad) continue;
        const int64_t start = e.span.address;
        if (start < address + count && address < start + e.span.count) return e.code;
    }
    return 0;
}

BlockSplit::Span BlockSplit::SpanOf(const PieceRun& run) const {
    int64_t first = pieces_[run.begin].span.address;
    int64_t end = first;
    for (size_t i = run.begin; i < run.end; ++i)
        end = std::max(end, int64_t{pieces_[i].span.address} + pieces_[i].span.count);
    if (!VexolanIsBitArea(areaCode_)) return {Wrap32(first), Wrap32(end - first)};
    const int64_t byteStart = first >= 0
                                  ? first - first % kBitsPerByte
                                  : first - (kBitsPerByte + first % kBitsPerByte) % kBitsPerByte;
    return {Wrap32(byteStart), Wrap32(UnitsCovering(end - byteStart, kBitsPerByte))};
}

}  // namespace vexolan::lists
