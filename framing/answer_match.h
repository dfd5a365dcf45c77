// Whether an answer answers the request under way. A PLC that answers just
// after the host's time-out puts its answer on the line while the next
// request waits; length and CRC alone would take it for that request's
// answer, so a Modbus answer must also repeat what its request asked.
#ifndef VEXOLAN_FRAMING_ANSWER_MATCH_H
#define VEXOLAN_FRAMING_ANSWER_MATCH_H

#include <cstdint>

#include "vexolan/vexolan.h"

namespace framing {

// `answer` holds at least `count` bytes and its CRC has been checked. For a
// frame that a Modbus builder made, to a station other than 0:
//   - bytes 0 and 1 must be the request's station and function; an
//     exception answer (function + 0x80) is a failed answer;
//   - a read (functions 1 to 4): byte 2, the byte count, must be the
//     frame's dataLength mod 256;
//   - a write (functions 5, 6, 16): bytes 2 to 5, the address and the value
//     or quantity, must be the request's bytes 2 to 5.
// Any other frame (private format, broadcast, a frame not made by the
// Modbus builders, whose reserved integers name no known form) matches
// whatever it is given: length and CRC judge it alone.
bool AnswerMatchesRequest(const ComFrame& frame, const uint8_t* answer, int count);

// The exception code of a well-formed Modbus exception answer to the frame's
// request: five bytes (`answer` holds at least `count`), the request's
// station, its function with the top bit set, the code, a good CRC. 0 for
// anything else, and for frames not made by the Modbus builders or to
// station 0.
int32_t ModbusExceptionCode(const ComFrame& frame, const uint8_t* answer, int count);

}  // namespace framing

#endif  // VEXOLAN_FRAMING_ANSWER_MATCH_H
