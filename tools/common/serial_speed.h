// The speeds a Linux tty can be set to, as both tools set a serial line:
// the rate a person types and termios' code for it. A rate not in the table
// is refused rather than rounded to a neighbour, so the two ends of a
// bench line never run at different speeds unnoticed.
#ifndef VEXOLAN_TOOLS_COMMON_SERIAL_SPEED_H
#define VEXOLAN_TOOLS_COMMON_SERIAL_SPEED_H

#include <termios.h>

namespace tools {

struct SerialSpeed {
    int baud;
    speed_t code;
};

inline constexpr SerialSpeed kSerialSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

// termios' code for `baud`; false, and `code` untouched, for a rate that is
// not in the table.
inline bool SerialSpeedCode(int baud, speed_t* code) {
    for (const SerialSpeed& s : kSerialSpeeds) {
        if (s.baud == baud) {
            *code = s.code;
            return true;
        }
    }
    return false;
}

inline bool IsStandardBaud(int baud) {
    speed_t code{};
    return SerialSpeedCode(baud, &code);
}

}  // namespace tools

#endif  // VEXOLAN_TOOLS_COMMON_SERIAL_SPEED_H
