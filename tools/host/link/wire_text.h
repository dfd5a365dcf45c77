// Frames and result codes spelled out for people: hex dumps, Modbus
// exception replies and the driver's result codes.
#ifndef VEXOLAN_HOST_WIRE_TEXT_H
#define VEXOLAN_HOST_WIRE_TEXT_H

#include <QtCore/QByteArray>
#include <cstdint>
#include <string>

namespace host {

std::string HexBytes(const QByteArray& bytes);

// A Modbus exception reply: station, function | 0x80, code, CRC low first.
struct ExceptionReply {
    int station = 0;
    int function = 0;  // without the 0x80 bit
    int code = 0;
};
constexpr int kExceptionReplyLength = 5;
bool ParseExceptionReply(const QByteArray& answer, ExceptionReply* reply);
const char* ExceptionName(int code);
std::string DescribeException(const ExceptionReply& reply);

// Result code of a finished or retried transaction, e.g. "given up: wrong
// answer length (hostKey 3)".
bool IsAccepted(int status);
bool IsGivenUp(int status);
std::string DescribeStatus(int status);
// The same, named for what the last answer was when it was a Modbus
// exception reply (`exception` >= 0): "given up after exception 2 (illegal
// data address), code 72".
std::string DescribeResult(int status, int exception);
// Why a given-up transaction was given up, in a few words ("no answer");
// empty for a result that is not a give-up.
std::string GiveUpWhy(int status);

}  // namespace host

#endif  // VEXOLAN_HOST_WIRE_TEXT_H
