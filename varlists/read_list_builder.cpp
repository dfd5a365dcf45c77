#include <algorithm>
#include <vector>

#include "core/limits.h"
#include "varlists/address.h"
#include "varlists/list_ops.h"

namespace vexolan::lists {

namespace {

// One piece of a host variable on its way into a block: addresses and
// counts exact in 64 bits, texts taken from the host record only for the
// pieces that open a block.
struct Piece {
    int64_t address;
    int64_t count;
    const HostVar* var;
    int32_t areaCode;
    int32_t station;
};
using Pieces = std::vector<Piece>;

// A variable longer than one request becomes pieces of at most `limit`
// units. Lengths beyond a whole area are cut to it: nothing past the area
// is ever stored, and the pieces stay bounded by the host's input.
void Cut(const Piece& whole, int64_t limit, Pieces& out) {
    const int64_t areaUnits =
        VexolanIsBitArea(whole.areaCode) ? kVexolanBitAreaBits : kVexolanWordAreaWords;
    const int64_t units = std::min(whole.count, areaUnits);
    if (units <= limit) {
        out.push_back({whole.address, units, whole.var, whole.areaCode, whole.station});
        return;
    }
    for (int64_t start = 0; start < units; start += limit)
        out.push_back({whole.address + start, std::min(limit, units - start), whole.var,
                       whole.areaCode, whole.station});
}

void SortByAddress(Pieces& pieces) {
    std::stable_sort(pieces.begin(), pieces.end(),
                     [](const Piece& a, const Piece& b) { return a.address < b.address; });
}

class BlockWriter {
  public:
    BlockWriter(const VarRecord& blockTemplate, CyclicList& readList, bool keepPieces)
        : template_(blockTemplate), readList_(readList), keepPieces_(keepPieces) {}

    void Open(const Piece& piece, int64_t address, int64_t count) {
        VarRecord block = template_;
        block.hostText = piece.var->hostText;
        block.addressText = piece.var->addressText;
        block.areaCode = piece.areaCode;
        block.station = piece.station;
        block.address = Wrap32(address);
        block.count = Wrap32(count);
        readList_.append(block);
    }

    // Neighbouring pieces join, gaps included, while the block spans at most
    // `limit` elements; a piece inside the block adds nothing, and the piece
    // that opens a block is not held to the limit. Word blocks count words
    // (unit 1); bit blocks start on a byte boundary and count whole bytes
    // (unit 8), their limit being in bits.
    void Merge(const Pieces& pieces, int64_t limit, int64_t unit) {
        int64_t start = 0, end = 0;
        bool open = false;
        for (const Piece& t : pieces) {
            const int64_t tEnd = t.address + t.count;
            if (open && t.address < end && tEnd <= end) {
                Keep(t);
                continue;
            }
            const int64_t span = tEnd - start;
            if (!open || span > limit) {
                ClosePieces();
                start = t.address - t.address % unit;
                const int64_t count = UnitsCovering(t.address % unit + t.count, unit);
                Open(t, start, count);
                open = true;
                end = start + unit * count;
            } else {
                const int64_t count = UnitsCovering(span, unit);
                readList_.SetLastCount(Wrap32(count));
                end = start + unit * count;
            }
            Keep(t);
        }
        ClosePieces();
    }

  private:
    // The pieces of the block being merged, for the list to keep once the
    // block is whole; the same piece twice is kept once.
    void Keep(const Piece& t) {
        if (!keepPieces_) return;
        const BlockPiece piece{Wrap32(t.address), Wrap32(t.count)};
        if (!blockPieces_.empty() && blockPieces_.back().address == piece.address &&
            blockPieces_.back().count == piece.count)
            return;
        blockPieces_.push_back(piece);
    }
    void ClosePieces() {
        if (!keepPieces_) return;
        readList_.SetLastPieces(blockPieces_);
        blockPieces_.clear();
    }

    const VarRecord& template_;
    CyclicList& readList_;
    bool keepPieces_;
    std::vector<BlockPiece> blockPieces_;
};

// The limits of one block: words for the word areas, bits (8 per unit of
// blockSize) for the bit areas.
struct BlockLimits {
    int64_t words;
    int64_t bits;
};

void MergeInto(BlockWriter& writer, const Pieces& pieces, int32_t areaCode,
               const BlockLimits& limits) {
    if (VexolanIsBitArea(areaCode))
        writer.Merge(pieces, limits.bits, kBitsPerByte);
    else
        writer.Merge(pieces, limits.words, 1);
}

// A zero or negative length names nothing to read: such a block would fail
// every cycle and, given up, drop every queued write.
Piece PieceOf(const HostVar& v, int32_t offset, int32_t station) {
    return Piece{offset, v.count, &v, v.areaCode, station};
}

void SingleStationBlocks(BlockWriter& writer, const QList<HostVar*>& vars, int32_t stationNo,
                         const BlockLimits& limits) {
    Pieces areas[6];
    for (const HostVar* v : vars) {
        if (v == nullptr || v->areaCode > kVexolanUpperRegisters || v->count <= 0) continue;
        const int32_t offset = ConvertPlcAddress(v->areaCode, v->addressText);
        if (offset < 0) continue;
        // Area 2 is cut at N bits, areas 0 and 1 at 8 N bits; the bit merge
        // joins the pieces again up to 8 N bits.
        const int64_t limit = v->areaCode <= kVexolanCoils ? limits.bits : limits.words;
        Cut(PieceOf(*v, offset, stationNo), limit, areas[v->areaCode]);
    }
    for (int32_t area = 0; area < 6; ++area) {
        SortByAddress(areas[area]);
        MergeInto(writer, areas[area], area, limits);
    }
}

// One group per (area code, station), in the order their first variables
// come; inside a group a later piece goes ahead of earlier ones before the
// stable sort.
void MultiStationBlocks(BlockWriter& writer, const QList<HostVar*>& vars,
                        const BlockLimits& limits) {
    std::vector<Pieces> groups;
    // The key (area code, station) fits 16 bits: a flat table maps it.
    std::vector<int32_t> groupOf(1 << 16, -1);
    for (const HostVar* v : vars) {
        if (v == nullptr || v->count <= 0) continue;
        const int32_t offset = ConvertPlcAddress(v->areaCode, v->addressText);
        if (offset < 0) continue;
        int32_t& group = groupOf[(uint32_t{v->areaCode} << 8) | v->station];
        if (group < 0) {
            group = static_cast<int32_t>(groups.size());
            groups.emplace_back();
        }
        const int64_t limit = VexolanIsBitArea(v->areaCode) ? limits.bits : limits.words;
        Cut(PieceOf(*v, offset, v->station), limit, groups[static_cast<size_t>(group)]);
    }
    for (Pieces& group : groups) {
        std::reverse(group.begin(), group.end());
        SortByAddress(group);
        MergeInto(writer, group, group.front().areaCode, limits);
    }
}

}  // namespace

int AppendReadBlocks(CyclicList& readList, const QList<HostVar*>& vars, const ComInfo& settings,
                     bool keepPieces) {
    const int64_t blockSize = settings.blockSize;
    if (blockSize < 1) return 0;
    VarRecord blockTemplate;
    blockTemplate.hostKey = kVexolanCyclicKey;
    blockTemplate.hostItem = kVexolanCyclicItem;
    blockTemplate.accessKind = kVexolanRead;
    blockTemplate.frameFormat = settings.frameFormat;
    blockTemplate.originTag = settings.originTag;
    BlockWriter writer(blockTemplate, readList, keepPieces);
    const BlockLimits limits{blockSize, kBitsPerByte * blockSize};
    if (settings.multiStation == 0) {
        SingleStationBlocks(writer, vars, settings.stationNo, limits);
        return 0;
    }
    MultiStationBlocks(writer, vars, limits);
    return readList.size();
}

}  // namespace vexolan::lists
