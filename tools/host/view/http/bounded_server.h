// The browser view's connections, each held to bounds that a slow, stuck or
// hostile client cannot stretch. cpp-httplib serves a connection on one
// thread and times out only a single silent read, so a header sent a byte
// a second, or a few hundred idle sockets, would hold every thread and
// leave the status unanswered. Here every connection has a thread of its
// own up to a cap (beyond it a connection is answered 503 at once), a
// request's header and body must be in within a time from its first byte,
// an idle kept-alive connection is closed, and answers leave at once
// (TCP_NODELAY: a kept-alive request otherwise waits out the peer's delayed
// acknowledgement, some 40 ms).
#ifndef VEXOLAN_HOST_HTTP_BOUNDED_SERVER_H
#define VEXOLAN_HOST_HTTP_BOUNDED_SERVER_H

#include <httplib.h>

#include <atomic>

namespace host {
namespace http {

struct ConnectionLimits {
    int mostConnections = 256;
    int requestMs = 5000;    // the header and body of one request, from its first byte
    int silenceMs = 5000;    // the longest pause in a read or a write
    int idleMs = 5000;       // a kept-alive connection waiting for its next request
    int mostRequests = 100;  // on one connection
};

class BoundedServer : public httplib::Server {
  public:
    explicit BoundedServer(const ConnectionLimits& limits);

    // Called from a handler: the connection ends after this answer, because
    // the request's body was refused unread and its bytes would otherwise be
    // taken for the next request.
    static void CloseAfterThisAnswer(httplib::Response& res);

    int openConnections() const { return open_.load(); }

    // After binding: cpp-httplib listens with a queue of 5 connections, and
    // a burst of pages (or of anyone) past it waits a second for the SYN to
    // be sent again.
    void WidenBacklog();

  private:
    bool process_and_close_socket(socket_t sock) override;
    bool WaitForRequest(socket_t sock) const;

    ConnectionLimits limits_;
    std::atomic<int> open_{0};
};

}  // namespace http
}  // namespace host

#endif  // VEXOLAN_HOST_HTTP_BOUNDED_SERVER_H
