// The browser view's server over real HTTP on the loopback, against a
// made-up link whose rows and answers each test sets.
#include "view/http/view_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>

#include "view/http/event_ring.h"
#include "view/http/view_source.h"

namespace {

using namespace host::http;

// Stands in for the link behind the server. Rows carry change numbers, asks are recorded, and one
// settable answer is given to each submission. The server calls in from its own threads while a
// test changes rows, so the mutex covers the rows, the counters and the recording. Tests look at
// writes and reads without it, after the HTTP answer that followed the recording has come back.
class FakeSource : public ViewSource {
  public:
    FakeSource() {
        rows_.push_back(Row(0, "counter", 3, "0", "u16", false));
        rows_.push_back(Row(1, "setpoints", 4, "200", "u16", true));
        rows_.push_back(Row(2, "flow", 4, "300", "f32", true));
        // Stamps the three rows 1, 2 and 3, so change_ starts at 3 and a query with since 0 finds
        // each row. A row left at 0 would never be reported, as Variables asks for a change
        // greater than since.
        for (auto& r : rows_) r.change = ++change_;
    }

    LinkSnapshot Link() const override {
        LinkSnapshot s;
        s.device = "/dev/ttyFAKE";
        s.settings = "19200 8E1, Modbus RTU";
        s.stations = "station 1";
        s.linkUp = linkUp.load();
        s.transactionsPerS = 42.5;
        return s;
    }
    // Appends the rows changed after since, which is exclusive, and returns the newest change
    // number. Both happen under one lock, so a caller that passes the result back next time misses
    // nothing in between. After construction it returns 3; SetCounter then stamps row 0 with 4,
    // and a query with since 3 yields that row alone.
    uint64_t Variables(uint64_t since, std::vector<VariableRow>* rows) const override {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const Entry& e : rows_) {
            if (e.change > since) rows->push_back(e.row);
        }
        return change_;
    }
    // The first row was last answered a minute ago, the others never.
    void LastGood(std::vector<int64_t>* lastGoodMs) const override {
        using namespace std::chrono;
        // The list follows the order of rows_ and has one entry for each row. A 0 stands for never
        // answered, which the stream test expects to see as a null age. Taking the time at the
        // call keeps the first row's age at about 60000 ms however long a test runs.
        const int64_t now =
            duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
        *lastGoodMs = {now - 60000, 0, 0};
    }
    std::vector<FrameRow> Frames() const override {
        return {{1767081600000, "> 01 03 9C 41 00 02 EB 8F"},
                {1767081600002, "<   nothing within 1000 ms"}};
    }
    Submission SubmitWrite(const WriteAsk& ask) override {
        std::lock_guard<std::mutex> lock(mutex_);
        // Recorded before the answer is chosen, so an ask appears here even when the answer is
        // Refused or Busy. That makes an empty list proof that the server turned a request away
        // before it reached the source.
        writes.push_back(ask);
        return Answer();
    }
    Submission SubmitReadOnce(const ReadAsk& ask) override {
        std::lock_guard<std::mutex> lock(mutex_);
        reads.push_back(ask);
        return Answer();
    }

    // Changes the value in its three forms together and gives row 0 a fresh change number. The
    // other rows keep their old numbers, which is how tests tell a report of changes from a report
    // of everything.
    void SetCounter(int value) {
        std::lock_guard<std::mutex> lock(mutex_);
        Entry& e = rows_[0];
        e.row.values = QJsonArray{value};
        e.row.text = std::to_string(value);
        e.row.raw = {value};
        e.change = ++change_;
    }

    // Atomic because Link() reads it from server threads without taking the mutex.
    std::atomic<bool> linkUp{true};
    // The state given to each submission that follows. A test sets it between requests, when no
    // submission is being answered.
    Submission::State answer = Submission::State::Queued;
    std::vector<WriteAsk> writes;
    std::vector<ReadAsk> reads;

  private:
    struct Entry {
        VariableRow row;
        // Value of change_ when this row last changed; the constructor replaces the 0 before a
        // server sees the row.
        uint64_t change = 0;
    };
    // Builds a good-quality row holding two values. The index must equal the row's place in rows_,
    // since SetCounter finds the counter at position 0. Tests rely on the count of 2 as well: a
    // one-shot read that names just the variable must arrive with that count.
    static Entry Row(int index, const char* name, int area, const char* address, const char* type,
                     bool writable) {
        Entry e;
        e.row.index = index;
        e.row.name = name;
        e.row.area = area;
        e.row.address = address;
        e.row.count = 2;
        e.row.type = type;
        e.row.values = QJsonArray{1, 2};
        e.row.text = "1,2";
        e.row.raw = {1, 2};
        e.row.quality = Quality::Good;
        e.row.writable = writable;
        return e;
    }
    // Called with mutex_ held. The id rises with each submission, refused ones included, so the
    // first ask of a test gets id 1. The message goes out with every state, and the server is
    // expected to show it as the error when the state is a refusal.
    Submission Answer() {
        Submission s;
        s.state = answer;
        s.id = ++ids_;
        s.message = "because the test says so";
        return s;
    }

    mutable std::mutex mutex_;
    std::vector<Entry> rows_;
    uint64_t change_ = 0;
    uint64_t ids_ = 0;
};

// A dygraphs directory of our own, so the test does not depend on the package.
class VendorDir {
  public:
    VendorDir() {
        // A writable array rather than a string literal, because mkdtemp puts the directory's real
        // name in place of the X characters.
        char tmpl[] = "/tmp/vexolan-http-XXXXXX";
        path_ = mkdtemp(tmpl);
        std::ofstream(path_ + "/dygraph.min.js") << "var Dygraph = function() {};";
        std::ofstream(path_ + "/dygraph.min.css") << ".dygraph-legend {}";
        // A real file next to the two that are served. Asking for it shows whether the server
        // hands out a fixed pair of names or whatever lies in the directory.
        std::ofstream(path_ + "/secret.txt") << "not for the web";
    }
    ~VendorDir() {
        // rmdir removes an empty directory only, so a file added in the constructor has to be
        // added to this list too, or the directory stays behind.
        for (const char* f : {"/dygraph.min.js", "/dygraph.min.css", "/secret.txt"}) {
            std::remove((path_ + f).c_str());
        }
        rmdir(path_.c_str());
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// An answer in the form the tests check. Status 0 means that no answer came at all. When the body
// is not a JSON object, json stays empty, and lookups in it then read as empty strings and zeros.
struct Reply {
    int status = 0;
    std::string body;
    QJsonObject json;
    httplib::Headers headers;
};

// Gives each test a server on a port of its own and two ways to talk to it: the client library for
// ordinary requests, and bare sockets where exact bytes, timing or the closing of the connection
// matter. StartServer has to come first, because the helpers need the server's port.
class ViewServerTest : public ::testing::Test {
  protected:
    // Returns void because the ASSERT macros need that; a failed assertion leaves this function,
    // not the test that called it. It may be called again in one test, which replaces the server,
    // the client and the origin.
    void StartServer(bool writes, bool token = false, ConnectionLimits limits = {}) {
        ServerSettings s;
        s.limits = limits;
        s.listen.host = "127.0.0.1";
        // Port 0 lets the system pick a free one, so the real number is known from port() only
        // after Start has succeeded.
        s.listen.port = 0;
        s.writesAllowed = writes;
        s.requireToken = token;
        s.dygraphsDir = vendor_.path();
        s.streamPeriodMs = 50;
        // On a second call the earlier server is destroyed here, before the new one starts
        // listening.
        server_.reset(new ViewServer(source_, ring_, s));
        std::string error;
        ASSERT_TRUE(server_->Start(&error)) << error;
        client_.reset(new httplib::Client("127.0.0.1", server_->port()));
        client_->set_read_timeout(5, 0);
        // What a page loaded from this server would send as its Origin. It contains the port, so
        // it has to be set anew for each server.
        origin_ = "http://127.0.0.1:" + std::to_string(server_->port());
    }

    static Reply From(const httplib::Result& r) {
        Reply out;
        // A failed request leaves the default Reply. The caller's status check then fails on 0,
        // where reading through the empty result would crash.
        if (!r) return out;
        out.status = r->status;
        out.body = r->body;
        out.headers = r->headers;
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(r->body));
        if (doc.isObject()) out.json = doc.object();
        return out;
    }
    Reply Get(const std::string& path, const httplib::Headers& headers = {}) {
        return From(client_->Get(path, headers));
    }
    Reply PostJson(const std::string& path, const std::string& body, httplib::Headers headers = {},
                   const char* type = "application/json") {
        // Headers may hold the same name twice, so the own origin is added only when the caller
        // brought none; otherwise a test with a foreign origin would send both. It follows that
        // this helper cannot send a POST without an Origin, and a test that wants one uses client_
        // directly.
        if (headers.find("Origin") == headers.end()) headers.emplace("Origin", origin_);
        return From(client_->Post(path, headers, body, type));
    }
    // A socket of our own to the server; -1 when it cannot connect.
    int Connect() {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(server_->port()));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // With this limit recv gives up after five silent seconds and returns -1. The reading
        // helpers below depend on it to end when the server neither answers nor closes.
        timeval tv{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }
    // True means the kernel took all the bytes, not that the server has read them. MSG_NOSIGNAL
    // turns a write to a closed connection into a plain error; without it SIGPIPE would end the
    // whole test program.
    static bool SendText(int fd, const std::string& text) {
        return send(fd, text.data(), text.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(text.size());
    }
    // Everything until the server closes (or 5 s of silence).
    static std::string ReadToEnd(int fd) {
        std::string answer;
        char buf[4096];
        ssize_t n;
        while ((n = recv(fd, buf, sizeof buf, 0)) > 0) answer.append(buf, static_cast<size_t>(n));
        // A close by the server, a timeout and a broken connection end the loop alike, so the text
        // does not tell which it was.
        return answer;
    }
    // What has come up to the end of the answer's status line (or 5 s of
    // silence), whether or not the rest follows.
    static std::string ReadStatusLine(int fd) {
        std::string answer;
        char buf[4096];
        ssize_t n;
        // The line end is looked for before each recv, so the loop does not block once the line is
        // there. One recv may bring more than the line. Those extra bytes are returned too, and a
        // caller that reads on must append to them.
        while (answer.find("\r\n") == std::string::npos && (n = recv(fd, buf, sizeof buf, 0)) > 0) {
            answer.append(buf, static_cast<size_t>(n));
        }
        return answer;
    }
    // One answer with a Content-Length, the connection left open.
    static std::string ReadAnswer(int fd) {
        std::string answer;
        char buf[4096];
        while (true) {
            const size_t head = answer.find("\r\n\r\n");
            if (head != std::string::npos) {
                // The value starts 16 characters on, the length of the name with its colon and
                // space. With the blank line at 100 and a length of 41, the answer is whole at 145
                // bytes. When the field is missing, find gives npos, which is not below head, so
                // the length counts as 0; the same goes for a match inside the body.
                const size_t at = answer.find("Content-Length: ");
                const size_t length = at < head ? std::stoul(answer.substr(at + 16)) : 0;
                if (answer.size() >= head + 4 + length) return answer;
            }
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            // Closed or silent before the answer was whole: what has come is returned, and the
            // caller's check on the status decides.
            if (n <= 0) return answer;
            answer.append(buf, static_cast<size_t>(n));
        }
    }
    static int StatusOf(const std::string& answer) {
        // In "HTTP/1.1 200 OK" the code begins after nine characters, so three from there give
        // 200. An answer that is empty or too short gives 0, which the tests use for a connection
        // closed without an answer.
        return answer.size() > 12 ? std::atoi(answer.substr(9, 3).c_str()) : 0;
    }
    std::string HostLine() const {
        return "Host: 127.0.0.1:" + std::to_string(server_->port()) + "\r\n";
    }
    // Bytes as typed, without a client library's tidying of the path.
    std::string Raw(const std::string& request) {
        // Reads until the server closes, so the request should ask for that or be one the server
        // ends by itself. On a connection kept alive the call would return after the five seconds
        // of silence. A failed connect or send gives an empty string.
        const int fd = Connect();
        std::string answer;
        if (fd >= 0 && SendText(fd, request)) answer = ReadToEnd(fd);
        if (fd >= 0) close(fd);
        return answer;
    }
    // An empty host stands for the server's own address and port; other text goes into the Host
    // line as it is.
    std::string RawGet(const std::string& target, const std::string& host = "") {
        return Raw("GET " + target + " HTTP/1.1\r\nHost: " +
                   (host.empty() ? "127.0.0.1:" + std::to_string(server_->port()) : host) +
                   "\r\nConnection: close\r\n\r\n");
    }

    // Members are destroyed in reverse order, so the client and then the server go before the
    // directory, the ring and the source that the server was built on. Keep server_ below those
    // three.
    FakeSource source_;
    // Holds 16 events. The events test pushes 20 and counts on the first four being gone.
    EventRing ring_{16};
    VendorDir vendor_;
    std::unique_ptr<ViewServer> server_;
    std::unique_ptr<httplib::Client> client_;
    std::string origin_;
};

TEST_F(ViewServerTest, ServesThePageAndDygraphs) {
    StartServer(false);
    struct Row {
        const char* path;
        const char* type;
        const char* contains;
    } rows[] = {
        {"/", "text/html", "Vexolan browser view"},
        {"/index.html", "text/html", "/view.js"},
        {"/view.js", "text/javascript", "EventSource"},
        {"/view.css", "text/css", ".badge"},
        {"/dygraphs/dygraph.min.js", "text/javascript", "var Dygraph"},
        {"/dygraphs/dygraph.min.css", "text/css", "dygraph-legend"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        const Reply r = Get(row.path);
        EXPECT_EQ(r.status, 200);
        EXPECT_NE(r.body.find(row.contains), std::string::npos);
        const auto type = r.headers.find("Content-Type");
        // An ASSERT, because the next line reads through the iterator.
        ASSERT_NE(type, r.headers.end());
        // rfind with position 0 can match at the start alone, so this is a prefix test: a charset
        // after the media type is accepted.
        EXPECT_EQ(type->second.rfind(row.type, 0), 0u) << type->second;
        EXPECT_EQ(r.headers.count("X-Frame-Options"), 1u);
    }
}

TEST_F(ViewServerTest, NoPathLeavesThePage) {
    StartServer(false);
    for (const char* target :
         {"/../../../../etc/passwd", "/%2e%2e/%2e%2e/%2e%2e/etc/passwd", "/dygraphs/secret.txt",
          "/dygraphs/../../../../etc/passwd", "/dygraphs/%2e%2e%2f%2e%2e%2fetc%2fpasswd",
          "/dygraphs/dygraph.min.js/../secret.txt", "//etc/passwd", "/view.js%00.html",
          "/web/index.html", "/api/../../etc/passwd", "/.git/config", "/CMakeLists.txt"}) {
        SCOPED_TRACE(target);
        const std::string answer = RawGet(target);
        // Stops here on an empty answer, since substr(9, 3) throws when the string is shorter than
        // nine characters.
        ASSERT_FALSE(answer.empty());
        const int status = std::atoi(answer.substr(9, 3).c_str());
        // Any 4xx will do, as the targets may be turned down for different reasons. What matters
        // is that none is served and that none makes the server fail with a 5xx.
        EXPECT_GE(status, 400);
        EXPECT_LT(status, 500);
        // Text found in a passwd file, and then the content of the extra file in the vendor
        // directory. A refusal must not carry either of them in its body.
        EXPECT_EQ(answer.find("root:"), std::string::npos);
        EXPECT_EQ(answer.find("not for the web"), std::string::npos);
    }
}

TEST_F(ViewServerTest, AnswersOnlyToLoopbackNames) {
    StartServer(false);
    const std::string port = std::to_string(server_->port());
    EXPECT_NE(RawGet("/api/status", "localhost:" + port).find(" 200 "), std::string::npos);
    const std::string rebound = RawGet("/api/status", "evil.example:" + port);
    EXPECT_NE(rebound.find(" 421 "), std::string::npos);
    // The refusal must not give away the device name, which the status would contain.
    EXPECT_EQ(rebound.find("ttyFAKE"), std::string::npos);
}

TEST_F(ViewServerTest, StatusVariablesAndEvents) {
    StartServer(false);
    Reply r = Get("/api/status");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.json["link"].toObject()["device"].toString(), "/dev/ttyFAKE");
    EXPECT_TRUE(r.json["link"].toObject()["linkUp"].toBool());
    EXPECT_FALSE(r.json["httpWrites"].toBool());

    r = Get("/api/variables");
    ASSERT_EQ(r.status, 200);
    const QJsonArray vars = r.json["variables"].toArray();
    ASSERT_EQ(vars.size(), 3);
    EXPECT_EQ(vars[0].toObject()["name"].toString(), "counter");
    EXPECT_EQ(vars[0].toObject()["quality"].toString(), "good");
    EXPECT_EQ(vars[2].toObject()["valueType"].toString(), "f32");
    // The page counts elements and reads typed values by the tool's words
    // for each type: every type a row names is described.
    std::map<QString, QJsonObject> types;
    const QJsonArray described = Get("/api/status").json["valueTypes"].toArray();
    for (const QJsonValue t : described) types[t.toObject()["name"].toString()] = t.toObject();
    for (const QJsonValue v : vars) {
        SCOPED_TRACE(v.toObject()["name"].toString().toStdString());
        ASSERT_EQ(types.count(v.toObject()["valueType"].toString()), 1u);
    }
    EXPECT_EQ(types["f32"]["words"].toInt(), 2);
    EXPECT_EQ(types["f32"]["reading"].toString(), "float");
    EXPECT_EQ(types["ascii"]["reading"].toString(), "text");
    EXPECT_EQ(types["bits"]["hint"].toString(), "bits 0 or 1, comma-separated");
    // One meaning for a name: a row's value text is not an event's text.
    EXPECT_EQ(vars[0].toObject()["valueText"].toString(), "1,2");
    EXPECT_FALSE(vars[0].toObject().contains("text"));
    // Taken before the counter changes, so it is 3, the stamp of the last row. SetCounter then
    // moves row 0 to 4, and asking with since 3 must return that single row with its new value.
    const int change = r.json["change"].toInt();
    source_.SetCounter(7);
    r = Get("/api/variables?since=" + std::to_string(change));
    ASSERT_EQ(r.json["variables"].toArray().size(), 1);
    EXPECT_EQ(r.json["variables"].toArray()[0].toObject()["values"].toArray()[0].toInt(), 7);

    for (int i = 1; i <= 20; ++i) {
        // The ring numbers events itself, starting at 1, so event i gets seq i. The time is i
        // milliseconds past a whole second, which the check on event 18 uses to see that
        // milliseconds survive the formatting.
        ring_.Push(1767081600000 + i, "event " + std::to_string(i), QJsonObject{{"type", "link"}});
    }
    r = Get("/api/events?since=17");
    ASSERT_EQ(r.status, 200);
    const QJsonArray events = r.json["events"].toArray();
    // since is exclusive here as well: after 17 come 18, 19 and 20.
    ASSERT_EQ(events.size(), 3);
    EXPECT_EQ(events[0].toObject()["seq"].toInt(), 18);
    EXPECT_EQ(events[0].toObject()["text"].toString(), "event 18");
    EXPECT_EQ(events[0].toObject()["time"].toString().toStdString(), "2025-12-30T08:00:00.018Z");
    // The ring keeps 16: what fell out shows as a gap in the numbers.
    r = Get("/api/events?since=0&limit=2");
    ASSERT_EQ(r.json["events"].toArray().size(), 2);
    // Twenty events less the sixteen kept leaves 5 as the oldest. The limit of 2 is filled from
    // the old end, giving 5 and 6, while newest still says 20, so a reader knows there is more to
    // fetch.
    EXPECT_EQ(r.json["events"].toArray()[0].toObject()["seq"].toInt(), 5);
    EXPECT_EQ(r.json["newest"].toInt(), 20);

    for (const char* bad : {"/api/events?since=abc", "/api/events?since=-1", "/api/events?limit=0",
                            "/api/events?limit=100000", "/api/variables?since=1e3"}) {
        SCOPED_TRACE(bad);
        r = Get(bad);
        // Numbers in a query are plain digits within a range. 1e3 is refused although it could be
        // read as a number, and a bad value is reported rather than replaced by a default.
        EXPECT_EQ(r.status, 400);
        EXPECT_FALSE(r.json["error"].toString().isEmpty());
    }
    r = Get("/api/frames");
    ASSERT_EQ(r.status, 200);
    ASSERT_EQ(r.json["frames"].toArray().size(), 2);
    EXPECT_EQ(r.json["frames"].toArray()[0].toObject()["text"].toString(),
              "> 01 03 9C 41 00 02 EB 8F");
    EXPECT_EQ(Get("/api/nothing").status, 404);
    // The wrong method on a known path is told apart from a path not served.
    for (const char* path :
         {"/api/status", "/api/variables", "/api/frames", "/api/events", "/api/stream"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(PostJson(path, "{}").status, 405);
    }
    // The page itself gets no such distinction: a POST to it is answered like one to an unknown
    // path.
    EXPECT_EQ(PostJson("/", "{}").status, 404);
    EXPECT_EQ(PostJson("/api/nothing", "{}").status, 404);
    // Writes are off in this test, yet the answer is 405 and not 403: the method is what is wrong
    // with this request.
    EXPECT_EQ(Get("/api/write").status, 405);
    EXPECT_EQ(Get("/api/read-once").status, 405);
}

TEST_F(ViewServerTest, StreamSendsEverythingThenOnlyChanges) {
    StartServer(false);
    std::string seen;
    int phase = 0;
    bool sawValues = false, sawEvent = false, sawStatus = false, sawAges = false;
    // One blocking GET runs the whole test from its receiver. Phase 0 waits for the complete hello
    // event and then changes one row and posts one event; phase 1 waits for what follows from
    // that. Chunks may split an event anywhere, so the text is collected and searched as a whole.
    auto result = client_->Get("/api/stream", [&](const char* data, size_t n) {
        seen.append(data, n);
        // A blank line ends an event, so the second search makes sure that hello has come in full
        // before its content is checked.
        if (phase == 0 && seen.find("event: hello") != std::string::npos &&
            seen.find("\n\n", seen.find("event: hello")) != std::string::npos) {
            EXPECT_NE(seen.find("\"setpoints\""), std::string::npos);
            EXPECT_NE(seen.find("\"valueTypes\""), std::string::npos);
            // The hello event lists every row. Dropping it means that a "setpoints" found later
            // can only come from an event sent after the change.
            seen.clear();
            phase = 1;
            source_.SetCounter(99);
            ring_.Push(1767081600000, "write 1: accepted",
                       QJsonObject{{"type", "write"}, {"request", 1}, {"outcome", "accepted"}});
        }
        if (phase == 1) {
            size_t at = seen.find("event: values\ndata: ");
            if (at != std::string::npos && seen.find("\n\n", at) != std::string::npos) {
                // Cut out from the event's name to its blank line, because an ages or status event
                // may lie behind it in the same text. It must name the changed counter and leave
                // out the unchanged setpoints.
                const std::string line = seen.substr(at, seen.find("\n\n", at) - at);
                sawValues = line.find("\"counter\"") != std::string::npos &&
                            line.find("\"setpoints\"") == std::string::npos;
            }
            sawEvent = sawEvent || seen.find("write 1: accepted") != std::string::npos;
            sawStatus = sawStatus || seen.find("event: status") != std::string::npos;
            // Every row's age, whether or not its value changed.
            at = seen.find("event: ages\ndata: ");
            if (at != std::string::npos && seen.find("\n\n", at) != std::string::npos) {
                const size_t from = at + std::string("event: ages\ndata: ").size();
                const QJsonArray ages =
                    QJsonDocument::fromJson(
                        QByteArray::fromStdString(seen.substr(from, seen.find("\n\n", at) - from)))
                        .object()["ageMs"]
                        .toArray();
                // Three ages for three rows. The first is at least the minute that LastGood put
                // between then and now; the second was never answered and so is null, not a huge
                // age counted from 0.
                sawAges = ages.size() == 3 && ages[0].toDouble() >= 60000 && ages[1].isNull();
            }
        }
        // Returning false makes the client drop the stream, which has no end of its own. The
        // outcome is therefore judged by the four flags below.
        return !(sawValues && sawEvent && sawStatus && sawAges);
    });
    EXPECT_TRUE(sawAges) << seen;
    EXPECT_TRUE(sawValues) << seen;
    EXPECT_TRUE(sawEvent) << seen;
    EXPECT_TRUE(sawStatus) << seen;
}

// A bench team's pages all get their stream, fed from one source; past the
// cap a page is told why, and the status stays answerable.
TEST_F(ViewServerTest, StreamsAreBounded) {
    StartServer(false);
    // Read from default settings, because StartServer leaves maxStreams as it is.
    const int most = ServerSettings().maxStreams;
    ASSERT_GE(most, 32);
    std::vector<std::unique_ptr<httplib::Client>> clients;
    std::vector<std::thread> readers;
    std::atomic<int> open{0};
    std::atomic<bool> done{false};
    for (int i = 0; i < most; ++i) {
        clients.emplace_back(new httplib::Client("127.0.0.1", server_->port()));
        // The thread gets the client's own address and no reference to the vector's element: the
        // vector may move its elements while later clients are added, but the clients themselves
        // stay put.
        httplib::Client* c = clients.back().get();
        readers.emplace_back([c, &open, &done] {
            bool counted = false;
            std::string seen;
            c->Get("/api/stream", [&](const char* data, size_t n) {
                seen.append(data, n);
                // The text keeps its hello for good, so the flag is needed to count each reader
                // once.
                if (!counted && seen.find("event: hello") != std::string::npos) {
                    counted = true;
                    open.fetch_add(1);
                }
                return !done.load();
            });
        });
    }
    // Waits at most 400 times 25 ms, ten seconds, and goes on as soon as each stream has said
    // hello. Asking for one more any earlier could still find a free place.
    for (int i = 0; i < 400 && open.load() < most; ++i) usleep(25000);
    ASSERT_EQ(open.load(), most);
    const Reply over = Get("/api/stream");
    EXPECT_EQ(over.status, 503);
    EXPECT_NE(over.json["error"].toString().indexOf("too many open browser views"), -1);
    EXPECT_EQ(Get("/api/status").status, 200);
    // Set before the counter changes. A reader looks at the flag only when data arrives, so the
    // data sent for the change must find it already true, or join could wait longer.
    done.store(true);
    source_.SetCounter(5);  // something to send, so that every reader notices
    for (auto& t : readers) t.join();
}

TEST_F(ViewServerTest, WritesAreOffUnlessAllowed) {
    StartServer(false);
    const Reply r = PostJson("/api/write", R"({"variable":"setpoints","values":[1,2]})");
    EXPECT_EQ(r.status, 403);
    EXPECT_NE(r.json["error"].toString().indexOf("--http-writes"), -1);
    EXPECT_TRUE(source_.writes.empty());
    // A one-shot read changes nothing in the PLC and stays allowed.
    EXPECT_EQ(PostJson("/api/read-once", R"({"variable":"counter"})").status, 202);
    ASSERT_EQ(source_.reads.size(), 1u);
    // The body named the variable and nothing else, so area and count were filled in from its row.
    EXPECT_EQ(source_.reads[0].area, 3);
    EXPECT_EQ(source_.reads[0].count, 2);
}

TEST_F(ViewServerTest, GoodWritesReachTheSource) {
    StartServer(true);
    Reply r = PostJson("/api/write", R"({"variable":"flow","values":[3.14159, 2.5]})");
    ASSERT_EQ(r.status, 202) << r.body;
    EXPECT_EQ(r.json["state"].toString(), "queued");
    // The id comes from the source's first submission, so it shows that the source's own answer is
    // passed on.
    EXPECT_EQ(r.json["id"].toInt(), 1);
    r = PostJson("/api/write",
                 R"({"area":4,"address":"10","station":3,"type":"hex","value":"0x1F"})");
    ASSERT_EQ(r.status, 202) << r.body;
    // The rows' name for the type, the same as "type".
    r = PostJson("/api/write", R"({"area":4,"address":"12","valueType":"i16","value":-2})");
    ASSERT_EQ(r.status, 202) << r.body;
    ASSERT_EQ(source_.writes.size(), 3u);
    EXPECT_EQ(source_.writes[2].type, "i16");
    const WriteAsk& named = source_.writes[0];
    // Area, address and type were not in the request; they come from the row called flow. The
    // values pass through as numbers without losing precision.
    EXPECT_EQ(named.area, 4);
    EXPECT_EQ(named.address, "300");
    EXPECT_EQ(named.type, "f32");
    EXPECT_DOUBLE_EQ(named.values[0].toDouble(), 3.14159);
    EXPECT_EQ(named.from, "http 127.0.0.1");
    const WriteAsk& raw = source_.writes[1];
    EXPECT_EQ(raw.station, 3);
    EXPECT_EQ(raw.type, "hex");
    // A single "value" arrives as a list of one, and hex text stays text: the source gets 0x1F as
    // it was typed.
    EXPECT_EQ(raw.values[0].toString(), "0x1F");
}

TEST_F(ViewServerTest, BadWritesChangeNothing) {
    StartServer(true);
    struct Row {
        const char* name;
        std::string body;
        int status;
        // Null sends the server's own origin, an empty string sends no Origin header, and other
        // text is sent as given.
        const char* origin = nullptr;
        const char* type = "application/json";
    } rows[] = {
        {"not JSON", "{\"variable\": \"setpoints\", ", 400},
        {"empty body", "", 400},
        {"array body", "[1,2]", 400},
        {"unknown variable", R"({"variable":"nosuch","values":[1]})", 404},
        {"read-only variable", R"({"variable":"counter","values":[1]})", 422},
        {"values a string", R"({"variable":"setpoints","values":"1,2"})", 400},
        {"values of booleans", R"({"variable":"setpoints","values":[true]})", 400},
        {"values of objects", R"({"variable":"setpoints","values":[{"v":1}]})", 400},
        {"no values", R"({"variable":"setpoints","values":[]})", 400},
        {"both value and values", R"({"variable":"setpoints","value":1,"values":[1]})", 400},
        {"misspelt key", R"({"variable":"setpoints","valeus":[1]})", 400},
        {"name and address", R"({"variable":"setpoints","area":4,"address":"0","values":[1]})",
         400},
        {"variable a number", R"({"variable":4,"values":[1]})", 400},
        {"area a string", R"({"area":"4","address":"0","values":[1]})", 400},
        {"area out of range", R"({"area":6,"address":"0","values":[1]})", 400},
        {"area fractional", R"({"area":4.5,"address":"0","values":[1]})", 400},
        {"address a number", R"({"area":4,"address":0,"values":[1]})", 400},
        {"station out of range", R"({"area":4,"address":"0","station":256,"values":[1]})", 400},
        {"station for a variable", R"({"variable":"setpoints","station":2,"values":[1]})", 400},
        {"type for a variable", R"({"variable":"setpoints","type":"f32","values":[1]})", 400},
        {"both names of the type",
         R"({"area":4,"address":"0","type":"u16","valueType":"u16","values":[1]})", 400},
        {"no origin", R"({"variable":"setpoints","values":[1]})", 403, ""},
        {"other origin", R"({"variable":"setpoints","values":[1]})", 403, "http://evil.example"},
        {"form body", "variable=setpoints&values=1", 415, nullptr,
         "application/x-www-form-urlencoded"},
        {"text body", R"({"variable":"setpoints","values":[1]})", 415, nullptr, "text/plain"},
        {"too large", std::string(70000, ' '), 413},
        {"a key twice", R"({"variable":"setpoints","values":[1],"values":[2]})", 400},
        {"a key twice, once escaped", R"({"variable":"setpoints","v\u0061lues":[1],"values":[2]})",
         400},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Reply r;
        if (row.origin == nullptr) {
            r = PostJson("/api/write", row.body, {}, row.type);
        } else if (*row.origin == '\0') {
            r = From(client_->Post("/api/write", row.body, row.type));  // no Origin at all
        } else {
            r = PostJson("/api/write", row.body, {{"Origin", row.origin}}, row.type);
        }
        EXPECT_EQ(r.status, row.status) << r.body;
        EXPECT_FALSE(r.json["error"].toString().isEmpty()) << r.body;
        // The status is repeated inside the JSON, and the two must agree.
        EXPECT_EQ(r.json["httpStatus"].toInt(), row.status) << r.body;
    }
    EXPECT_TRUE(source_.writes.empty());
}

// A body that is JSON but not an object, or holds a number no double
// holds, is told for what it is, not called "not JSON".
TEST_F(ViewServerTest, BadBodiesAreNamedForWhatTheyAre) {
    StartServer(true);
    // A double reaches from about 4.9e-324 to about 1.8e308. 1e-400 would silently become 0 and
    // 1e400 infinity, so a write could carry a value that nobody typed. Both have to be refused by
    // name, apart from text that is no JSON at all.
    struct Row {
        std::string body;
        const char* says;
    } rows[] = {
        {R"("setpoints")", "a JSON object ({...}), not a string"},
        {"42", "not a number"},
        {"null", "not null"},
        {"[1,2]", "not an array"},
        {R"({"variable":"flow","values":[1e-400]})", "beyond what a double holds"},
        {R"({"variable":"flow","values":[1e400]})", "beyond what a double holds"},
        {R"({"variable": )", "not JSON"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.body);
        const Reply r = PostJson("/api/write", row.body);
        EXPECT_EQ(r.status, 400);
        EXPECT_NE(r.json["error"].toString().indexOf(row.says), -1) << r.body;
    }
    EXPECT_TRUE(source_.writes.empty());
}

TEST_F(ViewServerTest, WhatTheLinkSaysBecomesTheStatus) {
    StartServer(true);
    struct Row {
        Submission::State state;
        int status;
    } rows[] = {{Submission::State::Invalid, 422},
                {Submission::State::Refused, 409},
                {Submission::State::Busy, 503}};
    for (const Row& row : rows) {
        // No request is under way here, and both posts below get this state. A write and a
        // one-shot read share one mapping from state to status.
        source_.answer = row.state;
        const Reply w = PostJson("/api/write", R"({"variable":"setpoints","values":[1]})");
        EXPECT_EQ(w.status, row.status);
        // The source's own words reach the client as the error, not a general text for the status.
        EXPECT_EQ(w.json["error"].toString(), "because the test says so");
        const Reply r = PostJson("/api/read-once", R"({"variable":"setpoints"})");
        EXPECT_EQ(r.status, row.status);
    }
}

TEST_F(ViewServerTest, BadReadsChangeNothing) {
    StartServer(true);
    // A variable brings its count from its row, so giving one beside it is refused. An area with
    // an address has no row behind it and must give a count, as a number of at least 1. Values
    // have no place in a read.
    struct Row {
        const char* body;
        int status;
    } rows[] = {
        {"{", 400},
        {R"({"variable":"nosuch"})", 404},
        {R"({"variable":"counter","count":4})", 400},
        {R"({"area":3,"address":"0"})", 400},
        {R"({"area":3,"address":"0","count":0})", 400},
        {R"({"area":3,"address":"0","count":"2"})", 400},
        {R"({"area":3,"address":"0","count":2,"values":[1]})", 400},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.body);
        EXPECT_EQ(PostJson("/api/read-once", row.body).status, row.status);
    }
    // Checked before the good read below, which leaves exactly one entry in the list.
    EXPECT_TRUE(source_.reads.empty());
    EXPECT_EQ(
        PostJson("/api/read-once", R"({"area":3,"address":"4","count":2,"station":2})").status,
        202);
    ASSERT_EQ(source_.reads.size(), 1u);
    EXPECT_EQ(source_.reads[0].station, 2);
    EXPECT_EQ(source_.reads[0].address, "4");
}

TEST_F(ViewServerTest, TokenGuardsEveryRequest) {
    StartServer(true, true);
    const std::string token = server_->token();
    ASSERT_EQ(token.size(), 32u);
    EXPECT_NE(server_->Url().find("?token=" + token), std::string::npos);

    // One character off; a token that itself starts with '0' must not make
    // the wrong one right (the stream would then never end).
    std::string wrong = token;
    // Always a different character: a leading 0 becomes 1, and anything else becomes 0. The length
    // stays the same, so the comparison itself is tested and not a check on length.
    wrong[0] = wrong[0] == '0' ? '1' : '0';
    for (const char* path : {"/", "/view.js", "/api/status", "/api/variables", "/api/stream"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(Get(path).status, 401);
        EXPECT_EQ(Get(path, {{"X-Vexolan-Token", wrong}}).status, 401);
    }
    // PostJson sends the server's own origin here, which does not stand in for the token.
    EXPECT_EQ(PostJson("/api/write", R"({"variable":"setpoints","values":[1]})").status, 401);
    EXPECT_EQ(Get("/api/status", {{"X-Vexolan-Token", token}}).status, 200);
    EXPECT_EQ(Get("/api/status?token=" + token).status, 200);

    // The page's address carries the token once; its files and stream then
    // come with a cookie of this origin.
    const Reply page = Get("/?token=" + token);
    ASSERT_EQ(page.status, 200);
    const auto cookie = page.headers.find("Set-Cookie");
    ASSERT_NE(cookie, page.headers.end());
    EXPECT_NE(cookie->second.find("HttpOnly"), std::string::npos);
    EXPECT_NE(cookie->second.find("SameSite=Strict"), std::string::npos);
    // Keeps the name and value up to the first semicolon. A browser sends back just that pair; the
    // attributes after it are instructions to the browser.
    const std::string pair = cookie->second.substr(0, cookie->second.find(';'));
    EXPECT_EQ(Get("/view.js", {{"Cookie", pair}}).status, 200);

    // With the token, a change still needs its own origin.
    EXPECT_EQ(PostJson("/api/write", R"({"variable":"setpoints","values":[1]})",
                       {{"X-Vexolan-Token", token}, {"Origin", "http://evil.example"}})
                  .status,
              403);
    EXPECT_EQ(PostJson("/api/write", R"({"variable":"setpoints","values":[1]})",
                       {{"X-Vexolan-Token", token}})
                  .status,
              202);
    // Of the three writes posted, answered 401, 403 and 202, the last alone reached the source.
    EXPECT_EQ(source_.writes.size(), 1u);
}

// A browser that stops reading its stream holds one HTTP thread; whoever
// posts events and the other pages go on.
TEST_F(ViewServerTest, StuckStreamHoldsNobodyUp) {
    StartServer(false);
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    // A small receive buffer fills early, so the server's sends stop getting through sooner. It is
    // set before connect because the window the two ends agree on depends on it.
    int small = 4096;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(server_->port()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const std::string get =
        "GET /api/stream HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_->port()) +
        "\r\n\r\n";
    ASSERT_EQ(send(fd, get.data(), get.size(), 0), static_cast<ssize_t>(get.size()));

    // Far more than the socket buffers hold, while the stream is never read.
    std::atomic<bool> pushed{false};
    // Posts about 6 MB of text, 3000 events of 2000 characters, into a ring that keeps 16. Pushing
    // must not wait for the stream's reader. It runs on its own thread so that the main one can
    // watch the flag with a time limit.
    std::thread poster([&] {
        const std::string text(2000, 'x');
        for (int i = 0; i < 3000; ++i) ring_.Push(i, text, QJsonObject{{"type", "notice"}});
        pushed.store(true);
    });
    for (int i = 0; i < 400 && !pushed.load(); ++i) usleep(25000);  // bounded, not a deadline
    EXPECT_TRUE(pushed.load());
    EXPECT_EQ(Get("/api/status").status, 200);
    // Requests that go through to the source must work as well, not just the status.
    EXPECT_EQ(PostJson("/api/read-once", R"({"variable":"counter"})").status, 202);
    poster.join();
    close(fd);
}

TEST_F(ViewServerTest, StopEndsOpenStreams) {
    StartServer(false);
    std::atomic<bool> got{false};
    std::thread reader([&] {
        httplib::Client c("127.0.0.1", server_->port());
        c.set_read_timeout(10, 0);
        // The receiver keeps returning true, so the client never ends the stream itself: the end
        // has to come from the server.
        c.Get("/api/stream", [&](const char*, size_t) {
            got.store(true);
            return true;
        });
    });
    for (int i = 0; i < 200 && !got.load(); ++i) usleep(25000);
    ASSERT_TRUE(got.load());
    // Called with the stream known to be open. join below returns once the reader's GET has ended,
    // so a Stop that left streams running would hold the test up there.
    server_->Stop();
    reader.join();
}

// A body is held to 64 KiB however it is framed, and a request refused on
// its header is answered before any of its body is read.
TEST_F(ViewServerTest, BodiesAreBoundedWhateverTheirFraming) {
    StartServer(true);
    const std::string chunked = "POST /api/write HTTP/1.1\r\n" + HostLine() + "Origin: " + origin_ +
                                "\r\nContent-Type: application/json\r\n"
                                "Transfer-Encoding: chunked\r\n\r\n";
    // Chunk sizes are in hexadecimal: 1000 is 4096, the number of spaces that follow. Twenty of
    // them make 80 KiB, past the 64 KiB allowed, and no closing chunk of size 0 is ever sent.
    const std::string chunk = "1000\r\n" + std::string(4096, ' ') + "\r\n";
    // The heads that must be refused by themselves come with no chunk or a single one. The 200 MiB
    // body is merely declared, 209715200 bytes, and none of it is sent, so its 413 can come from
    // the header alone.
    struct Row {
        const char* name;
        std::string head;
        int chunks;  // of 4 KiB, the body never finished
        int status;
    } rows[] = {
        {"chunked past 64 KiB", chunked, 20, 413},
        {"chunked from another origin",
         "POST /api/write HTTP/1.1\r\n" + HostLine() +
             "Origin: http://evil.example\r\nContent-Type: application/json\r\n"
             "Transfer-Encoding: chunked\r\n\r\n",
         1, 403},
        {"declared 200 MiB",
         "POST /api/write HTTP/1.1\r\n" + HostLine() + "Origin: " + origin_ +
             "\r\nContent-Type: application/json\r\n"
             "Content-Length: 209715200\r\n\r\n",
         0, 413},
        {"a body on a GET",
         "GET /api/status HTTP/1.1\r\n" + HostLine() + "Transfer-Encoding: chunked\r\n\r\n", 1,
         400},
        {"chunked to a path that is not there",
         "POST /nothing HTTP/1.1\r\n" + HostLine() + "Transfer-Encoding: chunked\r\n\r\n", 1, 404},
        {"another method", "PUT /api/write HTTP/1.1\r\n" + HostLine() + "Content-Length: 5\r\n\r\n",
         0, 405},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const int fd = Connect();
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(SendText(fd, row.head));
        // The server may stop reading and answer at any chunk.
        for (int i = 0; i < row.chunks && SendText(fd, chunk); ++i) {
        }
        // No request here asks for the connection to be closed, so the server has to close it
        // after refusing. Leftover body bytes would otherwise be read as the next request.
        const std::string answer = ReadToEnd(fd);
        close(fd);
        EXPECT_EQ(StatusOf(answer), row.status) << answer.substr(0, 200);
        EXPECT_NE(answer.find("Connection: close"), std::string::npos);
    }
    EXPECT_TRUE(source_.writes.empty());
}

// Eight clients sending their header a byte at a time do not keep the
// status from being answered, and the deadline of a request ends them.
TEST_F(ViewServerTest, SlowHeadersHoldNobodyUp) {
    ConnectionLimits limits;
    limits.requestMs = 1500;
    StartServer(false, false, limits);
    std::vector<int> slow;
    for (int i = 0; i < 8; ++i) {
        slow.push_back(Connect());
        ASSERT_GE(slow.back(), 0);
    }
    // More than 200 bytes at one every 100 ms would take over 20 seconds, far past the 1.5 seconds
    // a request is given here. The deadline must cover the request as a whole, since there is
    // never a long silence between bytes.
    const std::string header = "GET /api/status HTTP/1.1\r\n" + HostLine() +
                               "X-Slow: " + std::string(200, 'x') + "\r\n\r\n";
    std::atomic<bool> done{false};
    std::atomic<int> cut{0};
    std::thread trickle([&] {
        // A byte to each every 100 ms, for as long as the test needs (bounded).
        for (size_t at = 0; at < header.size() && !done.load(); ++at) {
            int open = 0;
            for (int& fd : slow) {
                if (fd < 0) continue;
                // A cut is noticed on sending, so it may show a byte or two after the server
                // closed. The socket is then marked with -1, so that it is counted once and not
                // closed again at the end.
                if (send(fd, &header[at], 1, MSG_NOSIGNAL) != 1) {
                    close(fd);
                    fd = -1;
                    cut.fetch_add(1);
                } else {
                    ++open;
                }
            }
            if (open == 0) break;
            usleep(100000);
        }
    });
    // Asked while the eight headers are still unfinished.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Get("/api/status").status, 200);
    // Their request's time runs out long before the header is whole.
    for (int i = 0; i < 300 && cut.load() < 8; ++i) usleep(20000);
    EXPECT_EQ(cut.load(), 8);
    done.store(true);
    // Must come before the sockets below are touched, because the thread closes and changes the
    // entries of slow.
    trickle.join();
    for (int fd : slow) {
        if (fd >= 0) close(fd);
    }
}

// Two hundred pages that open a stream and never read it: the cap answers
// the rest at once, and the status stays answerable. Which pages the server
// takes first is up to its threads, so no page in particular is refused:
// every page hears its status line at once, a stream's or a 503's, and as
// many are refused as there are pages past the cap.
TEST_F(ViewServerTest, IdleStreamsStarveNothing) {
    StartServer(false);
    // The test needs more pages than the cap allows, or nothing would be refused.
    const int most = ServerSettings().maxStreams;
    const int pages = 200;
    ASSERT_LT(most, pages);
    std::vector<int> idle;
    const std::string get = "GET /api/stream HTTP/1.1\r\n" + HostLine() + "\r\n";
    for (int i = 0; i < pages; ++i) {
        const int fd = Connect();
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(SendText(fd, get));
        idle.push_back(fd);
    }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Get("/api/status").status, 200);
    std::map<int, int> statuses;
    for (int fd : idle) {
        std::string answer = ReadStatusLine(fd);
        const int status = StatusOf(answer);
        // A page that hears nothing within five seconds is counted under 0. That adds a third
        // entry to the map and fails the size check at the end.
        ++statuses[status];
        if (status != 503) continue;
        // The refused were told why; their answer ends the connection.
        answer += ReadToEnd(fd);
        EXPECT_NE(answer.find("too many open browser views"), std::string::npos)
            << answer.substr(0, 200);
    }
    // The split is exact: with a cap of 32, for instance, 32 pages would get 200 and the other 168
    // a 503.
    EXPECT_EQ(statuses[200], most);
    EXPECT_EQ(statuses[503], pages - most);
    EXPECT_EQ(statuses.size(), 2u);
    for (int fd : idle) close(fd);
}

// Past the cap on connections, the one waiting longest for its request is
// cut and the new client is served; connections in the middle of an answer
// or a stream are never the ones cut, and with only those open a client is
// told so at once.
TEST_F(ViewServerTest, UnderPressureTheIdlestGivesWay) {
    ConnectionLimits limits;
    limits.mostConnections = 4;
    StartServer(false, false, limits);
    const std::string get = "GET /api/status HTTP/1.1\r\n" + HostLine() + "\r\n";
    // The first sits idle from its start; the others are served, and kept alive.
    std::vector<int> held{Connect()};
    for (int i = 1; i < 4; ++i) {
        held.push_back(Connect());
        ASSERT_TRUE(SendText(held.back(), get));
        // ReadAnswer stops at the end of the body by its length, so the connection stays open and
        // goes on counting towards the four.
        EXPECT_EQ(StatusOf(ReadAnswer(held.back())), 200);
    }
    // The fifth connection, with four open: one that has sent nothing and three waiting for a next
    // request after an answer.
    const std::string fresh =
        Raw("GET /api/status HTTP/1.1\r\n" + HostLine() + "Connection: close\r\n\r\n");
    EXPECT_EQ(StatusOf(fresh), 200) << fresh.substr(0, 200);
    // The first of them had waited longest: it is the one closed.
    EXPECT_EQ(ReadToEnd(held[0]), "");
    // The connection served last has waited the shortest time and must still take a request.
    ASSERT_TRUE(SendText(held[3], get));
    EXPECT_EQ(StatusOf(ReadAnswer(held[3])), 200);
    for (int fd : held) close(fd);

    StartServer(false, false, limits);  // none of the above left
    std::vector<int> streams;
    // Built after the restart, since the new server has another port and the Host line contains
    // it.
    const std::string stream = "GET /api/stream HTTP/1.1\r\n" + HostLine() + "\r\n";
    for (int i = 0; i < 4; ++i) {
        streams.push_back(Connect());
        ASSERT_TRUE(SendText(streams.back(), stream));
        EXPECT_EQ(StatusOf(ReadStatusLine(streams.back())), 200);
    }
    // The request does not ask for a close, so Raw returns promptly only if the server ends the
    // connection after its refusal.
    const std::string refused = Raw("GET /api/status HTTP/1.1\r\n" + HostLine() + "\r\n");
    EXPECT_EQ(StatusOf(refused), 503) << refused.substr(0, 200);
    EXPECT_NE(refused.find("too many connections"), std::string::npos);
    for (int fd : streams) close(fd);
}

// A crowd of clients trickling their headers (and coming back when cut)
// never keeps out a client that asks at once, with the token too.
TEST_F(ViewServerTest, TricklingCrowdKeepsNobodyOut) {
    ConnectionLimits limits;
    limits.mostConnections = 16;
    StartServer(false, true, limits);
    std::vector<int> crowd;
    // Three times as many connections as the cap of 16. Some are cut while the crowd is still
    // being built, so whether a send worked is not checked.
    for (int i = 0; i < 48; ++i) {
        const int fd = Connect();
        ASSERT_GE(fd, 0);
        SendText(fd, "GET /api/status HTTP/1.1\r\n");
        crowd.push_back(fd);
    }
    const std::string ask = "GET /api/status HTTP/1.1\r\n" + HostLine() +
                            "X-Vexolan-Token: " + server_->token() +
                            "\r\nConnection: close\r\n\r\n";
    // Asked again each round, after the crowd has filled its places anew. The whole request goes
    // out in one send, which sets this client apart from the crowd.
    for (int i = 0; i < 5; ++i) {
        const std::string answer = Raw(ask);
        EXPECT_EQ(StatusOf(answer), 200) << answer.substr(0, 200);
        // Each X lengthens a header line that never ends, so these requests stay incomplete. When
        // the send fails, the client has been cut and starts over on a new connection.
        for (int& fd : crowd) {
            // Every cut client is back at once.
            if (SendText(fd, "X")) continue;
            close(fd);
            fd = Connect();
            SendText(fd, "GET /api/status HTTP/1.1\r\n");
        }
    }
    for (int fd : crowd) close(fd);
}

// Whatever a request hides or repeats, the answer is one refusal, the
// connection ends with it, and nothing after it is taken for a request.
TEST_F(ViewServerTest, RefusedRequestsEndTheirConnection) {
    StartServer(true);
    const std::string host = HostLine();
    // A complete and valid write, placed behind each bad request below. If the server took up the
    // bytes after a refusal as a new request, it would be accepted and show up in source_.writes.
    const std::string write = "POST /api/write HTTP/1.1\r\n" + host + "Origin: " + origin_ +
                              "\r\nContent-Type: application/json\r\nContent-Length: 41\r\n\r\n"
                              R"({"variable":"setpoints","values":[7,8]})"
                              "\r\n";
    // 39 characters of JSON and the closing line end make 41. If the declared length were wrong,
    // the write could fail for that reason and the test would prove nothing.
    ASSERT_EQ(write.size() - write.find("\r\n\r\n") - 4, 41u);
    const std::string status = "GET /api/status HTTP/1.1\r\n";
    // Each row is a request to refuse with the write behind it. In the row of 8 KB lines each line
    // is short enough, but together they pass 16 KiB, so the sum is what counts. Where 5 stands
    // beside chunks, the closing chunk is exactly five bytes, so both readings end at the same
    // place, and still the answer is 400. Of the two lengths, 2 takes in the braces and 0 leaves
    // them to the next request.
    struct Row {
        const char* name;
        std::string request;
        int status;  // 0: closed without an answer
    } rows[] = {
        {"a header past 16 KiB, a write in the lines after it",
         status + host + "X-Long: " + std::string(17000, 'a') + "\r\n" + write, 431},
        {"headers of 8 KB lines past 16 KiB",
         status + host + "X-A: " + std::string(8000, 'a') + "\r\nX-B: " + std::string(8000, 'b') +
             "\r\nX-C: " + std::string(8000, 'c') + "\r\n\r\n" + write,
         431},
        {"a length beside chunks",
         "POST /api/read-once HTTP/1.1\r\n" + host +
             "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n"
             "0\r\n\r\n" +
             write,
         400},
        {"chunks beside a length",
         "POST /api/read-once HTTP/1.1\r\n" + host +
             "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n"
             "0\r\n\r\n" +
             write,
         400},
        {"a coding besides chunks",
         "POST /api/read-once HTTP/1.1\r\n" + host +
             "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n" + write,
         400},
        {"a space before the colon",
         "POST /api/read-once HTTP/1.1\r\n" + host +
             "Transfer-Encoding : chunked\r\n\r\n0\r\n\r\n" + write,
         400},
        {"two lengths",
         "POST /api/read-once HTTP/1.1\r\n" + host +
             "Content-Length: 2\r\nContent-Length: 0\r\n\r\n{}" + write,
         400},
        {"bare line feeds",
         "GET /api/status HTTP/1.1\n" + host.substr(0, host.size() - 2) + "\n\n" + write, 400},
        {"a bare line feed in the header",
         status + host.substr(0, host.size() - 2) + "\nX-A: b\r\n\r\n" + write, 400},
        {"twenty thousand bare line feeds", std::string(20000, '\n') + write, 400},
        {"two Hosts, the second foreign", status + host + "Host: evil.example\r\n\r\n" + write,
         400},
        {"two Origins",
         "POST /api/write HTTP/1.1\r\n" + host + "Origin: " + origin_ +
             "\r\nOrigin: http://evil.example\r\nContent-Type: application/json"
             "\r\nContent-Length: 2\r\n\r\n{}" +
             write,
         400},
        {"two Content-Types",
         "POST /api/write HTTP/1.1\r\n" + host + "Origin: " + origin_ +
             "\r\nContent-Type: application/json\r\nContent-Type: text/plain"
             "\r\nContent-Length: 2\r\n\r\n{}" +
             write,
         400},
        {"a POST with neither length nor chunks",
         "POST /api/read-once HTTP/1.1\r\n" + host + "Origin: " + origin_ +
             "\r\nContent-Type: application/json\r\n\r\n" + write,
         411},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string answer = Raw(row.request);
        EXPECT_EQ(StatusOf(answer), row.status) << answer.substr(0, 300);
        // One answer only: the write behind the refusal was never read.
        EXPECT_EQ(answer.find("Content-Length:", answer.find("Content-Length:") + 1),
                  std::string::npos)
            << answer.substr(0, 300);
        EXPECT_NE(answer.find("Connection: close"), std::string::npos) << answer.substr(0, 300);
    }
    // Both lists are checked, as several of the refused heads ask for a one-shot read.
    EXPECT_TRUE(source_.writes.empty());
    EXPECT_TRUE(source_.reads.empty());
}

// What the parser may take but must not change the meaning of: a folded
// line stays in its field, and chunks ended by bare line feeds are never
// a body.
TEST_F(ViewServerTest, NothingHidesAnotherHeaderOrBody) {
    StartServer(true);
    // A line that begins with a space continues the field before it, so this is an X-A whose value
    // mentions a length. Read as a field of its own, it would announce five bytes of body that
    // never come.
    const std::string folded = "GET /api/status HTTP/1.1\r\n" + HostLine() +
                               "X-A: a\r\n Content-Length: 5\r\nConnection: close\r\n\r\n";
    EXPECT_EQ(StatusOf(Raw(folded)), 200);
    // The continuation belongs to the Host line here, so the value is the server's own address
    // followed by a foreign name. It must be judged in its joined form, which is not a loopback
    // name.
    const std::string foldedHost =
        "GET /api/status HTTP/1.1\r\n" + HostLine() + " evil.example\r\nConnection: close\r\n\r\n";
    EXPECT_EQ(StatusOf(Raw(foldedHost)), 421);

    const int fd = Connect();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendText(fd, "POST /api/read-once HTTP/1.1\r\n" + HostLine() +
                                 "Origin: " + origin_ +
                                 "\r\nContent-Type: application/json\r\n"
                                 "Transfer-Encoding: chunked\r\n\r\n"
                                 "17\n{\"variable\":\"counter\"}\n0\n\n"));
    // Ends the sending side and leaves the receiving side open. A server still waiting for a
    // proper line end learns that nothing more will come, and its answer can still be read.
    shutdown(fd, SHUT_WR);
    const std::string answer = ReadToEnd(fd);
    close(fd);
    // Closing without an answer, seen as 0, and a 400 are both accepted; the rule is that the body
    // never becomes a read.
    EXPECT_TRUE(StatusOf(answer) == 0 || StatusOf(answer) == 400) << answer.substr(0, 200);
    EXPECT_TRUE(source_.reads.empty());
}

// A Range costs nothing: the file comes whole, once, however many are asked.
TEST_F(ViewServerTest, RangesAreNotServed) {
    StartServer(false);
    std::string ranges = "bytes=0-";
    // Each ",0-" asks for the whole file once more. The text grows to 8108 characters and is cut
    // to 8000 when sent: 8 for the first range and 7992 for 2664 further ones, so the cut falls
    // between two ranges. The header stays below its 16 KiB limit, and a 431 does not get in the
    // way.
    for (int i = 0; i < 2700; ++i) ranges += ",0-";
    for (const char* path : {"/dygraphs/dygraph.min.js", "/api/frames"}) {
        SCOPED_TRACE(path);
        const Reply whole = Get(path);
        const Reply r = Get(path, {{"Range", ranges.substr(0, 8000)}});
        // 200 with the full size, not the 206 of a partial answer.
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.headers.count("Content-Range"), 0u);
        EXPECT_EQ(r.body.size(), whole.body.size());
    }
}

// Every answer names the run, so that a page or a script sees a restart of
// the tool; another run has another id.
TEST_F(ViewServerTest, EveryAnswerNamesTheRun) {
    StartServer(false);
    const QString run = Get("/api/status").json["run"].toString();
    EXPECT_GE(run.size(), 16);
    EXPECT_EQ(Get("/api/variables").json["run"].toString(), run);
    EXPECT_EQ(Get("/api/events").json["run"].toString(), run);
    EXPECT_EQ(Get("/api/frames").json["run"].toString(), run);
    EXPECT_TRUE(Get("/api/status").json["now"].toString().endsWith('Z'));
    std::string seen;
    client_->Get("/api/stream", [&](const char* data, size_t n) {
        seen.append(data, n);
        // The stream is dropped at the first status event, by which time hello has to have come.
        return seen.find("event: status") == std::string::npos;
    });
    EXPECT_NE(seen.find("\"run\":\"" + run.toStdString() + "\""), std::string::npos);
    // The first event of any name must be the hello, so a page knows the run before it takes in
    // other data.
    EXPECT_EQ(seen.find("event: hello"), seen.find("event: ")) << seen.substr(0, 200);

    // A second server in the same process, while the first is still running. An id derived from
    // the process alone would be the same for both. The source and the ring are declared before it
    // and so outlive it.
    FakeSource other;
    EventRing ring;
    ServerSettings s;
    s.listen.port = 0;
    ViewServer second(other, ring, s);
    std::string error;
    ASSERT_TRUE(second.Start(&error)) << error;
    httplib::Client c("127.0.0.1", second.port());
    const auto r = c.Get("/api/status");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body.find(run.toStdString()), std::string::npos);
    EXPECT_NE(QString::fromStdString(second.run()), run);
}

}  // namespace
