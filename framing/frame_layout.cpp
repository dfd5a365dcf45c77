#include "framing/frame_layout.h"

#include "core/limits.h"

ComFrame CompleteFrame(QByteArray bytes, const ExpectedResponse& expected, const VarRecord& record,
                       AnswerForm form) {
    ComFrame frame;
    frame.length = bytes.size();
    frame.bytes = std::move(bytes);
    if (record.station != 0) {
        frame.responseLength = Wrap32(expected.responseLength);
        frame.dataOffset = Wrap32(expected.dataOffset);
        frame.dataLength = Wrap32(expected.dataLength);
    }
    frame.var = record;
    frame.reserved[kAnswerFormSlot] = form;
    return frame;
}
