// The cyclic read list: the blocks polled in turn, the head first. Ending a
// cyclic transaction moves the head block to the end of the list; here that
// is one step of a head index over records that stay where they are, so a
// rotation moves no record and allocates nothing, at any length. The
// records lie side by side, a block costing its own size and no list node.
#ifndef VEXOLAN_VARLISTS_CYCLIC_LIST_H
#define VEXOLAN_VARLISTS_CYCLIC_LIST_H

#include <QtCore/QList>
#include <cstddef>
#include <vector>

#include "vexolan/vexolan.h"

class CyclicList {
  public:
    int size() const { return static_cast<int>(records_.size()); }
    bool isEmpty() const { return records_.empty(); }

    // Block i of the cycle, counted from the head; i below size().
    const VarRecord& operator[](int i) const { return records_[Physical(i)]; }
    VarRecord& operator[](int i) { return records_[Physical(i)]; }
    // The head and the last block; the list is not empty.
    const VarRecord& first() const { return records_[head_]; }
    VarRecord& first() { return records_[head_]; }
    const VarRecord& last() const { return records_[Physical(size() - 1)]; }
    VarRecord& last() { return records_[Physical(size() - 1)]; }

    // Appends a copy of `record` at the end of the cycle, behind the block
    // polled last.
    void append(const VarRecord& record) {
        if (head_ == 0) {
            records_.push_back(record);
            return;
        }
        records_.insert(records_.begin() + static_cast<std::ptrdiff_t>(head_), record);
        ++head_;
    }
    // The head block goes to the end of the cycle.
    void Rotate() {
        if (!records_.empty()) head_ = head_ + 1 == records_.size() ? 0 : head_ + 1;
    }
    void clear() {
        records_.clear();
        head_ = 0;
    }
    // Gives back the room a longer list left behind.
    void ShrinkToFit() { records_.shrink_to_fit(); }

    // Walks the blocks in cycle order, from the head.
    class const_iterator {
      public:
        const_iterator(const CyclicList& list, int i) : list_(&list), i_(i) {}
        const VarRecord& operator*() const { return (*list_)[i_]; }
        const VarRecord* operator->() const { return &(*list_)[i_]; }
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

    // The blocks in cycle order, as a list of copies; for tests.
    QList<VarRecord> ToList() const {
        QList<VarRecord> out;
        out.reserve(size());
        for (int i = 0; i < size(); ++i) out.append((*this)[i]);
        return out;
    }

  private:
    size_t Physical(int i) const {
        const size_t at = head_ + static_cast<size_t>(i);
        return at >= records_.size() ? at - records_.size() : at;
    }
    std::vector<VarRecord> records_;
    size_t head_ = 0;  // where the cycle starts in records_
};

#endif  // VEXOLAN_VARLISTS_CYCLIC_LIST_H
