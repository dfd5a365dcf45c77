// The poll policy as the driver keeps it: the host's record read once, its
// fields clamped to what they may mean.
#ifndef VEXOLAN_DRIVER_POLL_POLICY_H
#define VEXOLAN_DRIVER_POLL_POLICY_H

#include <cstdint>

#include "vexolan/vexolan.h"

namespace vexolan {

struct PollPolicy {
    bool restStations = false;
    bool learnHoles = false;
    int32_t restCapPasses = kVexolanDefaultRestCapPasses;

    bool active() const { return restStations || learnHoles; }
};

// Reads the host's record: only the fields that lie wholly within its
// `size` (the host's record may be older and shorter than ours); the others
// take their defaults. Null reads as the policy off.
PollPolicy ReadPollPolicy(const VexolanPollPolicy* record);

}  // namespace vexolan

#endif  // VEXOLAN_DRIVER_POLL_POLICY_H
