#include "framing/answer_match.h"

#include <cstring>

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

}  // namespace framing
