#include "view/http/view_server.h"

#include <httplib.h>

#include <QtCore/QJsonDocument>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "input/value_types.h"
#include "link/wall_clock.h"
#include "view/http/api_json.h"
#include "view/http/bounded_server.h"
#include "view/http/event_ring.h"
#include "view/http/stream_hub.h"
#include "view/http/view_source.h"
#include "view/http/web_assets.h"

namespace host {
namespace http {
namespace {

constexpr size_t kLargestBody = size_t{64} * 1024;
constexpr size_t kMostEvents = 1000;
constexpr int64_t kKeepAliveEveryMs = 15000;

std::string Compact(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

void SendJson(httplib::Response& res, int status, const QJsonObject& object) {
    res.status = status;
    res.set_content(Compact(object), "application/json");
}

void SendError(httplib::Response& res, int status, const std::string& message) {
    res.status = status;
    res.set_content(ErrorBody(status, message).toStdString(), "application/json");
}

// An answer before the request's body is read: the connection ends with it.
void Refuse(httplib::Response& res, int status, const std::string& message) {
    SendError(res, status, message);
    BoundedServer::CloseAfterThisAnswer(res);
}

bool Chunked(const httplib::Request& req) {
    return req.has_header("Transfer-Encoding");
}

// The declared length of the body: 0 when there is none, -1 when the
// header is not a plain decimal number.
int64_t DeclaredLength(const httplib::Request& req) {
    if (!req.has_header("Content-Length")) return 0;
    if (req.get_header_value_count("Content-Length") != 1) return -1;
    const std::string text = req.get_header_value("Content-Length");
    if (text.empty() || text.size() > 18) return -1;
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// What a request's framing asks for, checked on its header alone.
Verdict CheckFraming(const httplib::Request& req) {
    if (req.method != "GET" && req.method != "HEAD" && req.method != "POST") {
        return {405, req.method + " is not served here"};
    }
    const int64_t length = DeclaredLength(req);
    if (length < 0) return {400, "Content-Length must be one decimal number"};
    if (req.method != "POST" && (length > 0 || Chunked(req))) {
        return {400, "a " + req.method + " takes no body"};
    }
    if (length > static_cast<int64_t>(kLargestBody)) {
        return {413, "the body is over " + std::to_string(kLargestBody / 1024) + " KiB"};
    }
    return {};
}

// The body of a POST, 64 KiB at most however it is framed (the length
// above is checked before; a chunked body is cut off where it passes).
bool ReadBody(const httplib::ContentReader& reader, std::string* body, httplib::Response& res) {
    bool over = false;
    const bool complete = reader([&](const char* data, size_t n) {
        if (body->size() + n > kLargestBody) {
            over = true;
            return false;
        }
        body->append(data, n);
        return true;
    });
    if (over) {
        Refuse(res, 413, "the body is over " + std::to_string(kLargestBody / 1024) + " KiB");
        return false;
    }
    if (!complete) {
        Refuse(res, 400, "the body did not arrive whole");
        return false;
    }
    return true;
}

// A non-negative decimal number from the query; absent gives `fallback`.
bool CountParam(const httplib::Request& req, const char* key, uint64_t fallback, uint64_t* out) {
    if (!req.has_param(key)) {
        *out = fallback;
        return true;
    }
    const std::string text = req.get_param_value(key);
    if (text.empty() || text.size() > 19) return false;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    *out = value;
    return true;
}

RequestView ViewOf(const httplib::Request& req) {
    RequestView view;
    view.method = req.method;
    view.hostHeader = req.get_header_value("Host");
    view.origin = req.get_header_value("Origin");
    view.contentType = req.get_header_value("Content-Type");
    view.tokenHeader = req.get_header_value(kTokenHeader);
    view.tokenQuery = req.get_param_value("token");
    view.cookie = req.get_header_value("Cookie");
    return view;
}

}  // namespace

struct ViewServer::Impl {
    Impl(ViewSource& viewSource, EventRing& eventRing, const ServerSettings& serverSettings,
         const AccessPolicy& accessPolicy)
        : source(viewSource),
          events(eventRing),
          settings(serverSettings),
          policy(accessPolicy),
          server(serverSettings.limits),
          hub(viewSource, eventRing,
              HubSettings{serverSettings.run, serverSettings.writesAllowed,
                          serverSettings.streamPeriodMs}) {}

    using Request = httplib::Request;
    using Response = httplib::Response;
    using Reader = httplib::ContentReader;

    // Each route and its one job.
    // The page's own files; with the token in the address, the cookie that
    // carries it for the files and the stream the page asks for.
    void Page(const Request& req, Response& res);
    // The chart library from the system's package, read once.
    void Dygraphs(const Request& req, Response& res);
    // The run, the clock, whether writes are on, the newest event and the link.
    void Status(const Request& req, Response& res);
    // The rows changed since a change number.
    void Variables(const Request& req, Response& res);
    // The latest frames both ways, as --trace writes them.
    void Frames(const Request& req, Response& res);
    // The events since an event number, up to a limit.
    void Events(const Request& req, Response& res);
    // The event stream: a hello with everything a page draws, then changes.
    void Stream(const Request& req, Response& res);
    // A write, or a one-shot read, submitted to the link.
    void Write(const Request& req, Response& res, const Reader& reader);
    void ReadOnce(const Request& req, Response& res, const Reader& reader);
    // A GET on a path that takes POST says so instead of "not found".
    static void PostOnly(const Request& req, Response& res);
    // A POST anywhere else: a path that takes GET says so, others are not found.
    void NotPosted(const Request& req, Response& res, const Reader& reader);

    // Before any body is read: who asks, and how large a body may come.
    httplib::Server::HandlerResponse BeforeRouting(const Request& req, Response& res);
    // Every check that the header allows comes before the body is read.
    void Change(const Request& req, Response& res, const Reader& reader, bool write);
    void Route();

    ViewSource& source;
    EventRing& events;
    const ServerSettings& settings;
    const AccessPolicy& policy;
    BoundedServer server;
    StreamHub hub;
    VariableIndex variables;
    std::atomic<int> streams{0};
    std::mutex vendorMutex;
    std::map<std::string, std::string> vendorFiles;  // read once from the system's package
    std::set<std::string> getPaths;                  // the API paths that take GET
};

void ViewServer::Impl::Route() {
    using Get = void (Impl::*)(const Request&, Response&);
    using Post = void (Impl::*)(const Request&, Response&, const Reader&);
    // Matched in this order; the first that matches answers.
    const std::pair<const char*, Get> gets[] = {
        {"/", &Impl::Page},
        {R"(/[A-Za-z0-9_-]+\.(html|css|js|svg))", &Impl::Page},
        {R"(/dygraphs/(dygraph\.min\.js|dygraph\.min\.css))", &Impl::Dygraphs},
        {"/api/status", &Impl::Status},
        {"/api/variables", &Impl::Variables},
        {"/api/frames", &Impl::Frames},
        {"/api/events", &Impl::Events},
        {"/api/stream", &Impl::Stream},
    };
    // Every POST takes its body through a reader, so that no body is read
    // whole before the checks, whatever the path.
    const std::pair<const char*, Post> posts[] = {
        {"/api/write", &Impl::Write},
        {"/api/read-once", &Impl::ReadOnce},
        {".*", &Impl::NotPosted},
    };
    for (const auto& [pattern, handle] : gets) {
        server.Get(pattern, [this, handle = handle](const Request& req, Response& res) {
            (this->*handle)(req, res);
        });
        if (std::string(pattern).rfind("/api/", 0) == 0) getPaths.insert(pattern);
    }
    server.Get("/api/(write|read-once)", &Impl::PostOnly);
    for (const auto& [pattern, handle] : posts) {
        server.Post(pattern, [this, handle = handle](const Request& req, Response& res,
                                                     const Reader& reader) {
            (this->*handle)(req, res, reader);
        });
    }
}

httplib::Server::HandlerResponse ViewServer::Impl::BeforeRouting(const Request& req,
                                                                 Response& res) {
    Verdict verdict = CheckAccess(policy, ViewOf(req));
    if (verdict.allowed()) verdict = CheckFraming(req);
    if (verdict.allowed()) return httplib::Server::HandlerResponse::Unhandled;
    if (verdict.status == 405) res.set_header("Allow", "GET, HEAD, POST");
    Refuse(res, verdict.status, verdict.message);
    return httplib::Server::HandlerResponse::Handled;
}

void ViewServer::Impl::Page(const Request& req, Response& res) {
    const WebAsset* asset = FindWebAsset(req.path == "/" ? "/index.html" : req.path);
    if (asset == nullptr) {
        SendError(res, 404, "nothing at " + req.path);
        return;
    }
    // The page's own files and the event stream ask without the token in
    // their address; a cookie bound to this origin carries it for them.
    if (policy.requireToken && !req.get_param_value("token").empty()) {
        res.set_header("Set-Cookie", std::string(kTokenCookie) + "=" + policy.token +
                                         "; Path=/; HttpOnly; SameSite=Strict");
    }
    res.set_content(reinterpret_cast<const char*>(asset->data), asset->size, asset->contentType);
}

void ViewServer::Impl::Dygraphs(const Request& req, Response& res) {
    const std::string name = req.matches[1];
    std::lock_guard<std::mutex> lock(vendorMutex);
    auto it = vendorFiles.find(name);
    if (it == vendorFiles.end()) {
        std::ifstream in(settings.dygraphsDir + "/" + name, std::ios::binary);
        if (!in) {
            SendError(res, 404,
                      "dygraphs is not installed at " + settings.dygraphsDir +
                          " (Debian package libjs-dygraphs)");
            return;
        }
        std::ostringstream text;
        text << in.rdbuf();
        it = vendorFiles.emplace(name, text.str()).first;
    }
    res.set_content(it->second, name.size() > 4 && name.substr(name.size() - 3) == ".js"
                                    ? "text/javascript; charset=utf-8"
                                    : "text/css; charset=utf-8");
}

void ViewServer::Impl::Status(const Request&, Response& res) {
    const int64_t now = WallMs();
    SendJson(res, 200,
             QJsonObject{{"run", QString::fromStdString(settings.run)},
                         {"nowMs", static_cast<double>(now)},
                         {"now", QString::fromStdString(IsoTime(now))},
                         {"httpWrites", policy.writesAllowed},
                         {"tokenRequired", policy.requireToken},
                         {"valueTypes", ValueTypesJson()},
                         {"events", static_cast<double>(events.Newest())},
                         {"link", LinkToJson(source.Link())}});
}

void ViewServer::Impl::Variables(const Request& req, Response& res) {
    uint64_t since = 0;
    if (!CountParam(req, "since", 0, &since)) {
        SendError(res, 400, "since must be a change number (0 or more)");
        return;
    }
    std::vector<VariableRow> rows;
    const uint64_t change = source.Variables(since, &rows);
    SendJson(res, 200,
             QJsonObject{{"run", QString::fromStdString(settings.run)},
                         {"nowMs", static_cast<double>(WallMs())},
                         {"change", static_cast<double>(change)},
                         {"variables", RowsToJson(rows)}});
}

void ViewServer::Impl::Frames(const Request&, Response& res) {
    SendJson(res, 200,
             QJsonObject{{"run", QString::fromStdString(settings.run)},
                         {"nowMs", static_cast<double>(WallMs())},
                         {"frames", FramesToJson(source.Frames())}});
}

void ViewServer::Impl::Events(const Request& req, Response& res) {
    uint64_t since = 0, limit = 0;
    if (!CountParam(req, "since", 0, &since)) {
        SendError(res, 400, "since must be an event number (0 or more)");
        return;
    }
    if (!CountParam(req, "limit", kMostEvents, &limit) || limit == 0 || limit > kMostEvents) {
        SendError(res, 400, "limit must be from 1 to " + std::to_string(kMostEvents));
        return;
    }
    SendJson(res, 200,
             QJsonObject{{"run", QString::fromStdString(settings.run)},
                         {"nowMs", static_cast<double>(WallMs())},
                         {"newest", static_cast<double>(events.Newest())},
                         {"events", EventsToJson(events.Since(since, limit))}});
}

void ViewServer::Impl::Stream(const Request&, Response& res) {
    if (streams.fetch_add(1) >= settings.maxStreams) {
        streams.fetch_sub(1);
        res.set_header("Retry-After", "2");
        SendError(
            res, 503,
            "too many open browser views (" + std::to_string(settings.maxStreams) + "); close one");
        BoundedServer::CloseAfterThisAnswer(res);
        return;
    }
    struct Place {
        bool joined = false;
        uint64_t chunk = 0;
        int64_t wroteMs = 0;
    };
    auto state = std::make_shared<Place>();
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, state](size_t, httplib::DataSink& sink) {
            Place& s = *state;
            std::string out;
            if (!s.joined) {
                // Everything a page needs to draw itself, then only changes.
                s.joined = true;
                out = hub.Join(&s.chunk);
            } else {
                switch (hub.After(&s.chunk, &out, std::chrono::milliseconds(1000))) {
                    case StreamHub::Next::Data:
                        break;
                    case StreamHub::Next::Nothing:
                        if (NowMs() - s.wroteMs >= kKeepAliveEveryMs) out = ": idle\n\n";
                        break;
                    case StreamHub::Next::Behind:
                    case StreamHub::Next::Stopped:
                        // The browser comes back for a fresh hello.
                        sink.done();
                        return true;
                }
            }
            if (out.empty()) return true;
            s.wroteMs = NowMs();
            return sink.write(out.data(), out.size());
        },
        [this, state](bool) {
            if (state->joined) hub.Leave();
            streams.fetch_sub(1);
        });
}

void ViewServer::Impl::Write(const Request& req, Response& res, const Reader& reader) {
    Change(req, res, reader, true);
}

void ViewServer::Impl::ReadOnce(const Request& req, Response& res, const Reader& reader) {
    Change(req, res, reader, false);
}

void ViewServer::Impl::Change(const Request& req, Response& res, const Reader& reader, bool write) {
    const Verdict verdict = CheckChange(policy, ViewOf(req));
    if (!verdict.allowed()) {
        Refuse(res, verdict.status, verdict.message);
        return;
    }
    if (write && !policy.writesAllowed) {
        Refuse(res, 403,
               "writes over HTTP are off; start vexolan-host with --http-writes to allow them");
        return;
    }
    std::string text;
    if (!ReadBody(reader, &text, res)) return;
    const QByteArray body = QByteArray::fromStdString(text);
    Submission submitted;
    BodyCheck check;
    const std::string from = "http " + req.remote_addr;
    if (write) {
        WriteAsk ask;
        check = ParseWriteBody(body, variables, &ask);
        ask.from = from;
        if (check.ok()) submitted = source.SubmitWrite(ask);
    } else {
        ReadAsk ask;
        check = ParseReadBody(body, variables, &ask);
        ask.from = from;
        if (check.ok()) submitted = source.SubmitReadOnce(ask);
    }
    if (!check.ok()) {
        SendError(res, check.status, check.message);
        return;
    }
    switch (submitted.state) {
        case Submission::State::Queued: {
            QJsonArray notes;
            for (const std::string& note : submitted.notes)
                notes.append(QString::fromStdString(note));
            QJsonObject answer{{"id", static_cast<double>(submitted.id)}, {"state", "queued"}};
            if (!notes.isEmpty()) answer["notes"] = notes;
            SendJson(res, 202, answer);
            return;
        }
        case Submission::State::Invalid:
            SendError(res, 422, submitted.message);
            return;
        case Submission::State::Refused:
            SendError(res, 409, submitted.message);
            return;
        case Submission::State::Busy:
            res.set_header("Retry-After", "1");
            SendError(res, 503, submitted.message);
            return;
    }
}

void ViewServer::Impl::PostOnly(const Request& req, Response& res) {
    res.set_header("Allow", "POST");
    SendError(res, 405, req.path + " takes POST");
}

void ViewServer::Impl::NotPosted(const Request& req, Response& res, const Reader&) {
    if (getPaths.count(req.path) != 0) {
        res.set_header("Allow", "GET");
        Refuse(res, 405, req.path + " takes GET");
    } else {
        Refuse(res, 404, "nothing at " + req.path);
    }
}

ViewServer::ViewServer(ViewSource& source, EventRing& events, ServerSettings settings)
    : source_(source), events_(events), settings_(std::move(settings)) {
    if (settings_.run.empty()) settings_.run = NewToken().substr(0, 16);
    policy_.listen = settings_.listen;
    policy_.requireToken = settings_.requireToken || !settings_.listen.loopback;
    policy_.writesAllowed = settings_.writesAllowed;
    if (settings_.dygraphsDir.empty()) settings_.dygraphsDir = VEXOLAN_DYGRAPHS_DIR;
    if (policy_.requireToken)
        policy_.token = settings_.token.empty() ? NewToken() : settings_.token;
    impl_.reset(new Impl(source_, events_, settings_, policy_));
}

ViewServer::~ViewServer() {
    Stop();
}

std::string ViewServer::Url() const {
    const std::string host = policy_.listen.host.find(':') != std::string::npos
                                 ? "[" + policy_.listen.host + "]"
                             : policy_.listen.host == "0.0.0.0" ? "127.0.0.1"
                                                                : policy_.listen.host;
    std::string url = "http://" + host + ":" + std::to_string(policy_.port) + "/";
    if (policy_.requireToken) url += "?token=" + policy_.token;
    return url;
}

bool ViewServer::Start(std::string* error) {
    BoundedServer& svr = impl_->server;

    std::vector<VariableRow> initial;
    source_.Variables(0, &initial);
    for (const VariableRow& row : initial) {
        impl_->variables[row.name] = NamedVariable{row.area,    QString::fromStdString(row.address),
                                                   row.station, row.count,
                                                   row.type,    row.writable};
    }

    svr.set_payload_max_length(kLargestBody);
    svr.set_default_headers({{"X-Content-Type-Options", "nosniff"},
                             {"X-Frame-Options", "DENY"},
                             {"Referrer-Policy", "no-referrer"},
                             {"Cache-Control", "no-store"},
                             {"Content-Security-Policy",
                              "default-src 'self'; style-src 'self' 'unsafe-inline'; "
                              "img-src 'self' data:; frame-ancestors 'none'"}});
    svr.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        return impl_->BeforeRouting(req, res);
    });
    svr.set_error_handler(httplib::Server::HandlerWithResponse(
        [](const httplib::Request& req, httplib::Response& res) {
            if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
            if (res.status == 404) {
                SendError(res, 404, "nothing at " + req.path);
            } else {
                SendError(res, res.status, "request refused");
            }
            return httplib::Server::HandlerResponse::Handled;
        }));
    svr.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, const std::exception_ptr&) {
            SendError(res, 500, "internal error");
        });
    impl_->Route();

    if (settings_.listen.port == 0) {
        policy_.port = svr.bind_to_any_port(settings_.listen.host);
        if (policy_.port < 0) policy_.port = 0;
    } else if (svr.bind_to_port(settings_.listen.host, settings_.listen.port)) {
        policy_.port = settings_.listen.port;
    }
    if (policy_.port <= 0) {
        *error = "cannot listen on " + settings_.listen.host + ":" +
                 std::to_string(settings_.listen.port) +
                 " (in use, or not an address of this machine)";
        return false;
    }
    svr.WidenBacklog();
    impl_->hub.Start();
    thread_ = std::thread([this] { impl_->server.listen_after_bind(); });
    return true;
}

void ViewServer::Stop() {
    if (!thread_.joinable()) return;
    impl_->hub.Stop();
    impl_->server.stop();
    thread_.join();
}

}  // namespace http
}  // namespace host
