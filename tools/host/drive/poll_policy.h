// The driver's poll policy as vexolan-host uses it: on by default, so a
// silent station rests instead of stalling the line and a block merged
// across addresses the PLC lacks is split; --no-rest and --no-hole-learning
// show what a runtime without it sees. A library older than the policy has
// none, and polls as it always did.
#ifndef VEXOLAN_HOST_POLL_POLICY_H
#define VEXOLAN_HOST_POLL_POLICY_H

#include <string>

#include "input/options.h"

namespace host {

class DriverLibrary;

// Hands the policy the options ask for to the driver (before the variables,
// since the driver splits only blocks of a list built with hole learning
// on). Returns the banner's line that says what the driver will do.
std::string SwitchPollPolicy(const Options& options, DriverLibrary& driver);

}  // namespace host

#endif  // VEXOLAN_HOST_POLL_POLICY_H
