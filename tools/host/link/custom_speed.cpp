/*
 * Sets a tty's rate as a plain number through the kernel's termios2 record, then reads it back,
 * because an accepted request does not prove the rate.
 */
#include "link/custom_speed.h"

#include <asm/termbits.h>
#include <errno.h>
#include <string.h>
#include <sys/ioctl.h>

#include <cstdlib>

namespace host {

int ReadSpeed(int fd) {
    termios2 tio{};
    if (ioctl(fd, TCGETS2, &tio) != 0) return 0;
    return static_cast<int>(tio.c_ospeed);
}

bool SetCustomSpeed(int fd, int baud, std::string* why) {
    termios2 tio{};
    if (ioctl(fd, TCGETS2, &tio) != 0) {
        *why = "the tty takes no rate outside the standard ones (" + std::string(strerror(errno)) +
               ")";
        return false;
    }
    // Both rate fields, output and input, are emptied first; leftover code bits would mix with
    // BOTHER.
    tio.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
    tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    tio.c_ospeed = static_cast<speed_t>(baud);
    tio.c_ispeed = static_cast<speed_t>(baud);
    if (ioctl(fd, TCSETS2, &tio) != 0) {
        *why = "the adapter refuses the rate (" + std::string(strerror(errno)) + ")";
        return false;
    }
    // At 250000 baud a difference of 5000 still passes and 5001 is refused.
    const int got = ReadSpeed(fd);
    // Within 2 %: the receiver samples each bit in its middle, so a character
    // of 11 bits stays readable.
    if (got <= 0 || std::abs(int64_t{got} - baud) * 50 > baud) {
        *why = "the adapter runs it at " + std::to_string(got) + " baud";
        return false;
    }
    return true;
}

}  // namespace host
