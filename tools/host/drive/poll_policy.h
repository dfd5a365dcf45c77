// The driver's poll policy as vexolan-host uses it: on by default, so a
// silent station rests instead of stalling the line and a block merged
// across addresses the PLC lacks is split; --no-rest and --no-hole-learning
// show what a runtime without it sees. A library older than the policy has
// none, and polls as it always did.
#ifndef VEXOLAN_HOST_POLL_POLICY_H
#define VEXOLAN_HOST_POLL_POLICY_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "drive/bus_budget.h"
#include "input/options.h"
#include "vexolan/vexolan.h"

namespace host {

class DriverLibrary;

// A give-up as the driver's poll policy judges what the station keeps.
struct GiveUpSeen {
    bool cyclic = false;          // of a cyclic block, else a write or one-shot read
    int status = 0;               // the driver's give-up code
    int exception = -1;           // the Modbus exception of the last answer; -1 none
    bool stationResting = false;  // the station rested when the request went out
};

// Whether the driver keeps the station's queued writes and one-shot reads
// after the give-up, with rests and hole learning as switched on: the
// station answered with an exception (to a write or one-shot read, or with
// 2 or 3 to a learning block), a silent block starts a rest, or the request
// was a resting station's one try. Otherwise the give-up drops them, as
// without the policy.
bool GiveUpKeepsQueued(bool resting, bool learningHoles, const GiveUpSeen& giveUp);

// The rest cap as the run sets it: fixed (--rest-cap), or following the
// bus (--probe-share): the cap that holds the resting stations' probes to
// the share, from the mean pass the line measures without them and
// what one probe costs, handed to the driver when it grows by an eighth or
// falls by a quarter. Single-threaded: the link loop feeds it.
class ProbePacing {
  public:
    ProbePacing(const Options& options, DriverLibrary& driver);

    // A pass ended after `passUs`, `failingUs` of it in attempts that drew no
    // whole answer (the probes among them); one probe costs `probeUs` and
    // `resting` stations rest. Measured are the passes without such
    // attempts, after one without them (the late guard after a silence
    // falls into the next pass), their mean taken each second. Returns the
    // cap in force.
    int PassEnded(int64_t passUs, int64_t failingUs, int64_t probeUs, int resting);
    // Every block rests: the driver counts each call that finds nothing to
    // send as a pass, and the loop waits `idleUs` after it. The bus is free
    // then, so the cap comes down to what that pace allows (a cap set for a
    // fast line would otherwise keep a dead line unprobed for minutes). The
    // next measured pass sets it again.
    int Idle(int64_t idleUs, int64_t probeUs, int resting);
    int cap() const { return cap_; }
    // The pass without probes, as the cap was last computed from it (0:
    // none measured yet).
    int64_t livePassUs() const {
        return livePassUs_ <= 0 ? 0 : std::max<int64_t>(std::llround(livePassUs_), 1);
    }

  private:
    void Apply(int cap);

    DriverLibrary& driver_;
    VexolanPollPolicy policy_{};
    const bool follows_;  // the cap follows the bus
    const int sharePermille_;
    int cap_;
    double livePassUs_ = 0;
    bool lastFailed_ = false;  // the last pass had an attempt that drew nothing
    int failingRun_ = 0;       // passes in a row with a failing attempt
    // After this many, every pass is taken less its failing attempts.
    static constexpr int kFailingPasses = 16;
    // Since the last mean was taken: the passes measured, and the line's
    // time over all passes.
    int64_t windowUs_ = 0;
    int64_t windowPasses_ = 0;
    int64_t spanUs_ = 0;
    static constexpr int64_t kWindowUs = 1000000;
    static constexpr int64_t kWindowPasses = 4096;
};

// Marks in a pass's budget which stations never gave an accepted answer
// since the start (`heard` those that did) and, for each resting one
// (`rests`: passes left, by station), how often it is probed once its rest
// has grown to `cap`: every cap passes, about cap live passes of
// `livePassUs` and the resting stations' probes of `probeUs` each.
void NoteProbing(BusBudget* budget, const std::map<int, int>& rests, const std::set<int>& heard,
                 int cap, int64_t livePassUs, int64_t probeUs);

// Hands the policy the options ask for to the driver (before the variables,
// since the driver splits only blocks of a list built with hole learning
// on). Returns the banner's line that says what the driver will do.
std::string SwitchPollPolicy(const Options& options, DriverLibrary& driver);

// Hands the driver the write functions of --registers-as-16 and
// --coils-as-15; without either nothing is handed over. False with `why`
// when the library is older than them, so no write goes out as a function
// the device lacks.
bool SwitchWriteFunctions(const Options& options, DriverLibrary& driver, std::string* why);

}  // namespace host

#endif  // VEXOLAN_HOST_POLL_POLICY_H
