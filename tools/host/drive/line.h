// The link's I/O: one request out and its answer back (Transact), the
// silent interval between frames, and keeping the link alive, a device
// that goes away being reopened with back-off. Knows nothing of the driver's
// result codes or of what a frame was for (its record stays with the caller);
// the link loop accounts for that.
#ifndef VEXOLAN_HOST_LINE_H
#define VEXOLAN_HOST_LINE_H

#include <QtCore/QByteArray>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "drive/answer_times.h"
#include "drive/owed_answers.h"
#include "vexolan/vexolan.h"

namespace host {

class EventLog;
class LineNotes;
class LinkPort;
class StopSignal;
struct LinkStats;

struct LineTiming {
    double charUs = 0;
    int64_t timeoutUs = 0;  // first byte of an answer
    int64_t gapUs = 0;      // silence that ends an answer
    int64_t silenceUs = 0;  // between frames
    // Before an answer: a station hears the end of a request only after
    // 3.5 characters of silence, so a cycle can be no faster.
    int64_t turnaroundUs = 0;
    int64_t pollUs = 0;  // when there is nothing to send
    // After an answer that did not come whole (a time-out or a cut answer):
    // how long the line is listened to before the next request. A station
    // that answers late puts its answer on the line while the next request
    // waits; an answer of the same shape would pass every check there.
    // This is where each station's guard starts: from the second time-out
    // in a row that its guard heard nothing after, the station having
    // answered in between, it doubles, up to kGuardWidening times this. 0
    // turns the guard off.
    int64_t lateGuardUs = 0;
    // false: a station whose late answer the guard catches gets a time-out
    // that covers it; true: every station keeps timeoutUs.
    bool fixedTimeout = false;
    // Modbus RTU on a line the host owns: the line keeps each station's
    // owed answers (see owed_answers.h) and syncs before a request whose
    // answer could be taken for one; the late guard is not used, and the
    // time-out follows the station's answer times.
    bool owedAnswers = false;
    // After a frame to station 0, which no station answers: the stations
    // are still executing it, and one that is hears nothing else.
    int64_t broadcastQuietUs = 0;
};

// How far the line widens a guard, and raises a time-out, over the start.
constexpr int64_t kGuardWidening = 4;
constexpr int64_t kTimeoutRaise = 10;
// The most a time-out may become, whatever it starts at: the option's bound.
constexpr int64_t kLongestTimeoutUs = 600000000;

// What an answer was, as the line made it out once when it came.
enum class AnswerKind {
    Nothing,    // silence, a broadcast, or a frame that did not go out
    Whole,      // as many bytes as expected (any, for an answer of any length)
    Exception,  // a Modbus exception reply
    Cut,        // bytes, but fewer than expected
};

// One request and what came back. Copies everything it needs of the frame,
// which belongs to the driver and may be gone after DataCom.
struct Exchange {
    QByteArray request;
    int expected = 0;   // answer bytes expected: 0 none (broadcast), -1 any length
    int station = 0;    // the station the request went to
    int function = -1;  // the request's Modbus function; -1 for private frames
    QByteArray answer;  // empty when nothing came
    AnswerKind answerKind = AnswerKind::Nothing;
    int exception = -1;    // the code of a Modbus exception reply; -1 for any other answer
    bool sent = false;     // false: the link was down and the frame did not go out
    bool stopped = false;  // a stop cut the exchange short; nothing may be concluded
    int64_t startUs = 0;   // monotonic: when the exchange began
    // When the request began to go out, after the silent interval and any
    // listening for a late answer: an answer's time counts from here.
    int64_t sentUs = 0;
    int64_t endUs = 0;  // when the answer ended, or the wait for it
    // Line time a sync took before the request (owed answers).
    int64_t syncUs = 0;
    // The request was held back: its station owes answers that its answer
    // could be taken for, and did not answer the sync. For the driver it is
    // an attempt without an answer.
    bool heldBack = false;

    // The station answered in full: an exception reply is an answer too.
    bool answeredWhole() const {
        return answerKind == AnswerKind::Whole || answerKind == AnswerKind::Exception;
    }
};

class Line {
  public:
    Line(LinkPort& port, const LineTiming& timing, bool modbus, bool trace, LinkStats& stats,
         EventLog& events, LineNotes& notes, const StopSignal& stop);

    const LineTiming& timing() const { return timing_; }
    // The time-out a station's answers are waited for now.
    int64_t TimeoutUs(int station) const;
    // True when a request to `station` went unanswered and its answer could
    // still arrive at `atUs`: it was not heard in the guard, and the latest a
    // widened guard would have waited for it had not passed.
    bool AnswerMayBeLate(int station, int64_t atUs) const;
    // The same for an unanswered request whose answer has the shape of the
    // one `exchange` took (function and length): that answer may have been
    // taken for this one, which no check can tell.
    bool SameShapeMayBeLate(const Exchange& exchange) const;

    // Sends the frame after the silent interval and collects its answer. Of
    // the frame it takes the bytes, the answer length and the station.
    // While the link is down the frame is not sent, and the exchange costs
    // what a silent line costs, so a dead link neither spins nor races
    // through the retries.
    Exchange Transact(const ComFrame& frame);
    // Reopens a lost device when its back-off has passed.
    void KeepAlive();
    bool tracing() const { return trace_; }
    // A line of --trace (stderr), led by the wall-clock time.
    void Trace(const std::string& text);

  private:
    // What the line has learned of one station's answers.
    struct StationTimes {
        // Owed answers on a line the host owns.
        OwedAnswers owed;
        AnswerTimes times;
        int silentSyncs = 0;    // syncs in a row that drew nothing
        bool answered = false;  // any request of the line's was answered
        bool noSync = false;    // learned: the station is silent to function 8
        // A request of each function the station answered whole, to settle
        // its owed answers with once it is silent to function 8.
        std::map<int, SentRequest> answeredRequests;
        int64_t timeoutUs = 0;
        int64_t guardUs = 0;
        int silentGuards = 0;        // time-outs in a row whose guard heard nothing
        bool answeredSince = false;  // a whole answer came after the last of them
        int64_t slowestUs = -1;      // the latest answer the guard measured
        // Requests whose answers were not heard and may still come.
        struct Unanswered {
            int function;  // Modbus function; -1 for private frames (length alone)
            int expected;  // answer bytes
            int64_t untilUs;
        };
        std::vector<Unanswered> unanswered;
    };
    StationTimes& Station(int station);
    // The owed-answers exchange: true unless a stop cut it short.
    bool TransactOwed(Exchange& ex);
    enum class Heard { Answer, Garbled, Silence, Stopped, Lost };
    // The next answer heard before `deadlineUs` (whole, with a good CRC),
    // or what came instead; bytes heard past an answer wait for the next call.
    Heard Listen(int64_t deadlineUs, QByteArray* out);
    enum class Synced { Settled, Unsettled, Stopped, Lost };
    Synced Sync(int station, StationTimes& s);
    QByteArray SyncRequest(int station, const StationTimes& s, SentRequest* sent);
    // An answer of `s` heard while its last request is awaited (or not):
    // judged, counted, traced and learned from.
    AnswerVerdict Judge(int station, StationTimes& s, const QByteArray& answer, bool awaiting);
    void LearnAnswerTime(int station, StationTimes& s, int64_t answerUs);
    bool NotSent(Exchange& ex);
    void Classify(Exchange& exchange) const;
    // The end of a guard: `firstByteUs` is when the first late byte came,
    // -1 when the guard heard nothing.
    void GuardEnded(int64_t firstByteUs);
    void Learn(StationTimes& s, int station, int64_t answerUs);
    void Widen(StationTimes& s, int station);
    void Publish(int station, const StationTimes& s);
    void Down(const std::string& why);
    void TraceFrame(char direction, const QByteArray& bytes, const std::string& note);
    std::string AnswerNote(const Exchange& exchange) const;

    LinkPort& port_;
    LineTiming timing_;
    bool modbus_;
    bool trace_;
    LinkStats& stats_;
    EventLog& events_;
    LineNotes& notes_;
    const StopSignal& stop_;

    int64_t lastActivityUs_ = 0;
    int64_t quietUntilUs_ = 0;      // after a broadcast
    QByteArray heard_;              // bytes heard past the last answer cut out
    uint16_t syncWord_ = 0;         // the data word of the last sync
    int64_t lateGuardUntilUs_ = 0;  // no request before this: a late answer may come
    // The guard after a time-out: the station, and when its request had
    // left, which late bytes are measured from.
    bool guardAfterTimeout_ = false;
    int guardStation_ = 0;
    int64_t guardSentUs_ = 0;
    int guardFunction_ = -1;
    int guardExpected_ = 0;
    std::map<int, StationTimes> stations_;
    int64_t backoffUs_ = 0;
    int64_t nextReopenUs_ = 0;
    int64_t downSinceUs_ = 0;
    std::string lastReopenError_;
};

}  // namespace host

#endif  // VEXOLAN_HOST_LINE_H
