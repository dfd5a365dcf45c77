// The browser view's connections, on Boost.Beast. The library reads every
// request strictly (one Content-Length or chunks, never both; lines ended by
// CRLF; no space before a colon), holds its header to 16 KiB and its body to
// 64 KiB, and any request it refuses ends its connection: nothing after it is
// taken for another request. Ours are the bounds a client could otherwise
// stretch: the time a request may take from the moment its connection waits
// for it, a cap on connections past which the one waiting longest for its
// request is cut to let the new one in, and event streams that are written
// whenever the hub has text and hold no thread while they wait.
#ifndef VEXOLAN_HOST_HTTP_HTTP_SERVER_H
#define VEXOLAN_HOST_HTTP_HTTP_SERVER_H

#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace host {
namespace http {

struct ConnectionLimits {
    int mostConnections = 256;
    int requestMs = 5000;    // from waiting for a request until its header and body are in
    int silenceMs = 5000;    // the longest a write of an answer may stall
    int mostRequests = 100;  // on one connection
};

using RequestHead = boost::beast::http::request_header<>;

// The body of an answer that goes on for as long as the page is open. The
// server asks for text whenever it could write; Pull never waits.
class AnswerStream {
  public:
    virtual ~AnswerStream() = default;
    enum class Next { Data, Nothing, End };
    virtual Next Pull(std::shared_ptr<const std::string>* text) = 0;
};

struct Answer {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    std::shared_ptr<const std::string> shared;  // set: the body, held by other answers too
    std::vector<std::pair<std::string, std::string>> headers;
    bool close = false;                    // the connection ends after it
    std::shared_ptr<AnswerStream> stream;  // set: the body is this stream, until its End
};

// What the server asks of the view: a look at the header before any body
// is read, then the answer to the whole request.
class HttpRoutes {
  public:
    virtual ~HttpRoutes() = default;
    // Empty: read the body and serve; else the answer, after which the
    // connection ends unread.
    virtual std::optional<Answer> Check(const RequestHead& head) = 0;
    virtual Answer Serve(const RequestHead& head, const std::string& body,
                         const std::string& peer) = 0;
    // The answer to a request the library could not read as HTTP.
    virtual Answer Refused(int status, const std::string& message) = 0;
};

class HttpServer {
  public:
    HttpServer(HttpRoutes& routes, const ConnectionLimits& limits);
    ~HttpServer();  // stops
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Port 0: any free one. False with `error` when the address cannot be bound.
    bool Listen(const std::string& host, int port, std::string* error);
    int port() const;
    void Start();
    // Closes every connection, open streams too.
    void Stop();
    // Streams with nothing to write look again; called after new text came.
    void WakeStreams();

  private:
    friend class Session;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace http
}  // namespace host

#endif  // VEXOLAN_HOST_HTTP_HTTP_SERVER_H
