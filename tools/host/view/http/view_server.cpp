#include "view/http/view_server.h"

#include <httplib.h>

#include <QtCore/QJsonDocument>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <utility>
#include <vector>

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

int64_t SteadyMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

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
    Impl(ViewSource& source, EventRing& events, const ServerSettings& settings)
        : server(settings.limits),
          hub(source, events,
              HubSettings{settings.run, settings.writesAllowed, settings.streamPeriodMs}) {}

    BoundedServer server;
    StreamHub hub;
    VariableIndex variables;
    std::atomic<bool> stopping{false};
    std::atomic<int> streams{0};
    std::mutex vendorMutex;
    std::map<std::string, std::string> vendorFiles;  // read once from the system's package
};

ViewServer::ViewServer(ViewSource& source, EventRing& events, ServerSettings settings)
    : source_(source), events_(events), settings_(std::move(settings)) {
    if (settings_.run.empty()) settings_.run = NewToken().substr(0, 16);
    impl_.reset(new Impl(source_, events_, settings_));
    policy_.listen = settings_.listen;
    policy_.requireToken = settings_.requireToken || !settings_.listen.loopback;
    policy_.writesAllowed = settings_.writesAllowed;
    if (settings_.dygraphsDir.empty()) settings_.dygraphsDir = VEXOLAN_DYGRAPHS_DIR;
    if (policy_.requireToken)
        policy_.token = settings_.token.empty() ? NewToken() : settings_.token;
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

    // Before any body is read: who asks, and how large a body may come.
    svr.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        Verdict verdict = CheckAccess(policy_, ViewOf(req));
        if (verdict.allowed()) verdict = CheckFraming(req);
        if (verdict.allowed()) return httplib::Server::HandlerResponse::Unhandled;
        if (verdict.status == 405) res.set_header("Allow", "GET, HEAD, POST");
        Refuse(res, verdict.status, verdict.message);
        return httplib::Server::HandlerResponse::Handled;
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

    // --- the page --------------------------------------------------------------
    auto page = [this](const httplib::Request& req, httplib::Response& res) {
        const WebAsset* asset = FindWebAsset(req.path == "/" ? "/index.html" : req.path);
        if (asset == nullptr) {
            SendError(res, 404, "nothing at " + req.path);
            return;
        }
        // The page's own files and the event stream ask without the token in
        // their address; a cookie bound to this origin carries it for them.
        if (policy_.requireToken && !req.get_param_value("token").empty()) {
            res.set_header("Set-Cookie", std::string(kTokenCookie) + "=" + policy_.token +
                                             "; Path=/; HttpOnly; SameSite=Strict");
        }
        res.set_content(reinterpret_cast<const char*>(asset->data), asset->size,
                        asset->contentType);
    };
    svr.Get("/", page);
    svr.Get(R"(/[A-Za-z0-9_-]+\.(html|css|js|svg))", page);

    svr.Get(R"(/dygraphs/(dygraph\.min\.js|dygraph\.min\.css))",
            [this](const httplib::Request& req, httplib::Response& res) {
                const std::string name = req.matches[1];
                Impl& impl = *impl_;
                std::lock_guard<std::mutex> lock(impl.vendorMutex);
                auto it = impl.vendorFiles.find(name);
                if (it == impl.vendorFiles.end()) {
                    std::ifstream in(settings_.dygraphsDir + "/" + name, std::ios::binary);
                    if (!in) {
                        SendError(res, 404,
                                  "dygraphs is not installed at " + settings_.dygraphsDir +
                                      " (Debian package libjs-dygraphs)");
                        return;
                    }
                    std::ostringstream text;
                    text << in.rdbuf();
                    it = impl.vendorFiles.emplace(name, text.str()).first;
                }
                res.set_content(it->second, name.size() > 4 && name.substr(name.size() - 3) == ".js"
                                                ? "text/javascript; charset=utf-8"
                                                : "text/css; charset=utf-8");
            });

    // --- reading -------------------------------------------------------------
    svr.Get("/api/status", [this](const httplib::Request&, httplib::Response& res) {
        const int64_t now = WallMsNow();
        SendJson(res, 200,
                 QJsonObject{{"run", QString::fromStdString(settings_.run)},
                             {"nowMs", static_cast<double>(now)},
                             {"now", QString::fromStdString(IsoTimeMs(now))},
                             {"httpWrites", policy_.writesAllowed},
                             {"tokenRequired", policy_.requireToken},
                             {"events", static_cast<double>(events_.Newest())},
                             {"link", LinkToJson(source_.Link())}});
    });
    svr.Get("/api/variables", [this](const httplib::Request& req, httplib::Response& res) {
        uint64_t since = 0;
        if (!CountParam(req, "since", 0, &since)) {
            SendError(res, 400, "since must be a change number (0 or more)");
            return;
        }
        std::vector<VariableRow> rows;
        const uint64_t change = source_.Variables(since, &rows);
        SendJson(res, 200,
                 QJsonObject{{"run", QString::fromStdString(settings_.run)},
                             {"nowMs", static_cast<double>(WallMsNow())},
                             {"change", static_cast<double>(change)},
                             {"variables", RowsToJson(rows)}});
    });
    svr.Get("/api/frames", [this](const httplib::Request&, httplib::Response& res) {
        SendJson(res, 200,
                 QJsonObject{{"run", QString::fromStdString(settings_.run)},
                             {"nowMs", static_cast<double>(WallMsNow())},
                             {"frames", FramesToJson(source_.Frames())}});
    });
    svr.Get("/api/events", [this](const httplib::Request& req, httplib::Response& res) {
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
                 QJsonObject{{"run", QString::fromStdString(settings_.run)},
                             {"nowMs", static_cast<double>(WallMsNow())},
                             {"newest", static_cast<double>(events_.Newest())},
                             {"events", EventsToJson(events_.Since(since, limit))}});
    });

    svr.Get("/api/stream", [this](const httplib::Request&, httplib::Response& res) {
        if (impl_->streams.fetch_add(1) >= settings_.maxStreams) {
            impl_->streams.fetch_sub(1);
            res.set_header("Retry-After", "2");
            SendError(res, 503,
                      "too many open browser views (" + std::to_string(settings_.maxStreams) +
                          "); close one");
            BoundedServer::CloseAfterThisAnswer(res);
            return;
        }
        struct Stream {
            bool joined = false;
            uint64_t chunk = 0;
            int64_t wroteMs = 0;
        };
        auto state = std::make_shared<Stream>();
        res.set_chunked_content_provider(
            "text/event-stream",
            [this, state](size_t, httplib::DataSink& sink) {
                Stream& s = *state;
                std::string out;
                if (!s.joined) {
                    // Everything a page needs to draw itself, then only changes.
                    s.joined = true;
                    out = impl_->hub.Join(&s.chunk);
                } else {
                    switch (impl_->hub.After(&s.chunk, &out, std::chrono::milliseconds(1000))) {
                        case StreamHub::Next::Data:
                            break;
                        case StreamHub::Next::Nothing:
                            if (SteadyMs() - s.wroteMs >= kKeepAliveEveryMs) out = ": idle\n\n";
                            break;
                        case StreamHub::Next::Behind:
                        case StreamHub::Next::Stopped:
                            // The browser comes back for a fresh hello.
                            sink.done();
                            return true;
                    }
                }
                if (out.empty()) return true;
                s.wroteMs = SteadyMs();
                return sink.write(out.data(), out.size());
            },
            [this, state](bool) {
                if (state->joined) impl_->hub.Leave();
                impl_->streams.fetch_sub(1);
            });
    });

    // --- changing ----------------------------------------------------------------
    // Every check that the header allows comes before the body is read.
    auto change = [this](const httplib::Request& req, httplib::Response& res,
                         const httplib::ContentReader& reader, bool write) {
        const Verdict verdict = CheckChange(policy_, ViewOf(req));
        if (!verdict.allowed()) {
            Refuse(res, verdict.status, verdict.message);
            return;
        }
        if (write && !policy_.writesAllowed) {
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
            check = ParseWriteBody(body, impl_->variables, &ask);
            ask.from = from;
            if (check.ok()) submitted = source_.SubmitWrite(ask);
        } else {
            ReadAsk ask;
            check = ParseReadBody(body, impl_->variables, &ask);
            ask.from = from;
            if (check.ok()) submitted = source_.SubmitReadOnce(ask);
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
    };
    // Every POST takes its body through a reader, so that no body is read
    // whole before the checks, whatever the path.
    svr.Post("/api/write",
             [change](const httplib::Request& req, httplib::Response& res,
                      const httplib::ContentReader& reader) { change(req, res, reader, true); });
    svr.Post("/api/read-once",
             [change](const httplib::Request& req, httplib::Response& res,
                      const httplib::ContentReader& reader) { change(req, res, reader, false); });
    // The wrong method on a known path says so instead of "not found".
    svr.Get("/api/(write|read-once)", [](const httplib::Request& req, httplib::Response& res) {
        res.set_header("Allow", "POST");
        SendError(res, 405, req.path + " takes POST");
    });
    svr.Post(".*", [](const httplib::Request& req, httplib::Response& res,
                      const httplib::ContentReader&) {
        const bool readOnly = req.path == "/api/status" || req.path == "/api/variables" ||
                              req.path == "/api/events" || req.path == "/api/frames" ||
                              req.path == "/api/stream";
        if (readOnly) {
            res.set_header("Allow", "GET");
            Refuse(res, 405, req.path + " takes GET");
        } else {
            Refuse(res, 404, "nothing at " + req.path);
        }
    });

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
    impl_->stopping.store(true);
    impl_->hub.Stop();
    impl_->server.stop();
    thread_.join();
}

}  // namespace http
}  // namespace host
