// The host's book of a run on a faulty line: every write and one-shot read it
// queued, and every transaction the driver finished, in the one order in
// which they reached the driver's queues. Replaying the book against the
// documented queue rules says what must have become of each request: sent
// and answered, given up with a code, dropped by a give-up, or replaced by a
// newer write to the same target while it waited. Nothing else is allowed.
#ifndef VEXOLAN_TESTS_FAULTS_LEDGER_H
#define VEXOLAN_TESTS_FAULTS_LEDGER_H

#include <cstddef>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace faults {

// One SetRegisterData call that queues exactly one record.
struct WriteEntry {
    int hostKey = 0;
    int hostItem = 0;
    int area = 0;
    int address = 0;          // bit or word offset
    int count = 0;            // 1 for a bit
    std::vector<int> values;  // a 0/1 per bit or a 16-bit value per word
    int queueLength = 0;      // what SetRegisterData returned
};

// One request of a one-shot read, as the driver cuts it.
struct ReadPiece {
    int address = 0;  // bit areas: first bit of a whole byte; word areas: word
    int count = 0;    // bytes for bit areas, words otherwise
};

// One AddListOnceReadVar call.
struct ReadEntry {
    int hostKey = 0;
    int hostItem = 0;
    int area = 0;
    std::vector<ReadPiece> pieces;
    int queueLength = 0;  // what AddListOnceReadVar returned
};

struct CallbackSeen {
    int hostKey = 0;
    int hostItem = 0;
    int outcome = 0;
};

// The record DataCom returned for a transaction it ended (status not 0),
// and the one-shot callbacks made during that call.
struct Finished {
    int accessKind = 0;
    int hostKey = 0;
    int hostItem = 0;
    int area = 0;
    int address = 0;
    int count = 0;
    int station = 0;
    int status = 0;
    std::vector<CallbackSeen> callbacks;
};

// Appended to only while the host holds the lock that orders its queueing
// calls against DataCom.
struct Ledger {
    enum class Kind { Write, Read, Finish };
    struct Event {
        Kind kind;
        size_t index;
    };
    std::vector<WriteEntry> writes;
    std::vector<ReadEntry> reads;
    std::vector<Finished> finished;
    std::vector<Event> events;
};

bool IsGiveUp(int status);
// The codes DataCom may return for a finished record with this hostKey on
// the standard path.
bool IsDocumentedStatus(int status, int hostKey);

enum class WriteFate { Waiting, Accepted, GivenUp, Dropped, Replaced };
enum class ReadFate { Waiting, Read, GivenUp, Dropped };

struct WriteOutcome {
    WriteFate fate = WriteFate::Waiting;
    int status = 0;  // Accepted / GivenUp: the code; Dropped: the give-up's code
    size_t by = 0;   // Accepted / GivenUp / Dropped: finished index; Replaced: write index
};

struct ReadOutcome {
    ReadFate fate = ReadFate::Waiting;
    int status = 0;
    int callbacks = 0;
    std::vector<size_t> piecesRead;  // pieces answered and decoded
};

struct Replay {
    std::vector<WriteOutcome> writes;
    std::vector<ReadOutcome> reads;
    std::vector<size_t> sentWrites;  // write indexes in the order their transactions ended
    // Departures from the queue rules. The replay stops at the first one
    // that leaves its queues unlike the driver's: what follows would only
    // repeat it.
    std::vector<std::string> problems;
    std::map<int, int> giveUpsByCode;
    std::map<std::tuple<int, int, int>, int> cyclicBlocks;  // (area, address, count) -> answers
};

// `station` is the station every record carries in single-station mode.
Replay ReplayLedger(const Ledger& ledger, int station);

std::string Describe(const WriteEntry& w);
std::string Describe(const Finished& f);

}  // namespace faults

#endif  // VEXOLAN_TESTS_FAULTS_LEDGER_H
