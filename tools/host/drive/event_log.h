// The happenings of a run (write outcomes, one-shot reads, give-ups, link
// down and up, notices) as one event record, kept in order and handed to
// every sink. How an event reads is output/event_text.h's.
#ifndef VEXOLAN_HOST_EVENT_LOG_H
#define VEXOLAN_HOST_EVENT_LOG_H

#include <QtCore/QString>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "drive/record_tally.h"
#include "input/protocol_address.h"
#include "input/value_types.h"
#include "vexolan/vexolan.h"

namespace host {

enum class EventType {
    Write,         // a write record's outcome
    WriteRequest,  // a write's outcome as a whole, once all its records ended
    ReadOnce,      // a one-shot read's outcome
    GiveUp,        // a cyclic or one-shot read transaction given up
    Link,          // the device went away or came back
    Notice,        // advice about the run, in `detail`
};

// A give-up whose cause is known already: each one after the first stands
// for the same happening, so it takes the place of the one before it with
// a count instead of filling the log.
enum class EventFold {
    None,
    KnownHole,     // the rare poll of a block the PLC does not have
    RestingProbe,  // the probe of a station that rests after giving up
};

struct Event {
    EventType type = EventType::Notice;
    // Write and ReadOnce: accepted, not confirmed, given up, dropped, refused,
    // image (run mode without the PLC), read, unfinished. WriteRequest: the
    // same when every record ended alike, else failed. GiveUp: what was given up
    // ("cyclic read", "one-shot read"). Link: down, up.
    std::string outcome;
    uint64_t id = 0;      // the request's id; 0 for none
    std::string request;  // the request as the operator gave it (not on a record's event)
    int record = 0;       // Write: the (first) record's number in its write, from 1
    int area = -1;
    QString address;  // address text, as the operator reads it (ShownAddress)
    int offset = -1;  // bit or word number in the area; -1 with protocol addresses
    int station = -1;
    int count = -1;           // bits or words; bytes for bit blocks
    int records = 0;          // write records a drop covers; WriteRequest: all of them
    RecordTally tally;        // WriteRequest: how its records ended
    int status = -1;          // the driver's result code; -1 none
    int exception = -1;       // Modbus exception code of the last answer; -1 none
    std::string detail;       // why: a link's reason, a refusal's cause, a notice
    double downSeconds = -1;  // Link up: how long the link was down
    bool hasValues = false;   // ReadOnce read: the values it read
    ValueType valueType = ValueType::U16;
    std::vector<uint16_t> raw;

    // Events of one fold and the same station and block are one event.
    EventFold fold = EventFold::None;

    // Stamped by EventLog::Post.
    uint64_t seq = 0;       // 1, 2, 3, ... in the order of posting
    int64_t wallMs = 0;     // wall-clock time of posting
    int repeats = 1;        // how many postings this event stands for, folded
    int64_t firstMs = 0;    // wall-clock time of the first of them
    uint64_t replaces = 0;  // the seq of the event it took the place of; 0 none
};

// Whether `b` is a repeat of `a` that takes its place.
bool FoldsInto(const Event& b, const Event& a);

// Where an event reads or writes: the area, its element `offset` and the
// address the operator reads for it. With protocol addresses the address is
// the element's own number, so no second number is given.
void PlaceEvent(Event& e, Addressing addressing, int area, int offset);

// An event about one of the driver's records: where it reads or writes (its
// own first element, which for a piece of a split block is not the first of
// the block whose address text it carries) and how its transaction ended.
Event RecordEvent(EventType type, const VarRecord& var, int status, int exception,
                  Addressing addressing);

// Receives every event in the order of posting. Emit runs on the posting
// thread with the log's lock held: it must not block and must not post.
class EventSink {
  public:
    virtual ~EventSink() = default;
    virtual void Emit(const Event& event) = 0;
};

// Thread-safe: any thread may post and read.
class EventLog {
  public:
    explicit EventLog(size_t keep = 2000) : keep_(keep) {}

    // Sinks are not owned and must outlive the log's use.
    void AddSink(EventSink* sink);
    void RemoveSink(EventSink* sink);

    // Stamps the event's seq and time, keeps it and hands it to the sinks.
    // A folded repeat of a kept event takes its place (a new seq, the count
    // one higher), so that repeats never push other events out. Returns its
    // seq.
    uint64_t Post(Event event);

    // The kept events with seq > `after`, oldest first; the log keeps the
    // latest `keep` events.
    std::vector<Event> Since(uint64_t after) const;
    uint64_t LastSeq() const;

  private:
    mutable std::mutex mutex_;
    size_t keep_;
    uint64_t seq_ = 0;
    std::deque<Event> kept_;
    std::vector<EventSink*> sinks_;
};

}  // namespace host

#endif  // VEXOLAN_HOST_EVENT_LOG_H
