#include "drive/rtu_answer.h"

#include "../../common/modbus_crc.h"

namespace host {
namespace {

// Station, function, the CRC: the shortest answer has a byte more.
constexpr size_t kShortest = 5;

}  // namespace

int RtuAnswerLength(const uint8_t* b, size_t n) {
    if (n < 2) return 0;
    const uint8_t function = b[1];
    // An exception answer: station, function | 0x80, code, CRC.
    if (function & 0x80) return 5;
    switch (function) {
        case 1:  // coils, discrete inputs, holding and input registers: a byte count
        case 2:
        case 3:
        case 4:
        case 12:  // comm event log
        case 17:  // report server id
        case 20:  // file records
        case 21:
        case 23:  // read/write registers
            if (n < 3) return 0;
            return 5 + b[2];
        case 5:  // writes echo address and value or quantity
        case 6:
        case 8:  // diagnostics: echo of sub-function and data
        case 11:
        case 15:
        case 16:
            return 8;
        case 7:  // exception status: one byte
            return 5;
        case 22:  // mask write echo
            return 10;
        default:
            return -1;
    }
}

RtuCut FindRtuAnswer(const QByteArray& bytes) {
    const auto* b = reinterpret_cast<const uint8_t*>(bytes.constData());
    const size_t n = static_cast<size_t>(bytes.size());
    for (size_t at = 0; at + kShortest <= n; ++at) {
        const int length = RtuAnswerLength(b + at, n - at);
        if (length <= 0 || static_cast<size_t>(length) > n - at) continue;
        const size_t end = at + static_cast<size_t>(length);
        const uint16_t crc = tools::ModbusCrc16(b + at, static_cast<size_t>(length) - 2);
        if (b[end - 2] == (crc & 0xFF) && b[end - 1] == (crc >> 8))
            return {static_cast<int>(at), length};
    }
    return {};
}

}  // namespace host
