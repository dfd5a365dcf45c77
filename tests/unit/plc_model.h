// A well-behaved PLC for the unit tests: the answer it gives to a request
// frame, built from the frame's own description of the answer it expects.
// The CRC here is an independent bitwise form so that a fault in the
// driver's table-driven CRC cannot hide behind a matching fault in the model.
#ifndef VEXOLAN_TESTS_UNIT_PLC_MODEL_H
#define VEXOLAN_TESTS_UNIT_PLC_MODEL_H

#include <QtCore/QByteArray>
#include <cstddef>
#include <cstdint>

#include "vexolan/vexolan.h"

namespace plc_model {

// CRC-16 of Modbus RTU, bit by bit: 0xFFFF, reflected polynomial 0xA001.
inline uint16_t ReferenceCrc(const uint8_t* bytes, size_t length) {
    unsigned crc = 0xFFFF;
    for (size_t i = 0; i < length; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return static_cast<uint16_t>(crc);
}

inline uint16_t ReferenceCrc(const QByteArray& bytes) {
    return ReferenceCrc(reinterpret_cast<const uint8_t*>(bytes.constData()),
                        static_cast<size_t>(bytes.size()));
}

// `bytes` closed with its CRC, low byte first as on the wire.
inline QByteArray WithCrc(QByteArray bytes) {
    const uint16_t crc = ReferenceCrc(bytes);
    bytes.append(static_cast<char>(crc & 0xFF));
    bytes.append(static_cast<char>(crc >> 8));
    return bytes;
}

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
