// The line's account of one exchange, over a port that answers as told.
#include "line.h"

#include <gtest/gtest.h>

#include <deque>

#include "console.h"
#include "event_log.h"
#include "link_port.h"
#include "link_stats.h"
#include "stop_signal.h"

namespace {

using host::IoResult;

// Answers each request with the next of `answers` (empty: silence), and
// notes when the wait before each request ended.
class ScriptedPort : public host::LinkPort {
  public:
    bool Open(std::string*) override { return true; }
    void Close() override {}
    bool isOpen() const override { return true; }
    const std::string& lastError() const override { return error_; }
    std::string Describe() const override { return "scripted"; }
    void DiscardInput() override {}
    IoResult AwaitSilence(int64_t untilUs, const host::StopSignal& stop,
                          int64_t* firstByteUs) override {
        const int64_t left = untilUs - host::NowUs();
        if (left > 0 && !stop.SleepFor(left)) return IoResult::Stopped;
        silenceEnds.push_back(host::NowUs());
        if (firstByteUs != nullptr) *firstByteUs = -1;
        return IoResult::Ok;
    }
    IoResult Send(const QByteArray&, const host::StopSignal&) override {
        transmitEndUs_ = host::NowUs();
        return IoResult::Ok;
    }
    int64_t transmitEndUs() const override { return transmitEndUs_; }
    IoResult Receive(int, int64_t, int64_t, QByteArray* out, int64_t* lastByteUs,
                     const host::StopSignal&,
                     const std::function<bool(const QByteArray&)>&) override {
        *out = answers.front();
        answers.pop_front();
        if (!out->isEmpty()) *lastByteUs = host::NowUs();
        return IoResult::Ok;
    }

    std::deque<QByteArray> answers;
    std::vector<int64_t> silenceEnds;

  private:
    std::string error_;
    int64_t transmitEndUs_ = 0;
};

// After a request that drew no answer the line listens for a late one
// before the next request; the next answer's time starts when its request
// goes out, after that listening.
TEST(LineExchange, AnswerTimedFromItsRequestNotFromTheLateGuard) {
    ScriptedPort port;
    port.answers = {QByteArray(), QByteArray("\x01\x03\x02\x00\x07", 5)};
    host::LineTiming timing;
    timing.timeoutUs = 1000;
    timing.lateGuardUs = 20000;
    host::LinkStats stats;
    host::EventLog events;
    host::Console console(host::OutputFormat::Jsonl, false);
    host::StopSignal stop;
    host::Line line(port, timing, false, false, stats, events, console, stop);
    ComFrame frame{};
    frame.bytes = QByteArray("\x01\x03\x9C\x41\x00\x01", 6);
    frame.length = frame.bytes.size();
    frame.responseLength = 5;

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

}  // namespace
