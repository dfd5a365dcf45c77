// The station scan's exchange: a request out, then every frame that comes
// back until the asked station's own answer or its time-out, each frame
// taken for the station it names. A station that answers after its time-out
// puts its answer on the line while the next station is asked; the answer
// starts with its station's number and closes with its check, so it is
// told apart from the next station's answer and credited to its sender, and
// the line is listened to a time-out longer for the asked station's own.
// No guard is kept after a silent station, so a scan costs the wire's time:
// a time-out for each silent station, and the frames.
#ifndef VEXOLAN_HOST_SCAN_LINE_H
#define VEXOLAN_HOST_SCAN_LINE_H

#include <QtCore/QByteArray>
#include <cstdint>
#include <vector>

#include "drive/line.h"
#include "link/link_port.h"

namespace host {

class LineNotes;
class StopSignal;

// A whole answer heard from a station.
struct HeardAnswer {
    int station = 0;
    QByteArray bytes;
    int64_t endUs = 0;  // monotonic: when its last byte came
};

struct StationAsk {
    // The asked station's answer: whole, or its broken bytes (its number
    // first, its length or check wrong).
    QByteArray own;
    bool ownWhole = false;
    // Whole answers of other stations, or the asked one's to another request.
    std::vector<HeardAnswer> others;
    QByteArray noise;            // bytes that were no station's whole answer
    int64_t sentUs = 0;          // monotonic: when the request began to go out
    int64_t endUs = 0;           // when the own answer ended, or the wait for it
    IoResult io = IoResult::Ok;  // Lost or Stopped: nothing more can be asked
};

class ScanLine {
  public:
    ScanLine(LinkPort& port, const LineTiming& timing, bool modbus, bool trace, LineNotes& notes,
             const StopSignal& stop);

    StationAsk Ask(const QByteArray& request, int station);
    // Listens `forUs` for answers still on their way, after the last request.
    StationAsk Listen(int64_t forUs);

  private:
    // `function`: what the asked station's answer must answer; -1 any.
    void Collect(int station, int function, int64_t untilUs, StationAsk* ask);
    // One frame as its bytes declare it, the first byte by `untilUs`.
    IoResult NextFrame(int64_t untilUs, QByteArray* frame, int64_t* endUs);
    void TraceFrame(char direction, const QByteArray& bytes, const std::string& note);

    LinkPort& port_;
    LineTiming timing_;
    bool modbus_;
    bool trace_;
    LineNotes& notes_;
    const StopSignal& stop_;
    int64_t lastActivityUs_ = 0;
    // Bytes that came after a whole frame, in the same read: the next
    // frame's beginning.
    QByteArray carry_;
};

}  // namespace host

#endif  // VEXOLAN_HOST_SCAN_LINE_H
