#include "varlists/block_split.h"

#include <algorithm>
#include <utility>

#include "core/limits.h"

BlockSplit::BlockSplit(size_t slot, int32_t areaCode, int32_t station,
                       const std::vector<BlockPiece>& pieces)
    : slot_(slot), areaCode_(areaCode), station_(station) {
    pieces_.reserve(pieces.size());
    for (const BlockPiece& p : pieces) pieces_.push_back(Entry{p});
}

std::optional<PieceRun> BlockSplit::RunFrom(size_t i) const {
    while (i < pieces_.size() && pieces_[i].state == State::Bad && pieces_[i].wait > 0) ++i;
    if (i >= pieces_.size()) return std::nullopt;
    size_t end = i + 1;
    if (pieces_[i].state == State::Good) {
        int64_t reach = int64_t{pieces_[i].span.address} + pieces_[i].span.count;
        while (end < pieces_.size() && pieces_[end].state == State::Good &&
               pieces_[end].span.address <= reach) {
            reach = std::max(reach, int64_t{pieces_[end].span.address} + pieces_[end].span.count);
            ++end;
        }
    }
    return PieceRun{i, end};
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
    for (size_t i = run.begin; i < end; ++i) {
        Entry& e = pieces_[i];
        switch (verdict) {
            case Verdict::Accepted:
                e.state = State::Good;
                e.code = 0;
                e.wait = 0;
                break;
            case Verdict::Exception:
                if (end - run.begin == 1) {
                    e.state = State::Bad;
                    e.code = static_cast<uint8_t>(exceptionCode);
                    e.wait = restTurns;
                } else {
                    e.state = State::Unknown;
                }
                break;
            case Verdict::Failed:
                break;
        }
    }
    cursor_ = std::max(cursor_, end);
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
