// The communication thread: asks the driver for the next frame, sends it,
// collects the answer within the line's time-outs, hands it back, and keeps
// account of every outcome. It also keeps the link alive: a device that goes
// away is reopened with back-off while the driver keeps being answered.
#ifndef VEXOLAN_HOST_LINK_LOOP_H
#define VEXOLAN_HOST_LINK_LOOP_H

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "options.h"
#include "vexolan/vexolan.h"

namespace host {

class Console;
class DriverLibrary;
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
};

class LinkLoop {
  public:
    LinkLoop(const Options& options, DriverLibrary& driver, ComInfo& info, LinkPort& port,
             const LineTiming& timing, LinkStats& stats, Console& console, StopSignal& stop);
    ~LinkLoop();

    // Queues the --write and --read-once requests; before Run.
    void QueueRequests();
    // Runs until a stop is requested or a bound is reached.
    void Run();
    // After Run: counts what never finished.
    void Finish();

  private:
    enum class Kind { Cyclic, Write, OnceRead, Other };
    struct PendingWrite {
        const WriteRequest* request;
        int hostKey;
        int station;
        int records;  // write records the driver queued for it
        int finished = 0;
    };
    struct PendingRead {
        const ReadOnceRequest* request;
        int hostKey;
        int station;
        bool finished = false;
    };
    struct Callback {
        int tag, hostKey, hostItem, outcome;
    };

    static void OnOnceRead(int tag, int hostKey, int hostItem, int outcome);

    Kind KindOf(const VarRecord& var) const;
    void TryReopen();
    void LinkDown(const std::string& why);
    void Account(const VarRecord& var, int requestLength, int responseLength,
                 const QByteArray& answer, int status);
    void CountPass(const VarRecord& var, int requestLength, int responseLength);
    void DropWaiting(int station);
    void DrainCallbacks();
    void CheckBounds();
    bool RequestsFinished() const;
    void TraceFrame(char direction, const QByteArray& bytes, const std::string& note);
    int StationOf(int requested) const;

    const Options& options_;
    DriverLibrary& driver_;
    ComInfo& info_;
    LinkPort& port_;
    LineTiming timing_;
    LinkStats& stats_;
    Console& console_;
    StopSignal& stop_;

    std::vector<PendingWrite> writes_;
    std::vector<PendingRead> reads_;

    // Passes over the cyclic blocks: a pass ends when the block that opened
    // the first one comes round again.
    bool passKeySet_ = false;
    int passArea_ = 0, passAddress_ = 0, passCount_ = 0, passStation_ = 0;
    int64_t passStartUs_ = 0;
    int64_t passPredictedUs_ = 0;
    bool nothingToPoll_ = false;

    int64_t lastActivityUs_ = 0;
    int64_t backoffUs_ = 0;
    int64_t nextReopenUs_ = 0;
    int64_t downSinceUs_ = 0;
    std::string lastReopenError_;

    static std::mutex callbackMutex_;
    static std::vector<Callback> callbacks_;
};

}  // namespace host

#endif  // VEXOLAN_HOST_LINK_LOOP_H
