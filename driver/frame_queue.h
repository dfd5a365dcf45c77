// The frames of the transaction under way, oldest first. A frame that
// leaves keeps its slot and its byte buffer: the next transaction is built
// into memory the queue already holds, so polling allocates nothing once the
// first frame has gone out. Beside each frame, out of the host's sight, the
// queue keeps what the frame's answer must repeat: the host sees the frame
// itself and may clear or copy it, but not the check.
#ifndef VEXOLAN_DRIVER_FRAME_QUEUE_H
#define VEXOLAN_DRIVER_FRAME_QUEUE_H

#include <QtCore/QByteArray>
#include <algorithm>
#include <cassert>
#include <cstddef>
#include <utility>
#include <vector>

#include "framing/modbus_functions.h"
#include "vexolan/vexolan.h"

namespace vexolan {

class FrameQueue {
  public:
    bool isEmpty() const { return count_ == 0; }
    int size() const { return static_cast<int>(count_); }
    // The oldest frame; the queue is not empty. Its address stays the same
    // until the frame leaves, and the slot stays readable after that.
    ComFrame& first() { return Head().frame; }
    const ComFrame& first() const { return Head().frame; }
    // What the oldest frame's answer must repeat; the queue is not empty.
    framing::AnswerCheck firstCheck() const { return Head().check; }

    // Takes `frame` in behind the others, with the check of its answer
    // (an empty one: length and CRC judge it alone).
    void append(ComFrame frame, framing::AnswerCheck check) {
        Spare() = std::move(frame);
        PushSpare(check);
    }
    // The oldest frame leaves; its slot keeps the byte buffer and lets go of
    // the record. The queue is not empty.
    void removeFirst() {
        assert(count_ > 0);
        slots_[head_].frame.var = VarRecord();
        slots_[head_].check = {};
        head_ = head_ + 1 == slots_.size() ? 0 : head_ + 1;
        --count_;
    }
    void clear() {
        while (count_ > 0) removeFirst();
    }
    // The slot the next frame will take, for a builder to write the frame
    // in place over the one it held; PushSpare then queues it.
    ComFrame& Spare() {
        if (count_ == slots_.size()) {
            std::rotate(slots_.begin(), slots_.begin() + static_cast<std::ptrdiff_t>(head_),
                        slots_.end());
            head_ = 0;
            slots_.emplace_back();
        }
        return slots_[Next()].frame;
    }
    // Queues the frame written into Spare(), which was called since the
    // last frame was queued.
    void PushSpare(framing::AnswerCheck check) {
        assert(count_ < slots_.size());
        slots_[Next()].check = check;
        ++count_;
    }
    // The byte buffer of the slot the next frame will take, for its builder
    // to write into; empty when no slot is free.
    QByteArray TakeSpareBytes() {
        if (count_ == slots_.size()) return QByteArray();
        return std::move(slots_[Next()].frame.bytes);
    }

  private:
    struct Slot {
        ComFrame frame;
        framing::AnswerCheck check;
    };
    const Slot& Head() const {
        assert(count_ > 0);
        return slots_[head_];
    }
    Slot& Head() {
        assert(count_ > 0);
        return slots_[head_];
    }
    size_t Next() const {
        const size_t at = head_ + count_;
        return at >= slots_.size() ? at - slots_.size() : at;
    }
    std::vector<Slot> slots_;
    size_t head_ = 0;
    size_t count_ = 0;
};

}  // namespace vexolan

#endif  // VEXOLAN_DRIVER_FRAME_QUEUE_H
