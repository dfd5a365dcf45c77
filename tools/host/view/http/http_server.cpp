#include "view/http/http_server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/http/span_body.hpp>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

namespace host {
namespace http {
namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

constexpr size_t kMostHeader = size_t{16} * 1024;
constexpr size_t kMostBody = size_t{64} * 1024;
// What of a refused request is read and dropped before the close, so that
// the close does not reset the connection and lose the answer.
constexpr size_t kMostDrained = size_t{256} * 1024;
constexpr auto kDrainTime = std::chrono::seconds(1);
// How often a waiting stream looks again when nothing woke it, so that it
// can send its keep-alive.
constexpr auto kStreamLook = std::chrono::seconds(1);
// Enough that a few requests for the whole table at once leave a thread
// for the status.
constexpr int kThreads = 8;

enum class Phase { Waiting, Busy, Streaming };

std::string WhyNotHttp(const beast::error_code& ec) {
    if (ec == bhttp::error::header_limit) {
        return "the request's header is over " + std::to_string(kMostHeader / 1024) + " KiB";
    }
    if (ec == bhttp::error::body_limit) {
        return "the body is over " + std::to_string(kMostBody / 1024) + " KiB";
    }
    return "not a well-formed HTTP request (" + ec.message() + ")";
}

}  // namespace

class Session;

struct HttpServer::Impl {
    Impl(HttpRoutes& r, const ConnectionLimits& l) : routes(r), limits(l) {}

    void Accept();
    void Admit(tcp::socket socket);
    void Note(Session* session, Phase phase);
    void Forget(Session* session);

    HttpRoutes& routes;
    const ConnectionLimits limits;

    struct Entry {
        std::weak_ptr<Session> session;
        Phase phase = Phase::Waiting;
        uint64_t since = 0;  // when it took this phase, in the order of the changes
    };
    std::mutex mutex;
    std::map<Session*, Entry> sessions;
    uint64_t changes = 0;
    int port = 0;
    std::vector<std::thread> threads;
    // Last, so that it goes first: the sessions its handlers hold forget
    // themselves in the map above.
    net::io_context ioc;
    tcp::acceptor acceptor{ioc};
};

// One connection: requests one after another, each read whole before the
// next, or one event stream to its end.
class Session : public std::enable_shared_from_this<Session> {
  public:
    Session(HttpServer::Impl& server, tcp::socket socket)
        : server_(server), stream_(std::move(socket)), timer_(stream_.get_executor()) {
        beast::error_code ec;
        const tcp::endpoint peer = stream_.socket().remote_endpoint(ec);
        if (!ec) peer_ = peer.address().to_string();
    }
    ~Session() { server_.Forget(this); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void Start() {
        net::post(stream_.get_executor(), [self = shared_from_this()] { self->ReadRequest(); });
    }
    void TurnAway() {
        net::post(stream_.get_executor(), [self = shared_from_this()] {
            Answer busy =
                self->server_.routes.Refused(503, "too many connections to the browser view");
            busy.headers.emplace_back("Retry-After", "1");
            busy.close = true;
            self->Send(std::move(busy));
        });
    }
    // From any thread.
    void Cut() {
        net::post(stream_.get_executor(), [self = shared_from_this()] { self->Close(); });
    }
    void Wake() {
        net::post(stream_.get_executor(), [self = shared_from_this()] { self->timer_.cancel(); });
    }
    // Only once no thread runs the connections.
    void CloseNow() {
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
        stream_.socket().close(ec);
    }

  private:
    void ReadRequest() {
        if (requests_++ >= server_.limits.mostRequests) return Close();
        parser_.emplace();
        parser_->header_limit(kMostHeader);
        parser_->body_limit(kMostBody);
        server_.Note(this, Phase::Waiting);
        stream_.expires_after(std::chrono::milliseconds(server_.limits.requestMs));
        bhttp::async_read_header(
            stream_, buffer_, *parser_,
            [self = shared_from_this()](beast::error_code ec, size_t) { self->OnHeader(ec); });
    }

    void OnHeader(const beast::error_code& ec) {
        if (ec) return Unreadable(ec);
        server_.Note(this, Phase::Busy);
        std::optional<Answer> refused = server_.routes.Check(parser_->get());
        if (refused) {
            refused->close = true;
            return Send(std::move(*refused));
        }
        if (parser_->is_done()) return Serve();
        bhttp::async_read(stream_, buffer_, *parser_,
                          [self = shared_from_this()](beast::error_code e, size_t) {
                              if (e) return self->Unreadable(e);
                              self->Serve();
                          });
    }

    void Serve() {
        const auto& request = parser_->get();
        Send(server_.routes.Serve(request, request.body(), peer_));
    }

    // A request the parser refused is answered and ends the connection; a
    // peer that went away or ran out of time is closed without one.
    void Unreadable(const beast::error_code& ec) {
        if (ec == bhttp::error::end_of_stream || ec == beast::error::timeout ||
            ec == net::error::operation_aborted || ec == bhttp::error::partial_message ||
            ec.category() != bhttp::make_error_code(bhttp::error::header_limit).category()) {
            return Close();
        }
        const int status = ec == bhttp::error::header_limit ? 431
                           : ec == bhttp::error::body_limit ? 413
                                                            : 400;
        Answer answer = server_.routes.Refused(status, WhyNotHttp(ec));
        answer.close = true;
        Send(std::move(answer));
    }

    void Send(Answer answer) {
        const bool head = parser_ && parser_->get().method() == bhttp::verb::head;
        const bool keep = !answer.close && parser_ && parser_->is_done() &&
                          parser_->get().keep_alive() && requests_ < server_.limits.mostRequests;
        if (answer.stream) return StartStream(std::move(answer));
        // The text is held, not copied, until written: an answer of the
        // whole table may go to several clients at once.
        std::shared_ptr<const std::string> text =
            answer.shared ? std::move(answer.shared)
                          : std::make_shared<const std::string>(std::move(answer.body));
        using Body = bhttp::span_body<const char>;
        auto res =
            std::make_shared<bhttp::response<Body>>(static_cast<bhttp::status>(answer.status), 11);
        for (const auto& [name, value] : answer.headers) res->set(name, value);
        res->set(bhttp::field::content_type, answer.contentType);
        res->body() = Body::value_type(text->data(), text->size());
        res->keep_alive(keep);
        res->prepare_payload();
        if (head) res->body() = Body::value_type();  // the length stays that of the body
        stream_.expires_after(std::chrono::milliseconds(server_.limits.silenceMs));
        bhttp::async_write(
            stream_, *res,
            [self = shared_from_this(), res, text, keep](beast::error_code ec, size_t) {
                if (ec) return self->Close();
                if (keep) return self->ReadRequest();
                self->Linger();
            });
    }

    void StartStream(Answer answer) {
        server_.Note(this, Phase::Streaming);
        source_ = std::move(answer.stream);
        streamHead_.result(static_cast<bhttp::status>(answer.status));
        streamHead_.version(11);
        for (const auto& [name, value] : answer.headers) streamHead_.set(name, value);
        streamHead_.set(bhttp::field::content_type, answer.contentType);
        streamHead_.chunked(true);
        serializer_.emplace(streamHead_);
        stream_.expires_after(std::chrono::milliseconds(server_.limits.silenceMs));
        bhttp::async_write_header(stream_, *serializer_,
                                  [self = shared_from_this()](beast::error_code ec, size_t) {
                                      if (ec) return self->Close();
                                      self->Pump();
                                  });
    }

    // Writes what the stream has, else waits for a wake (or a while).
    void Pump() {
        std::shared_ptr<const std::string> text;
        switch (source_->Pull(&text)) {
            case AnswerStream::Next::Data:
                stream_.expires_after(std::chrono::milliseconds(server_.limits.silenceMs));
                net::async_write(stream_, bhttp::make_chunk(net::buffer(*text)),
                                 [self = shared_from_this(), text](beast::error_code ec, size_t) {
                                     if (ec) return self->Close();
                                     self->Pump();
                                 });
                return;
            case AnswerStream::Next::Nothing:
                timer_.expires_after(kStreamLook);
                timer_.async_wait([self = shared_from_this()](beast::error_code) { self->Pump(); });
                return;
            case AnswerStream::Next::End:
                net::async_write(
                    stream_, bhttp::make_chunk_last(),
                    [self = shared_from_this()](beast::error_code, size_t) { self->Linger(); });
                return;
        }
    }

    // The answer is out: no more is sent, what still comes is read and
    // dropped for a moment, then the connection closes.
    void Linger() {
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
        if (ec) return Close();
        stream_.expires_after(kDrainTime);
        Drain();
    }
    void Drain() {
        stream_.async_read_some(net::buffer(scratch_),
                                [self = shared_from_this()](beast::error_code ec, size_t n) {
                                    self->drained_ += n;
                                    if (ec || self->drained_ >= kMostDrained) return self->Close();
                                    self->Drain();
                                });
    }

    void Close() {
        beast::error_code ec;
        timer_.cancel();
        stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
        stream_.close();
    }

    HttpServer::Impl& server_;
    beast::tcp_stream stream_;
    net::steady_timer timer_;
    std::string peer_;
    beast::flat_buffer buffer_{kMostHeader + kMostBody};
    std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
    int requests_ = 0;
    bhttp::response<bhttp::empty_body> streamHead_;
    std::optional<bhttp::response_serializer<bhttp::empty_body>> serializer_;
    std::shared_ptr<AnswerStream> source_;
    char scratch_[4096] = {};
    size_t drained_ = 0;
};

void HttpServer::Impl::Accept() {
    acceptor.async_accept(net::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
        if (!acceptor.is_open()) return;
        if (!ec) Admit(std::move(socket));
        Accept();
    });
}

void HttpServer::Impl::Admit(tcp::socket socket) {
    beast::error_code ec;
    // An answer otherwise waits out the peer's delayed acknowledgement.
    socket.set_option(tcp::no_delay(true), ec);
    auto session = std::make_shared<Session>(*this, std::move(socket));
    std::shared_ptr<Session> cut;
    bool full = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (static_cast<int>(sessions.size()) >= limits.mostConnections) {
            // The connection waiting longest for its request gives way: a
            // client that answers goes on being served, one that trickles
            // bytes or sits idle is what a flood is made of.
            const Entry* oldest = nullptr;
            for (const auto& [key, entry] : sessions) {
                if (entry.phase == Phase::Waiting && !entry.session.expired() &&
                    (oldest == nullptr || entry.since < oldest->since)) {
                    oldest = &entry;
                }
            }
            if (oldest != nullptr) cut = oldest->session.lock();
            full = cut == nullptr;
        }
        sessions[session.get()] = Entry{session, Phase::Waiting, ++changes};
    }
    if (cut != nullptr) {
        Note(cut.get(), Phase::Busy);  // not chosen twice
        cut->Cut();
    }
    if (full) {
        session->TurnAway();
    } else {
        session->Start();
    }
}

void HttpServer::Impl::Note(Session* session, Phase phase) {
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = sessions.find(session);
    if (it == sessions.end()) return;
    it->second.phase = phase;
    it->second.since = ++changes;
}

void HttpServer::Impl::Forget(Session* session) {
    std::lock_guard<std::mutex> lock(mutex);
    sessions.erase(session);
}

HttpServer::HttpServer(HttpRoutes& routes, const ConnectionLimits& limits)
    : impl_(new Impl(routes, limits)) {}

HttpServer::~HttpServer() {
    Stop();
}

bool HttpServer::Listen(const std::string& host, int port, std::string* error) {
    beast::error_code ec;
    const net::ip::address address = net::ip::make_address(host, ec);
    tcp::acceptor& acceptor = impl_->acceptor;
    if (!ec) acceptor.open(tcp::endpoint(address, 0).protocol(), ec);
    if (!ec) acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(tcp::endpoint(address, static_cast<unsigned short>(port)), ec);
    // A burst of pages (or of anyone) past a short queue waits a second for
    // its SYN to be sent again.
    if (!ec) acceptor.listen(std::max(impl_->limits.mostConnections, 128), ec);
    if (ec) {
        *error =
            "cannot listen on " + host + ":" + std::to_string(port) + " (" + ec.message() + ")";
        acceptor.close(ec);
        return false;
    }
    impl_->port = acceptor.local_endpoint(ec).port();
    return true;
}

int HttpServer::port() const {
    return impl_->port;
}

void HttpServer::Start() {
    impl_->Accept();
    for (int i = 0; i < kThreads; ++i) impl_->threads.emplace_back([this] { impl_->ioc.run(); });
}

void HttpServer::Stop() {
    if (impl_->threads.empty()) return;
    impl_->ioc.stop();
    for (std::thread& t : impl_->threads) t.join();
    impl_->threads.clear();
    beast::error_code ec;
    impl_->acceptor.close(ec);
    // No thread runs the connections any more: each can be closed here.
    std::lock_guard<std::mutex> lock(impl_->mutex);
    for (const auto& [key, entry] : impl_->sessions) {
        if (auto s = entry.session.lock()) s->CloseNow();
    }
}

void HttpServer::WakeStreams() {
    std::vector<std::shared_ptr<Session>> streams;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        for (const auto& [key, entry] : impl_->sessions) {
            if (entry.phase != Phase::Streaming) continue;
            if (auto s = entry.session.lock()) streams.push_back(std::move(s));
        }
    }
    for (const auto& s : streams) s->Wake();
}

}  // namespace http
}  // namespace host
