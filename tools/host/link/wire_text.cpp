/*
 * Turns frames and the driver's result codes into text for people. ParseExceptionReply decodes a
 * Modbus exception frame, and its code can be passed to DescribeResult, which names a give-up
 * after that exception. Without one, DescribeStatus words the result and takes the reason from
 * GiveUpWhy. Nothing is kept between calls.
 */
#include "link/wire_text.h"

#include <cstdio>

#include "../../common/modbus_crc.h"
#include "vexolan/vexolan.h"

namespace host {

std::string HexBytes(const QByteArray& bytes) {
    std::string text;
    text.reserve(static_cast<size_t>(bytes.size()) * 3);
    char buf[4];
    for (int i = 0; i < bytes.size(); ++i) {
        // The cast matters where char is signed: 0x83 would otherwise widen to FFFFFF83 and be cut
        // off. Four chars hold the space, two digits and the terminator.
        std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", static_cast<uint8_t>(bytes[i]));
        text += buf;
    }
    return text;
}

// Leaves `reply` untouched unless length, exception bit and CRC all fit. The length comes first,
// since the later checks index the bytes. A function byte of 0x83 is stored as function 3.
bool ParseExceptionReply(const QByteArray& answer, ExceptionReply* reply) {
    if (answer.size() != kExceptionReplyLength) return false;
    const auto byte = [&](int i) { return static_cast<uint8_t>(answer[i]); };
    if ((byte(1) & 0x80) == 0) return false;
    if (!tools::ModbusCrcClosesFrame(reinterpret_cast<const uint8_t*>(answer.constData()),
                                     kExceptionReplyLength)) {
        return false;
    }
    reply->station = byte(0);
    reply->function = byte(1) & 0x7F;
    reply->code = byte(2);
    return true;
}

const char* ExceptionName(int code) {
    switch (code) {
        case 1:
            return "illegal function";
        case 2:
            return "illegal data address";
        case 3:
            return "illegal data value";
        case 4:
            return "server device failure";
        case 5:
            return "acknowledge";
        case 6:
            return "server device busy";
        case 7:
            return "negative acknowledge";
        case 8:
            return "memory parity error";
        case 10:
            return "gateway path unavailable";
        case 11:
            return "gateway target device failed to respond";
        default:
            return "unknown exception";
    }
}

std::string DescribeException(const ExceptionReply& reply) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "exception %d (%s) from station %d, function %d", reply.code,
                  ExceptionName(reply.code), reply.station, reply.function);
    return buf;
}

bool IsAccepted(int status) {
    return VexolanIsAccepted(status);
}
// Wider than VexolanIsGivenUp: whatever is neither a retry nor accepted counts, including codes
// the driver's own test does not recognise.
bool IsGivenUp(int status) {
    return status != kVexolanRetry && !VexolanIsAccepted(status);
}

std::string GiveUpWhy(int status) {
    if (!VexolanIsGivenUp(status)) return {};
    const char* what = "";
    // The alternate codes share the wording of the plain ones; the suffix added at the end tells
    // them apart.
    switch (VexolanGiveUpCause(status)) {
        case kVexolanGiveUpBadCheck:
        case kVexolanGiveUpAlternateBadCheck:
            what = "the answer failed its check";
            break;
        case kVexolanGiveUpNothingReceived:
        case kVexolanGiveUpAlternateNothingReceived:
            what = "no answer";
            break;
        case kVexolanGiveUpWrongLength:
        case kVexolanGiveUpAlternateWrongLength:
            what = "answer of the wrong length";
            break;
    }
    return std::string(what) + (VexolanGiveUpIsAlternate(status) ? " (alternate path)" : "");
}

std::string DescribeStatus(int status) {
    if (status == kVexolanRetry) return "failed, will be retried";
    if (status == kVexolanAccepted) return "accepted";
    if (status == kVexolanAcceptedAlternate) return "accepted (alternate path)";
    // For a code outside the driver's give-up range GiveUpWhy is empty, so only the number is
    // shown.
    if (!VexolanIsGivenUp(status)) return "given up, code " + std::to_string(status);
    return "given up, " + GiveUpWhy(status) + ", code " + std::to_string(status);
}

std::string DescribeResult(int status, int exception) {
    // The exception replaces the driver's cause only for a give-up; with a retry or an accepted
    // result it is ignored.
    if (exception < 0 || !IsGivenUp(status)) return DescribeStatus(status);
    return "given up after exception " + std::to_string(exception) + " (" +
           ExceptionName(exception) + "), code " + std::to_string(status);
}

}  // namespace host
