// The answers one station owes. A station on a serial line answers one
// request at a time, in order, and a request it has not answered within its
// time-out may still be answered at any time: its answer is owed. Modbus RTU
// carries no transaction id, so an owed answer of the same shape as the
// answer awaited would pass every check. The line therefore never sends a
// request whose answer could be taken for an owed one, except the very
// request that went unanswered again (its answer, late or not, is for the
// same addresses); it first asks the station something whose answer nothing
// else looks like (a sync), and an answer that can only be the awaited
// request's proves the station has finished everything before it.
//
// Shapes: answers of one function look alike whatever their length could
// be, since an exception answer carries the function alone; a diagnostics
// echo is told by its bytes, which carry a data word of the line's own.
#ifndef VEXOLAN_HOST_OWED_ANSWERS_H
#define VEXOLAN_HOST_OWED_ANSWERS_H

#include <QtCore/QByteArray>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <set>

namespace host {

// Modbus function 8 (diagnostics), sub-function 0: the station echoes the
// request.
constexpr int kSyncFunction = 8;

struct SentRequest {
    QByteArray bytes;  // the request as sent, CRC included
    int function = 0;
    int answerLength = 0;  // bytes of its whole answer (not an exception)
    int64_t sentUs = 0;
};

// What an answer that passed its CRC was, of one station's requests.
enum class AnswerOf {
    Awaited,  // the request in flight's, to be handed on
    Owed,     // an earlier request's, come late: thrown away
    Stray,    // no request sent and not answered has this answer
};

struct AnswerVerdict {
    AnswerOf of = AnswerOf::Stray;
    // How long after the request it settled the answer came.
    int64_t answerUs = -1;
    bool late = false;  // it answered a request sent before the one in flight
};

class OwedAnswers {
  public:
    // The requests kept one by one. A station that never answers would
    // otherwise owe one more with every sync: past this the oldest are
    // kept by their function alone, which still asks a sync before any
    // request of that function.
    static constexpr size_t kKept = 64;

    // True when `request` may not go out before a sync: an owed answer
    // could be taken for its answer, and it is not the very request that
    // went unanswered, sent again.
    bool NeedsSync(const QByteArray& request, int function) const;
    // The request goes out now; it is owed until an answer settles it.
    void Sent(SentRequest request, int64_t atUs);
    // Judges an answer with a good CRC from this station, heard while the
    // last request sent is awaited (`awaiting`) or after its wait ended, and
    // settles what it answers: every request before it too, since the
    // station answers in order.
    AnswerVerdict Heard(const QByteArray& answer, int64_t atUs, bool awaiting);
    // A sync was answered: nothing sent before it is owed any more.
    void Clear() {
        owed_.clear();
        functions_.clear();
    }

    // True when requests of `function` are owed that are kept by their
    // function alone: their answers' lengths are not known any more.
    bool LostTrackOf(int function) const { return functions_.count(function) > 0; }

    size_t size() const { return owed_.size(); }
    bool empty() const { return owed_.empty() && functions_.empty(); }
    const std::deque<SentRequest>& requests() const { return owed_; }

  private:
    std::deque<SentRequest> owed_;  // oldest first; the last is the latest sent
    std::set<int> functions_;       // of the oldest, past kKept
};

// For a station without function 8: a read the station answered before
// (`answered`, functions 1 to 4), of a quantity whose answer has a length no
// owed answer of that function has, so that its whole answer can be no owed
// one's. False when no such quantity is near the one answered.
bool ReadOfAnotherLength(const SentRequest& answered, const OwedAnswers& owed, SentRequest* out);

}  // namespace host

#endif  // VEXOLAN_HOST_OWED_ANSWERS_H
