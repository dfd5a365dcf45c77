// Modbus TCP framing: a seven-byte header (transaction id, protocol id 0,
// length, unit id) in front of the PDU, where a serial line has the station
// in front and the CRC behind. Both tools turn the same RTU frames into it
// and back, so the host and the simulated PLC read a header the same way.
// All big-endian; the length counts the unit id and the PDU.
#ifndef VEXOLAN_TOOLS_COMMON_MBAP_H
#define VEXOLAN_TOOLS_COMMON_MBAP_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "modbus_crc.h"

namespace tools {
namespace mbap {

constexpr size_t kHeaderSize = 7;
// 256 bytes of an RTU frame less station and CRC.
constexpr size_t kMaxPdu = 253;
// A unit id and at least a function code.
constexpr uint16_t kMinLength = 2;
constexpr uint16_t kMaxLength = 1 + kMaxPdu;

struct Header {
    uint16_t transaction = 0;
    uint16_t protocol = 0;
    uint16_t length = 0;
    uint8_t unit = 0;
};

enum class Cut {
    Incomplete,  // more bytes are needed
    Whole,       // a whole ADU of `size` bytes starts the stream
    Malformed,   // the length cannot be a Modbus ADU's: the stream cannot be cut past it
};

struct Front {
    Cut cut = Cut::Incomplete;
    Header header;
    size_t size = 0;
};

// The ADU at the front of a byte stream.
inline Front CutFront(const uint8_t* bytes, size_t n) {
    Front f;
    if (n < 6) return f;
    f.header.transaction = static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
    f.header.protocol = static_cast<uint16_t>(bytes[2] << 8 | bytes[3]);
    f.header.length = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
    if (f.header.length < kMinLength || f.header.length > kMaxLength) {
        f.cut = Cut::Malformed;
        return f;
    }
    const size_t size = kHeaderSize - 1 + f.header.length;
    if (n < size) return f;
    f.header.unit = bytes[6];
    f.cut = Cut::Whole;
    f.size = size;
    return f;
}

// An RTU frame (station, PDU, CRC) as an ADU of `transaction`, the station
// as unit id; empty when the frame holds no function code or too long a PDU.
inline std::vector<uint8_t> FromRtu(uint16_t transaction, const uint8_t* rtu, size_t n) {
    if (n < 4 || n - 3 > kMaxPdu) return {};
    const size_t length = n - 2;  // unit id and PDU
    std::vector<uint8_t> adu(kHeaderSize - 1 + length);
    adu[0] = static_cast<uint8_t>(transaction >> 8);
    adu[1] = static_cast<uint8_t>(transaction & 0xFF);
    adu[2] = 0;
    adu[3] = 0;
    adu[4] = static_cast<uint8_t>(length >> 8);
    adu[5] = static_cast<uint8_t>(length & 0xFF);
    for (size_t i = 0; i < length; ++i) adu[6 + i] = rtu[i];
    return adu;
}

// A whole ADU (as CutFront found it) as the RTU frame a serial line would
// carry: unit id, PDU and a CRC of the two.
inline std::vector<uint8_t> ToRtu(const uint8_t* adu, const Front& front) {
    std::vector<uint8_t> rtu(adu + kHeaderSize - 1, adu + front.size);
    const uint16_t crc = ModbusCrc16(rtu.data(), rtu.size());
    rtu.push_back(static_cast<uint8_t>(crc & 0xFF));
    rtu.push_back(static_cast<uint8_t>(crc >> 8));
    return rtu;
}

// What the master waits for: the transaction id and unit of its request.
struct Request {
    uint16_t transaction = 0;
    uint8_t unit = 0;
};

enum class Verdict {
    Incomplete,  // wait for more bytes
    Answer,      // the answer to the request, `rtu` its RTU form
    Other,       // an ADU that answers something else (a late answer): drop it
    Malformed,   // the stream cannot be cut any further: drop the connection
};

struct Reading {
    Verdict verdict = Verdict::Incomplete;
    size_t consumed = 0;  // bytes of the stream the ADU took
    Header header;
    std::vector<uint8_t> rtu;
};

// The first ADU of a byte stream read against the request it may answer.
// Only an ADU with the request's transaction id, protocol 0 and the
// request's unit is its answer.
inline Reading ReadAnswer(const Request& request, const uint8_t* bytes, size_t n) {
    Reading r;
    const Front f = CutFront(bytes, n);
    r.header = f.header;
    if (f.cut == Cut::Incomplete) return r;
    if (f.cut == Cut::Malformed) {
        r.verdict = Verdict::Malformed;
        return r;
    }
    r.consumed = f.size;
    if (f.header.transaction != request.transaction || f.header.protocol != 0 ||
        f.header.unit != request.unit) {
        r.verdict = Verdict::Other;
        return r;
    }
    r.verdict = Verdict::Answer;
    r.rtu = ToRtu(bytes, f);
    return r;
}

}  // namespace mbap
}  // namespace tools

#endif  // VEXOLAN_TOOLS_COMMON_MBAP_H
