#include "drive/line.h"

#include <algorithm>
#include <functional>

#include "drive/event_log.h"
#include "drive/line_notes.h"
#include "drive/link_stats.h"
#include "link/frame_log.h"
#include "link/link_port.h"
#include "link/stop_signal.h"
#include "link/wall_clock.h"
#include "link/wire_text.h"

namespace host {
namespace {

// A frame that takes an answer of any length (responseLength -1) reads until
// the line falls silent, up to this many bytes.
constexpr int kAnyLength = 256;

constexpr int64_t kFirstBackoffUs = 100000;
constexpr int64_t kLongestBackoffUs = 2000000;

}  // namespace

Line::Line(LinkPort& port, const LineTiming& timing, bool modbus, bool trace, LinkStats& stats,
           EventLog& events, LineNotes& notes, const StopSignal& stop)
    : port_(port),
      timing_(timing),
      modbus_(modbus),
      trace_(trace),
      stats_(stats),
      events_(events),
      notes_(notes),
      stop_(stop) {
    lastActivityUs_ = NowUs() - timing_.silenceUs;
}

void Line::Trace(const std::string& text) {
    if (trace_) notes_.Trace(IsoTime(WallMs()) + " " + text);
}

void Line::TraceFrame(char direction, const QByteArray& bytes, const std::string& note) {
    stats_.frames.Add(WallMs(), direction, bytes, note);
    if (trace_) Trace(FrameText(direction, bytes, note));
}

std::string Line::AnswerNote(const Exchange& ex) const {
    if (ex.answer.isEmpty()) {
        return "nothing within " + std::to_string(TimeoutUs(ex.station) / 1000) + " ms";
    }
    if (ex.answerKind == AnswerKind::Exception) {
        const auto byte = [&](int i) { return static_cast<uint8_t>(ex.answer[i]); };
        return DescribeException({byte(0), byte(1) & 0x7F, ex.exception});
    }
    if (ex.expected > 0 && ex.answer.size() != ex.expected) {
        return "(" + std::to_string(ex.answer.size()) + " of " + std::to_string(ex.expected) +
               " bytes)";
    }
    return "";
}

Line::StationTimes& Line::Station(int station) {
    const auto found = stations_.find(station);
    if (found != stations_.end()) return found->second;
    StationTimes& s = stations_[station];
    s.timeoutUs = timing_.timeoutUs;
    s.guardUs = timing_.lateGuardUs;
    Publish(station, s);
    return s;
}

int64_t Line::TimeoutUs(int station) const {
    const auto found = stations_.find(station);
    return found != stations_.end() ? found->second.timeoutUs : timing_.timeoutUs;
}

bool Line::AnswerMayBeLate(int station, int64_t atUs) const {
    const auto found = stations_.find(station);
    if (found == stations_.end()) return false;
    const auto& list = found->second.unanswered;
    return std::any_of(list.begin(), list.end(),
                       [&](const StationTimes::Unanswered& u) { return atUs < u.untilUs; });
}

bool Line::SameShapeMayBeLate(const Exchange& ex) const {
    const auto found = stations_.find(ex.station);
    if (found == stations_.end() || ex.answer.isEmpty()) return false;
    const auto& list = found->second.unanswered;
    return std::any_of(list.begin(), list.end(), [&](const StationTimes::Unanswered& u) {
        return ex.endUs < u.untilUs && u.function == ex.function && u.expected == ex.answer.size();
    });
}

// The one reading of the answer that everyone after the line goes by.
void Line::Classify(Exchange& ex) const {
    ExceptionReply reply;
    if (ex.answer.isEmpty()) {
        ex.answerKind = AnswerKind::Nothing;
    } else if (modbus_ && ParseExceptionReply(ex.answer, &reply)) {
        ex.answerKind = AnswerKind::Exception;
        ex.exception = reply.code;
    } else if (ex.expected < 0 || ex.answer.size() >= ex.expected) {
        ex.answerKind = AnswerKind::Whole;
    } else {
        ex.answerKind = AnswerKind::Cut;
    }
}

void Line::Publish(int station, const StationTimes& s) {
    stats_.SetStation(station, {s.timeoutUs, s.guardUs, s.slowestUs});
}

// The answer of the request that timed out came after all: the station
// answers that late, and a time-out that covers it, with half as much again
// to spare, keeps the next late answer from ever needing the guard.
void Line::Learn(StationTimes& s, int station, int64_t answerUs) {
    s.silentGuards = 0;
    // The answer may have been an earlier request's, later still than it
    // seems: the guard stays at least as long as the lateness measured.
    const int64_t widest = timing_.lateGuardUs * kGuardWidening;
    if (s.guardUs < std::min(answerUs, widest)) {
        s.guardUs = std::min(answerUs, widest);
        Publish(station, s);
    }
    if (answerUs <= s.slowestUs) return;
    s.slowestUs = answerUs;
    const std::string answers = "station " + std::to_string(station) + " answers in " +
                                std::to_string(answerUs / 1000) + " ms";
    std::string detail;
    if (timing_.fixedTimeout) {
        detail = answers + "; time-out stays " + std::to_string(s.timeoutUs / 1000) +
                 " ms (--fixed-timeout), so its late answers are thrown away in the guard";
    } else {
        const int64_t most = std::min(timing_.timeoutUs * kTimeoutRaise, kLongestTimeoutUs);
        const int64_t raised = std::min(answerUs + answerUs / 2, most);
        if (raised <= s.timeoutUs) return;
        s.timeoutUs = raised;
        detail = answers + "; time-out now " + std::to_string(raised / 1000) + " ms" +
                 (raised == most ? " (the most it is raised to)" : "");
    }
    Publish(station, s);
    Event e;
    e.type = EventType::Notice;
    e.station = station;
    e.detail = detail;
    events_.Post(std::move(e));
}

// A second time-out in a row that the guard heard nothing after, the station
// having answered in between: either it missed the requests, or it answers
// later than the guard listens and its answers land in other requests'
// windows. A wider guard tells the two apart and measures the lateness. A
// station that answers nothing at all is away, not late: its time-outs cost
// no wider guard.
void Line::Widen(StationTimes& s, int station) {
    if (s.silentGuards > 0 && !s.answeredSince) return;
    s.answeredSince = false;
    if (++s.silentGuards < 2 || s.guardUs == 0) return;
    const int64_t widest = timing_.lateGuardUs * kGuardWidening;
    if (s.guardUs >= widest) return;
    s.guardUs = std::min(s.guardUs * 2, widest);
    Publish(station, s);
    Event e;
    e.type = EventType::Notice;
    e.station = station;
    e.detail = "station " + std::to_string(station) + ": " + std::to_string(s.silentGuards) +
               " time-outs in a row heard nothing after them; late guard now " +
               std::to_string(s.guardUs / 1000) + " ms";
    events_.Post(std::move(e));
}

void Line::GuardEnded(int64_t firstByteUs) {
    if (!guardAfterTimeout_) return;
    guardAfterTimeout_ = false;
    StationTimes& s = Station(guardStation_);
    auto& list = s.unanswered;
    list.erase(
        std::remove_if(list.begin(), list.end(),
                       [&](const StationTimes::Unanswered& u) { return u.untilUs <= NowUs(); }),
        list.end());
    // Its answer may still come, as late as the widest guard would have
    // waited for it; and when an earlier request's answer was also still to
    // come, the bytes heard may have been that one's.
    const bool heard = firstByteUs >= 0;
    if (!heard || !list.empty()) {
        list.push_back({guardFunction_, guardExpected_,
                        guardSentUs_ + s.timeoutUs + timing_.lateGuardUs * kGuardWidening});
    }
    if (heard) {
        Learn(s, guardStation_, firstByteUs - guardSentUs_);
    } else {
        Widen(s, guardStation_);
    }
}

Exchange Line::Transact(const ComFrame& frame) {
    Exchange ex;
    ex.request = frame.bytes.left(frame.length);
    ex.expected = frame.responseLength;
    ex.station = frame.var.station;
    ex.function = modbus_ && ex.request.size() > 1 ? static_cast<uint8_t>(ex.request[1]) : -1;
    ex.startUs = NowUs();
    const int station = ex.station;
    // A short exception reply ends the answer at once instead of after the
    // gap: asked of the answer so far while it comes in.
    const std::function<bool(const QByteArray&)> exceptionDone = [](const QByteArray& answer) {
        ExceptionReply reply;
        return ParseExceptionReply(answer, &reply);
    };

    if (port_.isOpen()) {
        int64_t lateByteUs = -1;
        IoResult io = port_.AwaitSilence(
            std::max(lastActivityUs_ + timing_.silenceUs, lateGuardUntilUs_), stop_, &lateByteUs);
        if (io == IoResult::Ok) {
            GuardEnded(lateByteUs);
            TraceFrame('>', ex.request, "");
            ex.sentUs = NowUs();
            io = port_.Send(ex.request, stop_);
        }
        guardAfterTimeout_ = false;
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
            const int64_t sentUs = lastActivityUs_;
            if (ex.expected != 0) {
                StationTimes& times = Station(station);
                io = port_.Receive(ex.expected > 0 ? ex.expected : kAnyLength, times.timeoutUs,
                                   timing_.gapUs, &ex.answer, &lastActivityUs_, stop_,
                                   modbus_ ? exceptionDone : nullptr);
                if (io == IoResult::Stopped) {
                    ex.stopped = true;
                    return ex;
                }
                if (io == IoResult::Lost) {
                    Down(port_.lastError());
                    ex.answer.clear();
                }
                Classify(ex);
                const bool whole = ex.answeredWhole();
                if (!whole) lateGuardUntilUs_ = NowUs() + times.guardUs;
                if (whole) times.answeredSince = true;
                // While an unanswered request's answer may still come, the
                // answer taken may have been that one, and this request's own
                // then follows it, in about the time this one took: the line
                // is listened to that long before the next request, so the
                // answers do not stay one request behind.
                const int64_t now = NowUs();
                if (whole && AnswerMayBeLate(station, now)) {
                    lateGuardUntilUs_ = std::max(lateGuardUntilUs_,
                                                 now + (lastActivityUs_ - sentUs) + timing_.gapUs);
                }
                // Only silence is a time-out: a cut answer was the station's.
                if (ex.answer.isEmpty() && io == IoResult::Ok && times.guardUs > 0) {
                    guardAfterTimeout_ = true;
                    guardStation_ = station;
                    guardSentUs_ = sentUs;
                    guardFunction_ = ex.function;
                    guardExpected_ = ex.expected;
                }
            }
        }
    }
    if (!ex.sent) {
        ex.sentUs = NowUs();
        TraceFrame('>', ex.request, "(link down, not sent)");
        if (!stop_.SleepFor(ex.expected != 0 ? TimeoutUs(station) : timing_.silenceUs)) {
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
    lastReopenError_.clear();
    Event e;
    e.type = EventType::Link;
    e.outcome = "down";
    e.detail = why;
    events_.Post(std::move(e));
}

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
    if (error != lastReopenError_) {
        notes_.Note("reopen failed: " + error);
        lastReopenError_ = error;
    }
    backoffUs_ = std::min(backoffUs_ * 2, kLongestBackoffUs);
    nextReopenUs_ = NowUs() + backoffUs_;
}

}  // namespace host
