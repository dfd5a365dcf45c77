#include "link/stream_port.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "../../common/poll_wait.h"
#include "link/stop_signal.h"
#include "link/wall_clock.h"

namespace host {
namespace {

// Larger than any answer, so that a read also takes up whatever trails it.
constexpr size_t kReadChunk = 512;

// A write can stall only while the peer does not drain the line; much longer
// than any frame takes on the wire means the device is gone.
constexpr int64_t kWriteStallUs = 2000000;

}  // namespace

StreamPort::~StreamPort() {
    // Subclasses are gone by now, so their BeforeClose cannot run; they
    // close in their own destructors.
    if (fd_ >= 0) close(fd_);
}

bool StreamPort::Open(std::string* error) {
    Close();
    const int fd = OpenDescriptor(error);
    if (fd < 0) return false;
    fd_ = fd;
    lastError_.clear();
    mayBeStale_ = false;
    transmitEndUs_ = 0;
    return true;
}

void StreamPort::Close() {
    if (fd_ < 0) return;
    BeforeClose(fd_);
    close(fd_);
    fd_ = -1;
}

IoResult StreamPort::Fail(const std::string& what) {
    lastError_ = Describe() + ": " + what;
    Close();
    return IoResult::Lost;
}

void StreamPort::FlushInput(int fd) {
    char scratch[kReadChunk];
    while (read(fd, scratch, sizeof scratch) > 0) {
    }
}

long StreamPort::WriteSome(int fd, const char* bytes, size_t n) {
    return static_cast<long>(write(fd, bytes, n));
}

void StreamPort::DiscardInput() {
    if (fd_ >= 0) FlushInput(fd_);
    mayBeStale_ = false;
}

IoResult StreamPort::AwaitSilence(int64_t untilUs, const StopSignal& stop, int64_t* firstByteUs) {
    if (firstByteUs != nullptr) *firstByteUs = -1;
    if (stop.Requested()) return IoResult::Stopped;
    if (fd_ < 0) return IoResult::Lost;
    // The wait watches the line: what arrives now belongs to no request and
    // is read away, and a wait that ends in silence leaves nothing to flush.
    for (int64_t now = NowUs(); now < untilUs; now = NowUs()) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {stop.fd(), POLLIN, 0}};
        const timespec ts = tools::PollWaitUs(untilUs - now);
        const int r = ppoll(fds, 2, &ts, nullptr);
        if (r < 0 && errno != EINTR) return Fail(std::string("poll failed: ") + strerror(errno));
        if (stop.Requested()) return IoResult::Stopped;
        if (r == 0) {
            mayBeStale_ = false;
            continue;
        }
        if (r < 0) continue;
        if (fds[0].revents & POLLNVAL) return Fail("device closed");
        if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) {
            mayBeStale_ = true;
            char scratch[kReadChunk];
            const ssize_t n = read(fd_, scratch, sizeof scratch);
            if (n > 0 && firstByteUs != nullptr && *firstByteUs < 0) *firstByteUs = NowUs();
            if (n == 0) return Fail(HungUp());
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                return Fail(std::string("read failed: ") + strerror(errno));
            }
        }
    }
    if (mayBeStale_) DiscardInput();
    return IoResult::Ok;
}

IoResult StreamPort::Send(const QByteArray& bytes, const StopSignal& stop) {
    if (fd_ < 0) return IoResult::Lost;
    size_t sent = 0;
    const size_t total = static_cast<size_t>(bytes.size());
    int64_t stalledSince = NowUs();
    int64_t firstWriteUs = -1;
    while (sent < total) {
        const long n = WriteSome(fd_, bytes.constData() + sent, total - sent);
        if (n > 0) {
            if (firstWriteUs < 0) firstWriteUs = NowUs();
            sent += static_cast<size_t>(n);
            stalledSince = NowUs();
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return Fail(std::string("write failed: ") + strerror(errno));
        }
        if (NowUs() - stalledSince > kWriteStallUs) return Fail("write stalled");
        pollfd fds[2] = {{fd_, POLLOUT, 0}, {stop.fd(), POLLIN, 0}};
        const timespec ts = tools::PollWaitUs(kWriteStallUs);
        if (ppoll(fds, 2, &ts, nullptr) < 0 && errno != EINTR) {
            return Fail(std::string("poll failed: ") + strerror(errno));
        }
        if (stop.Requested()) return IoResult::Stopped;
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return Fail(HungUp());
    }
    // The bytes leave one character time apart from the first write on, so
    // the end of transmission is known without waiting for the kernel to
    // drain them (a call of its own per frame, and unreliable on USB).
    const int64_t start = firstWriteUs < 0 ? NowUs() : firstWriteUs;
    transmitEndUs_ = std::max(
        NowUs(), start + static_cast<int64_t>(std::llround(static_cast<double>(total) * charUs_)));
    return IoResult::Ok;
}

IoResult StreamPort::Receive(int expected, int64_t firstByteUs, int64_t gapUs, QByteArray* out,
                             int64_t* lastByteUs, const StopSignal& stop,
                             const std::function<bool(const QByteArray&)>& complete) {
    out->clear();
    if (fd_ < 0) return IoResult::Lost;
    const int64_t start = std::max(NowUs(), transmitEndUs_);
    int64_t last = 0;
    bool finished = false;
    char buf[kReadChunk];
    while (out->size() < expected) {
        const int64_t now = NowUs();
        const int64_t deadline = out->isEmpty() ? start + firstByteUs : last + gapUs;
        if (now >= deadline) break;
        pollfd fds[2] = {{fd_, POLLIN, 0}, {stop.fd(), POLLIN, 0}};
        const timespec ts = tools::PollWaitUs(deadline - now);
        const int r = ppoll(fds, 2, &ts, nullptr);
        if (r < 0 && errno != EINTR) return Fail(std::string("poll failed: ") + strerror(errno));
        if (stop.Requested()) return IoResult::Stopped;
        if (r <= 0) continue;
        if (fds[0].revents & POLLNVAL) return Fail("device closed");
        if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) {
            const ssize_t n = read(fd_, buf, sizeof buf);
            if (n > 0) {
                // Bytes past the expected length answer nothing; they are
                // read away here, and whatever follows them later.
                const int want = expected - out->size();
                if (n > want) mayBeStale_ = true;
                out->append(buf, std::min(static_cast<int>(n), want));
                last = NowUs();
                *lastByteUs = last;
                if (complete && complete(*out)) {
                    finished = true;
                    break;
                }
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                // A tty that reads 0 after poll said readable has hung up.
                return Fail(n == 0 ? std::string(HungUp())
                                   : std::string("read failed: ") + strerror(errno));
            }
        }
    }
    // A late or cut-short answer may still be on its way.
    if (!finished && out->size() < expected) mayBeStale_ = true;
    return IoResult::Ok;
}

IoResult StreamPort::ReadSome(int64_t deadlineUs, QByteArray* out, const StopSignal& stop) {
    if (fd_ < 0) return IoResult::Lost;
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {stop.fd(), POLLIN, 0}};
        const timespec ts = tools::PollWaitUs(deadlineUs - NowUs());
        const int r = ppoll(fds, 2, &ts, nullptr);
        if (r < 0 && errno != EINTR) return Fail(std::string("poll failed: ") + strerror(errno));
        if (stop.Requested()) return IoResult::Stopped;
        if (r > 0 && (fds[0].revents & POLLNVAL)) return Fail("device closed");
        if (r > 0 && (fds[0].revents & (POLLIN | POLLERR | POLLHUP))) {
            char buf[kReadChunk];
            const ssize_t n = read(fd_, buf, sizeof buf);
            if (n > 0) {
                out->append(buf, static_cast<int>(n));
                return IoResult::Ok;
            }
            if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                return Fail(n == 0 ? std::string(HungUp())
                                   : std::string("read failed: ") + strerror(errno));
            }
        }
        if (NowUs() >= deadlineUs) return IoResult::Ok;
    }
}

}  // namespace host
