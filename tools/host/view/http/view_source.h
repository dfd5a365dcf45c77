// What the browser view reads from the running tool and asks of it. The link
// loop's side implements ViewSource; the HTTP server only calls it, from its
// own threads, so every member must be safe to call at any time from any
// thread and must return quickly: it copies state out under a short lock and
// never waits for the line.
#ifndef VEXOLAN_HOST_HTTP_VIEW_SOURCE_H
#define VEXOLAN_HOST_HTTP_VIEW_SOURCE_H

#include <QtCore/QJsonArray>
#include <QtCore/QString>
#include <cstdint>
#include <string>
#include <vector>

#include "drive/quality.h"

namespace host {
namespace http {

// How long the line waits for one station's answers, as learned so far.
struct StationWait {
    int station = 0;
    int64_t timeoutUs = 0;
    int64_t lateGuardUs = 0;
    int64_t answersInUs = -1;  // the latest answer measured after a time-out; -1 none
};

// The link as the status line shows it. Times are wall-clock milliseconds
// since the epoch; rates are over the recent past as the source counts them.
struct LinkSnapshot {
    std::string device;    // "/dev/ttyUSB0" or "tcp 10.0.0.5:4001"
    std::string settings;  // "19200 8E1, Modbus RTU"
    std::string stations;  // "station 1" or "multi-station"
    int runMode = 2;
    bool linkUp = true;
    int64_t linkSinceMs = 0;  // when the link last went up or down
    double transactionsPerS = 0;
    double retriesPerMin = 0;
    double giveupsPerMin = 0;
    int64_t predictedCycleUs = 0;  // 0: no full pass yet
    int64_t measuredCycleUs = 0;
    double busLoad = -1;  // busy time / time of a pass (the scan period's); -1: not known
    uint64_t transactions = 0;
    uint64_t retries = 0;
    uint64_t giveups = 0;
    // Give-ups by the Modbus exception of the last answer (-1: none came) and
    // the driver's result code, with the words the terminal uses for them.
    struct GiveupCause {
        int exception = -1;
        int status = 0;
        std::string text;  // "exception 2 (illegal data address)", "no answer ..."
        uint64_t count = 0;
    };
    std::vector<GiveupCause> giveupCauses;
    // The driver's poll policy as the run switched it on.
    bool restingOn = false;
    bool holeLearningOn = false;
    // The last pass's bus time, station by station: what each took of the
    // pass, retries and time-outs included, and what a rest saved.
    struct StationShare {
        int station = 0;
        int blocks = 0;
        int64_t costUs = 0;
        int64_t failingUs = 0;  // attempts without a whole answer
        int sharePermille = 0;
        int restPasses = 0;  // 0: not resting
        int64_t savedUs = 0;
        bool neverAnswered = false;  // no accepted answer since the start
        int probeEveryPasses = 0;    // resting: its probes' pace once its rest has grown
        int64_t probeEveryUs = 0;
        bool named = false;  // worth naming on a long line: a share worth it, resting or failing
    };
    std::vector<StationShare> stationShares;
    int64_t savedUs = 0;                    // by the resting stations, in the last pass
    int64_t scanPeriodUs = 0;               // 0: none set
    std::vector<StationWait> stationWaits;  // by station number
};

using host::Quality;

// One screen variable with its typed value as the table shows it.
struct VariableRow {
    int index = 0;  // position in the variable file, stable for the run
    std::string name;
    int area = 0;
    std::string address;  // as written in the variable file
    int station = 1;
    int count = 0;         // words or bits
    std::string type;      // "u16", "f32", "bits", ...
    QJsonArray values;     // typed elements: numbers, or strings for hex and ascii
    std::string text;      // the value as the terminal table prints it
    std::vector<int> raw;  // words 0..65535 or bits 0/1
    Quality quality = Quality::NeverRead;
    std::string reason;  // why it is not good: "station resting", the exception of a bad address
    int64_t lastGoodMs = 0;  // last good answer for its block; 0: none yet
    double ageS = -1;        // seconds since then when the row was taken; -1: none yet
    bool writable = false;
    int64_t reference = -1;  // address field of its first element in Modbus frames; -1: none
    uint64_t giveups = 0;    // give-ups of the blocks that cover it
};

// A frame on the line as --trace prints it.
struct FrameRow {
    int64_t timeMs = 0;
    std::string text;
};

// A write or one-shot read asked for over HTTP, addressed like the
// command line's --write and --read-once.
struct WriteAsk {
    int area = 0;
    QString address;
    int station = -1;   // -1: the tool's --station
    std::string type;   // empty: u16 for words, bits for bit areas
    QJsonArray values;  // typed elements as JSON: numbers, strings, booleans for bits
    // A write by name is held to its variable: at most `fitCount` elements
    // (words, or bits), ascii text at most two characters a word. 0: by address.
    int fitCount = 0;
    std::string name;
    std::string from;  // who asked, for the event log ("http 127.0.0.1")
};

struct ReadAsk {
    int area = 0;
    QString address;
    int count = 0;
    int station = -1;
    std::string from;
};

// What became of a submission at once. Queued requests end later in exactly
// one outcome event whose JSON carries "request": id and "outcome"
// ("accepted", "given up", "dropped", "refused", "image" or "read").
struct Submission {
    enum class State {
        Queued,   // handed to the link loop
        Invalid,  // values or address do not fit: nothing queued
        Refused,  // the tool will not send it (station rules, area not writable)
        Busy,     // too many requests waiting; try again
    };
    State state = State::Invalid;
    uint64_t id = 0;                 // when Queued
    std::string message;             // why, when not Queued
    std::vector<std::string> notes;  // advice that does not refuse (areas 2 and 5)
};

class ViewSource {
  public:
    virtual ~ViewSource() = default;

    virtual LinkSnapshot Link() const = 0;

    // Rows whose value or quality changed after change number `since`
    // (0: every row), in index order. Returns the newest change number, to
    // pass as `since` next time.
    virtual uint64_t Variables(uint64_t since, std::vector<VariableRow>* rows) const = 0;

    // The last good answer of every row, by index (0: none yet), as
    // wall-clock milliseconds: ages move without a change of value.
    virtual void LastGood(std::vector<int64_t>* lastGoodMs) const { lastGoodMs->clear(); }
    // The last frames on the line, oldest first; none when not kept.
    virtual std::vector<FrameRow> Frames() const { return {}; }

    virtual Submission SubmitWrite(const WriteAsk& ask) = 0;
    virtual Submission SubmitReadOnce(const ReadAsk& ask) = 0;
};

using host::QualityName;

}  // namespace http
}  // namespace host

#endif  // VEXOLAN_HOST_HTTP_VIEW_SOURCE_H
