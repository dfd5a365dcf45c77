#include "drive/poll_policy.h"

#include <algorithm>
#include <cstdlib>

#include "drive/driver_library.h"

namespace host {

bool GiveUpKeepsQueued(bool resting, bool learningHoles, const GiveUpSeen& g) {
    if (!resting && !learningHoles) return false;
    if (!g.cyclic && g.exception > 0) return true;
    if (learningHoles && g.cyclic && (g.exception == 2 || g.exception == 3)) return true;
    if (!resting) return false;
    const bool silent = VexolanInGiveUpFamily(g.status, kVexolanGiveUpNothingReceived) ||
                        VexolanInGiveUpFamily(g.status, kVexolanGiveUpAlternateNothingReceived);
    return g.stationResting || (g.cyclic && silent);
}

bool SwitchWriteFunctions(const Options& o, DriverLibrary& driver, std::string* why) {
    if (!o.registersAs16 && !o.coilsAs15) return true;
    if (driver.VexolanSetWriteFunctions == nullptr) {
        *why = "vexolan-host: " + driver.path() +
               " has no write functions (VexolanSetWriteFunctions); --registers-as-16 and "
               "--coils-as-15 need a newer driver library";
        return false;
    }
    VexolanWriteFunctions functions{};
    functions.size = static_cast<int32_t>(sizeof functions);
    functions.registersAs16 = o.registersAs16 ? 1 : 0;
    functions.coilsAs15 = o.coilsAs15 ? 1 : 0;
    driver.VexolanSetWriteFunctions(&functions);
    return true;
}

namespace {

VexolanPollPolicy PolicyOf(const Options& o) {
    VexolanPollPolicy policy{};
    policy.size = static_cast<int32_t>(sizeof policy);
    policy.restStations = o.noRest ? 0 : 1;
    policy.restCapPasses = o.restCap > 0 ? o.restCap : kVexolanDefaultRestCapPasses;
    policy.learnHoles = o.noHoleLearning ? 0 : 1;
    return policy;
}

}  // namespace

ProbePacing::ProbePacing(const Options& o, DriverLibrary& driver)
    : driver_(driver),
      policy_(PolicyOf(o)),
      follows_(o.restCap <= 0 && !o.noRest && driver.HasPollPolicy()),
      sharePermille_(o.probeSharePct * 10),
      cap_(policy_.restCapPasses) {}

int ProbePacing::PassEnded(int64_t passUs, int64_t failingUs, int64_t probeUs, int resting) {
    if (!follows_) return cap_;
    // A pass with an attempt that drew nothing (a probe, a give-up), and
    // the pass after it, which the late guard after that attempt spills
    // into, do not show what the stations that answer take. When every pass
    // has such an attempt (16 in a row), the pass less its failing
    // attempts is all there is.
    const bool clean = failingUs <= 0 && !lastFailed_;
    lastFailed_ = failingUs > 0;
    failingRun_ = failingUs > 0 ? failingRun_ + 1 : 0;
    if (passUs > 0 && (clean || failingRun_ >= kFailingPasses)) {
        windowUs_ += std::max<int64_t>(passUs - std::max<int64_t>(failingUs, 0), 1);
        ++windowPasses_;
    }
    if (windowPasses_ > 0 && passUs > 0) spanUs_ += passUs;
    // The mean of the passes measured over a second of the line from the
    // first of them (or over 4096 of them), so that one stalled pass among thousands of short ones
    // (a busy machine, over Modbus TCP) moves the cap little; a quarter of
    // each new mean goes in.
    if (windowPasses_ > 0 && (spanUs_ >= kWindowUs || windowPasses_ >= kWindowPasses)) {
        const double mean = static_cast<double>(windowUs_) / static_cast<double>(windowPasses_);
        livePassUs_ = livePassUs_ <= 0 ? mean : livePassUs_ + (mean - livePassUs_) / 4;
        windowUs_ = 0;
        windowPasses_ = 0;
        spanUs_ = 0;
    }
    if (livePassUs_ <= 0) return cap_;
    const int next = VexolanRestCapForShare(livePassUs(), probeUs, resting, sharePermille_);
    // Up by an eighth, down by a quarter: a lower cap cuts the rests under
    // way short, so a noisy pass must not lower it back and forth.
    const int64_t step = int64_t{next} - cap_;
    if ((step > 0 && step * 8 >= cap_) || (step < 0 && -step * 4 >= cap_)) Apply(next);
    return cap_;
}

int ProbePacing::Idle(int64_t idleUs, int64_t probeUs, int resting) {
    if (!follows_) return cap_;
    const int next = VexolanRestCapForShare(idleUs, probeUs, resting, sharePermille_);
    if (next < cap_) Apply(next);
    return cap_;
}

void ProbePacing::Apply(int cap) {
    cap_ = cap;
    policy_.restCapPasses = cap;
    driver_.VexolanSetPollPolicy(&policy_);
}

void NoteProbing(BusBudget* budget, const std::map<int, int>& rests, const std::set<int>& heard,
                 int cap, int64_t livePassUs, int64_t probeUs) {
    const double window =
        static_cast<double>(std::max(cap, 1)) *
            static_cast<double>(std::max<int64_t>(livePassUs, 0)) +
        static_cast<double>(rests.size()) * static_cast<double>(std::max<int64_t>(probeUs, 0));
    const int64_t everyUs =
        window < 9e15 ? static_cast<int64_t>(window) : static_cast<int64_t>(9e15);  // ~285 years
    for (StationShare& s : budget->stations) {
        s.neverAnswered = heard.count(s.station) == 0;
        const auto rest = rests.find(s.station);
        if (rest == rests.end()) continue;
        if (s.restPasses <= 0) s.restPasses = rest->second;
        s.probeEveryPasses = std::max(cap, 1);
        s.probeEveryUs = everyUs;
    }
}

std::string SwitchPollPolicy(const Options& o, DriverLibrary& driver) {
    if (!driver.HasPollPolicy()) {
        return "vexolan-host: poll policy: not in this driver library; every block is polled "
               "every pass, through all its retries";
    }
    VexolanPollPolicy policy = PolicyOf(o);
    if (o.noRest && o.noHoleLearning) {
        driver.VexolanSetPollPolicy(nullptr);
        return "vexolan-host: poll policy off (--no-rest, --no-hole-learning): every block is "
               "polled every pass, as a runtime without the policy polls";
    }
    driver.VexolanSetPollPolicy(&policy);
    const std::string cap = std::to_string(policy.restCapPasses);
    std::string text = "vexolan-host: poll policy on: ";
    const std::string share = std::to_string(o.probeSharePct) + " %";
    const std::string rests =
        o.restCap > 0 ? "up to " + cap + " passes between probes (--rest-cap)"
                      : "probing at most " + share +
                            " of the bus, the rest cap set from the measured pass (--probe-share)";
    text += o.noRest
                ? "stations that do not answer are polled every pass (--no-rest)"
                : "a station that does not answer rests, " + rests + " (--no-rest turns it off)";
    const std::string holesPace =
        o.restCap > 0 || o.noRest ? "every " + cap + " passes" : "at the rest cap";
    text += o.noHoleLearning ? "; blocks drawing exception 2 or 3 are kept whole "
                               "(--no-hole-learning)"
                             : "; addresses the PLC does not have are learned and polled " +
                                   holesPace + " (--no-hole-learning turns it off)";
    return text;
}

}  // namespace host
