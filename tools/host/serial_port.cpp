#include "serial_port.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "stop_signal.h"

namespace host {
namespace {

struct Speed {
    int baud;
    speed_t code;
};
constexpr Speed kSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

timespec ToTimespec(int64_t us) {
    us = std::max<int64_t>(us, 0);
    return timespec{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
}

// A write can stall only while the peer does not drain the line; much longer
// than any frame takes on the wire means the device is gone.
constexpr int64_t kWriteStallUs = 2000000;

bool IsPty(int fd) {
    const char* name = ttyname(fd);
    return name != nullptr && std::strncmp(name, "/dev/pts/", 9) == 0;
}

}  // namespace

bool IsStandardBaud(int baud) {
    return std::any_of(std::begin(kSpeeds), std::end(kSpeeds),
                       [baud](const Speed& s) { return s.baud == baud; });
}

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

bool SerialPort::Open(std::string* error) {
    Close();
    const int fd = open(line_.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot open serial device " + line_.device + ": " + strerror(errno);
        return false;
    }
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) {
        *error = line_.device + " is not a serial device: " + strerror(errno);
        close(fd);
        return false;
    }
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~(PARENB | PARODD | CSTOPB | CRTSCTS);
    if (line_.parity != 'N') tio.c_cflag |= PARENB;
    if (line_.parity == 'O') tio.c_cflag |= PARODD;
    if (line_.stopBits == 2) tio.c_cflag |= CSTOPB;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    speed_t speed = B19200;
    for (const Speed& s : kSpeeds) {
        if (s.baud == line_.baud) speed = s.code;
    }
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    int rc = tcsetattr(fd, TCSANOW, &tio);
    if (rc != 0 && errno == EINVAL && IsPty(fd)) {
        // A pty has no parity or stop bits to set, and glibc reports the
        // settings the kernel dropped as an error.
        tio.c_cflag &= ~(PARENB | PARODD | CSTOPB);
        rc = tcsetattr(fd, TCSANOW, &tio);
    }
    if (rc != 0) {
        *error = "cannot configure serial device " + line_.device + ": " + strerror(errno);
        close(fd);
        return false;
    }
    // One master on the line: keep other openers out (a pty may refuse; fine).
    ioctl(fd, TIOCEXCL);
    tcflush(fd, TCIOFLUSH);
    fd_ = fd;
    lastError_.clear();
    return true;
}

void SerialPort::Close() {
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
}

IoResult SerialPort::Fail(const std::string& what) {
    lastError_ = line_.device + ": " + what;
    Close();
    return IoResult::Lost;
}

void SerialPort::DiscardInput() {
    if (fd_ >= 0) tcflush(fd_, TCIFLUSH);
}

IoResult SerialPort::Send(const QByteArray& bytes, const StopSignal& stop) {
    if (fd_ < 0) return IoResult::Lost;
    int sent = 0;
    int64_t stalledSince = NowUs();
    while (sent < bytes.size()) {
        const ssize_t n = write(fd_, bytes.constData() + sent, bytes.size() - sent);
        if (n > 0) {
            sent += static_cast<int>(n);
            stalledSince = NowUs();
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return Fail(std::string("write failed: ") + strerror(errno));
        }
        if (NowUs() - stalledSince > kWriteStallUs) return Fail("write stalled");
        pollfd fds[2] = {{fd_, POLLOUT, 0}, {stop.fd(), POLLIN, 0}};
        const timespec ts = ToTimespec(kWriteStallUs);
        if (ppoll(fds, 2, &ts, nullptr) < 0 && errno != EINTR) {
            return Fail(std::string("poll failed: ") + strerror(errno));
        }
        if (stop.Requested()) return IoResult::Stopped;
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return Fail("device hung up");
    }
    // The response time-out runs from the end of transmission, not from the
    // moment the bytes entered the kernel's buffer.
    while (tcdrain(fd_) != 0) {
        if (errno != EINTR) return Fail(std::string("drain failed: ") + strerror(errno));
        if (stop.Requested()) return IoResult::Stopped;
    }
    return IoResult::Ok;
}

IoResult SerialPort::Receive(int expected, int64_t firstByteUs, int64_t gapUs, QByteArray* out,
                             int64_t* lastByteUs, const StopSignal& stop,
                             const std::function<bool(const QByteArray&)>& complete) {
    out->clear();
    if (fd_ < 0) return IoResult::Lost;
    const int64_t start = NowUs();
    int64_t last = 0;
    char buf[512];
    while (out->size() < expected) {
        const int64_t now = NowUs();
        const int64_t deadline = out->isEmpty() ? start + firstByteUs : last + gapUs;
        if (now >= deadline) break;
        pollfd fds[2] = {{fd_, POLLIN, 0}, {stop.fd(), POLLIN, 0}};
        const timespec ts = ToTimespec(deadline - now);
        const int r = ppoll(fds, 2, &ts, nullptr);
        if (r < 0 && errno != EINTR) return Fail(std::string("poll failed: ") + strerror(errno));
        if (stop.Requested()) return IoResult::Stopped;
        if (r <= 0) continue;
        if (fds[0].revents & POLLNVAL) return Fail("device closed");
        if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) {
            const int want = std::min<int>(expected - out->size(), sizeof buf);
            const ssize_t n = read(fd_, buf, static_cast<size_t>(want));
            if (n > 0) {
                out->append(buf, static_cast<int>(n));
                last = NowUs();
                *lastByteUs = last;
                if (complete && complete(*out)) break;
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                // A tty that reads 0 after poll said readable has hung up.
                return Fail(n == 0 ? "device hung up"
                                   : std::string("read failed: ") + strerror(errno));
            }
        }
    }
    return IoResult::Ok;
}

}  // namespace host
