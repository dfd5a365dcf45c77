#include "link/serial_port.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../../common/serial_speed.h"
#include "link/custom_speed.h"

namespace host {
namespace {

static_assert(sizeof(serial_rs485) == sizeof(std::array<uint32_t, 8>),
              "the saved RS-485 settings hold the kernel's whole record");

bool IsPty(int fd) {
    const char* name = ttyname(fd);
    return name != nullptr && std::strncmp(name, "/dev/pts/", 9) == 0;
}

}  // namespace

double CharTimeUs(const LineSettings& line) {
    const int bits = 1 + 8 + (line.parity == 'N' ? 0 : 1) + line.stopBits;
    return 1e6 * bits / line.baud;
}

int64_t DefaultSilenceUs(const LineSettings& line) {
    if (line.baud > 19200) return 1750;
    return std::lround(3.5 * CharTimeUs(line));
}

int64_t DefaultGapUs(const LineSettings& line) {
    // The answer's expected length ends a read at once; the gap only ends a
    // short (exception or cut) answer. USB adapters hand bytes over in bursts
    // up to their 16 ms latency timer apart, and a loaded machine delays a
    // pty's writer as much, so the strict 1.5 characters of the line would
    // split good answers.
    return std::max<int64_t>(20000, std::lround(1.5 * CharTimeUs(line)));
}

int SerialPort::OpenDescriptor(std::string* error) {
    restoreRs485_ = false;
    const int fd = open(line_.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot open serial device " + line_.device + ": " + strerror(errno);
        return -1;
    }
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) {
        *error = line_.device + " is not a serial device: " + strerror(errno);
        close(fd);
        return -1;
    }
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~(PARENB | PARODD | CSTOPB | CRTSCTS);
    if (line_.parity != 'N') tio.c_cflag |= PARENB;
    if (line_.parity == 'O') tio.c_cflag |= PARODD;
    if (line_.stopBits == 2) tio.c_cflag |= CSTOPB;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    // A rate of the table goes as its code; any other as the number itself,
    // once the rest is set (below). A rate the tty cannot be set to is
    // refused, not replaced by another: a line at a speed the stations do
    // not use answers nothing.
    speed_t speed = B38400;
    const bool tableRate = tools::SerialSpeedCode(line_.baud, &speed);
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    int rc = tcsetattr(fd, TCSANOW, &tio);
    if (rc != 0 && errno == EINVAL && IsPty(fd)) {
        // A pty has no parity or stop bits to set, and glibc reports the
        // settings the kernel dropped as an error.
        tio.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD | CSTOPB);
        rc = tcsetattr(fd, TCSANOW, &tio);
    }
    if (rc != 0) {
        *error = "cannot configure serial device " + line_.device + ": " + strerror(errno);
        close(fd);
        return -1;
    }
    std::string why;
    if (!tableRate && !SetCustomSpeed(fd, line_.baud, &why)) {
        *error = line_.device + ": " + std::to_string(line_.baud) + " baud cannot be set: " + why;
        close(fd);
        return -1;
    }
    if (line_.rs485 && !EnterRs485(fd, error)) {
        close(fd);
        return -1;
    }
    // One master on the line: keep other openers out (a pty may refuse; fine).
    ioctl(fd, TIOCEXCL);
    tcflush(fd, TCIOFLUSH);
    return fd;
}

bool SerialPort::EnterRs485(int fd, std::string* error) {
    const std::string lacking = line_.device +
                                " cannot switch to RS-485 mode (the adapter or its driver lacks"
                                " TIOCSRS485): ";
    const std::string hint =
        "; most USB RS-485 adapters switch direction themselves: leave out --rs485";
    serial_rs485 rs{};
    if (ioctl(fd, TIOCGRS485, &rs) != 0) {
        *error = lacking + strerror(errno) + hint;
        return false;
    }
    std::memcpy(savedRs485_.data(), &rs, sizeof rs);
    rs.flags |= SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
    rs.flags &= ~static_cast<uint32_t>(SER_RS485_RTS_AFTER_SEND | SER_RS485_RX_DURING_TX);
    // The kernel counts these delays in whole milliseconds.
    rs.delay_rts_before_send = static_cast<uint32_t>((line_.rtsBeforeUs + 999) / 1000);
    rs.delay_rts_after_send = static_cast<uint32_t>((line_.rtsAfterUs + 999) / 1000);
    if (ioctl(fd, TIOCSRS485, &rs) != 0) {
        *error = lacking + strerror(errno) + hint;
        return false;
    }
    // Some drivers take the call and keep their own settings.
    serial_rs485 now{};
    if (ioctl(fd, TIOCGRS485, &now) != 0 || (now.flags & SER_RS485_ENABLED) == 0 ||
        (now.flags & SER_RS485_RTS_ON_SEND) == 0) {
        *error = lacking + "the driver did not keep RS-485 mode on" + hint;
        return false;
    }
    restoreRs485_ = true;
    return true;
}

void SerialPort::BeforeClose(int fd) {
    if (!restoreRs485_) return;
    serial_rs485 rs{};
    std::memcpy(&rs, savedRs485_.data(), sizeof rs);
    ioctl(fd, TIOCSRS485, &rs);
    restoreRs485_ = false;
}

void SerialPort::FlushInput(int fd) {
    tcflush(fd, TCIFLUSH);
}

}  // namespace host
