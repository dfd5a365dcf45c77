/*
 * Gives accepted connections threads of their own and bounds how long each may hold its thread.
 * cpp-httplib queues sockets in GrowingPool, whose workers run process_and_close_socket. There
 * open_ decides between a 503 and a loop of requests: WaitForRequest waits for the first byte,
 * DeadlineStream starts the clock, and process_request parses, runs the handler and answers
 * through that stream. A handler can end the loop through t_closeAfter, because it runs on the
 * connection's own thread. Both the loop and the idle wait watch svr_sock_, which turns invalid
 * when the server stops.
 */
#include "view/http/bounded_server.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/wall_clock.h"

namespace host {
namespace http {
namespace {

// Set by a handler on the thread that serves the connection.
thread_local bool t_closeAfter = false;

// An idle wait is cut into slices this long, so that a stopping server is noticed within about 100
// ms instead of after the whole idleMs.
constexpr int kIdleSliceMs = 100;

// True when `events` can be done on `fd` within `ms` (an error or hang-up
// counts: the read or write then says so).
bool Ready(int fd, short events, int ms) {
    pollfd p{fd, events, 0};
    while (true) {
        const int r = ::poll(&p, 1, ms);
        if (r >= 0) return r > 0;
        if (errno != EINTR) return false;
    }
}

void Address(int fd, bool peer, std::string& ip, int& port) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    auto* sa = reinterpret_cast<sockaddr*>(&addr);
    ip.clear();
    port = 0;
    if ((peer ? getpeername(fd, sa, &len) : getsockname(fd, sa, &len)) != 0) return;
    char host[NI_MAXHOST];
    char serv[NI_MAXSERV];
    if (getnameinfo(sa, len, host, sizeof host, serv, sizeof serv,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        return;
    }
    ip = host;
    port = std::atoi(serv);
}

// The socket as cpp-httplib reads and writes it, with a deadline on the
// reads of one request on top of the silence of any one read.
class DeadlineStream final : public httplib::Stream {
  public:
    DeadlineStream(int fd, const ConnectionLimits& limits) : fd_(fd), limits_(limits) {}

    // Must run before the first read of each request: deadlineMs_ starts at 0, and with no time
    // left a read that needs the socket fails at once.
    void StartRequest() { deadlineMs_ = NowMs() + limits_.requestMs; }
    // Bytes of a following request may already sit here after one request is read, because recv
    // takes up to 4096 at a time; poll would not report them.
    bool Buffered() const { return begin_ < end_; }

    bool is_readable() const override { return Buffered() || Ready(fd_, POLLIN, ReadWaitMs()); }
    bool is_writable() const override { return Ready(fd_, POLLOUT, limits_.silenceMs); }

    ssize_t read(char* ptr, size_t size) override {
        if (size == 0) return 0;
        if (!Buffered()) {
            const int wait = ReadWaitMs();
            // The time left of the request bounds this wait as well: a client sending one byte a
            // second restarts the silence each time but not the deadline, so it is cut off after
            // requestMs.
            if (wait <= 0 || !Ready(fd_, POLLIN, wait)) return -1;
            ssize_t n;
            do {
                n = ::recv(fd_, buffer_, sizeof buffer_, 0);
            } while (n < 0 && errno == EINTR);
            if (n <= 0) return n;
            begin_ = 0;
            end_ = static_cast<size_t>(n);
        }
        const size_t n = std::min(size, end_ - begin_);
        std::memcpy(ptr, buffer_ + begin_, n);
        begin_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (!Ready(fd_, POLLOUT, limits_.silenceMs)) return -1;
        ssize_t n;
        do {
            n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        return n;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        Address(fd_, true, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        Address(fd_, false, ip, port);
    }
    socket_t socket() const override { return fd_; }

  private:
    // What is left of the request's time, at most one silence.
    int ReadWaitMs() const {
        // With requestMs and silenceMs both 5000, a read 4800 ms into the request waits at most
        // 200 ms. Past the deadline the result is 0 and not negative, which poll would take as no
        // limit.
        const int64_t left = deadlineMs_ - NowMs();
        return static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(left, limits_.silenceMs)));
    }

    int fd_;
    // A reference to the server's own limits, which must outlive the stream.
    const ConnectionLimits& limits_;
    int64_t deadlineMs_ = 0;
    char buffer_[4096] = {};
    size_t begin_ = 0;
    size_t end_ = 0;
};

// A thread for every connection being served, up to `most`: a fixed pool
// would be held whole by as many slow or streaming clients.
class GrowingPool final : public httplib::TaskQueue {
  public:
    explicit GrowingPool(size_t most) : most_(most) {}
    ~GrowingPool() override { shutdown(); }
    GrowingPool(const GrowingPool&) = delete;
    GrowingPool& operator=(const GrowingPool&) = delete;

    void enqueue(std::function<void()> fn) override {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(std::move(fn));
        // Queued jobs are weighed against waiting threads: with two jobs queued and one thread
        // idle, another thread is started. At the cap the job stays queued until a worker is free.
        if (jobs_.size() > idle_ && threads_.size() < most_) {
            threads_.emplace_back([this] { Work(); });
        }
        ready_.notify_one();
    }

    void shutdown() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Set under the mutex, so that a worker between testing the condition and going to
            // sleep cannot miss the notification.
            stopping_ = true;
        }
        ready_.notify_all();
        for (std::thread& t : threads_) {
            if (t.joinable()) t.join();
        }
    }

  private:
    void Work() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (true) {
            ++idle_;
            ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            --idle_;
            // Jobs still queued at the stop run too: each closes its socket.
            if (jobs_.empty()) return;
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            // The job runs unlocked, or one long connection would block enqueue and the other
            // workers.
            lock.unlock();
            job();
            lock.lock();
        }
    }

    const size_t most_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    size_t idle_ = 0;
    bool stopping_ = false;
};

void SendAll(int fd, const std::string& text) {
    size_t sent = 0;
    while (sent < text.size() && Ready(fd, POLLOUT, 1000)) {
        const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0 && errno != EINTR) return;
        if (n > 0) sent += static_cast<size_t>(n);
    }
}

}  // namespace

BoundedServer::BoundedServer(const ConnectionLimits& limits) : limits_(limits) {
    // Eight threads beyond the limit leave room to answer refused connections: with
    // mostConnections 256 the pool may grow to 264, so the 257th connection can still get a thread
    // to send its 503.
    const size_t most = static_cast<size_t>(std::max(1, limits_.mostConnections)) + 8;
    new_task_queue = [most] { return new GrowingPool(most); };
    set_tcp_nodelay(true);
    // What the Keep-Alive header of an answer tells the client.
    set_keep_alive_max_count(static_cast<size_t>(std::max(1, limits_.mostRequests)));
    set_keep_alive_timeout(std::max(1, limits_.idleMs / 1000));
}

void BoundedServer::WidenBacklog() {
    const socket_t sock = svr_sock_;
    if (sock != INVALID_SOCKET) ::listen(sock, std::max(limits_.mostConnections, 128));
}

void BoundedServer::CloseAfterThisAnswer(httplib::Response& res) {
    res.set_header("Connection", "close");
    // The header tells the client; the flag ends the loop in process_and_close_socket.
    t_closeAfter = true;
}

bool BoundedServer::WaitForRequest(socket_t sock) const {
    for (int waited = 0; waited < limits_.idleMs; waited += kIdleSliceMs) {
        if (svr_sock_ == INVALID_SOCKET) return false;  // stopping
        if (Ready(sock, POLLIN, std::min(kIdleSliceMs, limits_.idleMs - waited))) return true;
    }
    return false;
}

bool BoundedServer::process_and_close_socket(socket_t sock) {
    const int open = open_.fetch_add(1) + 1;
    const int one = 1;
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    bool served = false;
    if (open > limits_.mostConnections) {
        static const std::string kBody =
            R"({"httpStatus":503,"error":"too many connections to the browser view"})";
        SendAll(sock,
                "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\n"
                "Retry-After: 1\r\nConnection: close\r\nContent-Length: " +
                    std::to_string(kBody.size()) + "\r\n\r\n" + kBody);
        // What of the request has come is read, so that closing does not
        // reset the connection and lose the answer.
        char sink[4096];
        while (::recv(sock, sink, sizeof sink, MSG_DONTWAIT) > 0) {
        }
    } else {
        DeadlineStream stream(sock, limits_);
        for (int n = 0; n < limits_.mostRequests; ++n) {
            // Buffered bytes belong to a request sent ahead, and waiting on the socket for them
            // could last until idleMs runs out.
            if (!stream.Buffered() && !WaitForRequest(sock)) break;
            stream.StartRequest();
            // Pool threads serve many connections in turn, so a flag left from an earlier answer
            // must be cleared.
            t_closeAfter = false;
            bool closed = false;
            const bool last = n + 1 == limits_.mostRequests;
            served = process_request(stream, last, closed, nullptr);
            if (!served || closed || t_closeAfter || svr_sock_ == INVALID_SOCKET) break;
        }
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    open_.fetch_sub(1);
    return served;
}

}  // namespace http
}  // namespace host
