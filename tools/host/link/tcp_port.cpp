/*
 * Opens the TCP connection that StreamPort then treats as a plain byte stream. OpenDescriptor
 * resolves the host, tries its addresses in turn and hands back the first socket that connects,
 * waiting in FinishConnect so that a stop request can cut the wait short. Describe supplies the
 * link's name for the error texts.
 */
#include "link/tcp_port.h"

#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "../../common/poll_wait.h"
#include "link/stop_signal.h"
#include "link/wall_clock.h"

namespace host {
namespace {

// A device server that has not taken the connection by then is treated as
// a line that is down; the link loop tries again with back-off.
constexpr int64_t kConnectTimeoutUs = 3000000;

// Waits for a non-blocking connect to finish; 0 when it did, else an errno.
int FinishConnect(int fd, const StopSignal& stop) {
    // Fixed once, so signals that interrupt ppoll do not stretch the wait. It covers one address:
    // two that never answer take 6 s together.
    const int64_t deadline = NowUs() + kConnectTimeoutUs;
    for (;;) {
        const int64_t left = deadline - NowUs();
        if (left <= 0) return ETIMEDOUT;
        pollfd fds[2] = {{fd, POLLOUT, 0}, {stop.fd(), POLLIN, 0}};
        const timespec ts = tools::PollWaitUs(left);
        const int r = ppoll(fds, 2, &ts, nullptr);
        if (r < 0 && errno != EINTR) return errno;
        // Checked before the socket, so a stop wins even over a connect that finished during the
        // same wait.
        if (stop.Requested()) return EINTR;
        if (r > 0 && (fds[0].revents & (POLLOUT | POLLERR | POLLHUP))) {
            // A wake-up only says that the attempt is over; SO_ERROR says how, 0 for connected or
            // else the errno of the failure.
            int soError = 0;
            socklen_t len = sizeof soError;
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0) return errno;
            return soError;
        }
    }
}

}  // namespace

std::string TcpPort::Describe() const {
    // Only an IPv6 address has colons of its own; the brackets keep them apart from the one before
    // the port.
    const bool v6 = host_.find(':') != std::string::npos;
    return carrier_ + " " + (v6 ? "[" + host_ + "]" : host_) + ":" + port_;
}

int TcpPort::OpenDescriptor(std::string* error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(host_.c_str(), port_.c_str(), &hints, &found);
    // The resolver has its own error codes, not errno values, and leaves no list to free when it
    // fails.
    if (rc != 0) {
        *error = "cannot connect to " + Describe() + ": " + gai_strerror(rc);
        return -1;
    }
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(found, &freeaddrinfo);
    int lastErrno = ECONNREFUSED;
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        const int fd =
            socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            lastErrno = errno;
            continue;
        }
        // The socket is non-blocking, so EINPROGRESS is the usual answer here, not a failure. The
        // errno is saved at once because the close below may overwrite it.
        int result = connect(fd, a->ai_addr, a->ai_addrlen) == 0 ? 0 : errno;
        if (result == EINPROGRESS) result = FinishConnect(fd, stop_);
        if (result == 0) {
            // A frame goes out as one segment, now: no waiting for more.
            const int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
            return fd;
        }
        lastErrno = result;
        close(fd);
    }
    *error = "cannot connect to " + Describe() + ": " + strerror(lastErrno);
    return -1;
}

// With MSG_NOSIGNAL a vanished peer gives -1 and EPIPE instead of a signal that would end the
// process.
long TcpPort::WriteSome(int fd, const char* bytes, size_t n) {
    return static_cast<long>(send(fd, bytes, n, MSG_NOSIGNAL));
}

}  // namespace host
