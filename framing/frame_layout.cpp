/*
 * Fills in what a frame says about itself and its expected answer once its request bytes exist.
 */
#include "framing/frame_layout.h"

#include "core/limits.h"

namespace vexolan::framing {

ComFrame CompleteFrame(QByteArray bytes, const ExpectedResponse& expected,
                       const VarRecord& record) {
    ComFrame frame;
    frame.bytes = std::move(bytes);
    FillFrame(frame, expected, record);
    return frame;
}

void FillFrame(ComFrame& frame, const ExpectedResponse& expected, const VarRecord& record) {
    // Taken from the buffer, so the bytes must be final before this call.
    frame.length = frame.bytes.size();
    // Compares the whole field: station 256 goes out as byte 0 but still expects an answer.
    const bool broadcast = record.station == 0;
    frame.responseLength = broadcast ? 0 : Wrap32(expected.responseLength);
    frame.dataOffset = broadcast ? 0 : Wrap32(expected.dataOffset);
    frame.dataLength = broadcast ? 0 : Wrap32(expected.dataLength);
    frame.reserved[0] = frame.reserved[1] = frame.reserved[2] = 0;
    if (&frame.var != &record) frame.var = record;
}

}  // namespace vexolan::framing
