#include "framing/answer_match.h"

#include <cstring>

#include "framing/checksums.h"
#include "framing/frame_layout.h"

namespace framing {

namespace {

// Station, function, then two 16-bit fields: the part of the request that
// a write answer repeats and whose first two bytes every answer repeats.
constexpr int kEchoedHead = 6;

}  // namespace

bool AnswerMatchesRequest(const ComFrame& frame, const uint8_t* answer, int count) {
    const AnswerForm form = AnswerFormOf(frame);
    const bool read = form == kAnswerModbusRead;
    if ((!read && form != kAnswerModbusWrite) || frame.var.station == 0) return true;
    if (frame.bytes.size() < kEchoedHead) return false;
    const uint8_t* request = Bytes(frame.bytes);
    if (read) {
        // The exception form differs in byte 1, so it fails here too.
        return count >= 3 && answer[0] == request[0] && answer[1] == request[1] &&
               answer[2] == (static_cast<uint32_t>(frame.dataLength) & 0xFF);
    }
    return count >= kEchoedHead && std::memcmp(answer, request, kEchoedHead) == 0;
}

int32_t ModbusExceptionCode(const ComFrame& frame, const uint8_t* answer, int count) {
    constexpr int kExceptionLength = 5;
    const AnswerForm form = AnswerFormOf(frame);
    if ((form != kAnswerModbusRead && form != kAnswerModbusWrite) || frame.var.station == 0 ||
        count != kExceptionLength || answer == nullptr || frame.bytes.size() < 2)
        return 0;
    const uint8_t* request = Bytes(frame.bytes);
    if (answer[0] != request[0] || answer[1] != (request[1] | 0x80U)) return 0;
    if (!CrcMatchesLowFirst(answer + 3, Crc16ModbusUpdate(0xFFFF, answer, 3))) return 0;
    return answer[2];
}

}  // namespace framing
