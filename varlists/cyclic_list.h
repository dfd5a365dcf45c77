// The cyclic read list: the blocks polled in turn, the head first. Ending a
// cyclic transaction moves the head block to the end of the list; here that
// is one step of a head index over blocks that stay where they are, so a
// rotation moves nothing and allocates nothing, at any length.
//
// A panel polls tens of thousands of blocks, so a block keeps only what is
// its own: its texts, area, address, station and count. The other fields of
// its record (ids, access kind, format, origin, auxiliary values, data) are
// the same for every block of one rebuild and are kept once, as the block's
// shape; a record the host adds with AddListReadVar brings its own shape.
//
// When the rebuild is asked to, a block merged from several variables also
// keeps where each of them lies in it (its pieces, four bytes each), so that
// a block reading addresses the PLC does not have can be split again.
#ifndef VEXOLAN_VARLISTS_CYCLIC_LIST_H
#define VEXOLAN_VARLISTS_CYCLIC_LIST_H

#include <QtCore/QList>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vexolan/vexolan.h"

namespace vexolan::lists {

// One variable (or piece of one) inside a block: its first element and
// its length, in bits for the bit areas and in words otherwise.
struct BlockPiece {
    int32_t address;
    int32_t count;
};

class CyclicList {
  public:
    int size() const { return static_cast<int>(blocks_.size()); }
    bool isEmpty() const { return blocks_.empty(); }

    // The record of block i of the cycle, counted from the head; i below
    // size().
    VarRecord operator[](int i) const {
        assert(i >= 0 && i < size());
        return Record(Physical(i));
    }
    // The records of the head and of the last block; the list is not empty.
    VarRecord first() const {
        assert(!isEmpty());
        return Record(head_);
    }
    VarRecord last() const {
        assert(!isEmpty());
        return Record(Physical(size() - 1));
    }
    // The head's record into `out`, every field written; the list is not
    // empty.
    void CopyFirstTo(VarRecord& out) const {
        assert(!isEmpty());
        CopyTo(head_, out);
    }

    // Appends `record` at the end of the cycle, behind the block polled last.
    // Returns the slot it takes; the blocks at that slot and behind it move
    // one slot up.
    size_t append(const VarRecord& record);
    // Where the head block stays (its slot) while the head index moves on:
    // a slot names one block until the list is cleared or a block is
    // appended ahead of it.
    size_t HeadSlot() const { return head_; }
    // The station of the head block; the list is not empty.
    int32_t HeadStation() const {
        assert(!isEmpty());
        return blocks_[head_].station;
    }
    // The pieces of the block appended last, sorted by address, each inside
    // the block. Kept only when there are two or more and each lies within
    // 65535 elements of the block's start and is at most 32767 long: other
    // blocks count as one piece.
    void SetLastPieces(const std::vector<BlockPiece>& pieces);
    // The pieces of the block at `slot`; the block alone (in bits for the
    // bit areas) when it keeps none.
    std::vector<BlockPiece> PiecesAt(size_t slot) const;
    // The count of the block appended last: a rebuild widens a block while
    // it merges the variables behind it.
    void SetLastCount(int32_t count) {
        assert(!isEmpty());
        blocks_[Physical(size() - 1)].count = count;
    }
    // The head block goes to the end of the cycle.
    void Rotate() {
        if (!blocks_.empty()) head_ = head_ + 1 == blocks_.size() ? 0 : head_ + 1;
    }
    void clear() {
        blocks_.clear();
        shapes_.clear();
        pieces_.clear();
        head_ = 0;
    }
    // Gives back the room a longer list left behind.
    void ShrinkToFit() {
        blocks_.shrink_to_fit();
        shapes_.shrink_to_fit();
        pieces_.shrink_to_fit();
    }

    // Walks the records in cycle order, from the head.
    class const_iterator {
      public:
        const_iterator(const CyclicList& list, int i) : list_(&list), i_(i) {}
        VarRecord operator*() const { return (*list_)[i_]; }
        const_iterator& operator++() {
            ++i_;
            return *this;
        }
        bool operator!=(const const_iterator& other) const { return i_ != other.i_; }
        bool operator==(const const_iterator& other) const { return i_ == other.i_; }

      private:
        const CyclicList* list_;
        int i_;
    };
    const_iterator begin() const { return const_iterator(*this, 0); }
    const_iterator end() const { return const_iterator(*this, size()); }

  private:
    struct Block {
        QString hostText;
        QString addressText;
        int32_t areaCode;
        int32_t address;
        int32_t station;
        int32_t count;
        uint32_t shape;  // in shapes_
        // 1 + where the block's first piece is in pieces_; 0: none kept.
        // It fills what would otherwise be padding.
        uint32_t pieces = 0;
    };

    VarRecord Record(size_t at) const {
        VarRecord r;
        CopyTo(at, r);
        return r;
    }
    void CopyTo(size_t at, VarRecord& r) const {
        const Block& b = blocks_[at];
        const VarRecord& shape = shapes_[b.shape];
        r.hostKey = shape.hostKey;
        r.hostItem = shape.hostItem;
        r.accessKind = shape.accessKind;
        r.frameFormat = shape.frameFormat;
        r.originTag = shape.originTag;
        r.status = shape.status;
        r.hostText = b.hostText;
        r.addressText = b.addressText;
        r.areaCode = b.areaCode;
        r.address = b.address;
        r.station = b.station;
        r.count = b.count;
        r.auxValue1 = shape.auxValue1;
        r.auxValue2 = shape.auxValue2;
        if (!r.data.isSharedWith(shape.data)) r.data = shape.data;
    }
    size_t Physical(int i) const {
        const size_t at = head_ + static_cast<size_t>(i);
        return at >= blocks_.size() ? at - blocks_.size() : at;
    }

    std::vector<Block> blocks_;
    // Records whose own fields (texts, area, address, station, count) are
    // unused.
    std::vector<VarRecord> shapes_;
    // The pieces of the blocks that keep them, one after another: the
    // distance from the block's start in the low 16 bits, the length in the
    // next 15, and the top bit set on a block's last piece.
    struct PackedPiece {
        uint32_t bits;
    };
    std::vector<PackedPiece> pieces_;
    size_t head_ = 0;  // where the cycle starts in blocks_
};

}  // namespace vexolan::lists

#endif  // VEXOLAN_VARLISTS_CYCLIC_LIST_H
