#include "driver/poll_policy.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "driver/host_record.h"

namespace vexolan {

PollPolicy ReadPollPolicy(const VexolanPollPolicy* record) {
    PollPolicy policy;
    if (record == nullptr) return policy;
    policy.restStations = FieldOr(*record, offsetof(VexolanPollPolicy, restStations), 0) > 0;
    const int32_t cap =
        FieldOr(*record, offsetof(VexolanPollPolicy, restCapPasses), kVexolanDefaultRestCapPasses);
    policy.restCapPasses =
        cap < 1 ? kVexolanDefaultRestCapPasses : std::min(cap, kVexolanMaxRestCapPasses);
    policy.learnHoles = FieldOr(*record, offsetof(VexolanPollPolicy, learnHoles), 0) > 0;
    return policy;
}

}  // namespace vexolan
