#include "link/answer_frames.h"

#include <cstdint>

#include "../../common/modbus_crc.h"

namespace host {
namespace {

constexpr int kCheck = 2;  // the CRC-16 closes both formats' answers

uint8_t At(const QByteArray& bytes, int i) {
    return static_cast<uint8_t>(bytes[i]);
}

// Station, function and a byte count, the data, the check.
int Counted(const QByteArray& bytes) {
    return bytes.size() < 3 ? 0 : 3 + At(bytes, 2) + kCheck;
}

// Read device identification: station, 43, MEI type 14, the code read, the
// conformity level, more follows, the next object, the number of objects;
// then each object as id, length, text.
int DeviceIdentificationLength(const QByteArray& bytes) {
    constexpr int kHead = 8;
    if (bytes.size() < 3) return 0;
    if (At(bytes, 2) != 14) return -1;
    if (bytes.size() < kHead) return 0;
    const int objects = At(bytes, kHead - 1);
    int at = kHead;
    for (int i = 0; i < objects; ++i) {
        if (bytes.size() < at + 2) return 0;
        at += 2 + At(bytes, at + 1);
        if (at + kCheck > kLongestAnswer) return -1;
    }
    return at + kCheck;
}

int ModbusLength(const QByteArray& bytes) {
    const int function = At(bytes, 1);
    if ((function & 0x80) != 0) return 5;
    switch (function) {
        case 1:
        case 2:
        case 3:
        case 4:
        case 17:
        case 23:
            return Counted(bytes);
        case 5:
        case 6:
        case 15:
        case 16:
            return 8;
        case 22:
            return 10;
        case 43:
            return DeviceIdentificationLength(bytes);
        default:
            return -1;
    }
}

int PrivateLength(const QByteArray& bytes) {
    switch (At(bytes, 1)) {
        case 0x41:  // a read: a byte count, the data
            return Counted(bytes);
        case 0x42:  // a write's acknowledgement
            return 8;
        default:
            return -1;
    }
}

}  // namespace

int AnswerLength(const QByteArray& bytes, bool modbus) {
    if (bytes.size() < 2) return 0;
    const int length = modbus ? ModbusLength(bytes) : PrivateLength(bytes);
    return length > kLongestAnswer ? -1 : length;
}

QByteArray WithCheck(QByteArray frame) {
    const uint16_t crc = tools::ModbusCrc16(reinterpret_cast<const uint8_t*>(frame.constData()),
                                            static_cast<size_t>(frame.size()));
    frame.append(static_cast<char>(crc & 0xFF));
    frame.append(static_cast<char>(crc >> 8));
    return frame;
}

int AnswerStation(const QByteArray& frame, bool modbus) {
    if (AnswerLength(frame, modbus) != frame.size()) return -1;
    if (!tools::ModbusCrcClosesFrame(reinterpret_cast<const uint8_t*>(frame.constData()),
                                     static_cast<size_t>(frame.size()))) {
        return -1;
    }
    return At(frame, 0);
}

}  // namespace host
