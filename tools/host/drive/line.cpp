#include "drive/line.h"

#include <algorithm>
#include <functional>

#include "../../common/modbus_crc.h"
#include "drive/event_log.h"
#include "drive/line_notes.h"
#include "drive/link_stats.h"
#include "drive/rtu_answer.h"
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

    if (timing_.owedAnswers && modbus_) {
        if (port_.isOpen() && !TransactOwed(ex)) return ex;
    } else if (port_.isOpen()) {
        int64_t lateByteUs = -1;
        IoResult io = port_.AwaitSilence(
            std::max({lastActivityUs_ + timing_.silenceUs, lateGuardUntilUs_, quietUntilUs_}),
            stop_, &lateByteUs);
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
            if (ex.expected == 0 && station == 0) quietUntilUs_ = sentUs + timing_.broadcastQuietUs;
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
    if (!ex.sent && !ex.heldBack) {
        ex.sentUs = NowUs();
        TraceFrame('>', ex.request, "(link down, not sent)");
        if (!stop_.SleepFor(ex.expected != 0 ? TimeoutUs(station) : timing_.silenceUs)) {
            ex.stopped = true;
            return ex;
        }
    }
    if ((trace_ || stats_.frames.keeping()) && ex.expected != 0 && !ex.heldBack) {
        std::string note = AnswerNote(ex);
        const std::string dropped = port_.DroppedNote();
        if (!dropped.empty()) note += (note.empty() ? "" : "; ") + dropped;
        TraceFrame('<', ex.answer, note);
    }
    ex.endUs = NowUs();
    return ex;
}

// The rule of owed answers (owed_answers.h) on a line the host owns. The
// request goes out after a sync when its station owes an answer that could be
// taken for the request's; what is heard while it is awaited is cut into
// answers, and those of other stations and the owed ones are thrown away, so
// that the driver is handed only an answer that can be the request's own.
bool Line::TransactOwed(Exchange& ex) {
    const int station = ex.station;
    const bool broadcast = station == 0 || ex.expected == 0;
    IoResult io = port_.AwaitSilence(std::max(lastActivityUs_ + timing_.silenceUs, quietUntilUs_),
                                     stop_, nullptr);
    heard_.clear();
    if (io == IoResult::Stopped) return NotSent(ex);
    if (io == IoResult::Lost) {
        Down(port_.lastError());
        return true;
    }
    StationTimes& s = Station(station);
    if (!broadcast && ex.expected > 0 && s.owed.NeedsSync(ex.request, ex.function)) {
        const int64_t syncStartUs = NowUs();
        const Synced synced = Sync(station, s);
        ex.syncUs = NowUs() - syncStartUs;
        stats_.syncUs.fetch_add(ex.syncUs);
        if (synced == Synced::Stopped) return NotSent(ex);
        if (synced == Synced::Lost) {
            Down(port_.lastError());
            return true;
        }
        if (synced == Synced::Unsettled) {
            ex.heldBack = true;
            ex.sentUs = NowUs();
            stats_.requestsHeldBack.fetch_add(1);
            Trace(
                "station " + std::to_string(station) + " did not answer the sync: " +
                FrameText('>', ex.request, "held back, its answer could be taken for an owed one"));
            return true;
        }
        io = port_.AwaitSilence(lastActivityUs_ + timing_.silenceUs, stop_, nullptr);
        heard_.clear();
        if (io == IoResult::Stopped) return NotSent(ex);
        if (io == IoResult::Lost) {
            Down(port_.lastError());
            return true;
        }
    }
    TraceFrame('>', ex.request, "");
    ex.sentUs = NowUs();
    io = port_.Send(ex.request, stop_);
    if (io == IoResult::Stopped) return NotSent(ex);
    if (io == IoResult::Lost) {
        Down(port_.lastError());
        return true;
    }
    ex.sent = true;
    stats_.framesSent.fetch_add(1);
    lastActivityUs_ = port_.transmitEndUs();
    const int64_t sentUs = lastActivityUs_;
    if (broadcast) {
        if (station == 0) quietUntilUs_ = sentUs + timing_.broadcastQuietUs;
        if (ex.expected == 0) return true;
    }
    SentRequest sent{ex.request, ex.function, ex.expected, 0};
    s.owed.Sent(sent, sentUs);
    int64_t deadline = sentUs + s.timeoutUs;
    for (;;) {
        QByteArray heard;
        const Heard what = Listen(deadline, &heard);
        if (what == Heard::Stopped) return NotSent(ex);
        if (what == Heard::Lost) {
            Down(port_.lastError());
            break;
        }
        if (what == Heard::Silence) break;
        // Bytes that are no whole answer could be anyone's: the driver
        // judges them as this request's, and the request stays owed.
        if (what == Heard::Garbled) {
            ex.answer = heard;
            break;
        }
        const AnswerVerdict v = Judge(station, s, heard, true);
        if (v.of == AnswerOf::Awaited) {
            ex.answer = heard;
            break;
        }
        // An owed answer came: the station is through with the requests
        // before it, and may be answering this one next.
        if (v.of == AnswerOf::Owed) deadline = std::max(deadline, NowUs() + s.timeoutUs);
    }
    Classify(ex);
    if (ex.answerKind == AnswerKind::Whole) {
        SentRequest answered = sent;
        answered.sentUs = sentUs;
        s.answeredRequests[ex.function] = answered;
    }
    // Whole answers that came behind this one, read with it.
    for (QByteArray more; !heard_.isEmpty() && port_.isOpen();) {
        const Heard what = Listen(NowUs(), &more);
        if (what == Heard::Stopped) return NotSent(ex);
        if (what == Heard::Lost) {
            Down(port_.lastError());
            ex.answer.clear();
            Classify(ex);
        }
        if (what != Heard::Answer) break;
        Judge(station, s, more, false);
    }
    heard_.clear();
    return true;
}

bool Line::NotSent(Exchange& ex) {
    ex.stopped = true;
    return false;
}

Line::Heard Line::Listen(int64_t deadlineUs, QByteArray* out) {
    out->clear();
    RtuCut cut = FindRtuAnswer(heard_);
    if (cut.length == 0) {
        const int64_t now = std::max(NowUs(), port_.transmitEndUs());
        const int64_t waitUs =
            heard_.isEmpty() ? std::max<int64_t>(deadlineUs - now, 0) : timing_.gapUs;
        QByteArray chunk;
        const QByteArray before = heard_;
        const IoResult io = port_.Receive(
            kAnyLength, waitUs, timing_.gapUs, &chunk, &lastActivityUs_, stop_,
            [&before](const QByteArray& got) { return FindRtuAnswer(before + got).length > 0; });
        if (io == IoResult::Stopped) return Heard::Stopped;
        if (io == IoResult::Lost) return Heard::Lost;
        heard_ += chunk;
        // Bounded: a receive takes at most kAnyLength bytes, and what is no
        // answer leaves below.
        cut = FindRtuAnswer(heard_);
    }
    if (cut.length > 0) {
        if (cut.offset > 0 && trace_)
            Trace(FrameText('<', heard_.left(cut.offset), "(no answer: thrown away)"));
        *out = heard_.mid(cut.offset, cut.length);
        heard_.remove(0, cut.offset + cut.length);
        return Heard::Answer;
    }
    if (heard_.isEmpty()) return Heard::Silence;
    *out = heard_;
    heard_.clear();
    return Heard::Garbled;
}

AnswerVerdict Line::Judge(int station, StationTimes& s, const QByteArray& answer, bool awaiting) {
    const int from = static_cast<uint8_t>(answer[0]);
    if (from != station) {
        // Another station's answer teaches this one nothing.
        stats_.strayAnswers.fetch_add(1);
        if (trace_ || stats_.frames.keeping())
            TraceFrame('<', answer,
                       "(station " + std::to_string(from) + "'s, not awaited: thrown away)");
        return {};
    }
    const AnswerVerdict v = s.owed.Heard(answer, NowUs(), awaiting);
    s.answered = true;
    s.silentSyncs = 0;
    // A sync's answer, however late: the station does have function 8.
    if ((static_cast<uint8_t>(answer[1]) & 0x7F) == kSyncFunction) s.noSync = false;
    if (v.answerUs >= 0) LearnAnswerTime(station, s, v.answerUs);
    if (v.of == AnswerOf::Awaited) return v;
    (v.of == AnswerOf::Owed ? stats_.owedAnswers : stats_.strayAnswers).fetch_add(1);
    if (trace_ || stats_.frames.keeping()) {
        TraceFrame('<', answer,
                   v.of == AnswerOf::Owed
                       ? "(owed, " + std::to_string(v.answerUs / 1000) +
                             " ms after its request: thrown away)"
                       : std::string("(answers no request awaited: thrown away)"));
    }
    return v;
}

void Line::LearnAnswerTime(int station, StationTimes& s, int64_t answerUs) {
    s.times.Add(answerUs);
    s.slowestUs = s.times.slowestUs();
    if (timing_.fixedTimeout) return;
    const int64_t most = std::min(timing_.timeoutUs * kTimeoutRaise, kLongestTimeoutUs);
    const int64_t timeout = s.times.TimeoutUs(timing_.timeoutUs, most);
    if (timeout == s.timeoutUs) return;
    const int64_t was = s.timeoutUs;
    s.timeoutUs = timeout;
    Publish(station, s);
    // Told when it changes by a quarter or more, so that a time-out that
    // follows the answers closely does not fill the events.
    const int64_t by = timeout > was ? timeout - was : was - timeout;
    if (by * 4 < was) return;
    Event e;
    e.type = EventType::Notice;
    e.station = station;
    e.detail = "station " + std::to_string(station) + " answers in " +
               std::to_string(s.times.PercentileUs() / 1000) + " ms (" +
               std::to_string(AnswerTimes::kPercentile) + "th percentile); time-out now " +
               std::to_string(timeout / 1000) + " ms" +
               (timeout == most ? " (the most it is raised to)" : "");
    events_.Post(std::move(e));
}

// Function 8, sub-function 0 (return query data) with a data word of its
// own: the echo can be no other request's answer, and an exception answer
// (illegal function, from a station without diagnostics) is as distinct. A
// station learned silent to it is read instead: a request of a function no
// owed answer has that it answered before, else a read it answered before
// with a quantity whose answer no owed one can look like.
QByteArray Line::SyncRequest(int station, const StationTimes& s, SentRequest* sent) {
    if (s.noSync) {
        const auto& owed = s.owed.requests();
        for (const auto& answered : s.answeredRequests) {
            const int function = answered.first;
            const bool distinct = function != kSyncFunction &&
                                  std::none_of(owed.begin(), owed.end(), [&](const SentRequest& r) {
                                      return r.function == function;
                                  });
            if (!distinct) continue;
            *sent = answered.second;
            return answered.second.bytes;
        }
        // Only the functions it owes answers of: one of them at another
        // length. An exception answer to it settles nothing.
        for (const auto& answered : s.answeredRequests)
            if (ReadOfAnotherLength(answered.second, s.owed, sent)) return sent->bytes;
    }
    syncWord_ = static_cast<uint16_t>(syncWord_ + 1);
    QByteArray request;
    request.append(static_cast<char>(station));
    request.append(static_cast<char>(kSyncFunction));
    request.append('\0');
    request.append('\0');
    request.append(static_cast<char>(syncWord_ >> 8));
    request.append(static_cast<char>(syncWord_ & 0xFF));
    const uint16_t crc = tools::ModbusCrc16(reinterpret_cast<const uint8_t*>(request.constData()),
                                            static_cast<size_t>(request.size()));
    request.append(static_cast<char>(crc & 0xFF));
    request.append(static_cast<char>(crc >> 8));
    *sent = {request, kSyncFunction, static_cast<int>(request.size()), 0};
    return request;
}

Line::Synced Line::Sync(int station, StationTimes& s) {
    SentRequest sync;
    const QByteArray request = SyncRequest(station, s, &sync);
    TraceFrame('>', request,
               "(sync: station " + std::to_string(station) + " owes " +
                   std::to_string(s.owed.size()) + " answer" + (s.owed.size() > 1 ? "s" : "") +
                   ")");
    const IoResult io = port_.Send(request, stop_);
    if (io == IoResult::Stopped) return Synced::Stopped;
    if (io == IoResult::Lost) return Synced::Lost;
    stats_.framesSent.fetch_add(1);
    stats_.syncsSent.fetch_add(1);
    lastActivityUs_ = port_.transmitEndUs();
    s.owed.Sent(sync, lastActivityUs_);
    int64_t deadline = lastActivityUs_ + s.timeoutUs;
    for (;;) {
        QByteArray heard;
        const Heard what = Listen(deadline, &heard);
        if (what == Heard::Stopped) return Synced::Stopped;
        if (what == Heard::Lost) return Synced::Lost;
        if (what == Heard::Garbled) {
            if (trace_ || stats_.frames.keeping()) TraceFrame('<', heard, "(garbled)");
            return Synced::Unsettled;
        }
        if (what == Heard::Silence) break;
        const AnswerVerdict v = Judge(station, s, heard, true);
        if (v.of == AnswerOf::Awaited) {
            if (trace_ || stats_.frames.keeping()) TraceFrame('<', heard, "(sync answered)");
            return Synced::Settled;
        }
        if (v.of == AnswerOf::Owed) deadline = std::max(deadline, NowUs() + s.timeoutUs);
    }
    if (trace_ || stats_.frames.keeping())
        TraceFrame('<', QByteArray(),
                   "nothing within " + std::to_string(s.timeoutUs / 1000) + " ms (sync)");
    // Syncs in a row that drew nothing, not even an owed answer, from a
    // station that has answered before: it has no diagnostics and ignores
    // what it does not know (a busy station's owed answers come meanwhile).
    // After a few more, whatever it answered before.
    constexpr int kSilentSyncsToLearn = 3;
    constexpr int kSilentSyncsWithoutAnswers = 8;
    ++s.silentSyncs;
    if (!s.noSync && ((s.answered && s.silentSyncs >= kSilentSyncsToLearn) ||
                      s.silentSyncs >= kSilentSyncsWithoutAnswers)) {
        s.noSync = true;
        Event e;
        e.type = EventType::Notice;
        e.station = station;
        e.detail = "station " + std::to_string(station) +
                   " does not answer function 8 (diagnostics): its late answers are settled "
                   "with a read of another function from now on";
        events_.Post(std::move(e));
    }
    return Synced::Unsettled;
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
