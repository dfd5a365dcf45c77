// Writes and one-shot reads on their way through the driver, each with an
// id under which its outcome is posted to the event log. Every write record
// ends as exactly one of accepted, given up, dropped (after a give-up),
// refused, image (run mode without the PLC) or unfinished (the run ended
// first), or not confirmed (its echo could have been another request's and
// its read-back found other values); every one-shot read as read, given up,
// dropped, refused or unfinished.
//
// A write accepted on an echo that could have been another request's (a
// late one, after a time-out of the station) is read back before it is
// reported: accepted when the PLC holds it, not confirmed otherwise, with
// what the PLC holds, and then sent again once if no newer write to the
// target waits (a record event "not confirmed ... sent again", then the
// second sending's outcome). Those read-backs are the book's own one-shot
// reads.
//
// The driver's queues take 1024 entries and then drop silently, and a newer
// write to the same target replaces a waiting one, which would leave the
// older without an outcome. So requests wait here until the driver has room
// and until no earlier write to an overlapping target is on its way; they
// are fed in the order they came.
#ifndef VEXOLAN_HOST_REQUEST_BOOK_H
#define VEXOLAN_HOST_REQUEST_BOOK_H

#include <algorithm>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "drive/record_tally.h"
#include "input/requests.h"
#include "vexolan/vexolan.h"

namespace host {

class DriverLibrary;
class EventLog;
struct Event;
struct LinkStats;

// hostItem of the host's own records; the driver's cyclic blocks carry
// kVexolanCyclicKey and kVexolanCyclicItem.
constexpr int kWriteItem = 0;
constexpr int kOnceReadItem = 1;
constexpr int kReadBackItem = 2;

class RequestBook {
  public:
    // Registers the one-shot read callback with the driver.
    RequestBook(DriverLibrary& driver, const ComInfo& info, EventLog& events, LinkStats& stats);
    RequestBook(const RequestBook&) = delete;
    // How many coils the driver puts in one write record: 1, or with the
    // write function 15 up to 8 * blockSize.
    void SetCoilsPerRecord(int coils) { coilsPerRecord_ = std::max(coils, 1); }
    RequestBook& operator=(const RequestBook&) = delete;

    // Any thread. Queues a checked request (see CheckWrite, CheckReadOnce)
    // and returns its id; its outcome appears later as an event with this id.
    uint64_t SubmitWrite(WriteRequest request);
    uint64_t SubmitReadOnce(ReadOnceRequest request);
    // Any thread: nothing waits here and nothing is on its way.
    bool Idle() const;
    // Any thread: requests not yet handed to the driver in full.
    size_t Waiting() const;

    // The communication thread only, between transactions.
    // Hands waiting requests to the driver as far as its queues have room.
    void Feed();
    // A finished transaction (status not 0) of a write, one-shot read or
    // read-back record; `exception` is the Modbus exception code of the last
    // answer or -1. `echoInDoubt`: a write's echo was accepted while an
    // earlier request's answer of the same shape could still arrive late.
    void Finished(const VarRecord& var, int status, int exception, bool echoInDoubt = false);
    // After a give-up: the driver has dropped its waiting writes and
    // one-shot reads, all of them with one station on the line, else those
    // of `station`.
    void DropWaiting(int station);
    // At the end of the run: whatever has not finished.
    void Finish();

  private:
    struct Write {
        uint64_t id;
        WriteRequest request;
        int station;
        int records = 0;  // the records it is cut into (fewer after a refusal)
        int fed = 0;      // handed to the driver
        int finished = 0;
        RecordTally tally{};  // how its records ended; the write's outcome once complete
        bool settled = false;
        int confirming = 0;  // records accepted, their read-back or resend on its way
    };
    struct Read {
        uint64_t id;
        ReadOnceRequest request;
        int station;
        int pieces = 0;  // requests the driver cuts it into
        int piecesDone = 0;
        bool fed = false;
        bool finished = false;
        int exception = -1;     // of the last answer of a given-up piece
        bool readBack = false;  // the book's own read of a written record
    };
    // A written record whose echo is in doubt.
    struct Confirm {
        uint64_t writeId;
        uint64_t readId;  // its read-back while one is on its way; else 0
        int first;        // the record's first element in the write's values
        int count;
        bool resent = false;  // sent again once already
    };
    struct Callback {
        int hostKey, hostItem, outcome;
    };

    static void OnOnceRead(int tag, int hostKey, int hostItem, int outcome);
    void CollectCallbacks();
    void FeedWrites();
    void FeedReads();
    bool FeedRecord(Write& w);
    int QueueRecord(const Write& w, int first, int count);
    void StartReadBack(Write& w, int first, int count, bool resent);
    void ReadBackDone(const Read& r, const char* failure);
    void FinishConfirm(std::vector<Confirm>::iterator c, const char* outcome,
                       const std::string& detail, const std::vector<uint16_t>* held);
    // The event of a read-back record: which record of which write, and
    // what the PLC was found to hold when it was read.
    Event ConfirmEvent(const Write& w, const Confirm& c, const std::string& outcome,
                       const std::string& detail, const std::vector<uint16_t>* held) const;
    bool NewerWriteWaits(const Write& w) const;
    Write* OnTheWay(uint64_t id);
    bool OverlapsOnTheWay(const Write& w) const;
    int Records(const WriteRequest& w) const;
    int Pieces(const ReadOnceRequest& r) const;
    int RecordWords(const Write& w) const;               // elements a record takes
    int RecordOffset(const Write& w, int record) const;  // of record number `record`, from 1
    // A record event for `records` records from number `first`, counted in
    // the write's tally; the write's own outcome follows once all ended.
    void PostWrite(Write& w, const char* outcome, int first, int records,
                   const std::string& detail);
    void Settle(Write& w);
    void PostRead(const Read& r, const char* outcome, const std::string& detail, bool values);

    DriverLibrary& driver_;
    const ComInfo& info_;
    EventLog& events_;
    LinkStats& stats_;

    mutable std::mutex mutex_;
    uint64_t nextId_ = 1;
    std::deque<Write> waitingWrites_;  // in order; the front may be partly fed
    std::deque<Read> waitingReads_;
    std::vector<Write> writesOnTheWay_;
    std::vector<Read> readsOnTheWay_;
    std::vector<Confirm> confirms_;
    bool dropExplained_ = false;  // the note on a single-station give-up's drop is out
    int writeRecordsOnTheWay_ = 0;
    int coilsPerRecord_ = 1;
    int readPiecesOnTheWay_ = 0;

    static std::mutex callbackMutex_;
    static std::vector<Callback> callbacks_;
};

}  // namespace host

#endif  // VEXOLAN_HOST_REQUEST_BOOK_H
