// The communication thread: asks the driver for the next frame, has the
// line carry it (Transact), hands the answer back (DataCom) and accounts for
// the outcome: counters, the variables' qualities, the requests' outcomes,
// give-up events, passes over the cyclic blocks and the scan period.
#ifndef VEXOLAN_HOST_LINK_LOOP_H
#define VEXOLAN_HOST_LINK_LOOP_H

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>

#include "drive/bus_budget.h"
#include "drive/event_log.h"
#include "drive/line.h"
#include "drive/poll_policy.h"
#include "input/options.h"
#include "input/var_file.h"
#include "vexolan/vexolan.h"

namespace host {

class DriverLibrary;
class EventLog;
class RequestBook;
class StopSignal;
class VarTable;
struct LinkStats;

class LinkLoop {
  public:
    LinkLoop(const Options& options, DriverLibrary& driver, const ComInfo& info, Line& line,
             RequestBook& requests, VarTable& table, LinkStats& stats, EventLog& events,
             StopSignal& stop);

    // Runs until a stop is requested or a bound is reached.
    void Run();
    // Keeps a run without variables going once its requests have finished
    // (another thread may submit more); --cycles and --duration still end it.
    void KeepRunningWhenIdle() { keepRunning_ = true; }

  private:
    enum class Kind { Cyclic, Write, OnceRead, ReadBack, Other };

    Kind KindOf(const VarRecord& var) const;
    bool EchoInDoubt(const Exchange& exchange) const;
    void Account(const Exchange& exchange, const VarRecord& var, int status);
    void CountPass(const Exchange& exchange, const VarRecord& var);
    void EndPass(const Exchange& opener);
    void NoteRest(int station);
    int64_t ProbeCostUs() const;
    void PostLearnedHole(const ScreenVar& var, int exception);
    void NoteScanPeriod(int64_t predictedUs);
    void NoteException2(const VarRecord& var, int exception, bool givenUp);
    void PostGiveUp(const VarRecord& var, Kind kind, int status, int exception, EventFold fold);
    bool HoldForScanPeriod();
    void CheckBounds();

    const Options& options_;
    DriverLibrary& driver_;
    const ComInfo& info_;
    Line& line_;
    RequestBook& requests_;
    VarTable& table_;
    LinkStats& stats_;
    EventLog& events_;
    StopSignal& stop_;
    bool keepRunning_ = false;
    bool linkDownMarked_ = false;  // the variables were marked stale for this outage

    // The driver's poll policy as switched on for the run.
    const bool resting_;
    const bool learningHoles_;

    // Passes over the cyclic blocks: a pass ends when a block that went out
    // in it comes round again (blocks of a resting station are left out, so
    // no one block can mark the start); from then on the loop knows how many
    // blocks a pass has.
    PassAccount account_;
    ProbePacing pacing_;
    std::set<int> heard_;  // stations that gave an accepted answer since the start
    bool passStarted_ = false;
    int64_t txCostUs_ = 0;     // the attempts of the transaction under way
    int64_t txFailingUs_ = 0;  // of which without a whole answer
    int64_t passStartUs_ = 0;
    int64_t passBusyUs_ = 0;
    int64_t blocksThisPass_ = 0;
    int64_t blocksPerPass_ = 0;  // of the last pass; 0 until the first has ended
    bool nothingToPoll_ = false;
    bool overScanPeriod_ = false;  // said so, and the passes have not fitted since
    // The last passes' predicted bus time, and whether a resting station's
    // probe went out in each.
    std::deque<std::pair<int64_t, bool>> recentPasses_;
    bool passHasProbe_ = false;
    std::map<int, int> rests_;  // passes left, of the stations resting

    // Stations whose every block drew exception 2 and none answered well.
    std::map<int, std::set<std::tuple<int, int, int>>> exception2Blocks_;
    std::map<int, std::set<std::tuple<int, int, int>>> blocksOfStation_;
    std::set<int> answeredStations_;
    std::set<int> hinted_;
};

}  // namespace host

#endif  // VEXOLAN_HOST_LINK_LOOP_H
