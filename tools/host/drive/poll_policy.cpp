#include "drive/poll_policy.h"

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

std::string SwitchPollPolicy(const Options& o, DriverLibrary& driver) {
    if (!driver.HasPollPolicy()) {
        return "vexolan-host: poll policy: not in this driver library; every block is polled "
               "every pass, through all its retries";
    }
    VexolanPollPolicy policy{};
    policy.size = static_cast<int32_t>(sizeof policy);
    policy.restStations = o.noRest ? 0 : 1;
    policy.restCapPasses = kVexolanDefaultRestCapPasses;
    policy.learnHoles = o.noHoleLearning ? 0 : 1;
    if (o.noRest && o.noHoleLearning) {
        driver.VexolanSetPollPolicy(nullptr);
        return "vexolan-host: poll policy off (--no-rest, --no-hole-learning): every block is "
               "polled every pass, as a runtime without the policy polls";
    }
    driver.VexolanSetPollPolicy(&policy);
    const std::string cap = std::to_string(policy.restCapPasses);
    std::string text = "vexolan-host: poll policy on: ";
    text += o.noRest ? "stations that do not answer are polled every pass (--no-rest)"
                     : "a station that does not answer rests, up to " + cap +
                           " passes between probes (--no-rest turns it off)";
    text += o.noHoleLearning ? "; blocks drawing exception 2 or 3 are kept whole "
                               "(--no-hole-learning)"
                             : "; addresses the PLC does not have are learned and polled every " +
                                   cap + " passes (--no-hole-learning turns it off)";
    return text;
}

}  // namespace host
