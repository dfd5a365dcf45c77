// The bus-time budget: what a pass over the cyclic blocks takes of the line,
// station by station. A block whose station answers costs its frames and
// the silences around them; one whose station stays silent costs every
// attempt's time-out and late guard, retries included, which is how one
// dead station stalls a whole line. A station the driver lets rest has its
// blocks left out of the pass: what they would have cost, failing, is what
// the rest saves.
#ifndef VEXOLAN_HOST_BUS_BUDGET_H
#define VEXOLAN_HOST_BUS_BUDGET_H

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "drive/line.h"

namespace host {

// The line time of one attempt: the request, then either the answer
// (`answered`: it came whole, an exception answer included) after the
// station's turnaround, or the time-out and the late guard that follows it
// (less the silence before the next request, which the guard covers).
// `expected` 0 is a broadcast, which waits for nothing.
int64_t AttemptCostUs(const LineTiming& timing, int requestBytes, int expected, int answerBytes,
                      bool answered);

// What a block of a silent station costs: every attempt timed out.
int64_t SilentBlockCostUs(const LineTiming& timing, int requestBytes, int retries);

struct StationShare {
    int station = 0;
    int blocks = 0;              // cyclic blocks of the station that went out in the pass
    int64_t costUs = 0;          // the line time they took, retries and time-outs included
    int64_t failingUs = 0;       // of that, attempts that drew no whole answer
    int restPasses = 0;          // passes left in its rest when the pass ended; 0: not resting
    int64_t savedUs = 0;         // what its blocks left out of the pass would have cost
    int sharePermille = 0;       // its part of the pass, in 1/1000
    bool neverAnswered = false;  // no accepted answer since the start
    int probeEveryPasses = 0;    // resting: its probes' pace once its rest has grown; 0 not resting
    int64_t probeEveryUs = 0;    // the same in the line's time, about
};

// A station the outputs name at any scale: one taking a share worth naming
// (5 % of the pass or more), resting or failing. Past kNameEveryStation
// stations the others are counted, not named.
bool WorthNaming(const StationShare& share);
constexpr size_t kNameEveryStation = 8;

struct BusBudget {
    int64_t predictedUs = 0;             // the pass as the line spends it
    int64_t failingUs = 0;               // of that, attempts that drew no whole answer
    int64_t savedUs = 0;                 // left out by resting stations
    std::vector<StationShare> stations;  // by station number
};

// When a scan period cannot be kept: "the predicted pass over the cyclic
// blocks, 2468.12 ms, is longer than --scan-period 500.00 ms by 1968.12 ms".
std::string ScanPeriodText(int64_t predictedUs, int64_t periodUs);

// Adds up a pass over the cyclic blocks as it goes out. Single-threaded: the
// link loop feeds it.
class PassAccount {
  public:
    using BlockKey = std::tuple<int, int, int, int>;  // station, area, address, count

    PassAccount(const LineTiming& timing, int retries) : timing_(timing), retries_(retries) {}

    // A cyclic block's transaction ended after attempts that took `costUs`
    // of the line, `failingUs` of it without a whole answer. False, and
    // nothing counted, when the block went out already in this pass: a new
    // pass has begun with it (Close, then call again).
    bool Block(const BlockKey& block, int requestBytes, int64_t costUs, int64_t failingUs);
    // Blocks done in the pass so far.
    size_t blocks() const { return seen_.size(); }
    // What the line waits for `station` now (it learns late stations' time-outs
    // and widens their guards): what a rest saves is counted with these.
    void SetStationTiming(int station, int64_t timeoutUs, int64_t lateGuardUs);

    // Ends the pass. `restOf` gives the passes left in a station's rest (0:
    // not resting); the stations known from earlier passes whose blocks did
    // not all go out are asked.
    BusBudget Close(const std::function<int(int)>& restOf);

  private:
    const LineTiming timing_;
    const int retries_;
    std::map<int, std::map<BlockKey, int>> known_;  // request bytes of every block seen
    std::map<int, LineTiming> stationTiming_;
    std::map<int, StationShare> pass_;
    std::set<BlockKey> seen_;
};

}  // namespace host

#endif  // VEXOLAN_HOST_BUS_BUDGET_H
