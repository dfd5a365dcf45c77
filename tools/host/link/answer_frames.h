// Where an answer ends and whose it is, read from its own bytes. Modbus RTU
// carries no transaction id, but every answer starts with the number of the
// station that sends it and declares its own length, and the private link's
// answers do the same: a frame whose check closes says which station sent
// it, whichever request the line was waiting on.
#ifndef VEXOLAN_HOST_ANSWER_FRAMES_H
#define VEXOLAN_HOST_ANSWER_FRAMES_H

#include <QtCore/QByteArray>

namespace host {

// The longest answer a serial line carries.
constexpr int kLongestAnswer = 256;

// The length, check included, of the answer that `bytes` begin, as they
// declare it: 0 while too few bytes have come to tell, -1 when they begin
// no answer of the format (an unknown function, a length past
// kLongestAnswer).
int AnswerLength(const QByteArray& bytes, bool modbus);

// `frame` with the CRC-16 that closes both formats' frames, low byte first.
QByteArray WithCheck(QByteArray frame);

// The station of a whole answer: its declared length, its check closing;
// -1 for anything else.
int AnswerStation(const QByteArray& frame, bool modbus);

}  // namespace host

#endif  // VEXOLAN_HOST_ANSWER_FRAMES_H
