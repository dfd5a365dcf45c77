/*
 * Carries one request and its answer at a time over a serial port and brings the port back after
 * it is lost. Transact waits for silence, sends, receives and records both frames; when the port
 * reports a loss it calls Down, which closes the port and sets the time of the first reopening.
 * KeepAlive has to be called repeatedly for the port to come back. The time of the last activity
 * and the late guard pass from one exchange to the next and decide when the next frame may go out.
 */
#include "line.h"

#include <algorithm>
#include <functional>

#include "console.h"
#include "event_log.h"
#include "frame_log.h"
#include "link_port.h"
#include "link_stats.h"
#include "stop_signal.h"
#include "wall_clock.h"
#include "wire_text.h"

namespace host {
namespace {

// A frame that takes an answer of any length (responseLength -1) reads until
// the line falls silent, up to this many bytes.
constexpr int kAnyLength = 256;

constexpr int64_t kFirstBackoffUs = 100000;
constexpr int64_t kLongestBackoffUs = 2000000;

}  // namespace

Line::Line(LinkPort& port, const LineTiming& timing, bool modbus, bool trace, LinkStats& stats,
           EventLog& events, Console& console, const StopSignal& stop)
    : port_(port),
      timing_(timing),
      modbus_(modbus),
      trace_(trace),
      stats_(stats),
      events_(events),
      console_(console),
      stop_(stop) {
    // Dated back by one silence, so the first frame does not have to wait.
    lastActivityUs_ = NowUs() - timing_.silenceUs;
}

void Line::Trace(const std::string& text) {
    if (trace_) console_.Trace(IsoTime(WallMs()) + " " + text);
}

// The frame goes into the kept frames whether or not tracing is on; only the console line depends
// on it.
void Line::TraceFrame(char direction, const QByteArray& bytes, const std::string& note) {
    stats_.frames.Add(WallMs(), direction, bytes, note);
    if (trace_) Trace(FrameText(direction, bytes, note));
}

std::string Line::AnswerNote(const Exchange& ex) const {
    ExceptionReply reply;
    if (ex.answer.isEmpty()) {
        return "nothing within " + std::to_string(timing_.timeoutUs / 1000) + " ms";
    }
    // Tested before the length, so a five-byte exception to a request expecting 9 bytes is
    // described as an exception and not as "(5 of 9 bytes)".
    if (modbus_ && ParseExceptionReply(ex.answer, &reply)) return DescribeException(reply);
    if (ex.expected > 0 && ex.answer.size() != ex.expected) {
        return "(" + std::to_string(ex.answer.size()) + " of " + std::to_string(ex.expected) +
               " bytes)";
    }
    return "";
}

Exchange Line::Transact(const ComFrame& frame) {
    Exchange ex;
    ex.request = frame.bytes.left(frame.length);
    ex.expected = frame.responseLength;
    ex.var = frame.var;
    ex.startUs = NowUs();
    // A short exception reply ends the answer at once instead of after the gap.
    const std::function<bool(const QByteArray&)> exceptionDone = [](const QByteArray& answer) {
        ExceptionReply reply;
        return ParseExceptionReply(answer, &reply);
    };

    if (port_.isOpen()) {
        // Waits for the later of two times: the silence after the last activity, and the guard
        // left by an incomplete answer.
        IoResult io = port_.AwaitSilence(
            std::max(lastActivityUs_ + timing_.silenceUs, lateGuardUntilUs_), stop_);
        if (io == IoResult::Ok) {
            TraceFrame('>', ex.request, "");
            ex.sentUs = NowUs();
            io = port_.Send(ex.request, stop_);
        }
        if (io == IoResult::Stopped) {
            ex.stopped = true;
            return ex;
        }
        if (io == IoResult::Lost) {
            Down(port_.lastError());
        } else {
            ex.sent = true;
            stats_.framesSent.fetch_add(1);
            lastActivityUs_ = port_.transmitEndUs();
            // An expected length of 0 means no answer is due, so the exchange is over once the
            // frame is out.
            if (ex.expected != 0) {
                io = port_.Receive(ex.expected > 0 ? ex.expected : kAnyLength, timing_.timeoutUs,
                                   timing_.gapUs, &ex.answer, &lastActivityUs_, stop_,
                                   modbus_ ? exceptionDone : nullptr);
                if (io == IoResult::Stopped) {
                    ex.stopped = true;
                    return ex;
                }
                if (io == IoResult::Lost) {
                    Down(port_.lastError());
                    // Part of an answer cut off by the loss is dropped. `sent` stays true, so the
                    // waiting branch below is skipped.
                    ex.answer.clear();
                }
                // With 9 bytes expected, 9 bytes or a Modbus exception count as whole, and 7 bytes
                // do not. With a length of -1 a single byte is enough.
                const bool whole = ex.expected < 0 ? !ex.answer.isEmpty()
                                                   : ex.answer.size() >= ex.expected ||
                                                         (modbus_ && exceptionDone(ex.answer));
                // The rest of the answer may still be on its way; holding back the next request
                // keeps those bytes from being read as its answer.
                if (!whole) lateGuardUntilUs_ = NowUs() + timing_.lateGuardUs;
            }
        }
    }
    if (!ex.sent) {
        ex.sentUs = NowUs();
        TraceFrame('>', ex.request, "(link down, not sent)");
        // Spends the time a silent station would have cost, so a caller that keeps sending on a
        // dead link does not spin.
        if (!stop_.SleepFor(ex.expected != 0 ? timing_.timeoutUs : timing_.silenceUs)) {
            ex.stopped = true;
            return ex;
        }
    }
    if ((trace_ || stats_.frames.keeping()) && ex.expected != 0) {
        std::string note = AnswerNote(ex);
        const std::string dropped = port_.DroppedNote();
        if (!dropped.empty()) note += (note.empty() ? "" : "; ") + dropped;
        TraceFrame('<', ex.answer, note);
    }
    ex.endUs = NowUs();
    return ex;
}

void Line::Down(const std::string& why) {
    port_.Close();
    stats_.linkUp.store(false);
    downSinceUs_ = NowUs();
    stats_.linkChangedWallMs.store(WallMs());
    backoffUs_ = kFirstBackoffUs;
    nextReopenUs_ = downSinceUs_ + backoffUs_;
    // Forgotten here so that the first failed reopening of a new outage is reported even if its
    // text is the same as last time.
    lastReopenError_.clear();
    Event e;
    e.type = EventType::Link;
    e.outcome = "down";
    e.detail = why;
    events_.Post(std::move(e));
}

// Makes at most one attempt a call, and none before its time has come.
void Line::KeepAlive() {
    if (port_.isOpen() || NowUs() < nextReopenUs_) return;
    std::string error;
    if (port_.Open(&error)) {
        stats_.linkUp.store(true);
        stats_.linkChangedWallMs.store(WallMs());
        Event e;
        e.type = EventType::Link;
        e.outcome = "up";
        e.downSeconds = static_cast<double>(NowUs() - downSinceUs_) / 1e6;
        events_.Post(std::move(e));
        lastActivityUs_ = NowUs();
        return;
    }
    // A failure that repeats with the same text is noted once, not at every attempt.
    if (error != lastReopenError_) {
        console_.Note("reopen failed: " + error);
        lastReopenError_ = error;
    }
    // The waits run 100, 200, 400, 800 and 1600 ms, then stay at 2 s until Down starts them over.
    backoffUs_ = std::min(backoffUs_ * 2, kLongestBackoffUs);
    nextReopenUs_ = NowUs() + backoffUs_;
}

}  // namespace host
