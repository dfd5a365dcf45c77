// Where a Modbus RTU answer ends and whether it came whole: the line cuts
// what it hears into answers by their headers, so that an answer heard
// while another is awaited is told apart from it, and two answers that
// came back to back are two.
#ifndef VEXOLAN_HOST_RTU_ANSWER_H
#define VEXOLAN_HOST_RTU_ANSWER_H

#include <QtCore/QByteArray>
#include <cstddef>
#include <cstdint>

namespace host {

// The length of the answer whose first `n` bytes are at `b`, as its
// function and byte count give it: 0 while too few bytes are in to tell,
// -1 for a function whose answers the header does not measure.
int RtuAnswerLength(const uint8_t* b, size_t n);

// An answer found in what was heard: `offset` bytes of something else came
// before it; `length` 0 when no whole answer with a good CRC is there.
struct RtuCut {
    int offset = 0;
    int length = 0;
};

// The first whole answer with a good CRC in `bytes`, at any offset.
RtuCut FindRtuAnswer(const QByteArray& bytes);

}  // namespace host

#endif  // VEXOLAN_HOST_RTU_ANSWER_H
