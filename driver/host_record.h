// A field of a size-versioned record of the host's (the poll policy, the
// write functions): the host may know an older, shorter record, whose
// `size` tells how far the driver may read.
#ifndef VEXOLAN_DRIVER_HOST_RECORD_H
#define VEXOLAN_DRIVER_HOST_RECORD_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vexolan {

// Field `at` of the host's record, or `fallback` when the record as the
// host knows it ends before the field does.
template <typename Record>
int32_t FieldOr(const Record& record, size_t at, int32_t fallback) {
    if (record.size < 0 || static_cast<size_t>(record.size) < at + sizeof(int32_t)) return fallback;
    int32_t value = 0;
    std::memcpy(&value, reinterpret_cast<const unsigned char*>(&record) + at, sizeof value);
    return value;
}

}  // namespace vexolan

#endif  // VEXOLAN_DRIVER_HOST_RECORD_H
