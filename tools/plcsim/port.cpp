/*
 * Opens one of three kinds of line and then moves bytes over it through a common descriptor. The
 * factories build a Port step by step inside a unique_ptr, so a throw halfway still runs the
 * destructor on whatever is open. A serial device or pseudo-terminal has fd_ from the start; a TCP
 * line starts with listenFd_ alone, and Read fills fd_ by accepting a master when there is none.
 * Accept and Hangup switch between these two TCP states and raise session_ each time. Send writes
 * a reply whole, or byte by byte when the line is paced.
 */
#include "port.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "../common/serial_speed.h"
#include "options.h"

namespace plcsim {
namespace {

// Reads errno, so it has to be called right after the failing call, before anything else can
// change it.
std::runtime_error SystemError(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

speed_t SpeedOf(int baud) {
    speed_t code{};
    if (!tools::SerialSpeedCode(baud, &code)) {
        throw UsageError("--baud: " + std::to_string(baud) +
                         " is not a serial speed (50 .. 4000000, standard rates)");
    }
    return code;
}

// 8 data bits, no flow control, no echo, no line editing; reads return at
// once with what is there.
void MakeRaw(int fd, speed_t speed, char parity, int stopBits, const std::string& what) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) throw SystemError(what);
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    // The device may still carry the settings of its last user, so parity, stop bits and flow
    // control are cleared before the wanted ones are added.
    t.c_cflag &= ~(PARENB | PARODD | CSTOPB | CRTSCTS);
    if (parity == 'E') t.c_cflag |= PARENB;
    if (parity == 'O') t.c_cflag |= PARENB | PARODD;
    if (stopBits == 2) t.c_cflag |= CSTOPB;
    // With INPCK set and PARMRK cleared by cfmakeraw, a byte with wrong parity reads as 0, or is
    // dropped if IGNPAR was already set.
    if (parity != 'N') t.c_iflag |= INPCK;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    if (tcsetattr(fd, TCSANOW, &t) != 0) throw SystemError(what);
    // Discards bytes that came in or were queued under the old settings.
    tcflush(fd, TCIOFLUSH);
}

}  // namespace

std::unique_ptr<Port> Port::OpenSerial(const std::string& path, int baud, char parity,
                                       int stopBits) {
    // Looked up before the open, so a bad rate throws UsageError without touching the device.
    const speed_t speed = SpeedOf(baud);
    std::unique_ptr<Port> p(new Port);
    p->name_ = path;
    // O_NOCTTY keeps the device from becoming the controlling terminal; O_NONBLOCK keeps open from
    // waiting for a carrier.
    p->fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (p->fd_ < 0) throw SystemError("--device " + path);
    if (!isatty(p->fd_)) throw std::runtime_error("--device " + path + ": not a serial device");
    MakeRaw(p->fd_, speed, parity, stopBits, "--device " + path);
    return p;
}

std::unique_ptr<Port> Port::OpenPty(const std::string& link) {
    std::unique_ptr<Port> p(new Port);
    p->fd_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (p->fd_ < 0) throw SystemError("--pty: posix_openpt");
    if (grantpt(p->fd_) != 0 || unlockpt(p->fd_) != 0) throw SystemError("--pty: unlockpt");
    char slave[PATH_MAX];
    if (ptsname_r(p->fd_, slave, sizeof slave) != 0) throw SystemError("--pty: ptsname");
    p->slavePath_ = slave;
    // On Linux a read from the master side fails with EIO once no slave descriptor is open, and
    // Read would report that as a lost line.
    p->ptySlave_ = open(slave, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (p->ptySlave_ < 0) throw SystemError(std::string("--pty: ") + slave);
    // Raw before the host can see it, so nothing is echoed or edited.
    MakeRaw(p->ptySlave_, B19200, 'N', 1, std::string("--pty: ") + slave);
    if (fcntl(p->fd_, F_SETFL, fcntl(p->fd_, F_GETFL) | O_NONBLOCK) != 0)
        throw SystemError("--pty: fcntl");

    // A symlink left behind by an earlier run is replaced; anything else
    // at that path is not ours to remove.
    struct stat st {};
    // lstat looks at the link itself, so one whose pseudo-terminal is long gone is still found.
    if (lstat(link.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode))
            throw std::runtime_error("--pty " + link + ": exists and is not a symlink");
        if (unlink(link.c_str()) != 0) throw SystemError("--pty " + link);
    }
    if (symlink(slave, link.c_str()) != 0) throw SystemError("--pty " + link);
    // Set only once the symlink exists: the destructor takes a non-empty link_ as something it may
    // have to remove.
    p->link_ = link;
    p->name_ = link + " -> " + slave;
    return p;
}

std::unique_ptr<Port> Port::ListenTcp(const std::string& address, const std::string& option) {
    // The last colon splits the text, as an IPv6 host has colons of its own: "[::1]:502" gives
    // host "[::1]", stripped to "::1" below, and port "502".
    const size_t colon = address.rfind(':');
    if (colon == std::string::npos)
        throw UsageError(option + ": '" + address + "' is not HOST:PORT");
    std::string host = address.substr(0, colon);
    const std::string port = address.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    // The length and digit tests come before stoi, which then sees one to five digits and cannot
    // throw.
    if (host.empty() || port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string::npos || std::stoi(port) > 65535)
        throw UsageError(option + ": '" + address + "' is not HOST:PORT (port 0..65535)");

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (rc != 0) throw std::runtime_error(option + " " + address + ": " + gai_strerror(rc));
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(found, &freeaddrinfo);

    std::unique_ptr<Port> p(new Port);
    // Only the first address found is bound, even if the host name has several.
    p->listenFd_ = socket(found->ai_family, found->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                          found->ai_protocol);
    if (p->listenFd_ < 0) throw SystemError(option + " " + address);
    const int one = 1;
    // Lets a restart bind the port while connections of an earlier run are still in TIME_WAIT.
    setsockopt(p->listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(p->listenFd_, found->ai_addr, found->ai_addrlen) != 0 || listen(p->listenFd_, 4) != 0)
        throw SystemError(option + " " + address);

    // The address is read back from the socket because port 0 gets its real number only at bind.
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    char boundHost[NI_MAXHOST], boundPort[NI_MAXSERV];
    if (getsockname(p->listenFd_, reinterpret_cast<sockaddr*>(&bound), &len) != 0 ||
        getnameinfo(reinterpret_cast<sockaddr*>(&bound), len, boundHost, sizeof boundHost,
                    boundPort, sizeof boundPort, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        throw SystemError(option + " " + address);
    const bool v6 = std::strchr(boundHost, ':') != nullptr;
    p->name_ = std::string("tcp ") + (v6 ? "[" : "") + boundHost + (v6 ? "]:" : ":") + boundPort;
    return p;
}

void Port::Accept() {
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    // A reply goes out as it is written, not held back for more.
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    fd_ = fd;
    // Counted here and in Hangup: the first master makes it 1, its leaving 2, the next master 3.
    ++session_;
}

void Port::Hangup(const char* why) {
    std::fprintf(stderr, "vexolan-plcsim: the master on %s %s\n", name_.c_str(), why);
    close(fd_);
    // From here fd() gives the listener again, and the next Read tries to accept.
    fd_ = -1;
    ++session_;
}

Port::~Port() {
    if (!link_.empty()) {
        // Only our own link: another simulator may have taken the name over.
        char target[PATH_MAX];
        // readlink adds no terminator, so one byte is kept free for it.
        const ssize_t n = readlink(link_.c_str(), target, sizeof target - 1);
        if (n >= 0) {
            target[n] = '\0';
            if (slavePath_ == target) unlink(link_.c_str());
        }
    }
    if (ptySlave_ >= 0) close(ptySlave_);
    if (fd_ >= 0) close(fd_);
    if (listenFd_ >= 0) close(listenFd_);
}

long Port::Read(uint8_t* buf, size_t cap, std::string& error) {
    if (fd_ < 0) {
        Accept();
        return 0;
    }
    const ssize_t n = read(fd_, buf, cap);
    if (n > 0) return n;
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
    if (listenFd_ >= 0) {
        // A master that goes away is no failure of ours: the next may come.
        Hangup(n == 0 ? "closed the connection" : std::strerror(errno));
        return 0;
    }
    error = name_ + ": " + (n == 0 ? std::string("end of file") : std::strerror(errno));
    return -1;
}

// Handles partial writes, and gives the caller no sign when bytes are dropped.
void Port::WriteAll(const uint8_t* p, size_t n) {
    while (n > 0) {
        const ssize_t w = write(fd_, p, n);
        if (w > 0) {
            p += w;
            n -= static_cast<size_t>(w);
            continue;
        }
        // A write error ends the reply quietly; fd_ stays as it is, since only Read and Drop let a
        // master go.
        if (w < 0 && errno != EAGAIN && errno != EINTR) return;
        // The host is not reading; give it a second, then drop the rest as
        // a line would.
        pollfd pfd{fd_, POLLOUT, 0};
        // The second starts anew after each write that gets through.
        if (poll(&pfd, 1, 1000) <= 0) return;
    }
}

// False comes only from `wait`; a reply cut short by the host still returns true.
bool Port::Send(const std::vector<uint8_t>& bytes, LinePace& pace, const Waiter& wait) {
    if (fd_ < 0) return true;  // the master has gone; nobody hears the reply
    if (!pace.paced()) {
        WriteAll(bytes.data(), bytes.size());
        return true;
    }
    // The byte times count from this moment, so it comes before the first ByteLeaves.
    pace.StartReply(std::chrono::steady_clock::now(), bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (!wait(pace.ByteLeaves(i))) return false;
        WriteAll(&bytes[i], 1);
    }
    return true;
}

}  // namespace plcsim
