// Whether an answer answers the request under way. A PLC that answers just
// after the host's time-out puts its answer on the line while the next
// request waits; length and CRC alone would take it for that request's
// answer, so a Modbus answer must also repeat what its request asked.
#ifndef VEXOLAN_FRAMING_ANSWER_MATCH_H
#define VEXOLAN_FRAMING_ANSWER_MATCH_H

#include <cstdint>

#include "framing/modbus_functions.h"
#include "vexolan/vexolan.h"

namespace vexolan::framing {

// `answer` holds at least `count` bytes and its CRC has been checked. For a
// frame whose check names a function, to a station other than 0:
//   - the answer repeats the leading request bytes the function's row
//     names (station and function; for an echo also the address and the
//     value or quantity); an exception answer (function + 0x80) is a failed
//     answer;
//   - counted data: byte 2, the byte count, must be the frame's dataLength
//     mod 256.
// Any other frame (private format, broadcast, a check that names no
// function) matches whatever it is given: length and CRC judge it alone.
bool AnswerMatchesRequest(const ComFrame& frame, AnswerCheck check, const uint8_t* answer,
                          int count);

// The exception code of a well-formed Modbus exception answer to the frame's
// request: five bytes (`answer` holds at least `count`), the request's
// station, its function with the top bit set, the code, a good CRC. 0 for
// anything else, and for frames whose check names no function or to
// station 0.
int32_t ModbusExceptionCode(const ComFrame& frame, AnswerCheck check, const uint8_t* answer,
                            int count);

}  // namespace vexolan::framing

#endif  // VEXOLAN_FRAMING_ANSWER_MATCH_H
