#include "varlists/cyclic_list.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <utility>

namespace vexolan::lists {

namespace {

bool SameShape(const VarRecord& a, const VarRecord& b) {
    return a.hostKey == b.hostKey && a.hostItem == b.hostItem && a.accessKind == b.accessKind &&
           a.frameFormat == b.frameFormat && a.originTag == b.originTag && a.status == b.status &&
           a.auxValue1 == b.auxValue1 && a.auxValue2 == b.auxValue2 && a.data == b.data;
}

}  // namespace

size_t CyclicList::append(const VarRecord& record) {
    // The blocks of a rebuild come one after another with one shape.
    if (shapes_.empty() || !SameShape(shapes_.back(), record)) {
        VarRecord shape = record;
        shape.hostText = QString();
        shape.addressText = QString();
        shape.areaCode = shape.address = shape.station = shape.count = 0;
        shapes_.push_back(shape);
    }
    Block block{record.hostText,
                record.addressText,
                record.areaCode,
                record.address,
                record.station,
                record.count,
                static_cast<uint32_t>(shapes_.size() - 1)};
    if (head_ == 0) {
        blocks_.push_back(std::move(block));
        return blocks_.size() - 1;
    }
    const size_t at = head_;
    blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(at), std::move(block));
    ++head_;
    return at;
}

namespace {

constexpr uint32_t kLastPiece = 0x80000000U;
constexpr int64_t kMostPieceDistance = 0xFFFF;
constexpr int64_t kMostPieceLength = 0x7FFF;

// Elements of a block: bits for the bit areas (whole bytes), words
// otherwise.
int64_t BlockUnit(int32_t areaCode) {
    return VexolanIsBitArea(areaCode) ? 8 : 1;
}

}  // namespace

void CyclicList::SetLastPieces(const std::vector<BlockPiece>& pieces) {
    if (pieces.size() < 2 || blocks_.empty()) return;
    Block& block = blocks_[Physical(size() - 1)];
    for (const BlockPiece& p : pieces) {
        const int64_t distance = int64_t{p.address} - block.address;
        if (distance < 0 || distance > kMostPieceDistance || p.count < 1 ||
            p.count > kMostPieceLength)
            return;
    }
    block.pieces = static_cast<uint32_t>(pieces_.size() + 1);
    for (const BlockPiece& p : pieces)
        pieces_.push_back({static_cast<uint32_t>(int64_t{p.address} - block.address) |
                           (static_cast<uint32_t>(p.count) << 16)});
    pieces_.back().bits |= kLastPiece;
}

std::vector<BlockPiece> CyclicList::PiecesAt(size_t slot) const {
    assert(slot < blocks_.size());
    const Block& block = blocks_[slot];
    std::vector<BlockPiece> out;
    if (block.pieces == 0) {
        const int64_t unit = BlockUnit(block.areaCode);
        const int64_t count = std::max<int64_t>(1, int64_t{block.count} * unit);
        out.push_back({block.address, static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX))});
        return out;
    }
    for (size_t at = block.pieces - 1; at < pieces_.size(); ++at) {
        const uint32_t entry = pieces_[at].bits;
        out.push_back({static_cast<int32_t>(int64_t{block.address} + (entry & 0xFFFFU)),
                       static_cast<int32_t>((entry >> 16) & 0x7FFFU)});
        if ((entry & kLastPiece) != 0) break;
    }
    return out;
}

}  // namespace vexolan::lists
