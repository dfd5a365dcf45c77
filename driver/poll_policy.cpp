#include "driver/poll_policy.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace vexolan {

namespace {

// Field `at` of the host's record, or `fallback` when the record as the
// host knows it ends before the field does.
int32_t FieldOr(const VexolanPollPolicy& record, size_t at, int32_t fallback) {
    if (record.size < 0 || static_cast<size_t>(record.size) < at + sizeof(int32_t)) return fallback;
    int32_t value = 0;
    std::memcpy(&value, reinterpret_cast<const unsigned char*>(&record) + at, sizeof value);
    return value;
}

}  // namespace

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
