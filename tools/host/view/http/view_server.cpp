/*
 * Checks, routes and answers the browser view's HTTP requests. ViewServer settles the run, the
 * access policy and the token, then builds Impl, which refers to those same objects. A request
 * passes Check on its header alone and then Serve, which picks a GET route by pattern or hands a
 * POST to Change; these paths end in Finish for the common headers. Live updates take another
 * path: StreamHub makes chunks, wakes the server's streams, and a HubStream per open page pulls
 * them. Start fills the variable index and binds before anything runs, and Stop ends the hub
 * before the server.
 */
#include "view/http/view_server.h"

#include <malloc.h>

#include <QtCore/QJsonDocument>
#include <QtCore/QUrl>
#include <QtCore/QUrlQuery>
#include <algorithm>
#include <atomic>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/verb.hpp>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "input/number_text.h"
#include "input/value_types.h"
#include "link/wall_clock.h"
#include "view/http/api_json.h"
#include "view/http/event_ring.h"
#include "view/http/stream_hub.h"
#include "view/http/view_source.h"
#include "view/http/web_assets.h"

namespace host {
namespace http {
namespace {

namespace bhttp = boost::beast::http;
using Field = bhttp::field;

constexpr size_t kLargestBody = size_t{64} * 1024;
// Both the default and the ceiling of the events route's limit: 1000 is taken, 1001 is answered
// 400.
constexpr size_t kMostEvents = 1000;
constexpr int64_t kKeepAliveEveryMs = 15000;

std::string Compact(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

Answer Json(int status, const QJsonObject& object) {
    Answer a;
    a.status = status;
    a.body = Compact(object);
    return a;
}

Answer Error(int status, const std::string& message) {
    Answer a;
    a.status = status;
    a.body = ErrorBody(status, message).toStdString();
    return a;
}

// An answer before the request's body is read: the connection ends with it.
Answer Refusal(const Verdict& verdict) {
    Answer a = Error(verdict.status, verdict.message);
    // The body may still be unread on the connection, and its bytes would otherwise be taken for
    // the start of the next request.
    a.close = true;
    return a;
}

std::string HeaderOf(const RequestHead& head, Field field) {
    return std::string(head[field]);
}

// A request's target, read once: its path and its query.
struct Target {
    // Check and Serve each build their own Target from the same head, so both judge the same
    // decoded path. The path is percent-decoded before any route or path set is compared with it.
    explicit Target(const RequestHead& head) {
        const QUrl url(QString::fromStdString(std::string(head.target())), QUrl::StrictMode);
        path = url.path(QUrl::FullyDecoded).toStdString();
        query = QUrlQuery(url);
    }
    // Param gives an empty string for an absent key as well as for an empty value, so a caller
    // that must tell them apart asks Has first.
    bool Has(const char* key) const { return query.hasQueryItem(QString::fromLatin1(key)); }
    std::string Param(const char* key) const {
        return query.queryItemValue(QString::fromLatin1(key), QUrl::FullyDecoded).toStdString();
    }

    std::string path;
    QUrlQuery query;
};

// A non-negative decimal number from the query; absent gives `fallback`.
bool CountParam(const Target& target, const char* key, uint64_t fallback, uint64_t* out) {
    // Only an absent key takes the fallback. A key that is present but empty, as in "?since=",
    // goes on and fails below.
    if (!target.Has(key)) {
        *out = fallback;
        return true;
    }
    const std::string text = target.Param(key);
    // Nineteen digits at most reach 9999999999999999999, which is below 2^64 (about 1.8e19), so
    // the loop cannot overflow. A twentieth digit could, and is refused even when it is a leading
    // zero.
    if (text.empty() || text.size() > 19) return false;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        // For "250" the value goes 2, 25, 250. `out` is written only after the whole text has
        // passed, so a failure leaves it as it was.
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    *out = value;
    return true;
}

// A header that is absent becomes an empty string here, so the access checks cannot tell it from
// one sent empty.
RequestView ViewOf(const RequestHead& head, const Target& target) {
    RequestView view;
    view.method = std::string(head.method_string());
    view.hostHeader = HeaderOf(head, Field::host);
    view.origin = HeaderOf(head, Field::origin);
    view.contentType = HeaderOf(head, Field::content_type);
    view.tokenHeader = std::string(head[kTokenHeader]);
    view.tokenQuery = target.Param("token");
    view.cookie = HeaderOf(head, Field::cookie);
    return view;
}

// What a request's framing and headers ask for, on its header alone. The
// parser has already refused a length beside chunks, two lengths and a
// length that is not a number; what it takes and we do not is here.
Verdict CheckFraming(const RequestHead& head) {
    // Each of these decides who asks or what the body is: two of one are
    // read one way here and another way by whatever stands in front.
    for (const char* name : {"Host", "Origin", "Content-Type", "Cookie", "Transfer-Encoding",
                             "Content-Length", kTokenHeader}) {
        if (head.count(name) > 1) return {400, std::string("more than one ") + name + " header"};
    }
    // Beast gives the version as major times ten plus minor: 11 is HTTP/1.1, which requires a
    // Host, while a 1.0 request may come without one.
    if (head.version() >= 11 && head.count(Field::host) == 0) {
        return {400, "an HTTP/1.1 request names its Host"};
    }
    const bhttp::verb method = head.method();
    if (method != bhttp::verb::get && method != bhttp::verb::head && method != bhttp::verb::post) {
        return {405, std::string(head.method_string()) + " is not served here"};
    }
    const bool chunked = head.count(Field::transfer_encoding) != 0;
    // The whole value must be the one word, in any case: "Chunked" passes, "gzip, chunked" does
    // not.
    if (chunked && !boost::beast::iequals(head[Field::transfer_encoding], "chunked")) {
        return {400, "the body is taken as chunks or with a length, in no other coding"};
    }
    const bool lengthGiven = head.count(Field::content_length) != 0;
    if (method != bhttp::verb::post) {
        // A GET or HEAD with "Content-Length: 0" announces no body and passes; "Content-Length: 5"
        // or any chunked coding is refused. The comparison is on text, so "00" is refused too.
        if (chunked || (lengthGiven && head[Field::content_length] != "0")) {
            return {400, "a " + std::string(head.method_string()) + " takes no body"};
        }
        return {};
    }
    if (!chunked && !lengthGiven) {
        return {411, "a POST gives its body's Content-Length (or sends it in chunks)"};
    }
    return {};
}

// Check uses this set to let a POST through and Serve uses it to answer 405 to a GET. A path added
// here also needs a branch in Change, which takes whatever is not /api/write for a one-shot read.
const std::set<std::string>& PostPaths() {
    static const std::set<std::string> paths = {"/api/write", "/api/read-once"};
    return paths;
}

}  // namespace

struct ViewServer::Impl : HttpRoutes {
    Impl(ViewSource& viewSource, EventRing& eventRing, const ServerSettings& serverSettings,
         const AccessPolicy& accessPolicy)
        : source(viewSource),
          events(eventRing),
          settings(serverSettings),
          policy(accessPolicy),
          hub(viewSource, eventRing,
              HubSettings{serverSettings.run, serverSettings.writesAllowed,
                          serverSettings.streamPeriodMs}),
          server(*this, serverSettings.limits) {}

    // References to Serve's locals, valid only while the route runs. `match` also points into
    // target.path, so nothing here may be kept for a stream or another thread.
    struct Request {
        const RequestHead& head;
        const Target& target;
        const std::smatch& match;
    };

    // Each route and its one job.
    // The page's own files; with the token in the address, the cookie that
    // carries it for the files and the stream the page asks for.
    Answer Page(const Request& req);
    // The chart library from the system's package, read once.
    Answer Dygraphs(const Request& req);
    // The run, the clock, whether writes are on, the newest event and the link.
    Answer Status(const Request& req);
    // The rows changed since a change number.
    Answer Variables(const Request& req);
    // The latest frames both ways, as --trace writes them.
    Answer Frames(const Request& req);
    // The events since an event number, up to a limit.
    Answer Events(const Request& req);
    // The event stream: a hello with everything a page draws, then changes.
    Answer Stream(const Request& req);
    // A write, or a one-shot read, submitted to the link.
    Answer Change(const std::string& path, const std::string& body, const std::string& peer);

    // Before any body is read: who asks, how the body comes, and for a
    // change every check that the header allows.
    std::optional<Answer> Check(const RequestHead& head) override;
    // Relies on Check having passed the same head: access, writes being on and the POST path are
    // not checked again here.
    Answer Serve(const RequestHead& head, const std::string& body,
                 const std::string& peer) override;
    Answer Refused(int status, const std::string& message) override;
    // The headers every answer carries.
    static Answer Finish(Answer answer);
    // GET /api/variables of every row: one written at a time, shared by
    // whoever asks while it is written.
    Answer WholeTable();

    using Route = Answer (Impl::*)(const Request&);
    struct GetRoute {
        std::regex pattern;
        Route route;
    };
    static const std::vector<GetRoute>& GetRoutes();
    static bool TakesGet(const std::string& path);

    ViewSource& source;
    EventRing& events;
    // Settings and policy are ViewServer's own members, not copies, so the port that Start writes
    // after binding is seen through this reference.
    const ServerSettings& settings;
    const AccessPolicy& policy;
    StreamHub hub;
    // Filled by Start before the server runs and used by Change without a lock, so it must not be
    // altered while requests are being served.
    VariableIndex variables;
    // Slots taken by open streams: Stream adds one before it makes a HubStream, and that object's
    // destructor gives it back.
    std::atomic<int> streams{0};
    // Guards vendorFiles, including the reading of a file that is not there yet.
    std::mutex vendorMutex;
    std::map<std::string, std::string> vendorFiles;  // read once from the system's package
    // The latest whole-table answer and the state of its writing. The mutex guards the other
    // fields; `written` counts finished tables, so a waiter can tell a new one from the one that
    // was there when it came.
    struct TableAnswer {
        std::mutex mutex;
        std::condition_variable done;
        bool building = false;
        uint64_t written = 0;
        std::shared_ptr<const std::string> body;
    } table;
    // Last: its connections call the above until it is gone.
    HttpServer server;
};

namespace {

// The page and its stream, as the hub has them for this page.
class HubStream final : public AnswerStream {
  public:
    // The caller has already counted this stream in `streams`; the constructor does not add to it.
    HubStream(StreamHub& hub, std::atomic<int>& streams) : hub_(hub), streams_(streams) {}
    ~HubStream() override {
        // A stream can end before its first Pull, and then it never joined the hub and must not
        // leave it. Its slot is given back either way.
        if (joined_) hub_.Leave();
        streams_.fetch_sub(1);
    }
    HubStream(const HubStream&) = delete;
    HubStream& operator=(const HubStream&) = delete;

    // The first call joins the hub and sends the hello; later calls ask for what came after
    // chunk_. Join and After both get chunk_ by address, so the stream's place in the hub's chunks
    // is carried from call to call.
    Next Pull(std::shared_ptr<const std::string>* text) override {
        if (!joined_) {
            // Everything a page needs to draw itself, then only changes.
            joined_ = true;
            *text = hub_.Join(&chunk_);
            wroteMs_ = NowMs();
            return Next::Data;
        }
        std::string out;
        // A wait of zero makes this a poll. The stream is woken through the hub's OnChunk
        // callback, set in Start, rather than by blocking here.
        switch (hub_.After(&chunk_, &out, std::chrono::milliseconds(0))) {
            case StreamHub::Next::Data:
                break;
            case StreamHub::Next::Nothing:
                // If the last text went out at 100000 ms, a pull at 114999 sends nothing and one
                // at 115000 sends the idle line.
                if (NowMs() - wroteMs_ < kKeepAliveEveryMs) return Next::Nothing;
                // A line that starts with a colon is a comment in an event stream: the browser
                // drops it, but the bytes keep a quiet connection in use.
                out = ": idle\n\n";
                break;
            case StreamHub::Next::Behind:
            case StreamHub::Next::Stopped:
                // The browser comes back for a fresh hello.
                return Next::End;
        }
        // Set for real data and idle lines alike, so the keep-alive is counted from the last text
        // of either kind.
        wroteMs_ = NowMs();
        *text = std::make_shared<const std::string>(std::move(out));
        return Next::Data;
    }

  private:
    StreamHub& hub_;
    std::atomic<int>& streams_;
    bool joined_ = false;
    uint64_t chunk_ = 0;
    int64_t wroteMs_ = 0;
};

}  // namespace

// Matched in this order; the first that matches answers.
const std::vector<ViewServer::Impl::GetRoute>& ViewServer::Impl::GetRoutes() {
    // Built once, on first use, and shared by the request threads. The page pattern allows one
    // path segment and one dot, so "/app.js" matches but "/a/app.js" and "/../app.js" do not. The
    // dygraphs pattern names its two files in full, which bounds what Dygraphs appends to its
    // directory.
    static const std::vector<GetRoute> routes = {
        {std::regex("/"), &Impl::Page},
        {std::regex(R"(/[A-Za-z0-9_-]+\.(html|css|js|svg))"), &Impl::Page},
        {std::regex(R"(/dygraphs/(dygraph\.min\.js|dygraph\.min\.css))"), &Impl::Dygraphs},
        {std::regex("/api/status"), &Impl::Status},
        {std::regex("/api/variables"), &Impl::Variables},
        {std::regex("/api/frames"), &Impl::Frames},
        {std::regex("/api/events"), &Impl::Events},
        {std::regex("/api/stream"), &Impl::Stream},
    };
    return routes;
}

// Tells Check whether a POST to this path deserves a 405 or a 404. The prefix keeps page files
// out, so a POST to "/index.html" is answered 404.
bool ViewServer::Impl::TakesGet(const std::string& path) {
    return path.rfind("/api/", 0) == 0 &&
           std::any_of(GetRoutes().begin(), GetRoutes().end(),
                       [&](const GetRoute& r) { return std::regex_match(path, r.pattern); });
}

Answer ViewServer::Impl::Finish(Answer answer) {
    // Added after the headers a route set itself, such as Set-Cookie or Retry-After, which stay.
    // With no-referrer, an address that holds "?token=" is not passed on in the requests the page
    // makes.
    answer.headers.insert(answer.headers.end(),
                          {{"X-Content-Type-Options", "nosniff"},
                           {"X-Frame-Options", "DENY"},
                           {"Referrer-Policy", "no-referrer"},
                           {"Cache-Control", "no-store"},
                           {"Content-Security-Policy",
                            "default-src 'self'; style-src 'self' 'unsafe-inline'; "
                            "img-src 'self' data:; frame-ancestors 'none'"}});
    return answer;
}

Answer ViewServer::Impl::Refused(int status, const std::string& message) {
    return Finish(Refusal({status, message}));
}

std::optional<Answer> ViewServer::Impl::Check(const RequestHead& head) {
    const Target target(head);
    Verdict verdict = CheckFraming(head);
    // Access is judged before the path is looked at, so a caller without access gets that refusal
    // and not whether the path exists.
    if (verdict.allowed()) verdict = CheckAccess(policy, ViewOf(head, target));
    if (verdict.allowed() && head.method() == bhttp::verb::post) {
        if (PostPaths().count(target.path) != 0) {
            verdict = CheckChange(policy, ViewOf(head, target));
            // Only /api/write depends on this switch; /api/read-once goes through with writes off,
            // once CheckChange allows it.
            if (verdict.allowed() && target.path == "/api/write" && !policy.writesAllowed) {
                verdict = {403,
                           "writes over HTTP are off; start vexolan-host with --http-writes to "
                           "allow them"};
            }
        } else if (TakesGet(target.path)) {
            // Returned at once with its own Allow header, because the general 405 below would list
            // POST, which this path does not take.
            Answer a = Refusal({405, target.path + " takes GET"});
            a.headers.emplace_back("Allow", "GET");
            return Finish(std::move(a));
        } else {
            verdict = {404, "nothing at " + target.path};
        }
    }
    // An unknown path in a GET or HEAD passes here and gets its 404 from Serve. An empty result
    // means the request may go on to its body.
    if (verdict.allowed()) return std::nullopt;
    Answer a = Refusal(verdict);
    if (verdict.status == 405) a.headers.emplace_back("Allow", "GET, HEAD, POST");
    return Finish(std::move(a));
}

Answer ViewServer::Impl::Serve(const RequestHead& head, const std::string& body,
                               const std::string& peer) {
    const Target target(head);
    if (head.method() == bhttp::verb::post) return Finish(Change(target.path, body, peer));
    // Reached by GET and HEAD only, so a request for a path that takes just POST gets a 405 rather
    // than the 404 at the end.
    if (PostPaths().count(target.path) != 0) {
        Answer a = Error(405, target.path + " takes POST");
        a.headers.emplace_back("Allow", "POST");
        return Finish(std::move(a));
    }
    std::smatch match;
    for (const GetRoute& r : GetRoutes()) {
        if (std::regex_match(target.path, match, r.pattern)) {
            // HEAD takes the same routes as GET; of the routes, only Stream looks at the method.
            return Finish((this->*r.route)(Request{head, target, match}));
        }
    }
    return Finish(Error(404, "nothing at " + target.path));
}

Answer ViewServer::Impl::Page(const Request& req) {
    const std::string& path = req.target.path;
    const WebAsset* asset = FindWebAsset(path == "/" ? "/index.html" : path);
    if (asset == nullptr) return Error(404, "nothing at " + path);
    Answer a;
    // The page's own files and the event stream ask without the token in
    // their address; a cookie bound to this origin carries it for them.
    if (policy.requireToken && !req.target.Param("token").empty()) {
        // The cookie holds the policy's token, not the text from the query. HttpOnly keeps it from
        // the page's scripts, and SameSite=Strict from requests that other sites start.
        a.headers.emplace_back("Set-Cookie", std::string(kTokenCookie) + "=" + policy.token +
                                                 "; Path=/; HttpOnly; SameSite=Strict");
    }
    a.contentType = asset->contentType;
    a.body.assign(reinterpret_cast<const char*>(asset->data), asset->size);
    return a;
}

Answer ViewServer::Impl::Dygraphs(const Request& req) {
    const std::string name = req.match[1];
    // Held through the file read and the copy into the answer, so two first requests for one file
    // read it once and the second waits.
    std::lock_guard<std::mutex> lock(vendorMutex);
    auto it = vendorFiles.find(name);
    if (it == vendorFiles.end()) {
        std::ifstream in(settings.dygraphsDir + "/" + name, std::ios::binary);
        // A failed open is not remembered, so the file is found on a later request once the
        // package is installed, without a restart.
        if (!in) {
            return Error(404, "dygraphs is not installed at " + settings.dygraphsDir +
                                  " (Debian package libjs-dygraphs)");
        }
        std::ostringstream text;
        text << in.rdbuf();
        it = vendorFiles.emplace(name, text.str()).first;
    }
    // A Range is not served: the whole file is one answer however it is asked.
    Answer a;
    a.body = it->second;
    a.contentType = name.size() > 3 && name.substr(name.size() - 3) == ".js"
                        ? "text/javascript; charset=utf-8"
                        : "text/css; charset=utf-8";
    return a;
}

Answer ViewServer::Impl::Status(const Request&) {
    const int64_t now = WallMs();
    return Json(200, QJsonObject{{"run", QString::fromStdString(settings.run)},
                                 {"nowMs", static_cast<double>(now)},
                                 {"now", QString::fromStdString(IsoTime(now))},
                                 {"httpWrites", policy.writesAllowed},
                                 {"tokenRequired", policy.requireToken},
                                 {"valueTypes", ValueTypesJson()},
                                 {"events", static_cast<double>(events.Newest())},
                                 {"link", LinkToJson(source.Link())}});
}

Answer ViewServer::Impl::Variables(const Request& req) {
    uint64_t since = 0;
    if (!CountParam(req.target, "since", 0, &since)) {
        return Error(400, "since must be a change number (0 or more)");
    }
    // An absent `since` and "since=0" both ask for every row and share one answer; any other
    // number gets a list of its own.
    if (since == 0) return WholeTable();
    std::vector<VariableRow> rows;
    // The caller passes this number back as `since` to get only what changed after this answer.
    const uint64_t change = source.Variables(since, &rows);
    return Json(200, QJsonObject{{"run", QString::fromStdString(settings.run)},
                                 {"nowMs", static_cast<double>(WallMs())},
                                 {"change", static_cast<double>(change)},
                                 {"variables", RowsToJson(rows)}});
}

Answer ViewServer::Impl::WholeTable() {
    std::unique_lock<std::mutex> lock(table.mutex);
    if (table.building) {
        // Asked while it is being written: the same answer, not another
        // copy of the whole table in memory.
        const uint64_t at = table.written;
        table.done.wait(lock, [&] { return table.written != at; });
        Answer a;
        // The text is shared, not copied. Its reading may have begun before this request came, and
        // its "change" number lets the caller ask for what followed.
        a.shared = table.body;
        return a;
    }
    table.building = true;
    // Unlocked while the table is read and written out, so that later requests can get in, see
    // `building` and wait instead of starting their own.
    lock.unlock();
    std::vector<VariableRow> rows;
    const uint64_t change = source.Variables(0, &rows);
    auto body = std::make_shared<const std::string>(
        JsonWithRows(QJsonObject{{"run", QString::fromStdString(settings.run)},
                                 {"nowMs", static_cast<double>(WallMs())},
                                 {"change", static_cast<double>(change)}},
                     rows));
    // The rows would otherwise live until the return, and malloc_trim can give back only memory
    // that is already free.
    rows.clear();
    rows.shrink_to_fit();
    // The table's JSON takes tens of MB on the way at many thousand rows;
    // what was freed goes back to the system rather than staying with the
    // thread that wrote it.
    malloc_trim(0);
    lock.lock();
    // The body is set before the count goes up, both under the lock, so a waiter that sees the new
    // count finds the new body.
    table.body = body;
    ++table.written;
    table.building = false;
    table.done.notify_all();
    Answer a;
    a.shared = std::move(body);
    return a;
}

Answer ViewServer::Impl::Frames(const Request&) {
    return Json(200, QJsonObject{{"run", QString::fromStdString(settings.run)},
                                 {"nowMs", static_cast<double>(WallMs())},
                                 {"frames", FramesToJson(source.Frames())}});
}

Answer ViewServer::Impl::Events(const Request& req) {
    uint64_t since = 0, limit = 0;
    if (!CountParam(req.target, "since", 0, &since)) {
        return Error(400, "since must be an event number (0 or more)");
    }
    // Zero is refused rather than read as "no limit"; CountParam has already turned down signs and
    // other text.
    if (!CountParam(req.target, "limit", kMostEvents, &limit) || limit == 0 ||
        limit > kMostEvents) {
        return Error(400, "limit must be from 1 to " + std::to_string(kMostEvents));
    }
    return Json(200, QJsonObject{{"run", QString::fromStdString(settings.run)},
                                 {"nowMs", static_cast<double>(WallMs())},
                                 {"newest", static_cast<double>(events.Newest())},
                                 {"events", EventsToJson(events.Since(since, limit))}});
}

Answer ViewServer::Impl::Stream(const Request& req) {
    Answer a;
    a.contentType = "text/event-stream";
    // A HEAD gets the content type alone. It returns before the count, since no HubStream would
    // exist to give the slot back.
    if (req.head.method() == bhttp::verb::head) return a;
    // fetch_add returns the count before it: with maxStreams at 32, the 32nd stream sees 31 and is
    // let in, the 33rd sees 32, takes its count back and gets 503. Adding first keeps two threads
    // from both taking the last slot.
    if (streams.fetch_add(1) >= settings.maxStreams) {
        streams.fetch_sub(1);
        Answer busy = Error(503, "too many open browser views (" +
                                     std::to_string(settings.maxStreams) + "); close one");
        busy.headers.emplace_back("Retry-After", "2");
        busy.close = true;
        return busy;
    }
    a.stream = std::make_shared<HubStream>(hub, streams);
    return a;
}

Answer ViewServer::Impl::Change(const std::string& path, const std::string& text,
                                const std::string& peer) {
    const bool write = path == "/api/write";
    const QByteArray body = QByteArray::fromStdString(text);
    Submission submitted;
    BodyCheck check;
    const std::string from = "http " + peer;
    if (write) {
        WriteAsk ask;
        check = ParseWriteBody(body, variables, &ask);
        // Set after the parse, so nothing in the body can decide who the event log names; the read
        // below does the same.
        ask.from = from;
        if (check.ok()) submitted = source.SubmitWrite(ask);
    } else {
        ReadAsk ask;
        check = ParseReadBody(body, variables, &ask);
        ask.from = from;
        if (check.ok()) submitted = source.SubmitReadOnce(ask);
    }
    // Must come before the switch: nothing was submitted, and the untouched Submission would read
    // as Invalid and give a 422 with an empty message.
    if (!check.ok()) return Error(check.status, check.message);
    switch (submitted.state) {
        case Submission::State::Queued: {
            QJsonArray notes;
            for (const std::string& note : submitted.notes)
                notes.append(QString::fromStdString(note));
            // 202 says only that the request was handed to the link loop. The outcome comes later
            // as an event that carries this id.
            QJsonObject answer{{"id", static_cast<double>(submitted.id)}, {"state", "queued"}};
            if (!notes.isEmpty()) answer["notes"] = notes;
            return Json(202, answer);
        }
        case Submission::State::Invalid:
            return Error(422, submitted.message);
        case Submission::State::Refused:
            return Error(409, submitted.message);
        case Submission::State::Busy: {
            Answer a = Error(503, submitted.message);
            a.headers.emplace_back("Retry-After", "1");
            return a;
        }
    }
    // Reached only if the state is none of the four above.
    return Error(500, "internal error");
}

ViewServer::ViewServer(ViewSource& source, EventRing& events, ServerSettings settings)
    : source_(source), events_(events), settings_(std::move(settings)) {
    // The constructor's steps run in an order that matters: the run, policy and directory are
    // settled before Impl is built, since its hub takes the run and the writes switch at
    // construction.
    if (settings_.run.empty()) settings_.run = NewToken().substr(0, 16);
    policy_.listen = settings_.listen;
    // An address other than the loopback forces the token on, whatever the settings say.
    policy_.requireToken = settings_.requireToken || !settings_.listen.loopback;
    policy_.writesAllowed = settings_.writesAllowed;
    if (settings_.dygraphsDir.empty()) settings_.dygraphsDir = VEXOLAN_DYGRAPHS_DIR;
    // Without the requirement no token is made and one given in the settings is not used.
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
    std::vector<VariableRow> initial;
    source_.Variables(0, &initial);
    for (const VariableRow& row : initial) {
        // Keyed by name, so of two rows with one name the later one stays. This is the only
        // filling: addresses and types are taken as they are at the start.
        impl_->variables[row.name] = NamedVariable{row.area,    QString::fromStdString(row.address),
                                                   row.station, row.count,
                                                   row.type,    row.writable};
    }
    std::string why;
    if (!impl_->server.Listen(settings_.listen.host, settings_.listen.port, &why)) {
        *error = "cannot listen on " + settings_.listen.host + ":" +
                 std::to_string(settings_.listen.port) +
                 " (in use, or not an address of this machine)";
        // Nothing has been started yet, so started_ stays false and a later Stop does nothing.
        return false;
    }
    // Read back from the bound server, because a port of 0 leaves the choice to the system. It is
    // written before the server starts, as policy_ has no lock.
    policy_.port = impl_->server.port();
    // Set before the hub starts, so its first chunk already wakes the streams; the hub in turn
    // runs before the server can open a stream on it.
    impl_->hub.OnChunk([this] { impl_->server.WakeStreams(); });
    impl_->hub.Start();
    impl_->server.Start();
    started_ = true;
    return true;
}

void ViewServer::Stop() {
    // Makes a second call harmless, as when the destructor follows an explicit Stop. The flag is a
    // plain bool, so Start and Stop must not run at the same time on two threads.
    if (!started_) return;
    started_ = false;
    // The hub goes first, while the server can still serve its streams: one that gets Stopped from
    // the hub ends itself.
    impl_->hub.Stop();
    impl_->server.Stop();
}

}  // namespace http
}  // namespace host
