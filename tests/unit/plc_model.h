// A well-behaved PLC for the unit tests: the answer it gives to a request
// frame, built from the frame's own description of the answer it expects.
// Frames are closed with the tests' reference CRC, apart from the driver's.
#ifndef VEXOLAN_TESTS_UNIT_PLC_MODEL_H
#define VEXOLAN_TESTS_UNIT_PLC_MODEL_H

#include <QtCore/QByteArray>
#include <cstddef>
#include <cstdint>

#include "tests/support/reference_crc.h"
#include "vexolan/vexolan.h"

namespace plc_model {

using reference::WithCrc;

// Read answer: station, function, byte count, the data (high byte first for
// words, as the wire carries them), CRC.
inline QByteArray ReadReply(uint8_t station, uint8_t function, const QByteArray& data) {
    QByteArray out;
    out.append(static_cast<char>(station));
    out.append(static_cast<char>(function));
    out.append(static_cast<char>(data.size() & 0xFF));
    out.append(data);
    return WithCrc(out);
}

// Write answer: the first six request bytes (station, function, address and
// value or quantity) and a fresh CRC, 8 bytes.
inline QByteArray WriteEcho(const QByteArray& request) {
    return WithCrc(request.left(6));
}

// The answer a healthy PLC gives to `frame`: nothing for a broadcast, an echo
// for a write, a read answer of exactly the expected length otherwise. For
// reads, `data` is cut or padded with zeros to the frame's data length. The
// driver checks only length and CRC, so the same shapes serve the private
// format.
inline QByteArray AnswerFor(const ComFrame& frame, const QByteArray& data = QByteArray()) {
    if (frame.responseLength == 0) return QByteArray();
    if (frame.dataLength == 0) return WriteEcho(frame.bytes);
    QByteArray payload = data.left(frame.dataLength);
    payload.append(QByteArray(frame.dataLength - payload.size(), '\0'));
    return ReadReply(static_cast<uint8_t>(frame.var.station),
                     static_cast<uint8_t>(frame.bytes.size() > 1 ? frame.bytes[1] : 0), payload);
}

}  // namespace plc_model

#endif  // VEXOLAN_TESTS_UNIT_PLC_MODEL_H
