// The state object's side of framing: each built frame is queued with its
// answer check, and write values are echoed into the image by one rule.
#include <cassert>
#include <optional>
#include <utility>

#include "driver/vexolan_state.h"
#include "framing/modbus_frames.h"
#include "framing/private_frames.h"

using namespace vexolan;

void Vexolan::QueueFrame(ComFrame frame, framing::AnswerCheck check) {
    assert(frameQueue.isEmpty());  // every transaction is one frame
    // Moved in: copying would touch every shared handle of the frame and its
    // record.
    frameQueue.append(std::move(frame), check);
    NoteFrameQueued();
}

// Every transaction is one frame.
void Vexolan::NoteFrameQueued() {
    if (ComInfo* ci = info()) {
        ci->framesDone = 0;
        ci->frameCount = 1;
    }
}

void Vexolan::BuildModbusRead(const VarRecord& record) {
    if (auto built = framing::BuildModbusRead(record, frameQueue.TakeSpareBytes()))
        QueueFrame(std::move(built->frame), built->check);
}

// The polling path: the head block's record goes straight into the frame's
// slot and the frame is written around it, over the last one's bytes.
void Vexolan::BuildCyclicModbusRead() {
    assert(frameQueue.isEmpty());
    ComFrame& slot = frameQueue.Spare();
    readList.CopyFirstTo(slot.var);
    const std::optional<framing::AnswerCheck> check = framing::BuildModbusReadInto(slot.var, slot);
    if (!check) {
        slot.var = VarRecord();
        return;
    }
    frameQueue.PushSpare(*check);
    NoteFrameQueued();
}

void Vexolan::BuildModbusWrite(const VarRecord& record) {
    if (auto built =
            framing::BuildModbusWrite(record, frameQueue.TakeSpareBytes(), WriteFunctionsNow()))
        QueueFrame(std::move(built->frame), built->check);
    if (EchoesAt(EchoMoment::Framed, true)) EchoWrite(record);
}

void Vexolan::BuildPrivateRead(const VarRecord& record) {
    // The private format's answers are judged by their length and CRC alone.
    QueueFrame(framing::BuildPrivateRead(record, frameQueue.TakeSpareBytes()),
               framing::AnswerCheck{});
}

void Vexolan::BuildPrivateWrite(const VarRecord& record) {
    QueueFrame(framing::BuildPrivateWrite(record, frameQueue.TakeSpareBytes()),
               framing::AnswerCheck{});
    if (EchoesAt(EchoMoment::Framed, false)) EchoWrite(record);
}
