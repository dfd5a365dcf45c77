#include "drive/scan_line.h"

#include <algorithm>
#include <functional>

#include "drive/line_notes.h"
#include "link/answer_frames.h"
#include "link/frame_log.h"
#include "link/stop_signal.h"
#include "link/wall_clock.h"

namespace host {
namespace {

// Frames taken in one window at the most: each answers some request, so
// more would be a device talking on its own, which ends the window.
constexpr int kFramesPerWindow = 8;

}  // namespace

ScanLine::ScanLine(LinkPort& port, const LineTiming& timing, bool modbus, bool trace,
                   LineNotes& notes, const StopSignal& stop)
    : port_(port), timing_(timing), modbus_(modbus), trace_(trace), notes_(notes), stop_(stop) {
    lastActivityUs_ = NowUs() - timing_.silenceUs;
}

void ScanLine::TraceFrame(char direction, const QByteArray& bytes, const std::string& note) {
    if (trace_) notes_.Trace(IsoTime(WallMs()) + " " + FrameText(direction, bytes, note));
}

StationAsk ScanLine::Ask(const QByteArray& request, int station) {
    StationAsk ask;
    ask.io = port_.AwaitSilence(lastActivityUs_ + timing_.silenceUs, stop_, nullptr);
    carry_.clear();
    if (ask.io != IoResult::Ok) return ask;
    TraceFrame('>', request, "");
    ask.sentUs = NowUs();
    ask.io = port_.Send(request, stop_);
    if (ask.io != IoResult::Ok) return ask;
    lastActivityUs_ = port_.transmitEndUs();
    // The private link's answers name no request; a Modbus answer names
    // its function, so a station's late answer to an earlier request is not
    // taken for its answer to this one.
    const int function = modbus_ && request.size() > 1 ? static_cast<uint8_t>(request[1]) : -1;
    Collect(station, function, lastActivityUs_ + timing_.timeoutUs, &ask);
    if (ask.io == IoResult::Ok && ask.own.isEmpty() && ask.others.empty() && ask.noise.isEmpty()) {
        TraceFrame('<', {}, "nothing within " + std::to_string(timing_.timeoutUs / 1000) + " ms");
    }
    return ask;
}

StationAsk ScanLine::Listen(int64_t forUs) {
    StationAsk ask;
    ask.sentUs = NowUs();
    Collect(-1, -1, ask.sentUs + forUs, &ask);
    return ask;
}

void ScanLine::Collect(int station, int function, int64_t untilUs, StationAsk* ask) {
    for (int frames = 0; frames < kFramesPerWindow; ++frames) {
        QByteArray frame;
        int64_t endUs = 0;
        ask->io = NextFrame(untilUs, &frame, &endUs);
        if (ask->io != IoResult::Ok || frame.isEmpty()) break;
        lastActivityUs_ = std::max(lastActivityUs_, endUs);
        const int from = AnswerStation(frame, modbus_);
        // Only a whole answer is sure to have its function byte.
        const bool itsFunction =
            from >= 0 && (function < 0 || (static_cast<uint8_t>(frame[1]) & 0x7F) == function);
        if (from == station && itsFunction) {
            TraceFrame('<', frame, "");
            ask->own = frame;
            ask->ownWhole = true;
            ask->endUs = endUs;
            return;
        }
        if (from >= 0) {
            // Another station's answer took the asked one's place; its own
            // may follow, as late as it would have been on a quiet line.
            TraceFrame('<', frame,
                       "station " + std::to_string(from) + "'s answer" +
                           (from == station ? " to an earlier request" : ""));
            ask->others.push_back({from, frame, endUs});
            untilUs = std::max(untilUs, endUs + timing_.timeoutUs);
            continue;
        }
        if (station >= 0 && static_cast<uint8_t>(frame[0]) == station) {
            TraceFrame('<', frame, "(broken answer)");
            ask->own = frame;
            ask->endUs = endUs;
            return;
        }
        TraceFrame('<', frame, "(no station's answer)");
        ask->noise.append(frame);
    }
    ask->endUs = NowUs();
}

IoResult ScanLine::NextFrame(int64_t untilUs, QByteArray* frame, int64_t* endUs) {
    const auto whole = [&](const QByteArray& bytes) {
        const int length = AnswerLength(bytes, modbus_);
        return length > 0 && bytes.size() >= length;
    };
    QByteArray bytes = carry_;
    carry_.clear();
    *endUs = NowUs();
    if (!whole(bytes)) {
        // A frame begun goes on within the gap; a new one has until `untilUs`.
        const int64_t firstUs =
            bytes.isEmpty() ? untilUs - std::max(NowUs(), port_.transmitEndUs()) : timing_.gapUs;
        if (firstUs <= 0 && bytes.isEmpty()) return IoResult::Ok;
        const QByteArray begun = bytes;
        QByteArray more;
        const IoResult io = port_.Receive(
            kLongestAnswer - begun.size(), std::max<int64_t>(firstUs, 0), timing_.gapUs, &more,
            endUs, stop_, [&](const QByteArray& got) { return whole(begun + got); });
        if (io != IoResult::Ok) return io;
        bytes.append(more);
    }
    const int length = AnswerLength(bytes, modbus_);
    if (length > 0 && bytes.size() > length) {
        carry_ = bytes.mid(length);
        bytes.truncate(length);
    }
    *frame = bytes;
    return IoResult::Ok;
}

}  // namespace host
