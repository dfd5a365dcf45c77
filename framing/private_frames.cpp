#include "framing/private_frames.h"

#include <utility>

#include "framing/checksums.h"
#include "framing/frame_layout.h"

namespace vexolan::framing {

namespace {

// Bytes 0..20: a placeholder for the length, then the record's fields cut to
// their widths, high byte first.
QByteArray Header(const VarRecord& record, QByteArray storage) {
    QByteArray out = ReuseBytes(std::move(storage), 22 + record.data.size());
    AppendByte(out, 0);
    AppendByte(out, static_cast<uint32_t>(record.hostKey));
    AppendByte(out, static_cast<uint32_t>(record.accessKind));
    AppendByte(out, static_cast<uint32_t>(record.originTag));
    AppendByte(out, static_cast<uint32_t>(record.station));
    AppendBigEndian16(out, static_cast<uint32_t>(record.areaCode));
    AppendBigEndian32(out, static_cast<uint32_t>(record.address));
    AppendBigEndian16(out, static_cast<uint32_t>(record.count));
    AppendBigEndian32(out, static_cast<uint32_t>(record.auxValue1));
    AppendBigEndian32(out, static_cast<uint32_t>(record.auxValue2));
    return out;
}

// The length byte counts itself and the check byte, modulo 256; the check
// is taken after it is in place.
void Close(QByteArray& out) {
    out[0] = static_cast<char>((out.size() + 1) & 0xFF);
    AppendByte(out, static_cast<uint32_t>(sum8(Bytes(out), static_cast<uint16_t>(out.size()))));
}

}  // namespace

ComFrame BuildPrivateRead(const VarRecord& record, QByteArray storage) {
    QByteArray out = Header(record, std::move(storage));
    Close(out);
    const bool bitArea = VexolanIsBitArea(record.areaCode);
    return CompleteFrame(std::move(out),
                         bitArea ? BitReadResponse(record.count) : WordReadResponse(record.count),
                         record);
}

ComFrame BuildPrivateWrite(const VarRecord& record, QByteArray storage) {
    QByteArray out = Header(record, std::move(storage));
    out.append(record.data);
    Close(out);
    return CompleteFrame(std::move(out), kWriteResponse, record);
}

}  // namespace vexolan::framing
