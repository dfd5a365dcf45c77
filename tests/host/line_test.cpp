// The line's account of one exchange, over a port that answers as told.
#include "drive/line.h"

#include <gtest/gtest.h>

#include <deque>

#include "drive/event_log.h"
#include "drive/link_stats.h"
#include "link/link_port.h"
#include "link/stop_signal.h"
#include "link/wall_clock.h"
#include "output/console.h"
#include "tests/host/told_port.h"
#include "tests/support/reference_crc.h"

namespace {

using host::IoResult;

// Answers each request with the next of `answers` (empty: silence), and
// notes when the wait before each request ended. A wait before a request
// hears a late byte when `lateBytes` holds a time for it: that long after
// the last request went out (-1: it hears nothing).
class ScriptedPort : public host_test::ToldPort {
  public:
    ScriptedPort() : ToldPort("scripted") {}
    IoResult AwaitSilence(int64_t untilUs, const host::StopSignal& stop,
                          int64_t* firstByteUs) override {
        awaitedUntil.push_back(untilUs);
        const int64_t left = untilUs - host::NowUs();
        if (left > 0 && !stop.SleepFor(left)) return IoResult::Stopped;
        silenceEnds.push_back(host::NowUs());
        int64_t late = -1;
        if (!lateBytes.empty()) {
            late = lateBytes.front();
            lateBytes.pop_front();
        }
        if (firstByteUs != nullptr) *firstByteUs = late < 0 ? -1 : transmitEndUs() + late;
        return IoResult::Ok;
    }
    IoResult Receive(int, int64_t, int64_t, QByteArray* out, int64_t* lastByteUs,
                     const host::StopSignal&,
                     const std::function<bool(const QByteArray&)>&) override {
        if (answers.empty()) {
            out->clear();
            return IoResult::Ok;
        }
        *out = answers.front();
        answers.pop_front();
        if (!out->isEmpty()) *lastByteUs = host::NowUs();
        return IoResult::Ok;
    }

    std::deque<QByteArray> answers;
    std::deque<int64_t> lateBytes;
    std::vector<int64_t> silenceEnds;
    std::vector<int64_t> awaitedUntil;  // what each wait before a request was asked for
};

// A line over a scripted port with the sinks it reports to.
struct LineRig {
    explicit LineRig(const host::LineTiming& timing, bool modbus = true)
        : line(port, timing, modbus, false, stats, events, console, stop) {}

    ScriptedPort port;
    host::LinkStats stats;
    host::EventLog events;
    host::Console console{host::OutputFormat::Jsonl, false};
    host::StopSignal stop;
    host::Line line;
};

// A read of one holding register, 40001, from station 1.
ComFrame OneWordRead(int responseLength) {
    ComFrame frame{};
    frame.bytes = QByteArray("\x01\x03\x9C\x41\x00\x01", 6);
    frame.length = frame.bytes.size();
    frame.responseLength = responseLength;
    frame.var.station = 1;
    return frame;
}

// After a request that drew no answer the line listens for a late one
// before the next request; the next answer's time starts when its request
// goes out, after that listening.
TEST(LineExchange, AnswerTimedFromItsRequestNotFromTheLateGuard) {
    host::LineTiming timing;
    timing.timeoutUs = 1000;
    timing.lateGuardUs = 20000;
    LineRig rig(timing, false);
    ScriptedPort& port = rig.port;
    host::Line& line = rig.line;
    port.answers = {QByteArray(), QByteArray("\x01\x03\x02\x00\x07", 5)};
    const ComFrame frame = OneWordRead(5);

    const host::Exchange silent = line.Transact(frame);
    ASSERT_TRUE(silent.answer.isEmpty());
    const host::Exchange answered = line.Transact(frame);
    ASSERT_EQ(answered.answer.size(), 5);
    ASSERT_EQ(port.silenceEnds.size(), 2u);
    // The exchange began before the listening; its request went out after.
    EXPECT_LE(answered.startUs, port.silenceEnds[1]);
    EXPECT_GE(answered.sentUs, port.silenceEnds[1]);
    EXPECT_LE(answered.sentUs, answered.endUs);
}

// The line reads each answer once; what it made of it is what the loop, the
// scan and the trace go by.
TEST(LineExchange, TellsWhatTheAnswerWas) {
    const QByteArray exception2("\x01\x83\x02\xC0\xF1", 5);
    QByteArray badCheck = exception2;
    badCheck[4] = '\x00';
    struct Case {
        const char* name;
        bool modbus;
        int expected;
        QByteArray answer;
        host::AnswerKind kind;
        int exception;
    };
    const Case cases[] = {
        {"silence", true, 7, QByteArray(), host::AnswerKind::Nothing, -1},
        {"whole", true, 7, QByteArray("\x01\x03\x02\x00\x07\x00\x00", 7), host::AnswerKind::Whole,
         -1},
        {"any length", true, -1, QByteArray("\x01\x02", 2), host::AnswerKind::Whole, -1},
        {"cut", true, 7, QByteArray("\x01\x03\x02", 3), host::AnswerKind::Cut, -1},
        {"exception reply", true, 7, exception2, host::AnswerKind::Exception, 2},
        {"exception reply to any length", true, -1, exception2, host::AnswerKind::Exception, 2},
        {"exception shape, bad check", true, 7, badCheck, host::AnswerKind::Cut, -1},
        {"private frames have no exceptions", false, 7, exception2, host::AnswerKind::Cut, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host::LineTiming timing;
        timing.timeoutUs = 1000;
        LineRig rig(timing, c.modbus);
        rig.port.answers = {c.answer};
        host::LinkStats& stats = rig.stats;
        stats.frames.Keep();

        const host::Exchange ex = rig.line.Transact(OneWordRead(c.expected));
        EXPECT_EQ(ex.station, 1);
        EXPECT_EQ(ex.function, c.modbus ? 3 : -1);
        EXPECT_EQ(ex.answerKind, c.kind);
        EXPECT_EQ(ex.exception, c.exception);
        const std::vector<host::FrameLine> lines = stats.frames.Lines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[1].text.find("exception 2 (illegal data address) from station 1") !=
                      std::string::npos,
                  c.exception == 2)
            << lines[1].text;
    }
}

// What the line learns from its time-outs, one station's requests at a
// time: a late answer heard in the guard raises that station's time-out to
// 1.5 times its lateness (unless it is fixed), two silent guards in a row
// with an answer between double the guard (a station that answers nothing
// keeps it), and after a silent guard an answer of the same shape is one the
// unanswered request's could have been.
TEST(LineExchange, TimeoutsLearnFromWhatTheGuardHears) {
    const QByteArray oneWord("\x01\x03\x02\x00\x07", 5);
    struct Case {
        const char* name;
        bool fixedTimeout;
        std::deque<QByteArray> answers;
        std::deque<int64_t> lateBytes;  // heard before the 2nd, 3rd, ... request
        int64_t timeoutUs, lateGuardUs;
        bool inDoubt;  // the last answer could have been an unanswered request's
    };
    // The scripted port answers at once, so a long time-out costs nothing;
    // only the guards are waited out. A minute's time-out keeps a silent
    // request's answer still to come however slowly a busy machine runs the
    // cases, and the late byte's lateness learned stays under the most a
    // time-out is raised to.
    constexpr int64_t kTimeoutUs = 60000000;
    constexpr int64_t kLateUs = 90000000;
    constexpr int64_t kGuardUs = 2000;
    const Case cases[] = {
        {"late byte heard",
         false,
         {QByteArray(), oneWord},
         {kLateUs},
         135000000,
         4 * kGuardUs,
         false},
        {"late byte heard, time-out fixed",
         true,
         {QByteArray(), oneWord},
         {kLateUs},
         kTimeoutUs,
         4 * kGuardUs,
         false},
        {"a station that answers nothing",
         false,
         {QByteArray(), QByteArray(), QByteArray(), oneWord},
         {-1, -1, -1},
         kTimeoutUs,
         kGuardUs,
         true},
        {"two silent guards, an answer between",
         false,
         {QByteArray(), oneWord, QByteArray(), oneWord},
         {-1, -1, -1},
         kTimeoutUs,
         2 * kGuardUs,
         true},
        {"one silent guard", false, {QByteArray(), oneWord}, {-1}, kTimeoutUs, kGuardUs, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host::LineTiming timing;
        timing.timeoutUs = kTimeoutUs;
        timing.lateGuardUs = kGuardUs;
        timing.fixedTimeout = c.fixedTimeout;
        LineRig rig(timing);
        ScriptedPort& port = rig.port;
        host::LinkStats& stats = rig.stats;
        host::Line& line = rig.line;
        port.answers = c.answers;
        port.lateBytes = {-1};  // nothing before the first request
        port.lateBytes.insert(port.lateBytes.end(), c.lateBytes.begin(), c.lateBytes.end());
        const ComFrame frame = OneWordRead(5);

        host::Exchange last;
        while (!port.answers.empty()) last = line.Transact(frame);
        ASSERT_EQ(last.answer, oneWord);
        EXPECT_EQ(line.TimeoutUs(1), c.timeoutUs);
        EXPECT_EQ(stats.Stations().at(1).timeoutUs, c.timeoutUs);
        EXPECT_EQ(stats.Stations().at(1).lateGuardUs, c.lateGuardUs);
        EXPECT_EQ(line.SameShapeMayBeLate(last), c.inDoubt);
        // An answer of another length cannot be the unanswered one.
        host::Exchange other = last;
        other.answer.append('\0');
        EXPECT_FALSE(line.SameShapeMayBeLate(other));
        bool told = false;
        for (const host::Event& e : rig.events.Since(0))
            told |= e.detail.find("answers in") == 0 || e.detail.find("station 1 answers in") == 0;
        EXPECT_EQ(told, c.lateBytes.front() >= 0);
    }
}

}  // namespace

namespace {

// The browser view's frames are those --trace prints, kept only once asked for
// and only the latest.
TEST(LineExchange, KeepsTheLastFramesAsTraceWritesThem) {
    host::LineTiming timing;
    timing.timeoutUs = 1000;
    LineRig rig(timing);
    rig.port.answers = {QByteArray("\x01\x03\x02\x00\x07", 5), QByteArray(),
                        QByteArray("\x01\x03\x02\x00\x08", 5)};
    host::LinkStats& stats = rig.stats;
    host::Line& line = rig.line;
    const ComFrame frame = OneWordRead(5);

    line.Transact(frame);
    EXPECT_TRUE(stats.frames.Lines().empty()) << "nobody asked for them";
    stats.frames.Keep();
    line.Transact(frame);
    line.Transact(frame);
    std::vector<std::string> texts;
    for (const host::FrameLine& l : stats.frames.Lines()) texts.push_back(l.text);
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[0], "> 01 03 9C 41 00 01");
    EXPECT_EQ(texts[1].rfind("< nothing within 1 ms", 0), 0u) << texts[1];
    EXPECT_EQ(texts[3], "< 01 03 02 00 08");
}

TEST(FrameLog, HoldsTheLatestUpToItsCapacity) {
    host::FrameLog log(2);
    log.Keep();
    for (char b : {'\x01', '\x02', '\x03'}) log.Add(1, '>', QByteArray(1, b), "");
    const std::vector<host::FrameLine> lines = log.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "> 02");
    EXPECT_EQ(lines[1].text, "> 03");
}

}  // namespace

namespace {

QByteArray Frame(std::vector<uint8_t> b) {
    const std::vector<uint8_t> f = reference::WithCrc(std::move(b));
    return QByteArray(reinterpret_cast<const char*>(f.data()), static_cast<int>(f.size()));
}

ComFrame Request(const QByteArray& bytes, int responseLength) {
    ComFrame frame{};
    frame.bytes = bytes;
    frame.length = bytes.size();
    frame.responseLength = responseLength;
    frame.var.station = static_cast<uint8_t>(bytes[0]);
    return frame;
}

const QByteArray kReadA = Frame({1, 3, 0x9C, 0x41, 0, 1});
const QByteArray kReadB = Frame({1, 3, 0x9C, 0xA5, 0, 1});
const QByteArray kAnswerA = Frame({1, 3, 2, 0x04, 0x57});
const QByteArray kAnswerB = Frame({1, 3, 2, 0x08, 0xAE});
const QByteArray kSync1 = Frame({1, 8, 0, 0, 0, 1});

host::LineTiming OwedTiming() {
    host::LineTiming timing;
    // The scripted port answers at once: a long time-out costs nothing.
    timing.timeoutUs = 60000000;
    timing.owedAnswers = true;
    return timing;
}

// What the line sends and hands on around an unanswered request, the
// scripted port hearing what each case lists in turn ("" is silence). The
// first request goes unanswered; the second asks for another address of
// the same shape.
TEST(LineOwedAnswers, ARequestThatCouldTakeAnOwedAnswerWaitsForASync) {
    struct Case {
        const char* name;
        std::deque<QByteArray> heard;  // from the first request on, each read in turn
        std::vector<QByteArray> sent;
        QByteArray handedOn;  // the second request's answer, as the driver gets it
        bool heldBack;
        uint64_t owed, stray;
    };
    const QByteArray stationTwo = Frame({2, 3, 2, 0, 9});
    const Case cases[] = {
        {"the late answer comes in the sync's wait, then the echo",
         {QByteArray(), kAnswerA, kSync1, kAnswerB},
         {kReadA, kSync1, kReadB},
         kAnswerB,
         false,
         1,
         0},
        {"the late answer and the echo in one read, then the answer",
         {QByteArray(), kAnswerA + kSync1, kAnswerB},
         {kReadA, kSync1, kReadB},
         kAnswerB,
         false,
         1,
         0},
        {"the sync is answered at once: nothing was owed any more",
         {QByteArray(), kSync1, kAnswerB},
         {kReadA, kSync1, kReadB},
         kAnswerB,
         false,
         0,
         0},
        {"the sync draws nothing: the request is held back",
         {QByteArray(), QByteArray()},
         {kReadA, kSync1},
         QByteArray(),
         true,
         0,
         0},
        {"another station's answer is no one's here",
         {stationTwo, QByteArray(), kSync1, kAnswerB},
         {kReadA, kSync1, kReadB},
         kAnswerB,
         false,
         0,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LineRig rig(OwedTiming());
        rig.port.answers = c.heard;
        const host::Exchange first = rig.line.Transact(Request(kReadA, 7));
        EXPECT_TRUE(first.answer.isEmpty());
        const host::Exchange second = rig.line.Transact(Request(kReadB, 7));
        EXPECT_EQ(rig.port.sent, c.sent);
        EXPECT_EQ(second.answer, c.handedOn);
        EXPECT_EQ(second.heldBack, c.heldBack);
        EXPECT_EQ(second.sent, !c.heldBack);
        EXPECT_EQ(rig.stats.syncsSent.load(), 1u);
        EXPECT_EQ(rig.stats.requestsHeldBack.load(), c.heldBack ? 1u : 0u);
        EXPECT_EQ(rig.stats.owedAnswers.load(), c.owed);
        EXPECT_EQ(rig.stats.strayAnswers.load(), c.stray);
    }
}

// The very request that went unanswered goes again without a sync, and its
// late answer may be taken; what another station says teaches this
// station's time-out nothing, and a station that answers nothing keeps the
// time-out it started with.
TEST(LineOwedAnswers, TheSameRequestGoesAgainAndOnlyAStationsOwnAnswersTeachIt) {
    LineRig rig(OwedTiming());
    const QByteArray stationTwo = Frame({2, 3, 2, 0, 9});
    rig.port.answers = {QByteArray(), stationTwo, kAnswerA};
    const ComFrame a = Request(kReadA, 7);
    EXPECT_TRUE(rig.line.Transact(a).answer.isEmpty());
    EXPECT_EQ(rig.line.Transact(a).answer, kAnswerA);
    EXPECT_EQ(rig.port.sent, (std::vector<QByteArray>{kReadA, kReadA}));
    EXPECT_EQ(rig.stats.syncsSent.load(), 0u);
    EXPECT_EQ(rig.stats.strayAnswers.load(), 1u);
    EXPECT_EQ(rig.line.TimeoutUs(2), OwedTiming().timeoutUs);
    EXPECT_EQ(rig.stats.Stations().count(2), 0u);
}

// A station that answers reads but stays silent to function 8 is learned
// after three silent syncs in a row, and synced from then on with a read it
// answered, at a length no owed answer has.
TEST(LineOwedAnswers, AStationSilentToFunction8IsSyncedWithARead) {
    LineRig rig(OwedTiming());
    const QByteArray twoWords = Frame({1, 3, 0x9C, 0x41, 0, 2});
    rig.port.answers = {kAnswerA,     QByteArray(), QByteArray(),
                        QByteArray(), QByteArray(), Frame({1, 3, 4, 0, 1, 0, 2}),
                        kAnswerA};
    EXPECT_EQ(rig.line.Transact(Request(kReadA, 7)).answer, kAnswerA);
    EXPECT_TRUE(rig.line.Transact(Request(kReadB, 7)).answer.isEmpty());
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(rig.line.Transact(Request(kReadA, 7)).heldBack);
    const host::Exchange settled = rig.line.Transact(Request(kReadA, 7));
    EXPECT_EQ(settled.answer, kAnswerA);
    ASSERT_GE(rig.port.sent.size(), 2u);
    EXPECT_EQ(rig.port.sent[rig.port.sent.size() - 2], twoWords);
    EXPECT_EQ(rig.port.sent.back(), kReadA);
}

// After a frame to station 0 nothing goes out before the turnaround delay:
// every station is still executing it.
TEST(LineOwedAnswers, ABroadcastKeepsTheLineQuietForTheTurnaround) {
    for (const bool owed : {true, false}) {
        SCOPED_TRACE(owed ? "owed answers" : "late guard");
        host::LineTiming timing = OwedTiming();
        timing.owedAnswers = owed;
        timing.broadcastQuietUs = 150000;
        LineRig rig(timing);
        rig.port.answers = {kAnswerA};
        const host::Exchange broadcast =
            rig.line.Transact(Request(Frame({0, 6, 0x9C, 0x41, 0, 7}), 0));
        ASSERT_TRUE(broadcast.sent);
        rig.line.Transact(Request(kReadA, 7));
        ASSERT_EQ(rig.port.awaitedUntil.size(), 2u);
        EXPECT_GE(rig.port.awaitedUntil[1], broadcast.sentUs + timing.broadcastQuietUs);
    }
}

}  // namespace
