/*
 * Holds an answer against the leading bytes of its request, either to accept it as the reply or to
 * take the code out of an exception answer. Frames with no function row or to station 0 are
 * settled before any byte is read.
 */
#include "framing/answer_match.h"

#include <cstring>

#include "framing/checksums.h"
#include "framing/frame_layout.h"

namespace vexolan::framing {

bool AnswerMatchesRequest(const ComFrame& frame, AnswerCheck check, const uint8_t* answer,
                          int count) {
    const FunctionRow* row = check.function;
    if (row == nullptr || frame.var.station == 0) return true;
    // Every function's request is at least as long as a write answer's echo.
    constexpr int kLongestEcho = 6;
    // Comes before the memcmp, which reads up to 6 request bytes.
    if (frame.bytes.size() < kLongestEcho) return false;
    const uint8_t* request = Bytes(frame.bytes);
    // The exception form differs in byte 1, so it fails here too.
    if (count < row->echoed || std::memcmp(answer, request, row->echoed) != 0) return false;
    if (row->answer != AnswerShape::CountedData) return true;
    // The wire's count is one byte: 130 words expect 260 data bytes, so byte 2 must be 4.
    return count >= 3 && answer[2] == (static_cast<uint32_t>(frame.dataLength) & 0xFF);
}

int32_t ModbusExceptionCode(const ComFrame& frame, AnswerCheck check, const uint8_t* answer,
                            int count) {
    constexpr int kExceptionLength = 5;
    if (check.function == nullptr || frame.var.station == 0 || count != kExceptionLength ||
        answer == nullptr || frame.bytes.size() < 2)
        return 0;
    const uint8_t* request = Bytes(frame.bytes);
    // A request with function 3 is refused as 0x83.
    if (answer[0] != request[0] || answer[1] != (request[1] | kExceptionFlag)) return 0;
    if (!CrcMatchesLowFirst(answer + 3, Crc16ModbusUpdate(0xFFFF, answer, 3))) return 0;
    return answer[2];
}

}  // namespace vexolan::framing
